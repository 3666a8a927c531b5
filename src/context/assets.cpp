/*
 * Answers the web view's requests for the page from a sorted table of Brotli-compressed entries.
 * asset_lookup_path trims the request path and percent-decodes it, serve_asset tries up to four
 * keys through AssetTable::find, and decompress_asset turns the chosen entry into plain bytes
 * checked against its recorded size.
 */
#include "context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "text/utf8.hpp"

namespace quillbay::context {
namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which makes
// percent_decode keep the "%" as written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" with two hex digits becomes that byte; a "%" without them stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Needs two characters after the "%", so a "%4" at the end of the path is copied unchanged.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  // The binary search is correct only while the entries stay sorted by key in byte order.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::string asset_lookup_path(std::string_view request_path) {
  // The "/" is dropped before decoding, so an encoded "%2F" at the end stays in the path.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = text::to_valid_utf8(percent_decode(request_path));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

Result<std::vector<std::uint8_t>> decompress_asset(const AssetEntry& entry) {
  // One byte more than recorded, so that a stream that runs longer shows as a wrong size.
  std::vector<std::uint8_t> out(entry.plain_size + 1);
  // Holds the capacity of out on entry and the number of bytes the decoder wrote on return.
  std::size_t decoded = out.size();
  BrotliDecoderResult result =
      BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &decoded, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected("cannot decompress asset " + std::string(entry.key));
  }
  if (decoded != entry.plain_size) {
    return std::unexpected("asset " + std::string(entry.key) + " has the wrong size");
  }
  out.resize(decoded);
  return out;
}

AssetResponse serve_asset(const AssetSet& assets, std::string_view request_path) {
  const std::string path = asset_lookup_path(request_path);
  const std::string base = "/" + path;
  // For "/students" the keys tried are "/students", "/students.html", "/students/index.html", then
  // "/index.html".
  const AssetEntry* entry = assets.table.find(base);
  if (!entry) entry = assets.table.find(base + ".html");
  if (!entry) entry = assets.table.find(base + "/index.html");
  if (!entry) entry = assets.table.find("/index.html");

  AssetResponse response;
  if (!entry) {
    response.status = 404;
    return response;
  }
  // The key is set before decompressing, so a 500 answer still names the failing entry, while its
  // content type and body stay empty.
  response.key = std::string(entry->key);
  auto plain = decompress_asset(*entry);
  if (!plain) {
    response.status = 500;
    return response;
  }
  response.content_type = std::string(entry->content_type);
  response.body = std::move(*plain);
  return response;
}

}  // namespace quillbay::context
