/*
 * Keeps e-mail accounts, log-in tokens and referral codes in memory and, when a file is given, in
 * one JSON file. `AccountStore::open` loads the file, makes sure a stored service code exists and
 * writes the state back at once. Each change copies `state_` under `mutex_`, edits the copy and
 * passes it to `commit`, which writes the whole serialized copy before swapping it in, so a failed
 * write leaves memory as it was. Accounts are keyed by their lower-cased e-mail, and tokens are
 * held only as SHA-256 hex digests that point to such a key. The slow password hashing in
 * `register_account` and `log_in` runs outside the lock, and what it depends on is checked again
 * once the lock is retaken.
 */
#include "remote_service/account_store.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "files/files.hpp"
#include "remote_service/crypto.hpp"
#include "text/json_writer.hpp"

namespace quillbay::remote_service {
namespace {

// `serialize` writes this number, and `load` refuses a file whose "version" is any other integer.
constexpr int kFileVersion = 1;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Strips ASCII white space from both ends: "  ab\t" gives "ab", and a text of blanks only gives an
// empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// One domain label of 1 to 63 letters, digits or hyphens, with no hyphen at either end: "a-b"
// passes, "-ab" and "" fail.
bool is_domain_label(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (!is_ascii_alnum(label.front()) || !is_ascii_alnum(label.back())) return false;
  for (char c : label)
    if (!is_ascii_alnum(c) && c != '-') return false;
  return true;
}

// Whole-second UTC time in the form YYYY-MM-DDThh:mm:ssZ, 20 characters, which fit the 32-byte
// buffer with the terminator.
std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// A temporary of the naming earlier versions used (".<file>.XXXXXX"), younger than this, may be
// an older running copy's write in flight; a write takes far less.
constexpr std::chrono::seconds old_temporary_settled{60};

// Removes the temporaries of `file` that writes killed half-way left beside it (they hold
// password hashes and token digests): those whose process has ended, and those of the earlier
// naming once settled. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  // The temporaries that `files::remove_stale_temporaries` finds are removed only when they would
  // have become this file, never a folder.
  files::remove_stale_temporaries(folder, [&](std::string_view final_name, bool is_folder) {
    return !is_folder && final_name == name;
  });
  const std::string_view names[] = {name};
  files::remove_settled_old_temporaries(folder, names, old_temporary_settled);
}

// Points into `object`, so the pointer is valid only while the JSON value lives; it is null when
// the key is missing or not a string.
const std::string* string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

bool is_valid_email(std::string_view email) {
  if (email.size() > 254) return false;
  auto at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  static constexpr std::string_view local_extra = ".!#$%&'*+/=?^_`{|}~-";
  for (char c : email.substr(0, at))
    if (!is_ascii_alnum(c) && local_extra.find(c) == std::string_view::npos) return false;
  std::string_view domain = email.substr(at + 1);
  if (domain.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    auto dot = domain.find('.', start);
    // For the last label `dot` is npos, and npos as a length takes the rest of the domain.
    if (!is_domain_label(domain.substr(start, dot == std::string_view::npos ? dot : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (0xC3 0xA9) counts as
// one character.
std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// Turns " ab-1 " into "AB-1", so codes typed in any case match the stored upper-case ones.
std::string normalize_referral_code(std::string_view code) { return ascii_upper(trim(code)); }

// Unlike user input, a configured code is not trimmed. It must be 1 to 64 bytes of letters,
// digits, '-' and '_', and "x_y" yields "X_Y".
Result<std::string> parse_configured_referral_code(std::string_view code) {
  if (code.empty() || code.size() > 64)
    return std::unexpected("the referral code must have 1 to 64 characters");
  for (char c : code)
    if (!is_ascii_alnum(c) && c != '-' && c != '_')
      return std::unexpected("the referral code may hold only letters, digits, '-' and '_'");
  return ascii_upper(code);
}

// If loading fails, no store is returned. The configured code overrides the stored one only for
// checking, the stored one is kept in the file, and the closing commit creates the file when it
// was missing.
Result<std::unique_ptr<AccountStore>> AccountStore::open(std::optional<std::filesystem::path> file,
                                                         std::optional<std::string> configured_code) {
  std::unique_ptr<AccountStore> store(new AccountStore());
  store->file_ = std::move(file);
  if (auto loaded = store->load(); !loaded) return std::unexpected(loaded.error());

  State next = store->state_;
  if (next.stored_service_code.empty()) next.stored_service_code = new_referral_code();
  store->service_code_ = configured_code ? *configured_code : next.stored_service_code;
  if (!store->commit(std::move(next))) return std::unexpected(store->last_storage_error_);
  return store;
}

// A missing file (ENOENT) leaves the state empty. Any other read error or malformed content fails
// with a message that names the path, and `state_` is replaced only after the whole file has
// parsed.
Result<void> AccountStore::load() {
  if (!file_) return {};
  const std::string where = file_->string();
  remove_stale_temporaries(*file_);
  auto content = files::read_whole_file(*file_, kMaxAccountsFileBytes);
  if (!content && content.error() == ENOENT) return {};
  if (!content)
    return std::unexpected("cannot read " + where + ": " + base::os_error_text(content.error()));

  auto bad = [&](std::string_view why) {
    return std::unexpected("cannot use " + where + ": " + std::string(why));
  };
  // With exceptions turned off, a parse error yields a discarded value rather than throwing.
  auto root = nlohmann::json::parse(*content, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return bad("not a JSON object");
  auto version = root.find("version");
  if (version == root.end() || !version->is_number_integer() || *version != kFileVersion)
    return bad("unknown version");

  State loaded;
  // A missing top-level code leaves it empty, and `open` then draws a new one.
  if (const auto* code = string_member(root, "referralCode")) loaded.stored_service_code = *code;

  auto accounts = root.find("accounts");
  if (accounts == root.end() || !accounts->is_array()) return bad("no list of accounts");
  for (const auto& item : *accounts) {
    if (!item.is_object()) return bad("an account is not an object");
    const auto* email = string_member(item, "email");
    const auto* hash = string_member(item, "passwordHash");
    const auto* code = string_member(item, "referralCode");
    const auto* created = string_member(item, "createdAt");
    if (!email || !hash || !code || !created) return bad("an account lacks a member");
    // Two entries whose e-mails differ only in case share one key, and the later entry wins.
    loaded.accounts[ascii_lower(*email)] = Account{*email, *hash, *code, *created};
  }

  auto tokens = root.find("tokens");
  if (tokens == root.end() || !tokens->is_array()) return bad("no list of tokens");
  for (const auto& item : *tokens) {
    if (!item.is_object()) return bad("a token is not an object");
    const auto* digest = string_member(item, "tokenHash");
    const auto* email = string_member(item, "email");
    const auto* created = string_member(item, "createdAt");
    if (!digest || !email || !created) return bad("a token lacks a member");
    std::string key = ascii_lower(*email);
    // A token of an account that is gone grants nothing; it is dropped at the next save.
    if (loaded.accounts.contains(key)) loaded.tokens[*digest] = Token{key, *created};
  }
  state_ = std::move(loaded);
  return {};
}

// Builds the JSON by hand with two-space indentation. It relies on every token's account key being
// present, because `at` throws otherwise; `load` and `log_in` add tokens only for keys that are
// present.
std::string AccountStore::serialize(const State& state) const {
  using text::append_json_string;
  std::string out = "{\n  \"version\": " + std::to_string(kFileVersion) + ",\n  \"referralCode\": ";
  append_json_string(out, state.stored_service_code);
  out += ",\n  \"accounts\": [";
  bool first = true;
  for (const auto& [key, account] : state.accounts) {
    out += first ? "\n    {\"email\": " : ",\n    {\"email\": ";
    first = false;
    append_json_string(out, account.email);
    out += ", \"passwordHash\": ";
    append_json_string(out, account.password_hash);
    out += ", \"referralCode\": ";
    append_json_string(out, account.referral_code);
    out += ", \"createdAt\": ";
    append_json_string(out, account.created_at);
    out += "}";
  }
  // `first` still being true means no account was written, so the list closes as "[]".
  out += first ? "],\n  \"tokens\": [" : "\n  ],\n  \"tokens\": [";
  first = true;
  for (const auto& [digest, token] : state.tokens) {
    out += first ? "\n    {\"tokenHash\": " : ",\n    {\"tokenHash\": ";
    first = false;
    append_json_string(out, digest);
    out += ", \"email\": ";
    append_json_string(out, state.accounts.at(token.account_key).email);
    out += ", \"createdAt\": ";
    append_json_string(out, token.created_at);
    out += "}";
  }
  out += first ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

// Every caller below holds `mutex_`, except `open`, which runs before the store is handed out. On
// a failed write `state_` is untouched and the message is kept for `last_storage_error`.
bool AccountStore::commit(State next) {
  if (file_) {
    // Private: the file holds password hashes and token digests. The temporaries that killed
    // writes left beside it go first.
    auto written = files::replace_file(*file_, serialize(next), {.mode = 0600});
    if (!written) {
      last_storage_error_ =
          "cannot write " + file_->string() + ": " + base::os_error_text(written.error());
      return false;
    }
  }
  state_ = std::move(next);
  return true;
}

// Checks the service code in use and then each account's own code, so the cost grows with the
// number of accounts.
bool AccountStore::referral_code_known(const std::string& code) const {
  if (constant_time_equal(code, service_code_)) return true;
  for (const auto& [key, account] : state_.accounts)
    if (constant_time_equal(code, account.referral_code)) return true;
  return false;
}

// Also avoids `stored_service_code`, which is no longer in `service_code_` when a configured code
// overrides it.
std::string AccountStore::unused_referral_code() const {
  for (;;) {
    std::string code = new_referral_code();
    if (!referral_code_known(code) && code != state_.stored_service_code) return code;
  }
}

// Rejects in this order: empty code, bad e-mail, short password, unknown code, taken e-mail. The
// last two are checked under the lock before the slow hash.
Result<AccountInfo, AccountError> AccountStore::register_account(std::string_view email_in,
                                                                 std::string_view password,
                                                                 std::string_view referral_code) {
  std::string code = normalize_referral_code(referral_code);
  std::string email(trim(email_in));
  if (code.empty()) return std::unexpected(AccountError::ReferralCodeRequired);
  if (!is_valid_email(email)) return std::unexpected(AccountError::InvalidEmail);
  if (count_characters(password) < kMinPasswordCharacters)
    return std::unexpected(AccountError::PasswordTooShort);
  std::string key = ascii_lower(email);
  {
    std::lock_guard lock(mutex_);
    if (!referral_code_known(code)) return std::unexpected(AccountError::InvalidReferralCode);
    if (state_.accounts.contains(key)) return std::unexpected(AccountError::EmailTaken);
  }
  // Hashing takes a good part of a second; other requests go on meanwhile.
  std::string hash = hash_password(password);

  std::lock_guard lock(mutex_);
  // Another registration of the same key may have been committed while the lock was released for
  // hashing.
  if (state_.accounts.contains(key)) return std::unexpected(AccountError::EmailTaken);
  State next = state_;
  Account account{email, std::move(hash), unused_referral_code(), utc_now()};
  AccountInfo info{account.email, account.referral_code};
  next.accounts.emplace(key, std::move(account));
  if (!commit(std::move(next))) return std::unexpected(AccountError::Storage);
  return info;
}

Result<std::string, AccountError> AccountStore::log_in(std::string_view email,
                                                       std::string_view password) {
  std::string key = ascii_lower(trim(email));
  std::string hash;
  {
    std::lock_guard lock(mutex_);
    auto it = state_.accounts.find(key);
    hash = it != state_.accounts.end() ? it->second.password_hash : std::string();
  }
  if (hash.empty()) {
    // Log-ins for unknown addresses check against a hash of their own, so they take as long as
    // real ones. It is made at the first such log-in rather than at start, which it would delay.
    std::call_once(dummy_hash_once_, [this] { dummy_hash_ = hash_password(new_token()); });
    // The result is discarded; only the time the check takes matters here.
    verify_password(password, dummy_hash_);
    return std::unexpected(AccountError::InvalidCredentials);
  }
  if (!verify_password(password, hash)) return std::unexpected(AccountError::InvalidCredentials);

  // Drawn before the lock is taken, so other requests are not held up meanwhile.
  std::string token = new_token();
  std::lock_guard lock(mutex_);
  // The account may have been replaced while the password was checked.
  auto it = state_.accounts.find(key);
  if (it == state_.accounts.end() || it->second.password_hash != hash)
    return std::unexpected(AccountError::InvalidCredentials);
  State next = state_;
  // Only the digest is kept and written, and the caller receives the raw token.
  next.tokens[base::sha256_hex(token)] = Token{key, utc_now()};
  if (!commit(std::move(next))) return std::unexpected(AccountError::Storage);
  return token;
}

// An empty token never matches. Otherwise the token's digest is looked up and the owning account's
// e-mail and referral code are returned.
std::optional<AccountInfo> AccountStore::account_for_token(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  std::string digest = base::sha256_hex(token);
  std::lock_guard lock(mutex_);
  auto it = state_.tokens.find(digest);
  if (it == state_.tokens.end()) return std::nullopt;
  const Account& account = state_.accounts.at(it->second.account_key);
  return AccountInfo{account.email, account.referral_code};
}

// Gives false for an empty or unknown token and true once the removal is written. A failed write
// yields Storage and keeps the token valid in memory.
Result<bool, AccountError> AccountStore::log_out(std::string_view token) {
  if (token.empty()) return false;
  std::string digest = base::sha256_hex(token);
  std::lock_guard lock(mutex_);
  if (!state_.tokens.contains(digest)) return false;
  State next = state_;
  next.tokens.erase(digest);
  if (!commit(std::move(next))) return std::unexpected(AccountError::Storage);
  return true;
}

// Returns a copy taken under the lock, since a concurrent `commit` may overwrite the message.
std::string AccountStore::last_storage_error() const {
  std::lock_guard lock(mutex_);
  return last_storage_error_;
}

}  // namespace quillbay::remote_service
