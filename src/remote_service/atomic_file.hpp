// Replacing a file's whole content so that a crash leaves either the old or the new file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbay::remote_service {

// Writes `content` to a new file beside `path` (mode 0600), flushes it to disk, renames it
// over `path` and flushes the folder. The error text names the failing step.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content);

// The whole file, or an error text; `missing` is set when it does not exist.
Result<std::string> read_whole_file(const std::filesystem::path& path, bool& missing);

}  // namespace quillbay::remote_service
