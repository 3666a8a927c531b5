/*
 * Resolves a request path to an entry in a table of Brotli-compressed assets and returns the
 * decompressed body. The path loses one trailing slash, is percent-decoded, made valid UTF-8 and
 * loses one leading slash. serve_asset then tries that path, the path plus ".html", the path plus
 * "/index.html", and last the root "/index.html". Decompression must give exactly the recorded
 * plain size.
 */
#include "context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace quillbay::context {
namespace {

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
    // The bound makes sure both hex digits exist, so a "%" near the end is copied as it is.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For example, "%41" gives 4*16+1 = 65, which is 'A'. In "%4G" the low digit fails, so
        // only the "%" is copied and the scan goes on at "4".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

// Replaces every ill-formed sequence by U+FFFD, one per maximal subpart (the usual practice of
// UTF-8 decoders), and keeps well-formed text unchanged.
std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      // Narrowing the second byte's range rejects overlong forms after E0 and F0. It also rejects
      // surrogates after ED and code points above U+10FFFF after F4.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      unsigned char first = k == 0 ? lo : 0x80;
      unsigned char last = k == 0 ? hi : 0xBF;
      if (j >= in.size() || byte(j) < first || byte(j) > last) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(in.substr(i, need + 1));
    } else {
      out += kReplacement;
    }
    // j stops at the first bad byte, and that byte is decoded again. For example, "E2 82 41" gives
    // one U+FFFD and then 'A'.
    i = j;
  }
  return out;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  // The binary search needs entries_ sorted in ascending order by key, and finds at most one
  // match.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::string asset_lookup_path(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(request_path));
  // Both "/" and "" end up here, because the trailing slash was removed.
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::expected<std::vector<std::uint8_t>, std::string> decompress_asset(const AssetEntry& entry) {
  // One byte more than recorded, so that a stream that runs longer shows as a wrong size.
  std::vector<std::uint8_t> out(entry.plain_size + 1);
  std::size_t decoded = out.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(),
                                                       &decoded, out.data());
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
  const AssetEntry* entry = assets.table.find(base);
  if (!entry) entry = assets.table.find(base + ".html");
  if (!entry) entry = assets.table.find(base + "/index.html");
  // Any unknown path falls back to the root index, so the result is 404 only when the table has no
  // "/index.html" either.
  if (!entry) entry = assets.table.find("/index.html");

  AssetResponse response;
  if (!entry) {
    response.status = 404;
    return response;
  }
  // The key is set before decompression, so a 500 response still names the asset. The content type
  // and body are set only on success.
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
