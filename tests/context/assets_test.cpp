/*
 * Tests the asset layer. asset_lookup_path turns a request into a key by trimming,
 * percent-decoding and repairing UTF-8. serve_asset tries a chain of fallback keys in the sorted
 * AssetTable and gives a status, key, body and content type. decompress_asset expands stored
 * entries. The script hash list holds CSP-style SHA-256 sources. The fixture, routes and stale
 * sets come from folders under the source tree.
 */
#include "context/assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "case_names.hpp"
#include "fixture_assets.hpp"

namespace quillbay::context {
namespace {

const std::string kSourceDir = QUILLBAY_SOURCE_DIR;

std::string text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct LookupCase {
  std::string request;
  std::string lookup;
};

// GoogleTest uses this to print and name each case, and print_safe writes the request bytes as
// list-safe text.
void PrintTo(const LookupCase& c, std::ostream* os) { testing::print_safe(c.request, os); }

class AssetLookupPath : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookupPath, TrimsDecodesAndDropsTheLeadingSlash) {
  EXPECT_EQ(asset_lookup_path(GetParam().request), GetParam().lookup) << GetParam().request;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookupPath,
    ::testing::Values(
        LookupCase{"", "index.html"},            // the bare origin
        LookupCase{"/", "index.html"}, LookupCase{"/index.html/", "index.html"},
        LookupCase{"/students/", "students"}, LookupCase{"/a//", "a/"},  // only one trailing "/" goes
        LookupCase{"//", ""},  // not empty before the leading "/" is dropped
        LookupCase{"index.html", "index.html"},  // no leading "/" to drop
        LookupCase{"/index%2Ehtml", "index.html"}, LookupCase{"/index%2ehtml", "index.html"},
        LookupCase{"/a%2Fb", "a/b"},
        LookupCase{"/%2F", "/"},  // a decoded "/" is not the dropped trailing one
        LookupCase{"/caf%C3%A9.txt", "caf\xC3\xA9.txt"}, LookupCase{"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        LookupCase{"/100%.txt", "100%.txt"},  // "%" without two hex digits stays
        LookupCase{"/%zz%4", "%zz%4"}, LookupCase{"/%", "%"},
        // Invalid UTF-8: one U+FFFD per maximal ill-formed part.
        LookupCase{"/caf%E9.txt", "caf\xEF\xBF\xBD.txt"}, LookupCase{"/%FF", "\xEF\xBF\xBD"},
        LookupCase{"/%E2%82", "\xEF\xBF\xBD"}, LookupCase{"/%E2%82x", "\xEF\xBF\xBDx"},
        LookupCase{"/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        LookupCase{"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        LookupCase{"/%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));

struct ServeCase {
  std::string request;
  std::string key;
};

void PrintTo(const ServeCase& c, std::ostream* os) { testing::print_safe(c.request, os); }

class ServeRoutes : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeRoutes, AnswersWithTheFirstEntryOfTheFallbacks) {
  const AssetResponse r = serve_asset(testing::routes_assets(), GetParam().request);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.key, GetParam().key) << GetParam().request;
  // The body must equal the file of that key under tests/context/routes byte for byte.
  EXPECT_EQ(text(r.body), read_file(kSourceDir + "/tests/context/routes" + GetParam().key));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ServeRoutes,
    ::testing::Values(
        ServeCase{"", "/index.html"}, ServeCase{"/", "/index.html"},
        ServeCase{"/index.html", "/index.html"}, ServeCase{"/index.html/", "/index.html"},
        ServeCase{"/index%2Ehtml", "/index.html"}, ServeCase{"/students", "/index.html"},
        ServeCase{"/students/", "/index.html"}, ServeCase{"/students/4f2a9c/sessions", "/index.html"},
        ServeCase{"//", "/index.html"}, ServeCase{"/about.html", "/about.html"},
        ServeCase{"/about", "/about.html"},  // ".html" is tried before "/index.html"
        ServeCase{"/about/", "/about.html"}, ServeCase{"/about/index.html", "/about/index.html"},
        ServeCase{"/guide", "/guide/index.html"}, ServeCase{"/guide/", "/guide/index.html"},
        ServeCase{"/guide/index", "/guide/index.html"}, ServeCase{"/caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
        ServeCase{"/caf%E9.txt", "/caf\xEF\xBF\xBD.txt"}, ServeCase{"/100%.txt", "/100%.txt"},
        ServeCase{"/100%25.txt", "/100%.txt"},
        ServeCase{"/Notes.txt", "/index.html"},  // keys are matched case counting
        ServeCase{"/notes.txt?x=1", "/index.html"}));

TEST(ServeAsset, GivesEachFileOfThePageWithItsContentType) {
  const AssetSet assets = testing::fixture_page_assets();
  const std::string page = kSourceDir + "/tests/fixtures/page";
  std::size_t files = 0;
  // Each regular file in the fixture folder should be served under "/" plus its relative path,
  // with a content type chosen by its extension.
  for (const auto& item : std::filesystem::recursive_directory_iterator(page)) {
    if (!item.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + item.path().lexically_relative(page).generic_string();
    const AssetResponse r = serve_asset(assets, key);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.key, key);
    EXPECT_EQ(text(r.body), read_file(item.path())) << key;
    const std::string ext = item.path().extension().string();
    const std::string expected = ext == ".html"  ? "text/html"
                                 : ext == ".js"  ? "text/javascript"
                                 : ext == ".css" ? "text/css"
                                 : ext == ".svg" ? "image/svg+xml"
                                                 : "?";
    EXPECT_EQ(r.content_type, expected) << key;
  }
  // Every table entry corresponds to one fixture file, and the folder holds exactly four.
  EXPECT_EQ(assets.table.entries().size(), files);
  EXPECT_EQ(files, 4u);
}

TEST(ServeAsset, DerivesContentTypesOfUnknownExtensionsFromTheContent) {
  const AssetSet assets = testing::routes_assets();
  // These files have no known extension, so the type comes from the bytes: text gives text/plain,
  // and other data gives application/octet-stream.
  EXPECT_EQ(serve_asset(assets, "/notes.txt").content_type, "text/plain");
  EXPECT_EQ(serve_asset(assets, "/README").content_type, "text/plain");
  EXPECT_EQ(serve_asset(assets, "/data").content_type, "application/octet-stream");
}

TEST(AssetTable, IsSortedByKeyAndEveryEntryDecompressesToItsPlainSize) {
  for (const AssetSet& assets : {testing::fixture_page_assets(), testing::routes_assets()}) {
    const auto entries = assets.table.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) {
        // A strictly rising order means no key appears twice, which lets find search the sorted
        // table.
        EXPECT_LT(entries[i - 1].key, entries[i].key);
      }
      // find returns the address of the entry in the table itself, not of a copy.
      EXPECT_EQ(assets.table.find(entries[i].key), &entries[i]);
      auto plain = decompress_asset(entries[i]);
      ASSERT_TRUE(plain.has_value()) << plain.error();
      EXPECT_EQ(plain->size(), entries[i].plain_size) << entries[i].key;
      // Stored data may be at most 15 bytes larger than the plain size.
      EXPECT_LT(entries[i].stored.size(), entries[i].plain_size + 16) << entries[i].key;
    }
    EXPECT_EQ(assets.table.find("/missing"), nullptr);
    // The empty key is never stored. Mapping an empty request to a key is done by
    // asset_lookup_path.
    EXPECT_EQ(assets.table.find(""), nullptr);
  }
}

// Gives the standard Base64 of a SHA-256 digest: 32 bytes encode to 44 characters plus a NUL,
// which fits the 64-byte buffer.
std::string base64_sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[64] = {};
  int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
}

TEST(ScriptHashList, HoldsTheSha256OfThePlainScript) {
  const AssetSet assets = testing::fixture_page_assets();
  ASSERT_EQ(assets.script_hashes.size(), 1u);
  const AssetEntry* script = nullptr;
  for (const AssetEntry& e : assets.table.entries()) {
    if (e.content_type == "text/javascript") script = &e;
  }
  ASSERT_NE(script, nullptr);
  const std::string plain = text(decompress_asset(*script).value());
  EXPECT_EQ(assets.script_hashes[0], "'sha256-" + base64_sha256(plain) + "'");
  // The 8 characters of "'sha256-", 44 of Base64 and a closing quote come to 53.
  EXPECT_EQ(assets.script_hashes[0].size(), 53u);
  EXPECT_TRUE(assets.page_hashes.empty());
  // The routes folder has no script, so its list is empty.
  EXPECT_TRUE(testing::routes_assets().script_hashes.empty());
}

TEST(AssetTable, LeavesOutHashedFilesOfEarlierPageBuilds) {
  // The stale fixture holds hashed files from earlier builds that the page document no longer
  // names.
  const AssetSet assets = testing::stale_page_assets();
  std::vector<std::string> keys;
  for (const AssetEntry& e : assets.table.entries()) keys.emplace_back(e.key);
  // The script and style sheet the page document names stay (with or without a leading "/"),
  // and so does an image it does not name; the hashed files of an earlier build go.
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/index-0a1b2c3d.js", "/assets/index-4e5f6a7b.css",
                                            "/index.html", "/logo.svg", "/quill.svg"}));
  // A stale hashed name is no longer a key, so the request falls back to the page document.
  EXPECT_EQ(serve_asset(assets, "/assets/index-99aa88bb.js").key, "/index.html");

  const AssetEntry* script = assets.table.find("/assets/index-0a1b2c3d.js");
  ASSERT_NE(script, nullptr);
  ASSERT_EQ(assets.script_hashes.size(), 1u);
  EXPECT_EQ(assets.script_hashes[0],
            "'sha256-" + base64_sha256(text(decompress_asset(*script).value())) + "'");
}

TEST(ServeAsset, ReportsADamagedStreamAndASetWithoutAPageDocument) {
  const AssetSet good = testing::fixture_page_assets();
  const AssetEntry* page = good.table.find("/index.html");
  ASSERT_NE(page, nullptr);

  static const std::uint8_t kGarbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  // The entries are aggregates of key, stored bytes, plain size and content type. The first holds
  // bytes that do not form a stream. The second claims a size one byte short of the real output.
  // The third lacks "/index.html".
  const AssetEntry damaged[] = {{"/index.html", kGarbage, 5, "text/html"}};
  const AssetEntry wrong_size[] = {{"/index.html", page->stored, page->plain_size - 1, "text/html"}};
  const AssetEntry other[] = {{"/other.html", page->stored, page->plain_size, "text/html"}};

  EXPECT_FALSE(decompress_asset(damaged[0]).has_value());
  EXPECT_FALSE(decompress_asset(wrong_size[0]).has_value());
  // A page document that cannot be decompressed gives 500, whether its stream is broken or its
  // size is wrong.
  EXPECT_EQ(serve_asset(AssetSet{AssetTable(damaged), {}, {}}, "/").status, 500);
  EXPECT_EQ(serve_asset(AssetSet{AssetTable(wrong_size), {}, {}}, "/").status, 500);
  const AssetResponse none = serve_asset(AssetSet{AssetTable(other), {}, {}}, "/missing");
  // Without "/index.html" the last fallback fails, so the result is a 404 with an empty body.
  EXPECT_EQ(none.status, 404);
  EXPECT_TRUE(none.body.empty());
  // "/other" is still found through the ".html" fallback.
  EXPECT_EQ(serve_asset(AssetSet{AssetTable(other), {}, {}}, "/other").status, 200);
}

}  // namespace
}  // namespace quillbay::context
