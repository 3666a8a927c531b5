// Build-time tool: embeds a built page folder into the executable.
//
//   embed_assets --dir DIR --output FILE.cpp --function ns::name
//
// Every regular file below DIR becomes one entry keyed by its path with a leading "/", stored as
// one Brotli stream, with its plain size and content type. The entries are emitted sorted by key
// so that lookups are a binary search over constant data. Each script (".js", ".mjs") adds its
// content-security-policy hash "'sha256-<Base64 of SHA-256>'" to the script hash list. The output
// is rewritten only when its inputs changed, so an unchanged page compiles nothing again.
//
// A content-hashed build output ("/assets/index-<8 characters>.js" or ".css") that index.html
// does not name is a leftover of an earlier page build in the same folder: it is left out (and
// said so on standard error), so that no stale script or style sheet is ever embedded.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFormatVersion = "embed_assets 2";

struct File {
  std::string key;
  std::string plain;
  std::string content_type;
  std::vector<std::uint8_t> stored;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "embed_assets: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (!in.good() && !in.eof()) fail("cannot read " + path.string());
  return buffer.str();
}

std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    fail("SHA-256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t n = at(i) << 16;
    if (rest == 2) n |= at(i + 1) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string hex(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Loose check for sniffing: no NUL byte and every lead byte followed by its continuation bytes.
bool valid_utf8_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == 0) return false;
    std::size_t n = b < 0x80                 ? 0
                    : b >= 0xC2 && b <= 0xDF ? 1
                    : b >= 0xE0 && b <= 0xEF ? 2
                    : b >= 0xF0 && b <= 0xF4 ? 3
                                             : 4;
    if (n == 4 || i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

// The content type of a file: by its extension, and for an unknown extension by its content.
std::string content_type(const std::string& key, std::string_view plain) {
  static const std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"html", "text/html"},        {"htm", "text/html"},        {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},         {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},      {"ico", "image/x-icon"},
      {"json", "application/json"}, {"map", "application/json"}, {"wasm", "application/wasm"},
      {"txt", "text/plain"},        {"woff", "font/woff"},       {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
  };
  std::string name = key.substr(key.rfind('/') + 1);
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    std::string ext = lower(name.substr(dot + 1));
    for (const auto& [known, type] : kByExtension) {
      if (ext == known) return std::string(type);
    }
  }
  std::string head = lower(std::string(plain.substr(0, 512)));
  std::size_t start = head.find_first_not_of(" \t\r\n");
  std::string_view lead =
      start == std::string::npos ? std::string_view() : std::string_view(head).substr(start);
  if (lead.starts_with("<!doctype html") || lead.starts_with("<html")) return "text/html";
  if (lead.starts_with("<svg") ||
      (lead.starts_with("<?xml") && head.find("<svg") != std::string::npos)) {
    return "image/svg+xml";
  }
  if (plain.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (valid_utf8_text(plain)) return "text/plain";
  return "application/octet-stream";
}

bool is_text_type(std::string_view type) {
  return type.starts_with("text/") || type == "image/svg+xml" || type == "application/json";
}

std::vector<std::uint8_t> brotli(std::string_view plain, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data())) {
    fail("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::vector<std::string> split_qualified(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t sep = name.find("::", start);
    parts.emplace_back(name.substr(start, sep - start));
    if (sep == std::string_view::npos) break;
    start = sep + 2;
  }
  for (const auto& p : parts) {
    if (p.empty()) fail("bad function name: " + std::string(name));
  }
  return parts;
}

// A C++ string literal; every byte outside printable ASCII, and the quote, backslash and "?"
// (trigraphs), as an octal escape.
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// "/assets/index-XXXXXXXX.js" or ".css", with eight letters, digits, "_" or "-": the names the page
// build gives its script and style sheet after their content.
bool is_hashed_build_output(std::string_view key) {
  constexpr std::string_view kPrefix = "/assets/index-";
  if (!key.starts_with(kPrefix)) return false;
  std::string_view rest = key.substr(kPrefix.size());
  if (rest.size() < 8) return false;
  for (char c : rest.substr(0, 8)) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  rest.remove_prefix(8);
  return rest == ".js" || rest == ".css";
}

std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir, output;
  std::string function;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view opt = argv[i];
    if (opt == "--dir")
      dir = argv[i + 1];
    else if (opt == "--output")
      output = argv[i + 1];
    else if (opt == "--function")
      function = argv[i + 1];
    else
      fail("unknown option " + std::string(opt));
  }
  if (argc % 2 != 1 || dir.empty() || output.empty() || function.empty()) {
    fail("usage: embed_assets --dir DIR --output FILE.cpp --function ns::name");
  }
  if (!fs::is_directory(dir)) fail("not a folder: " + dir.string());

  std::vector<File> files;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    File f;
    f.key = "/" + item.path().lexically_relative(dir).generic_string();
    f.plain = read_file(item.path());
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  auto page =
      std::find_if(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; });
  if (page == files.end()) fail(dir.string() + " holds no index.html");

  // The page document names its script and style sheet ("/assets/..." or "assets/..."); a
  // hashed output it does not name belongs to an earlier build.
  const std::string document = page->plain;
  std::vector<std::string> left_out;
  std::erase_if(files, [&document, &left_out](const File& f) {
    if (!is_hashed_build_output(f.key) || document.find(f.key.substr(1)) != std::string::npos) {
      return false;
    }
    left_out.push_back(f.key);
    return true;
  });

  // Digest of everything the output depends on; unchanged inputs leave the output untouched.
  std::string manifest = std::string(kFormatVersion) + '\0' + function + '\0';
  for (const File& f : files) {
    manifest += f.key + '\0' + std::to_string(f.plain.size()) + '\0' + sha256(f.plain);
  }
  const std::string stamp = "// input digest " + hex(sha256(manifest));
  if (first_line(output) == stamp) return 0;
  for (const std::string& key : left_out) {
    std::cerr << "embed_assets: leaving out " << key
              << ": index.html does not name it (left from an earlier page build)\n";
  }

  std::vector<std::string> script_hashes;
  for (File& f : files) {
    f.content_type = content_type(f.key, f.plain);
    f.stored = brotli(f.plain, is_text_type(f.content_type));
    if (f.content_type == "text/javascript") {
      script_hashes.push_back("'sha256-" + base64(sha256(f.plain)) + "'");
    }
  }

  std::string out;
  out += stamp + "\n";
  out += "// The page files of " + dir.filename().string() +
         " as Brotli streams, sorted by key. Generated by embed_assets; do not edit.\n";
  out += "#include \"context/assets.hpp\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "constexpr std::uint8_t kStored" + std::to_string(i) + "[] = {";
    const auto& bytes = files[i].stored;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      if (k % 24 == 0) out += "\n   ";
      out += " " + std::to_string(bytes[k]) + ",";
    }
    out += "\n};\n";
  }
  out += "\nconstexpr quillbay::context::AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "    {" + cpp_literal(files[i].key) + ", kStored" + std::to_string(i) + ", " +
           std::to_string(files[i].plain.size()) + ", " + cpp_literal(files[i].content_type) + "},\n";
  }
  out += "};\n\n";
  if (!script_hashes.empty()) {
    out += "constexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : script_hashes) out += "    " + cpp_literal(h) + ",\n";
    out += "};\n\n";
  }
  out += "}  // namespace\n\n";
  auto parts = split_qualified(function);
  std::string ns;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) ns += (ns.empty() ? "" : "::") + parts[i];
  if (!ns.empty()) out += "namespace " + ns + " {\n\n";
  out += "quillbay::context::AssetSet " + parts.back() + "() {\n";
  out += "  return quillbay::context::AssetSet{quillbay::context::AssetTable(kEntries), ";
  out += script_hashes.empty() ? "{}" : "kScriptHashes";
  out += ", {}};\n}\n";
  if (!ns.empty()) out += "\n}  // namespace " + ns + "\n";

  fs::path temp = output;
  temp += ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush()) fail("cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, output, ec);
  if (ec) fail("cannot write " + output.string() + ": " + ec.message());
  return 0;
}
