// Record identifiers and their random source.
#include "markdown_store/layout.hpp"

#include <optional>
#include <vector>

#include "base/hex.hpp"
#include "base/random.hpp"
#include "markdown_store/folder_listing.hpp"

namespace quillbay::markdown_store {

using listing::Dir;
using listing::is_dot_entry;
using listing::name_ends_with;

namespace {

// A function-local static, built at first use. It stays empty until a source is set, and empty
// means the system's source is used.
RandomSource& random_source() {
  static RandomSource source;
  return source;
}

}  // namespace

void set_random_source(RandomSource source) { random_source() = std::move(source); }

std::string short_id() {
  unsigned char bytes[3];
  if (random_source())
    random_source()(bytes);
  else
    base::fill_random(bytes);
  // Three bytes give six hexadecimal digits.
  return base::to_hex(bytes);
}

std::string unused_short_id(const std::filesystem::path& parent) {
  // The folder is listed once. Each draw is then checked against this snapshot, not against a
  // fresh listing.
  std::vector<std::string> names;
  if (Dir dir{::opendir(parent.c_str())}) {
    while (const dirent* entry = ::readdir(dir.get())) {
      if (is_dot_entry(entry->d_name)) continue;
      // A folder being built (by another instance, say) counts under the name it will take.
      const std::optional<files::TemporaryNameParts> building =
          files::parse_temporary_name(entry->d_name);
      names.emplace_back(building ? building->final_name : std::string_view(entry->d_name));
    }
  }
  // There are 16^6 = 16777216 possible identifiers, so the loop ends unless nearly all are taken.
  // A test source that forces clashes is redrawn here until it yields a free identifier.
  for (;;) {
    std::string id = short_id();
    const std::string suffix = std::string(id_separator) + id;
    bool clash = false;
    for (const std::string& name : names) clash = clash || name_ends_with(name, suffix);
    if (!clash) return id;
  }
}

}  // namespace quillbay::markdown_store
