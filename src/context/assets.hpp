// The page's files, embedded into the executable as Brotli streams, and the rule that answers a
// request of the web view for the application's own origin from them.
//
// The table is generated when the program is built (tools/embed_assets): its entries are constant
// data sorted by key, so nothing is hashed, sorted or allocated for it at start-up, and it is safe
// to read from any number of threads at once. Every request decompresses its entry afresh into
// its own buffer; no plain copy of a file stays in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillbay::context {

// One file of the page.
struct AssetEntry {
  // Path below the page folder with a leading "/" and "/" between folders: "/index.html",
  // "/assets/index-1a2b3c4d.js".
  std::string_view key;
  // The file as one complete Brotli stream.
  std::span<const std::uint8_t> stored;
  // Size of the file itself, which the stream decompresses to.
  std::size_t plain_size = 0;
  // Content type derived from the file name's extension (and, for unknown ones, its content):
  // "text/html", "text/javascript", "text/css", "image/svg+xml", ...
  std::string_view content_type;
};

// The entries, sorted by key in byte order; lookup is a binary search.
class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The entry stored under `key` exactly, or nullptr.
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// A page key with script hashes of its own (the generated set holds none).
struct PageScriptHashes {
  std::string_view page_key;
  std::span<const std::string_view> hashes;
};

// The embedded web assets as one value.
struct AssetSet {
  AssetTable table;
  // One content-security-policy source per script of the page:
  // "'sha256-" + Base64(SHA-256(plain script)) + "'" (53 characters).
  std::span<const std::string_view> script_hashes;
  // Always empty; kept so the set is complete. Neither list is read when serving: the page runs
  // with no content security policy.
  std::span<const PageScriptHashes> page_hashes;
};

// The page assets embedded into this executable (library quillbay_context_assets): the folder
// named by the CMake variable QUILLBAY_ASSET_DIR or by the page build. Constant data; cheap.
AssetSet embedded_asset_set();

// The answer to one request of the page's origin.
struct AssetResponse {
  int status = 200;               // 200; 500 only if a stored stream is damaged; 404 for a set
                     // without "/index.html" (the generator refuses to make one)
  std::string content_type;  // the entry's content type; empty when status is not 200
  std::vector<std::uint8_t> body;  // the plain bytes of the file, exactly as built
  std::string key;  // the key of the entry that answered, such as "/index.html"
};

// Answers a request from `assets`. `request_path` is the path part of the request's address,
// still percent-encoded and without query or fragment ("" for the bare origin, "/", "/students",
// "/assets/index-1a2b3c4d.js"). Rules, in order:
//   1. one trailing "/" is dropped;
//   2. the path is percent-decoded; bytes that do not form valid UTF-8 become U+FFFD;
//   3. an empty path becomes "index.html", otherwise one leading "/" is dropped;
//   4. the first entry found of "/"+path, "/"+path+".html", "/"+path+"/index.html" and
//      "/index.html" answers, so a path that names no entry gets the page document;
//   5. the entry is decompressed and sent with its content type, with no header or text added.
AssetResponse serve_asset(const AssetSet& assets, std::string_view request_path);

// The same over the embedded set (in quillbay_context_assets).
AssetResponse serve_asset(std::string_view request_path);

// Steps 1 to 3 of the rule above: the lookup path (without its leading "/"), such as
// "index.html" for "" and "/", "students" for "/students/".
std::string asset_lookup_path(std::string_view request_path);

// Decompresses one entry; an error text if the stream is damaged or not of its recorded size.
Result<std::vector<std::uint8_t>> decompress_asset(const AssetEntry& entry);

}  // namespace quillbay::context
