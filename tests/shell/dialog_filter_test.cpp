// The file dialog's filters match extensions in any letter case, through GTK's own matching.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "shell/gtk/dialog_plugin.hpp"

namespace quillbay::shell {
namespace {

// Builds a GTK filter holding the one pattern from extension_pattern and asks GTK whether a file
// known only by its display name passes, so the tests exercise GTK's own glob matching.
bool accepts(const std::string& extension, const char* file_name) {
  GtkFileFilter* filter = gtk_file_filter_new();
  // The new filter has a floating reference; sinking it makes the unref below the one that frees
  // it.
  g_object_ref_sink(filter);
  gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = file_name;
  const bool matched = gtk_file_filter_filter(filter, &info);
  g_object_unref(filter);
  return matched;
}

TEST(DialogFilter, PatternsIgnoreLetterCase) {
  // Each letter becomes a bracket pair of its lower and upper case, and digits stay as they are;
  // "*" passes through unchanged as the match-all pattern.
  EXPECT_EQ(extension_pattern("wav"), "*.[wW][aA][vV]");
  EXPECT_EQ(extension_pattern("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(extension_pattern("*"), "*");
}

TEST(DialogFilter, GtkMatchesTheAudioExtensionsInAnyCase) {
  for (const char* name : {"lesson.wav", "Lesson.WAV", "a.Wav", "talk.webm", "TALK.WEBM", "x.mp3",
                           "X.MP3", "two.dots.wav"}) {
    EXPECT_TRUE(accepts("wav", name) || accepts("webm", name) || accepts("mp3", name)) << name;
  }
  // A name must end in a dot plus the extension, so a bare "wav", a further suffix, a missing dot
  // or a shortened extension are refused.
  for (const char* name : {"notes.txt", "wav", "lesson.wav.txt", "lessonwav", "a.wa"}) {
    EXPECT_FALSE(accepts("wav", name) || accepts("webm", name) || accepts("mp3", name)) << name;
  }
}

TEST(DialogFilter, GlobCharactersInAnExtensionAreLiteral) {
  // The brackets and question mark of an extension must match themselves, not act as a character
  // class or a wildcard.
  EXPECT_TRUE(accepts("a[1]", "x.a[1]"));
  EXPECT_FALSE(accepts("a[1]", "x.a1"));
  EXPECT_FALSE(accepts("?", "x.a"));
}

}  // namespace
}  // namespace quillbay::shell
