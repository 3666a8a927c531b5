// One owning reference to a GObject, with two explicit ways in: adopt a reference that is
// already ours, or take a new one on a borrowed pointer.
#pragma once

#include <glib-object.h>

#include <utility>

namespace quillbay::shell::gtk {

template <class T>
class Ref {
 public:
  Ref() = default;
  static Ref adopt(T* owned) { return Ref(owned); }
  static Ref take(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return Ref(borrowed);
  }
  Ref(const Ref& other) : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~Ref() {
    if (ptr_) g_object_unref(ptr_);
  }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  explicit Ref(T* p) : ptr_(p) {}
  T* ptr_ = nullptr;
};

}  // namespace quillbay::shell::gtk
