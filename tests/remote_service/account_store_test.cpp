/*
 * Tests the remote service's account rules: email form, character counts, referral codes, salted
 * password hashes and command-line options. It then tests how AccountStore keeps its accounts
 * file. The file tests call open, register_account, log_in, log_out and account_for_token against
 * real folders. They use the shared test helpers to list folders, plant non-regular targets and
 * kill a child process inside a write through the syscall seam. Each file case checks the reported
 * error and also that the files on disk and the in-memory state are as expected afterwards.
 */
#include "remote_service/account_store.hpp"

#include <gtest/gtest.h>

#include "../markdown_store/test_files.hpp"
#include "../support/syscall_seam.hpp"
#include "remote_service/crypto.hpp"
#include "remote_service/options.hpp"
#include "service_process.hpp"

namespace quillbay::remote_service {
namespace {

TEST(AccountRules, EmailForm) {
  // A local part may hold dots, a plus and an apostrophe; the domain needs a dot, and no label may
  // be empty or start or end with a hyphen; the last address is 64+1+63+1+63+1+63 = 256 characters
  // and is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ana@example.com", true},
      {"a.b+tag@mail.example.co.uk", true},
      {"o'neil@example.ie", true},
      {"x@a-b.example", true},
      {"", false},
      {"@example.com", false},
      {"ana@", false},
      {"ana@localhost", false},
      {"ana@@example.com", false},
      {"a@b@example.com", false},
      {"an a@example.com", false},
      {"ana@exa mple.com", false},
      {"ana@-example.com", false},
      {"ana@example-.com", false},
      {"ana@example..com", false},
      {"ana@.example.com", false},
      {"ana@example.com.", false},
      {"\xc3\xa9@example.com", false},
      {std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd'),
       false},
  };
  for (const auto& [email, valid] : cases) EXPECT_EQ(is_valid_email(email), valid) << email;
}

TEST(AccountRules, CharactersReferralCodesAndConfiguredCodes) {
  // Characters are counted per code point, not per byte: the five-byte string counts 3 and the
  // four-byte one counts 1.
  EXPECT_EQ(count_characters(""), 0u);
  EXPECT_EQ(count_characters("abc"), 3u);
  EXPECT_EQ(count_characters("\xc3\xa9t\xc3\xa9"), 3u);
  EXPECT_EQ(count_characters("\xf0\x9f\x8e\x93"), 1u);

  // Normalizing trims surrounding whitespace, tabs included, and upper-cases; the empty code stays
  // empty.
  EXPECT_EQ(normalize_referral_code("  ab12cd \t"), "AB12CD");
  EXPECT_EQ(normalize_referral_code(""), "");

  // A configured code is upper-cased too and may hold digits, hyphens and underscores; empty,
  // spaced, non-ASCII, slashed and 65-character codes are refused.
  EXPECT_EQ(parse_configured_referral_code("tutors-2026_x").value_or(""), "TUTORS-2026_X");
  for (const std::string& bad :
       std::vector<std::string>{"", "a b", "caf\xc3\xa9", "x/y", std::string(65, 'A')})
    EXPECT_FALSE(parse_configured_referral_code(bad).has_value()) << bad;

  // Each generated code is 8 characters from an alphabet that leaves out I, O, 0 and 1.
  for (int i = 0; i < 50; ++i) {
    std::string code = new_referral_code();
    ASSERT_EQ(code.size(), 8u);
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos) << code;
  }
}

TEST(AccountRules, PasswordHashesAreSaltedAndVerify) {
  // Two hashes of one password differ, so each carries its own salt, yet both verify; a change of
  // case or an empty password does not.
  std::string a = hash_password("correct horse");
  std::string b = hash_password("correct horse");
  EXPECT_NE(a, b) << "each hash has its own salt";
  EXPECT_TRUE(a.starts_with("pbkdf2-sha256$600000$"));
  EXPECT_TRUE(verify_password("correct horse", a));
  EXPECT_TRUE(verify_password("correct horse", b));
  EXPECT_FALSE(verify_password("correct horsE", a));
  // The bad hashes below change one "$"-separated field at a time: an unknown scheme, a second
  // field of 0 or 999999999, a non-hex third field, and a last field of 62 rather than 64 hex
  // digits.
  EXPECT_FALSE(verify_password("", a));
  // Tampered or foreign hashes never verify (and never run for minutes).
  for (const std::string& bad : std::vector<std::string>{
           "", "plain", "md5$1$00$00", "pbkdf2-sha256$0$00$" + std::string(64, '0'),
           "pbkdf2-sha256$999999999$00$" + std::string(64, '0'),
           "pbkdf2-sha256$1$zz$" + std::string(64, '0'), "pbkdf2-sha256$1$00$" + std::string(62, '0')})
    EXPECT_FALSE(verify_password("x", bad)) << bad;
}

TEST(AccountRules, Options) {
  // With no arguments the port is 8788 and neither a referral code nor a data file is set.
  auto defaults = parse_options({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->port, 8788);
  EXPECT_FALSE(defaults->referral_code);
  EXPECT_FALSE(defaults->data_file);

  // Options take either "--name value" or "--name=value", and the referral code is upper-cased as
  // a configured code is.
  auto given = parse_options({"--port", "9000", "--referral-code=abc", "--data", "/tmp/x.json"});
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->port, 9000);
  EXPECT_EQ(given->referral_code.value_or(""), "ABC");
  EXPECT_EQ(given->data_file.value_or(""), "/tmp/x.json");

  // Refused are a port above 65535, a negative one, one with trailing text, --data with no value
  // or an empty one, a bare word, and an unknown option that starts like --port.
  const std::vector<std::vector<std::string_view>> bad = {
      {"--port", "65536"}, {"--port", "-1"}, {"--port", "80x"}, {"--data"},
      {"--data="},         {"port"},         {"--portal=1"}};
  for (const auto& args : bad) EXPECT_FALSE(parse_options(args)) << args.front();
}

TEST(AccountStoreFile, ChangeThatCannotBeSavedIsUndoneAndReported) {
  testing::TempDir dir;
  auto folder = dir.path() / "state";
  std::filesystem::create_directory(folder);
  auto store = AccountStore::open(folder / "accounts.json", std::nullopt);
  ASSERT_TRUE(store) << store.error();
  AccountStore& accounts = **store;
  // Registering with the store's own code lets the referral check pass.
  const std::string code = accounts.service_referral_code();
  ASSERT_TRUE(accounts.register_account("kim@example.com", "password1", code));
  auto token = accounts.log_in("kim@example.com", "password1");
  ASSERT_TRUE(token);

  // With its folder gone the file cannot be written: root cannot get past that either.
  std::filesystem::remove_all(folder);
  // Once the folder is gone, every change that must be saved fails with Storage: registering,
  // logging in (which issues a token) and logging out. The error text names the missing path.
  auto lost = accounts.register_account("lee@example.com", "password1", code);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), AccountError::Storage);
  EXPECT_NE(accounts.last_storage_error().find("state"), std::string::npos)
      << accounts.last_storage_error();
  auto unsaved_login = accounts.log_in("kim@example.com", "password1");
  ASSERT_FALSE(unsaved_login);
  EXPECT_EQ(unsaved_login.error(), AccountError::Storage);
  auto unsaved_logout = accounts.log_out(*token);
  ASSERT_FALSE(unsaved_logout);
  EXPECT_EQ(unsaved_logout.error(), AccountError::Storage);

  // With the folder back, the in-memory state shows that each failed change was undone: the
  // unsaved account does not exist and the token still works, until a log_out that can be saved
  // revokes it.
  std::filesystem::create_directory(folder);
  auto unsaved_account = accounts.log_in("lee@example.com", "password1");
  ASSERT_FALSE(unsaved_account);
  EXPECT_EQ(unsaved_account.error(), AccountError::InvalidCredentials)
      << "the unsaved account does not exist";
  EXPECT_TRUE(accounts.account_for_token(*token)) << "the unsaved log-out did not revoke";
  EXPECT_EQ(accounts.log_out(*token).value_or(false), true);
  EXPECT_FALSE(accounts.account_for_token(*token));
}

// A write killed half-way leaves a temporary beside the accounts file, holding password hashes
// and token digests. The next write removes it (its process has ended), and so does the next
// start; the temporary of a process that still runs (another copy's write in flight) stays.
TEST(AccountStoreFile, TheTemporariesOfKilledWritesGoAtTheNextWriteAndAtTheNextStart) {
  // Each round plants a temporary that carries a live child's pid, then kills a child inside the
  // fsync of the store's start-up write, leaving a dead process's temporary. The next write (first
  // round) or the next start (second round) must remove that temporary and keep the live one.
  for (bool next_is_start : {false, true}) {
    testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "accounts.json";
    auto store = AccountStore::open(file, std::nullopt);
    ASSERT_TRUE(store) << store.error();
    test::RunningProcess other_copy;
    const std::string in_flight =
        ".accounts.json.tmp-" + std::to_string(other_copy.id()) + "-0-0123abcd";
    test::write_bytes(dir.path() / in_flight, "another copy's write");
    // A start writes the file at once: the child is killed in that write.
    EXPECT_TRUE(test::seam::killed_at({"fsync", "/.accounts.json."},
                                      [&] { (void)AccountStore::open(file, std::nullopt); }));
    // The three names are the accounts file, the live copy's temporary and the killed write's
    // temporary.
    EXPECT_EQ(test::names_in(dir.path()).size(), 3u) << "no temporary was left to clear";

    if (next_is_start) {
      ASSERT_TRUE(AccountStore::open(file, std::nullopt));
    } else {
      ASSERT_TRUE(
          (*store)->register_account("kim@example.com", "password1", (*store)->service_referral_code()));
    }
    EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{in_flight, "accounts.json"}))
        << (next_is_start ? "after a start" : "after a write");
    // The live copy's temporary keeps its bytes as well as its name.
    EXPECT_EQ(test::read_bytes(dir.path() / in_flight), "another copy's write");
  }
}

// The accounts file is never written over what is not a regular file once links are followed,
// nor over anything on the way to it: the change is refused, the error names the file, and the
// entry stays.
TEST(AccountStoreFile, NoWriteReplacesWhatIsNotARegularFile) {
  // For each kind, reached directly or through one or two links, the file is removed after open
  // and that target is made in its place. A register must then fail with Storage, using EISDIR
  // text for a folder and EINVAL text otherwise. Inodes, kinds and link texts along the chain, and
  // the folder listing, must stay unchanged.
  for (const test::NotRegularTarget& target : test::not_regular_targets) {
    SCOPED_TRACE(target.label);
    testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "accounts.json";
    auto store = AccountStore::open(file, std::nullopt);
    ASSERT_TRUE(store) << store.error();
    std::filesystem::remove(file);
    ASSERT_TRUE(test::make_target(target, file));
    const std::string before = test::describe_chain(file);
    const std::vector<std::string> names = test::names_in(dir.path());
    const auto lost =
        (*store)->register_account("kim@example.com", "password1", (*store)->service_referral_code());
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), AccountError::Storage);
    EXPECT_EQ((*store)->last_storage_error(),
              "cannot write " + file.string() +
                  (test::refusal_of(target) == EISDIR ? ": Is a directory (os error 21)"
                                                      : ": Invalid argument (os error 22)"));
    EXPECT_EQ(test::describe_chain(file), before);
    EXPECT_EQ(test::names_in(dir.path()), names);
  }
}

// An accounts file over its size cap is read no further (a sparse one of 64 GiB takes no disk):
// the store does not open, so nothing writes over it.
TEST(AccountStoreFile, AFileOverTheSizeCapIsNotRead) {
  // The two sizes are one byte past kMaxAccountsFileBytes and 64 GiB; truncate extends the small
  // valid JSON file to each. The unchanged size afterwards shows that nothing rewrote the file.
  for (const off_t size : {off_t(kMaxAccountsFileBytes) + 1, off_t{64} << 30}) {
    SCOPED_TRACE(size);
    testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "accounts.json";
    test::write_bytes(file, R"({"version": 1, "referralCode": "X", "accounts": [], "tokens": []})" +
                                std::string(64, ' '));
    ASSERT_EQ(::truncate(file.c_str(), size), 0);
    const auto store = AccountStore::open(file, std::nullopt);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "cannot read " + file.string() + ": File too large (os error 27)");
    EXPECT_EQ(std::filesystem::file_size(file), static_cast<std::uintmax_t>(size));
  }
}

TEST(AccountStoreFile, InMemoryStoreNeedsNoFile) {
  // With no path the store keeps everything in memory. The configured code comes back as given,
  // and the lower-case "start" still registers, so codes are compared after normalizing.
  auto store = AccountStore::open(std::nullopt, std::string("START"));
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->service_referral_code(), "START");
  auto info = (*store)->register_account("mo@example.com", "password1", "start");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->email, "mo@example.com");
  // The empty token matches no account, and logging it out reports false rather than an error.
  EXPECT_FALSE((*store)->account_for_token(""));
  EXPECT_EQ((*store)->log_out("").value_or(true), false);
}

}  // namespace
}  // namespace quillbay::remote_service
