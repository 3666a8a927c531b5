// Owners for the GLib values the shell holds, one family for all of them: `Ref<T>` owns one
// reference (or the one allocation) of a T and gives it back when it goes. There are two
// explicit ways in: adopt a reference that is already ours, or take a new one on a borrowed
// pointer (only for counted types). `release()` hands the value to a function that takes it;
// `out()` is the address for a function that fills one in (a GError**).
//
// How a type is given back is its `Ownership<T>`: GObject and its subclasses by default; GError,
// gchar strings, GBytes, GUri and GMainLoop here; the backend's boxed WebKit types in
// shell/gtk/native.hpp. `connect` below is the one way the shell connects a signal handler.
//
// Only GLib's object system is needed here, not GTK: the GTK-free core (an opener's GError) and
// the GTK backend share these owners.
#pragma once

#include <glib-object.h>

#include <cassert>
#include <memory>
#include <type_traits>
#include <utility>

namespace quillbay::shell::glib {

template <class T>
struct Ownership {  // GObject and its subclasses
  static void release(T* p) { g_object_unref(p); }
  static void acquire(T* p) { g_object_ref(p); }
};
template <>
struct Ownership<GError> {
  static void release(GError* p) { g_error_free(p); }
};
template <>
struct Ownership<gchar> {
  static void release(gchar* p) { g_free(p); }
};
// The ownership of a counted boxed type, named by its unref and ref functions.
template <auto Unref, auto AddRef>
struct CountedBy {
  template <class T>
  static void release(T* p) {
    Unref(p);
  }
  template <class T>
  static void acquire(T* p) {
    AddRef(p);
  }
};
template <>
struct Ownership<GBytes> : CountedBy<g_bytes_unref, g_bytes_ref> {};
template <>
struct Ownership<GUri> : CountedBy<g_uri_unref, g_uri_ref> {};
template <>
struct Ownership<GMainLoop> : CountedBy<g_main_loop_unref, g_main_loop_ref> {};

// A type whose references are counted: it can be taken and copied.
template <class T>
concept Counted = requires(T* p) { Ownership<T>::acquire(p); };

template <class T>
// NOLINTNEXTLINE(cppcoreguidelines-special-member-functions): operator=(Ref) takes copies and moves
class Ref {
 public:
  Ref() = default;
  static Ref adopt(T* owned) { return Ref(owned); }
  static Ref take(T* borrowed)
    requires Counted<T>
  {
    if (borrowed) Ownership<T>::acquire(borrowed);
    return Ref(borrowed);
  }
  Ref(const Ref& other)
    requires Counted<T>
      : ptr_(other.ptr_) {
    if (ptr_) Ownership<T>::acquire(ptr_);
  }
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~Ref() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Gives up the value without giving it back: for a function that takes it over.
  [[nodiscard]] T* release() { return std::exchange(ptr_, nullptr); }
  // Gives back what is held and returns the address for a function that stores a new owned
  // value there.
  T** out() {
    reset();
    return &ptr_;
  }

 private:
  explicit Ref(T* p) : ptr_(p) {}
  void reset() {
    if (ptr_) Ownership<T>::release(std::exchange(ptr_, nullptr));
  }
  T* ptr_ = nullptr;
};

using Error = Ref<GError>;
using String = Ref<gchar>;

namespace detail {

template <class R>
constexpr bool signal_returns(GType type) {
  if constexpr (std::is_void_v<R>)
    return type == G_TYPE_NONE;
  else
    return type != G_TYPE_NONE;
}

template <class Data>
void delete_data(gpointer data, GClosure*) {
  delete static_cast<Data*>(data);
}

// True when `signal` of `instance` passes `params` arguments besides the instance and returns
// a value exactly when `R` is not void.
template <class R>
bool signal_fits(gpointer instance, const char* signal, std::size_t params) {
  guint id = 0;
  GQuark detail = 0;
  if (!g_signal_parse_name(signal, G_TYPE_FROM_INSTANCE(instance), &id, &detail, FALSE)) {
    return false;
  }
  GSignalQuery query;
  g_signal_query(id, &query);
  return query.n_params == params && signal_returns<R>(query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE);
}

}  // namespace detail

// Connects `handler` to `signal` of `instance`. The handler's first parameter is the instance's
// own type (upcast the instance where the signal is a parent's: GTK_WIDGET(view)), its last the
// `data` pointer; debug builds check the signal's argument count and return against it.
// With `owned` data the handler does not free it: the data goes when the handler is
// disconnected, at the latest when the instance goes.
template <class Instance, class R, class... Args>
gulong connect(Instance* instance, const char* signal, R (*handler)(Instance*, Args...), void* data) {
  static_assert(sizeof...(Args) >= 1, "a signal handler takes the data pointer last");
  assert(detail::signal_fits<R>(instance, signal, sizeof...(Args) - 1));
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                               GConnectFlags{});
}
template <class Instance, class R, class... Args, class Data>
gulong connect(Instance* instance, const char* signal, R (*handler)(Instance*, Args...),
               std::unique_ptr<Data> owned) {
  static_assert(sizeof...(Args) >= 1, "a signal handler takes the data pointer last");
  assert(detail::signal_fits<R>(instance, signal, sizeof...(Args) - 1));
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), owned.release(),
                               detail::delete_data<Data>, GConnectFlags{});
}

}  // namespace quillbay::shell::glib
