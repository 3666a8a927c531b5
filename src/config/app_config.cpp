#include "config/app_config.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>

#include "text/json_writer.hpp"
#include "text/utf8.hpp"

namespace quillbay::config {

namespace {

constexpr std::array<std::string_view, 3> keys = {"dataDir", "deviceId", "authToken"};

std::array<const std::optional<std::string>*, 3> fields(const AppConfig& c) {
  return {&c.data_dir, &c.device_id, &c.auth_token};
}
std::array<std::optional<std::string>*, 3> fields(AppConfig& c) {
  return {&c.data_dir, &c.device_id, &c.auth_token};
}

// Accepts exactly one object or one array at the top. In the object, the three known keys take
// a string or null, once each; any other key is skipped with whatever value it has. The array
// holds exactly three elements, each a string or null. Returning false ends the parse.
class ConfigReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool finished() const { return done_; }
  const AppConfig& result() const { return config_; }

  bool null() override { return scalar(Kind::null, nullptr); }
  bool boolean(bool) override { return scalar(Kind::other, nullptr); }
  bool number_integer(number_integer_t) override { return scalar(Kind::other, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::other, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other, nullptr); }
  bool string(string_t& s) override { return scalar(Kind::string, &s); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Top::object); }
  bool start_array(std::size_t) override { return open(Top::array); }
  bool end_object() override { return close(); }
  bool end_array() override {
    if (depth_ == 1 && index_ != 3) return false;
    return close();
  }

  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    current_ = -1;
    for (int i = 0; i < 3; ++i) {
      if (k == keys[static_cast<std::size_t>(i)]) current_ = i;
    }
    if (current_ >= 0) {
      if (seen_[static_cast<std::size_t>(current_)]) return false;  // a known key twice
      seen_[static_cast<std::size_t>(current_)] = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Kind { null, string, other };
  enum class Top { none, object, array };

  // A value that opens a container counts as "other" for the slot it fills.
  bool open(Top kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1 && !take(Kind::other, nullptr)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 0) done_ = true;
    return true;
  }
  bool scalar(Kind kind, string_t* s) {
    if (depth_ == 0) return false;  // null, true, false, a number or a string alone
    if (depth_ > 1) return true;
    return take(kind, s);
  }
  // A value directly inside the top container.
  bool take(Kind kind, string_t* s) {
    int slot = -1;
    if (top_ == Top::object) {
      slot = current_;
      if (slot < 0) return true;  // an other key's value is skipped
    } else {
      if (index_ >= 3) return false;
      slot = index_++;
    }
    if (kind == Kind::other) return false;
    if (kind == Kind::string) *fields(config_)[static_cast<std::size_t>(slot)] = std::move(*s);
    return true;
  }

  AppConfig config_;
  Top top_ = Top::none;
  int depth_ = 0;
  int current_ = -1;
  int index_ = 0;
  std::array<bool, 3> seen_{};
  bool done_ = false;
};

std::string write_form(const AppConfig& config, bool stored) {
  std::string out = stored ? "{\n" : "{";
  auto values = fields(config);
  for (std::size_t i = 0; i < 3; ++i) {
    if (stored) out += "  ";
    text::append_json_string(out, keys[i]);
    out += stored ? ": " : ":";
    text::append_json_optional_string(out, *values[i]);
    if (i < 2) out += ',';
    if (stored) out += '\n';
  }
  out += '}';
  return out;
}

}  // namespace

std::string stored_form(const AppConfig& config) { return write_form(config, true); }
std::string compact_form(const AppConfig& config) { return write_form(config, false); }

std::optional<AppConfig> read_app_config(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  // nlohmann skips a byte-order mark; the file format does not allow one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // nlohmann takes a NUL byte for the end of the input and would ignore whatever follows it.
  // A raw NUL is never valid here: not blank space, and not allowed unescaped in a string.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  ConfigReader reader;
  bool ok = nlohmann::json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !reader.finished()) return std::nullopt;
  return reader.result();
}

}  // namespace quillbay::config
