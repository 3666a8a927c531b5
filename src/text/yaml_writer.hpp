// The YAML emitter of the store's record files: one flat block mapping, a line per field, with
// each text in the one scalar style that reads back to exactly that text (plain where YAML 1.2
// allows it and it resolves to a string, else single-quoted, a literal block for multi-line
// texts, double-quoted with escapes for characters that YAML does not print raw).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillbay::text {

enum class YamlScalarStyle { plain, single_quoted, double_quoted, literal };

// The style in which a text (valid UTF-8) is written.
YamlScalarStyle yaml_scalar_style(std::string_view text);

// A number as a YAML plain scalar: ".nan", ".inf", "-.inf" or the shared number form.
std::string yaml_number(double value);

// Builds the mapping. Every value is appended at once; a text that is not valid UTF-8 cannot be
// written and makes finish() fail, naming the key.
class YamlMappingWriter {
 public:
  YamlMappingWriter() { out_.reserve(256); }

  void text(std::string_view key, std::string_view value);
  void optional_text(std::string_view key, const std::optional<std::string>& value);
  void number(std::string_view key, double value);
  void optional_number(std::string_view key, std::optional<double> value);
  void text_list(std::string_view key, const std::vector<std::string>& values);

  // The YAML text (ending in a line feed), or why it cannot be produced.
  Result<std::string> finish() &&;

 private:
  void key(std::string_view key);
  void scalar(std::string_view key, std::string_view value);

  std::string out_;
  std::optional<std::string> error_;
};

}  // namespace quillbay::text
