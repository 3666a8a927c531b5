/*
 * Walks the arguments once; a repeated option overwrites the earlier value. --help only sets a
 * flag and the loop goes on, so an unknown or malformed option after it is still an error.
 */
#include "remote_service/options.hpp"

#include <charconv>

#include "remote_service/account_store.hpp"

namespace quillbay::remote_service {

Result<Options> parse_options(const std::vector<std::string_view>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Only arguments starting with "--" are split at '='; "-p=1" stays whole and is refused as
    // unknown, while "--data=" gives an empty value that the --data branch refuses.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--port" && name != "--referral-code" && name != "--data")
      return std::unexpected("unknown option " + std::string(arg));
    if (!value) {
      if (i + 1 == args.size()) return std::unexpected(std::string(name) + " needs a value");
      // The next argument is taken as the value whatever it looks like, so "--data --port" names a
      // file "--port".
      value = args[++i];
    }

    if (name == "--port") {
      int port = 0;
      // from_chars takes no sign or blanks, and the end check refuses trailing text such as "80x".
      auto [ptr, ec] = std::from_chars(value->data(), value->data() + value->size(), port);
      if (ec != std::errc() || ptr != value->data() + value->size() || port < 1 || port > 65535)
        return std::unexpected("--port needs a number from 1 to 65535, not " + std::string(*value));
      options.port = port;
    } else if (name == "--referral-code") {
      auto code = parse_configured_referral_code(*value);
      if (!code) return std::unexpected("--referral-code: " + code.error());
      options.referral_code = *code;
    } else {
      if (value->empty()) return std::unexpected("--data needs a file name");
      options.data_file = std::filesystem::path(*value);
    }
  }
  return options;
}

std::string usage_text() {
  return "Usage: remote_service [--port N] [--referral-code CODE] [--data FILE]\n"
         "A local stand-in of Quillbay's account and analysis service on 127.0.0.1.\n"
         "  --port N              port to listen on (default 8788)\n"
         "  --referral-code CODE  code that lets a first account register (default: the one\n"
         "                        kept in the data file, else a new one; printed at start)\n"
         "  --data FILE           keep accounts and sign-ins in FILE (default: memory only)\n";
}

}  // namespace quillbay::remote_service
