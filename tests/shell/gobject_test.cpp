// The shell's owners of GLib values: references taken and given back exactly once, errors
// filled in through out(), and signal data that goes with its connection.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

#include "shell/glib/gobject.hpp"

namespace quillbay::shell::glib {
namespace {

guint references(gpointer object) { return G_OBJECT(object)->ref_count; }

TEST(GObjectRef, TakeAndCopyHoldOneReferenceEachAndGiveItBack) {
  GObject* object = G_OBJECT(g_simple_action_new("a", nullptr));
  {
    auto taken = Ref<GObject>::take(object);
    EXPECT_EQ(references(object), 2u);
    {
      Ref<GObject> copy = taken;
      EXPECT_EQ(references(object), 3u);
      Ref<GObject> moved = std::move(copy);
      EXPECT_EQ(references(object), 3u);
      EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): the moved-from reference is empty
    }
    EXPECT_EQ(references(object), 2u);
  }
  EXPECT_EQ(references(object), 1u);
  auto adopted = Ref<GObject>::adopt(object);  // the last reference goes with `adopted`
  EXPECT_EQ(adopted.get(), object);
}

TEST(GObjectRef, OutGivesBackTheHeldErrorAndReceivesTheNewOne) {
  Error error;
  g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "first");
  ASSERT_TRUE(error);
  g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "second");  // no leak, no warning
  EXPECT_STREQ(error->message, "second");
  auto text = String::adopt(g_strdup(error->message));
  EXPECT_STREQ(text.get(), "second");
}

int freed = 0;
struct Counter {
  int calls = 0;
  ~Counter() { ++freed; }
};

void on_activate(GSimpleAction*, GVariant*, gpointer data) { ++static_cast<Counter*>(data)->calls; }

TEST(GObjectConnect, OwnedDataGoesWithTheInstance) {
  freed = 0;
  auto action = Ref<GSimpleAction>::adopt(g_simple_action_new("a", nullptr));
  auto counter = std::make_unique<Counter>();
  Counter* seen = counter.get();
  connect(action.get(), "activate", on_activate, std::move(counter));
  g_action_activate(G_ACTION(action.get()), nullptr);
  EXPECT_EQ(seen->calls, 1);
  EXPECT_EQ(freed, 0);
  action = {};
  EXPECT_EQ(freed, 1);
}

}  // namespace
}  // namespace quillbay::shell::glib
