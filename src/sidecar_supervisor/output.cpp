#include "sidecar_supervisor/output.hpp"

#include <nlohmann/json.hpp>

#include "text/utf8.hpp"

namespace quillbay::sidecar_supervisor {

std::optional<std::uint16_t> parse_port_announcement(std::string_view line) {
  const std::string decoded = text::to_valid_utf8(line);
  const std::string_view trimmed = text::trim_white_space(decoded);
  // The JSON reader would skip a leading byte-order mark; U+FEFF is not white space, so a line
  // that starts with one is no announcement.
  if (trimmed.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const nlohmann::json value = nlohmann::json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;  // also the parser's "discarded" value
  const auto port = value.find("port");
  if (port == value.end()) return std::nullopt;
  // The parser gives an unsigned integer exactly for digits without sign, fraction or exponent
  // that fit 64 bits; "-0" and negative numbers come as signed, the rest as floating point.
  if (!port->is_number_unsigned()) return std::nullopt;
  return static_cast<std::uint16_t>(port->get<std::uint64_t>() & 0xFFFFu);
}

std::string stderr_echo(std::string_view line) {
  std::string out = "[sidecar] ";
  out += text::to_valid_utf8(line);
  out += '\n';
  return out;
}

}  // namespace quillbay::sidecar_supervisor
