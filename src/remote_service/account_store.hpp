// Accounts and sign-in tokens of the remote service stand-in, optionally kept in a file.
//
// The file holds only what a leak would not give away: passwords as salted PBKDF2 hashes and
// tokens as SHA-256 digests, so a copy of it cannot be used to sign in. Every change is
// written before it is acknowledged: a change that cannot be saved is undone and reported.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbay::remote_service {

enum class AccountError {
  ReferralCodeRequired,
  InvalidReferralCode,
  EmailTaken,
  PasswordTooShort,
  InvalidEmail,
  InvalidCredentials,
  Storage,
};

// What /api/me tells about an account.
struct AccountInfo {
  std::string email;
  std::string referral_code;
};

// An address in the form that an HTML e-mail field accepts, with at least one dot in the
// domain and at most 254 bytes.
bool is_valid_email(std::string_view email);

// Number of characters (code points) of a UTF-8 text.
std::size_t count_characters(std::string_view text);

// A referral code as compared: surrounding blanks removed, ASCII letters upper-cased.
std::string normalize_referral_code(std::string_view code);

// A code given with --referral-code: 1 to 64 letters, digits, '-' or '_'; upper-cased.
Result<std::string> parse_configured_referral_code(std::string_view code);

inline constexpr std::size_t kMinPasswordCharacters = 8;

// The largest accounts file that is read: some 300 bytes an account and 150 a token give room
// for hundreds of thousands, far more than a stand-in holds.
inline constexpr std::size_t kMaxAccountsFileBytes = std::size_t{64} << 20;

class AccountStore {
 public:
  // Reads `file` when given and present (a missing file starts empty; an unreadable or
  // malformed one is an error, so that nothing overwrites it) and writes it back at once,
  // which proves it writable and gives it mode 0600. Every write goes through the atomic
  // replace of files.hpp (a symbolic link is followed; a file this process may not write is
  // refused); the temporaries that killed writes left beside the file are removed at the open
  // and at each write once their process has ended. The service's own referral code is
  // `configured_code` when given, else the one kept in the file, else a new one (then kept).
  static Result<std::unique_ptr<AccountStore>> open(std::optional<std::filesystem::path> file,
                                                    std::optional<std::string> configured_code);

  // The code that lets the first tutor register.
  const std::string& service_referral_code() const { return service_code_; }

  // Checks in this order: referral code given, e-mail form, password length, referral code
  // known (the service's or any account's), e-mail free. E-mail addresses compare without
  // regard to ASCII case.
  Result<AccountInfo, AccountError> register_account(std::string_view email, std::string_view password,
                                                     std::string_view referral_code);

  // A new token for the account, or InvalidCredentials alike for an unknown address and a
  // wrong password.
  Result<std::string, AccountError> log_in(std::string_view email, std::string_view password);

  std::optional<AccountInfo> account_for_token(std::string_view token) const;

  // Revokes the token; false when it was not known.
  Result<bool, AccountError> log_out(std::string_view token);

  // The reason of the last failed save, for the service's diagnostics.
  std::string last_storage_error() const;

 private:
  struct Account {
    std::string email;
    std::string password_hash;
    std::string referral_code;
    std::string created_at;
  };
  struct Token {
    std::string account_key;
    std::string created_at;
  };
  struct State {
    std::string stored_service_code;
    std::map<std::string, Account> accounts;  // by lower-cased e-mail
    std::map<std::string, Token> tokens;      // by SHA-256 of the token
  };

  AccountStore() = default;
  Result<void> load();
  std::string serialize(const State& state) const;
  // Writes `next` and makes it current; leaves the current state untouched on failure.
  bool commit(State next);
  bool referral_code_known(const std::string& code) const;
  std::string unused_referral_code() const;

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> file_;
  std::string service_code_;
  State state_;
  std::once_flag dummy_hash_once_;
  std::string dummy_hash_;  // written once, under dummy_hash_once_
  std::string last_storage_error_;
};

}  // namespace quillbay::remote_service
