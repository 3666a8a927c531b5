// Checks the page that this build embeds, whichever folder it came from.
#include "context/assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace quillbay::context {
namespace {

// Copies the bytes unchanged into a string, so binary content compares exactly.
std::string text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The one-argument serve_asset is used here, and later tests compare what it serves with
// embedded_asset_set.
std::string page_document() { return text(serve_asset("/index.html").body); }

// "/assets/index-XXXXXXXX.js" or ".css": the page build's content-hashed names.
bool is_hashed_build_output(const std::string& key) {
  // regex_match must cover the whole key, so only names directly under /assets with an
  // eight-character hash and a .js or .css ending count.
  static const std::regex kHashed(R"(/assets/index-[0-9A-Za-z_-]{8}\.(js|css))");
  return std::regex_match(key, kHashed);
}

TEST(EmbeddedAssets, EveryEntryEqualsItsBuiltFile) {
  const std::filesystem::path dir = QUILLBAY_EMBEDDED_DIR;
  const AssetSet assets = embedded_asset_set();
  const std::string document = page_document();
  // Every file of the folder is embedded, except hashed outputs of earlier page builds, which
  // the page document does not name.
  std::size_t files = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    const std::string key = "/" + item.path().lexically_relative(dir).generic_string();
    // A key counts as stale if it is a hashed output and the document does not contain it without
    // its leading "/". Stale keys must be missing from the table, and every other file must be
    // present.
    const bool stale = is_hashed_build_output(key) && document.find(key.substr(1)) == std::string::npos;
    EXPECT_EQ(assets.table.find(key) != nullptr, !stale) << key;
    ++files;
  }
  // Each entry maps to one file, so the table can never be larger than the folder.
  EXPECT_LE(assets.table.entries().size(), files);
  for (const AssetEntry& e : assets.table.entries()) {
    auto plain = decompress_asset(e);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->size(), e.plain_size) << e.key;
    // The file is found by dropping the key's leading "/" and joining the rest to the folder.
    std::ifstream in(dir / std::string(e.key).substr(1), std::ios::binary);
    std::ostringstream file;
    file << in.rdbuf();
    EXPECT_EQ(text(*plain), file.str()) << e.key;
  }
}

TEST(EmbeddedAssets, PageDocumentNamesOnlyKeysOfTheTable) {
  const AssetSet assets = embedded_asset_set();
  const AssetResponse page = serve_asset("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.key, "/index.html");
  EXPECT_EQ(page.content_type, "text/html");
  const std::string html = text(page.body);
  // Captures src and href values that start with "/"; relative references are not matched.
  const std::regex reference(R"re((?:src|href)="(/[^"]*)")re");
  int found = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator();
       ++it) {
    ++found;
    EXPECT_NE(assets.table.find((*it)[1].str()), nullptr) << (*it)[1].str();
  }
  // At least three references must have been found, so a page without links fails.
  EXPECT_GE(found, 3) << "the page names its script, style sheet and icon";
}

TEST(EmbeddedAssets, HoldsOneScriptAndOneStyleSheetEachWithItsContentType) {
  const AssetSet assets = embedded_asset_set();
  const std::string document = page_document();
  int scripts = 0, style_sheets = 0;
  for (const AssetEntry& e : assets.table.entries()) {
    const std::string key(e.key);
    // A key without a "." makes rfind return npos, and npos + 1 wraps to 0, so the whole key
    // becomes the extension and the expected type becomes "?".
    const std::string ext = key.substr(key.rfind('.') + 1);
    const std::string expected = ext == "html"  ? "text/html"
                                 : ext == "js"  ? "text/javascript"
                                 : ext == "css" ? "text/css"
                                 : ext == "svg" ? "image/svg+xml"
                                                : "?";
    EXPECT_EQ(e.content_type, expected) << key;
    scripts += ext == "js";
    style_sheets += ext == "css";
    // Each hashed output left in the table must be named by the page document.
    if (is_hashed_build_output(key)) {
      EXPECT_NE(document.find(key.substr(1)), std::string::npos) << key << " is not named by the page";
    }
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(style_sheets, 1);
}

TEST(EmbeddedAssets, ScriptHashListMatchesTheScripts) {
  const AssetSet assets = embedded_asset_set();
  std::vector<std::string> expected;
  for (const AssetEntry& e : assets.table.entries()) {
    if (e.content_type != "text/javascript") continue;
    const std::string plain = text(decompress_asset(e).value());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(plain.data(), plain.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char encoded[64] = {};
    int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    // Rebuilds the expected CSP source, "'sha256-" plus Base64 plus "'", in the same way as
    // base64_sha256 in the assets test.
    expected.push_back("'sha256-" + std::string(reinterpret_cast<char*>(encoded), n) + "'");
  }
  ASSERT_EQ(expected.size(), 1u) << "the page has one script";
  ASSERT_EQ(assets.script_hashes.size(), 1u);
  EXPECT_EQ(assets.script_hashes[0], expected[0]);
}

}  // namespace
}  // namespace quillbay::context
