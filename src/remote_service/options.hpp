// Command-line settings of the remote service stand-in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillbay::remote_service {

inline constexpr int kDefaultPort = 8788;

struct Options {
  int port = kDefaultPort;
  std::optional<std::string> referral_code;  // upper-cased; none: kept or new code
  std::optional<std::filesystem::path> data_file;  // none: accounts live in memory only
  bool help = false;
};

// Accepts "--name value" and "--name=value" for --port, --referral-code and --data, and
// --help. The error text says what was wrong.
Result<Options> parse_options(const std::vector<std::string_view>& args);

std::string usage_text();

}  // namespace quillbay::remote_service
