// Slugs of names and topics, and the full Unicode lower-casing they start from.
#include "markdown_store/layout.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

#include "text/utf8.hpp"

namespace quillbay::markdown_store {

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  std::string valid = text::to_valid_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // A first call with no buffer only measures: it sets `length` to the UTF-16 units needed and
  // leaves `status` as an overflow, which is why `status` is reset before each later call.
  u_strFromUTF8(nullptr, 0, &length, valid.data(), static_cast<int32_t>(valid.size()), &status);
  std::vector<UChar> source(static_cast<std::size_t>(length) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8(source.data(), static_cast<int32_t>(source.size()), &length, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  // The root locale: the full, language-independent mapping.
  std::vector<UChar> lower(static_cast<std::size_t>(length) * 3 + 4);
  status = U_ZERO_ERROR;
  const int32_t lower_length =
      u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), source.data(), length, "", &status);
  // A failed lower-casing or conversion gives back the repaired text as it is, not lower-cased,
  // rather than an error.
  if (U_FAILURE(status)) return valid;
  // Each UTF-16 unit becomes at most three UTF-8 bytes, so this size holds the whole output.
  std::string out(static_cast<std::size_t>(lower_length) * 3 + 4, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(), lower_length,
              &status);
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

// Each run of code points outside a–z and 0–9 becomes one hyphen, and hyphens at either end are
// cut: "Ana María!" gives "ana-mar-a". Text with no ASCII letter or digit, or empty text, gives
// "untitled".
std::string slugify(std::string_view name) {
  const std::string lower = unicode_lower(name);
  std::string slug;
  slug.reserve(lower.size());
  bool previous_replaced = false;
  for (std::size_t pos = 0; pos < lower.size();) {
    const char32_t cp = text::next_code_point(lower, pos);
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      slug.push_back(static_cast<char>(cp));
      previous_replaced = false;
    } else {
      if (!previous_replaced) slug.push_back('-');
      previous_replaced = true;
    }
  }
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "untitled";
  const std::size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

}  // namespace quillbay::markdown_store
