// libyaml's parser on its own, as an independent check that what the writer produces reads
// back to the same text in any YAML reader built on it.
#pragma once

#include <yaml.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbay::test {

// The scalar values of a document, in event order, or nothing on a parse error.
inline std::optional<std::vector<std::string>> libyaml_scalars(std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return std::nullopt;
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  std::vector<std::string> scalars;
  bool ok = true;
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      ok = false;
      break;
    }
    if (event.type == YAML_SCALAR_EVENT)
      scalars.emplace_back(reinterpret_cast<const char*>(event.data.scalar.value),
                           event.data.scalar.length);
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  if (!ok) return std::nullopt;
  return scalars;
}

}  // namespace quillbay::test
