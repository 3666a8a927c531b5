#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "../markdown_store/test_files.hpp"
#include "../support/syscall_seam.hpp"
#include "base/os_error.hpp"
#include "config/config_file.hpp"
#include "temp_home.hpp"

namespace quillbay::config {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

const std::optional<std::string> none;
const std::string fake_fp(64, 'f');

fs::path config_folder() { return app_config_dir("com.quillbay.app"); }

struct Fingerprints {
  int calls = 0;
  std::function<std::string()> fn() {
    return [this] {
      ++calls;
      return fake_fp;
    };
  }
};

// A setter's failure text; a success reads "(succeeded)".
std::string error_of(const Result<void>& result) { return result ? "(succeeded)" : result.error(); }

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST(ConfigFile, FirstStartWritesTheFiveLineFormInAPrivateFolder) {
  TempHome home;
  Fingerprints fp;
  AppConfig config = load_config(config_folder(), fp.fn());

  const std::string data_dir = (home.root() / "home" / "quillbay").string();
  EXPECT_EQ(config, (AppConfig{data_dir, fake_fp, none}));
  EXPECT_EQ(fp.calls, 1);
  EXPECT_EQ(read_bytes(home.config_file()), "{\n  \"dataDir\": \"" + data_dir +
                                                "\",\n  \"deviceId\": \"" + fake_fp +
                                                "\",\n  \"authToken\": null\n}");
  EXPECT_EQ(mode_of(home.config_dir()), 0700u);
  EXPECT_EQ(mode_of(home.root() / "xdg"), 0700u);
  EXPECT_EQ(mode_of(home.config_file()), 0600u);
  EXPECT_EQ(names_in(home.config_dir()), (std::set<std::string>{"config.json"}));
}

struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // none: no file
  AppConfig expected;               // "<default>" and "<fp>" stand for the computed values
  bool rewritten;
  bool backed_up;
};

TEST(ConfigFile, LoadConfigOutcomes) {
  const std::string d = "<default>", f = "<fp>";
  const LoadCase cases[] = {
      {"missing", none, {d, f, none}, true, false},
      {"empty object", "{}", {d, f, none}, true, false},
      {"byte-order mark",
       "\xEF\xBB\xBF{\"dataDir\":\"/d\",\"deviceId\":\"i\",\"authToken\":\"t\"}",
       {d, f, none},
       true,
       true},
      {"null", "null", {d, f, none}, true, true},
      {"four elements", R"(["/d","i","t",null])", {d, f, none}, true, true},
      {"token a number", R"({"dataDir":"/d","deviceId":"i","authToken":5})", {d, f, none}, true, true},
      {"duplicate key", R"({"dataDir":"/d","deviceId":"i","deviceId":"i"})", {d, f, none}, true, true},
      {"text after the value", R"({"dataDir":"/d","deviceId":"i"}})", {d, f, none}, true, true},
      {"not UTF-8", "{\"dataDir\":\"\xFF\"}", {d, f, none}, true, true},
      {"NUL after the value",
       std::string("{\"dataDir\":\"/d\",\"deviceId\":\"i\"}\0", 32),
       {d, f, none},
       true,
       true},
      {"dataDir null",
       R"({"dataDir":null,"deviceId":"keep","authToken":"t"})",
       {d, "keep", "t"},
       true,
       false},
      {"wrong-case key", R"({"DataDir":"/x","deviceId":"keep"})", {d, "keep", none}, true, false},
      {"deviceId null",
       R"({"dataDir":"/d","deviceId":null,"authToken":"t"})",
       {"/d", f, "t"},
       true,
       false},
      {"empty dataDir", R"({"dataDir":""})", {"", f, none}, true, false},
      {"three-element array", R"(["/d",null,"tok"])", {"/d", f, "tok"}, true, false},
      {"both texts",
       "{\"dataDir\":\"/d\",\"deviceId\":\"i\",\"authToken\":\"t\",\"x\":[1]}",
       {"/d", "i", "t"},
       false,
       false},
      {"both texts, CRLF and blanks",
       "{\r\n \"deviceId\": \"i\",\r\n \"dataDir\": \"/d\"\r\n} \t\r\n",
       {"/d", "i", none},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (c.file) {
      write_bytes(home.config_file(), *c.file);
      chmod(home.config_file().c_str(), 0644);
    }
    Fingerprints fp;
    AppConfig got = load_config(config_folder(), fp.fn());

    AppConfig want = c.expected;
    if (want.data_dir == d) want.data_dir = (home.root() / "home" / "quillbay").string();
    if (want.device_id == f) want.device_id = fake_fp;
    EXPECT_EQ(got, want);
    EXPECT_EQ(fp.calls, c.expected.device_id == f ? 1 : 0);

    const std::string now = read_bytes(home.config_file());
    if (c.rewritten) {
      EXPECT_EQ(now, stored_form(want));
      EXPECT_EQ(mode_of(home.config_file()), 0600u);
    } else {
      EXPECT_EQ(now, *c.file);
      EXPECT_EQ(mode_of(home.config_file()), 0644u);
    }
    const fs::path backup = home.config_dir() / "config.json.bak";
    EXPECT_EQ(fs::exists(backup), c.backed_up);
    if (c.backed_up) {
      EXPECT_EQ(read_bytes(backup), *c.file);
      EXPECT_EQ(mode_of(backup), 0600u);
    }
  }
}

TEST(ConfigFile, UnreadableFileIsReplacedByDefaultsWithoutBackup) {
  TempHome home;
  fs::create_directories(home.config_file());  // a folder cannot be read as a file
  Fingerprints fp;
  AppConfig got = load_config(config_folder(), fp.fn());
  EXPECT_EQ(got.device_id, fake_fp);
  EXPECT_EQ(got.auth_token, none);
  EXPECT_FALSE(fs::exists(home.config_dir() / "config.json.bak"));
}

// At start-up, a config.json or config.json.bak that is not a regular file once links are
// followed (a FIFO, a socket, a folder) is not replaced, nor is anything on the way to it: the
// write fails and is ignored as any failed write there, and the defaults apply.
TEST(ConfigFile, StartUpReplacesNothingThatIsNotARegularFile) {
  for (const char* name : {"config.json", "config.json.bak"}) {
    for (const test::NotRegularTarget& target : test::not_regular_targets) {
      SCOPED_TRACE(std::string(name) + " is a " + target.label);
      TempHome home;
      fs::create_directories(home.config_dir());
      // Content that cannot be read as a record is what makes start-up write config.json.bak.
      if (name == std::string_view("config.json.bak")) write_bytes(home.config_file(), "not a record");
      const fs::path path = home.config_dir() / name;
      ASSERT_TRUE(test::make_target(target, path));
      const std::string before = test::describe_chain(path);
      const std::set<std::string> names = names_in(home.config_dir());
      Fingerprints fp;
      const AppConfig got = load_config(config_folder(), fp.fn());
      EXPECT_EQ(got, (AppConfig{(home.root() / "home" / "quillbay").string(), fake_fp, none}));
      EXPECT_EQ(test::describe_chain(path), before);
      EXPECT_EQ(names_in(home.config_dir()), names);
    }
  }
}

// A config.json over its size cap is read no further: the defaults apply as for content that
// cannot be read, and the file is kept as config.json.bak by a rename (the same file, neither
// read whole nor copied). A sparse file of 64 GiB takes no disk.
TEST(ConfigFile, AnOversizedFileIsSetAsideUnreadAndTheDefaultsApply) {
  const std::string record = R"({"dataDir":"/d","deviceId":"i","authToken":"t"})";
  for (const off_t size : {off_t(max_config_file_size) + 1, off_t{64} << 30}) {
    SCOPED_TRACE(size);
    TempHome home;
    fs::create_directories(home.config_dir());
    // An acceptable record, then white space (zero bytes in the sparse file).
    const bool small = size <= (off_t{1} << 24);
    write_bytes(
        home.config_file(),
        small ? record + std::string(static_cast<std::size_t>(size) - record.size(), ' ') : record);
    ASSERT_EQ(::truncate(home.config_file().c_str(), size), 0);
    struct stat before {};
    ASSERT_EQ(::stat(home.config_file().c_str(), &before), 0);
    Fingerprints fp;
    const AppConfig got = load_config(config_folder(), fp.fn());
    EXPECT_EQ(got, (AppConfig{(home.root() / "home" / "quillbay").string(), fake_fp, none}));
    const std::string now = read_bytes(home.config_file());
    EXPECT_TRUE(now == stored_form(got)) << now.substr(0, 100);
    struct stat kept {};
    ASSERT_EQ(::stat((home.config_dir() / "config.json.bak").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, before.st_ino);
    EXPECT_EQ(kept.st_size, size);
    EXPECT_EQ(names_in(home.config_dir()), (std::set<std::string>{"config.json", "config.json.bak"}));
  }
}

TEST(ConfigFile, SettersRewriteTheFiveLineFormWithoutOtherKeys) {
  TempHome home;
  const std::string compact = R"({"dataDir":"/d","deviceId":"i","authToken":"t","extra":true})";
  write_bytes(home.config_file(), compact);
  Fingerprints fp;
  ConfigState state(load_config(config_folder(), fp.fn()));
  EXPECT_EQ(read_bytes(home.config_file()), compact);

  set_auth_token(config_folder(), state, std::nullopt);
  EXPECT_EQ(read_bytes(home.config_file()),
            "{\n  \"dataDir\": \"/d\",\n  \"deviceId\": \"i\",\n  \"authToken\": null\n}");
  EXPECT_EQ(compact_form(get_app_config(state)), R"({"dataDir":"/d","deviceId":"i","authToken":null})");

  set_data_dir(config_folder(), state, " /new dir ");
  set_auth_token(config_folder(), state, "to\x1fk\xc3\xa9");
  EXPECT_EQ(read_bytes(home.config_file()),
            "{\n  \"dataDir\": \" /new dir \",\n  \"deviceId\": \"i\",\n"
            "  \"authToken\": \"to\\u001fk\xc3\xa9\"\n}");
  EXPECT_EQ(get_app_config(state), (AppConfig{" /new dir ", "i", "to\x1fk\xc3\xa9"}));
  EXPECT_FALSE(fs::exists(" /new dir "));
  EXPECT_EQ(names_in(home.config_dir()), (std::set<std::string>{"config.json"}));
}

TEST(ConfigFile, SaveRecreatesAMissingFolder) {
  TempHome home;
  ConfigState state(AppConfig{"/d", "i", none});
  set_auth_token(config_folder(), state, "");
  fs::remove_all(home.root() / "xdg");
  set_auth_token(config_folder(), state, "again");
  EXPECT_EQ(read_bytes(home.config_file()), stored_form(AppConfig{"/d", "i", "again"}));
  EXPECT_EQ(mode_of(home.config_dir()), 0700u);
}

TEST(ConfigFile, ReplacingKeepsASymlinkAndWritesItsTarget) {
  TempHome home;
  const fs::path real = home.root() / "dotfiles" / "quillbay.json";
  write_bytes(real, "{}");
  fs::create_directories(home.config_dir());
  fs::create_symlink("../../dotfiles/quillbay.json", home.config_file());

  ConfigState state(AppConfig{"/d", "i", none});
  set_auth_token(config_folder(), state, "t");
  EXPECT_TRUE(fs::is_symlink(home.config_file()));
  EXPECT_EQ(read_bytes(real), stored_form(AppConfig{"/d", "i", "t"}));
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(names_in(real.parent_path()), (std::set<std::string>{"quillbay.json"}));
}

TEST(ConfigFile, ReplacingPutsANewFileInPlaceInsteadOfRewritingTheOldOne) {
  TempHome home;
  const std::string old = R"({"dataDir":"/d","deviceId":"i","authToken":"t"})";
  write_bytes(home.config_file(), old);
  const fs::path other_name = home.root() / "old-config.json";
  fs::create_hard_link(home.config_file(), other_name);

  ConfigState state(AppConfig{"/d", "i", "t"});
  set_auth_token(config_folder(), state, "new");
  EXPECT_EQ(read_bytes(home.config_file()), stored_form(AppConfig{"/d", "i", "new"}));
  // The old file was never opened for truncation: its other name still holds every byte.
  EXPECT_EQ(read_bytes(other_name), old);
  EXPECT_EQ(fs::hard_link_count(home.config_file()), 1u);
}

// For the scenarios run in a child: how many ways the config folder differs from holding just
// `old` as its config.json, each told on standard error (`changed` when the file's content did).
int failures_unless_kept_alone(const TempHome& home, const std::string& old, const char* changed) {
  int failures = 0;
  if (read_bytes(home.config_file()) != old) {
    std::fputs(changed, stderr);
    std::fputs("\n", stderr);
    ++failures;
  }
  if (names_in(home.config_dir()) != std::set<std::string>{"config.json"}) {
    std::fputs("a temporary file was left behind\n", stderr);
    ++failures;
  }
  return failures;
}

// A write that fails half-way (the file size limit, which binds root too) must leave the old
// file and no temporary file behind.
void failed_write_scenario() {
  int failures = 0;
  {
    TempHome home;
    const std::string old = R"({"dataDir":"/d","deviceId":"i","authToken":"t"})";
    write_bytes(home.config_file(), old);
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {16, 16};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      std::fputs("cannot limit the file size\n", stderr);
      std::_Exit(2);
    }
    ConfigState state(AppConfig{"/d", "i", "t"});
    const Result<void> saved = set_auth_token(config_folder(), state, "a token longer than the limit");
    if (saved || saved.error() != base::os_error_text(EFBIG)) {
      std::fputs("the setter did not give the write's failure\n", stderr);
      ++failures;
    }
    if (get_app_config(state).auth_token != "t") {
      std::fputs("memory changed though the file did not\n", stderr);
      ++failures;
    }
    failures += failures_unless_kept_alone(home, old, "old file was changed");
  }
  std::fflush(stderr);
  std::_Exit(failures == 0 ? 0 : 1);
}

TEST(ConfigFile, AFailedWriteRemovesItsTemporaryFileAndKeepsTheOldOne) {
  EXPECT_EXIT(failed_write_scenario(), ::testing::ExitedWithCode(0), "");
}

// Killed writes leave ".config.json.XXXXXX" files (the token may be in them): start-up removes
// them, and nothing of any other name.
TEST(ConfigFile, StartUpRemovesTheTemporaryFilesOfKilledWritesOnly) {
  TempHome home;
  const std::string stale[] = {".config.json.A1b2C3", ".config.json.zzzzzz", ".config.json.bak.Zz9900"};
  const std::string kept[] = {".config.json.A1b2C",  ".config.json.A1b2C3x", "config.json.A1b2C3",
                              ".config.json.A1-2C3", ".other.json.A1b2C3",   ".config.json.bak.A1b2C",
                              ".config.jsonXA1b2C3", "config.json.bak"};
  // Left by killed writes some minutes ago.
  for (const std::string& name : stale) {
    write_bytes(home.config_dir() / name, R"({"authToken":"t"})");
    fs::last_write_time(home.config_dir() / name,
                        fs::file_time_type::clock::now() - std::chrono::minutes(5));
  }
  for (const std::string& name : kept) write_bytes(home.config_dir() / name, "kept");
  fs::create_directory(home.config_dir() / ".config.json.Qq1234");  // not a file: stays
  // Just written: maybe another running copy's write in flight, so it stays.
  write_bytes(home.config_dir() / ".config.json.Fresh1", R"({"authToken":"t"})");
  Fingerprints fp;
  load_config(config_folder(), fp.fn());
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert({"config.json", ".config.json.Qq1234", ".config.json.Fresh1"});
  EXPECT_EQ(names_in(home.config_dir()), expected);
  for (const std::string& name : kept) EXPECT_EQ(read_bytes(home.config_dir() / name), "kept") << name;
}

// A save killed half-way leaves a temporary file holding the token beside config.json. The next
// write removes it (its process has ended), and so does the next start, at once; the temporary
// of a process that still runs (another instance's write in flight) stays.
TEST(ConfigFile, TheTemporariesOfKilledWritesGoAtTheNextWriteAndAtStart) {
  const test::seam::KillPoint points[] = {{"fsync", "/.config.json."}, {"rename", "/.config.json."}};
  for (bool next_is_start : {false, true}) {
    for (const test::seam::KillPoint& point : points) {
      const std::string when = point.call + (next_is_start ? ", then a start" : ", then a write");
      TempHome home;
      ConfigState state(AppConfig{"/d", "i", "old"});
      set_auth_token(config_folder(), state, "old");
      test::RunningProcess other_instance;
      const std::string in_flight =
          ".config.json.tmp-" + std::to_string(other_instance.id()) + "-0-0123abcd";
      write_bytes(home.config_dir() / in_flight, "another instance's write");
      EXPECT_TRUE(
          test::seam::killed_at(point, [&] { set_auth_token(config_folder(), state, "secret"); }))
          << "not killed at " << when;
      EXPECT_EQ(names_in(home.config_dir()).size(), 3u) << when << ": no temporary was left to clear";

      if (next_is_start) {
        Fingerprints fp;
        load_config(config_folder(), fp.fn());
      } else {
        set_auth_token(config_folder(), state, "new");
      }
      EXPECT_EQ(names_in(home.config_dir()), (std::set<std::string>{"config.json", in_flight})) << when;
      EXPECT_EQ(read_bytes(home.config_dir() / in_flight), "another instance's write") << when;
    }
  }
}

TEST(ConfigFile, AWriteThatCannotHappenIsGivenAndMemoryKeepsTheRecord) {
  TempHome home;
  write_bytes(home.root() / "xdg", "a file where the folder should be");
  ConfigState state(AppConfig{"/d", "i", "old"});
  EXPECT_EQ(error_of(set_auth_token(config_folder(), state, std::nullopt)),
            base::os_error_text(ENOTDIR));
  EXPECT_EQ(error_of(set_data_dir(config_folder(), state, "/other")), base::os_error_text(ENOTDIR));
  EXPECT_EQ(get_app_config(state), (AppConfig{"/d", "i", "old"}));
  EXPECT_EQ(read_bytes(home.root() / "xdg"), "a file where the folder should be");
}

// A setter whose write fails (the seam fails the temporary's flush as a full disk or a failing
// disk does, or its rename as an immutable config.json does) gives the failure, and memory and
// file keep the record they held; once writes succeed again the same call stores its change.
// Start-up's own writes still fail without a word.
TEST(ConfigFile, ASetterWhoseWriteFailsGivesTheErrorAndChangesNothing) {
  struct Fault {
    const char* call;
    int error;
  };
  const Fault faults[] = {{"fsync", ENOSPC}, {"fsync", EIO}, {"rename", EPERM}};
  struct Setter {
    const char* name;
    std::function<Result<void>(ConfigState&)> set;
  };
  const Setter setters[] = {
      {"set_auth_token null", [](ConfigState& s) { return set_auth_token(config_folder(), s, none); }},
      {"set_auth_token text", [](ConfigState& s) { return set_auth_token(config_folder(), s, "new"); }},
      {"set_data_dir", [](ConfigState& s) { return set_data_dir(config_folder(), s, "/elsewhere"); }},
  };
  const AppConfig stored{"/d", "i", "t"};
  for (const Fault& fault : faults) {
    for (const Setter& setter : setters) {
      SCOPED_TRACE(std::string(setter.name) + ", failing " + fault.call + " with " +
                   base::os_error_text(fault.error));
      TempHome home;
      ConfigState state(stored);
      ASSERT_TRUE(save_config(config_folder(), stored));
      Result<void> saved;
      {
        test::seam::FailingCalls failing(fault.call, "/.config.json.", fault.error);
        saved = setter.set(state);
      }
      EXPECT_EQ(error_of(saved), base::os_error_text(fault.error));
      EXPECT_EQ(get_app_config(state), stored);
      EXPECT_EQ(read_bytes(home.config_file()), stored_form(stored));
      EXPECT_EQ(names_in(home.config_dir()), (std::set<std::string>{"config.json"}));

      EXPECT_TRUE(setter.set(state));
      EXPECT_NE(get_app_config(state), stored);
      EXPECT_EQ(read_bytes(home.config_file()), stored_form(get_app_config(state)));
    }
    SCOPED_TRACE(std::string("start-up, failing ") + fault.call);
    TempHome home;
    Fingerprints fp;
    test::seam::FailingCalls failing(fault.call, "/.config.json.", fault.error);
    EXPECT_EQ(load_config(config_folder(), fp.fn()).device_id, fake_fp);
    EXPECT_TRUE(names_in(home.config_dir()).empty());
  }
}

// Root may write any file, so the read-only case runs in a child that first becomes "nobody".
void read_only_scenario() {
  setenv("TMPDIR", "/tmp", 1);  // a folder the unprivileged user may write in
  if (geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      std::fputs("cannot drop to uid 65534\n", stderr);
      std::_Exit(2);
    }
  }
  int failures = 0;
  {
    TempHome home;
    const std::string old = R"({"dataDir":"/d","deviceId":"i","authToken":"t"})";
    write_bytes(home.config_file(), old);
    chmod(home.config_file().c_str(), 0400);
    ConfigState state(load_config(config_folder(), [] { return std::string("unused"); }));
    const Result<void> results[] = {set_auth_token(config_folder(), state, "new"),
                                    set_data_dir(config_folder(), state, "/elsewhere")};
    for (const Result<void>& result : results) {
      if (error_of(result) != base::os_error_text(EACCES)) {
        std::fputs("a setter did not give the refusal\n", stderr);
        ++failures;
      }
    }
    if (get_app_config(state) != AppConfig{"/d", "i", "t"}) {
      std::fputs("memory changed though the file did not\n", stderr);
      ++failures;
    }
    failures += failures_unless_kept_alone(home, old, "read-only file was replaced");
  }
  std::fflush(stderr);
  std::_Exit(failures == 0 ? 0 : 1);
}

TEST(ConfigFile, ReadOnlyFileKeepsItsContentAndSettersGiveTheRefusal) {
  EXPECT_EXIT(read_only_scenario(), ::testing::ExitedWithCode(0), "");
}

struct DirCase {
  const char* xdg;
  const char* home;
  std::string expected;
};

TEST(ConfigFile, UserConfigDirPrefersAnAbsoluteXdgThenHome) {
  TempHome home;
  const DirCase cases[] = {
      {"/x/config", "/h", "/x/config"},
      {"relative", "/h", "/h/.config"},
      {nullptr, "/h", "/h/.config"},
      {"", "/h", "/h/.config"},
  };
  for (const auto& c : cases) {
    if (c.xdg)
      setenv("XDG_CONFIG_HOME", c.xdg, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", c.home, 1);
    EXPECT_EQ(user_config_dir(), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
  }
  setenv("HOME", "/h", 1);
  EXPECT_EQ(default_data_dir(), "/h/quillbay");

  // A relative or missing HOME falls back on the password database.
  const struct passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "relative", 1);
  EXPECT_EQ(user_config_dir(), fs::path(entry->pw_dir) / ".config");
  unsetenv("HOME");
  EXPECT_EQ(default_data_dir(), (fs::path(entry->pw_dir) / "quillbay").string());
}

// Without XDG_CONFIG_HOME, HOME or a password entry there is no folder for config.json.
void no_config_dir_scenario() {
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  if (geteuid() == 0 && setuid(54321) != 0) std::_Exit(2);  // a uid without a password entry
  app_config_dir("com.quillbay.app");
  std::_Exit(0);
}

TEST(ConfigFile, NoConfigDirIsFatal) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: only root can become a uid without a password entry";
  }
  EXPECT_EXIT(no_config_dir_scenario(), ::testing::ExitedWithCode(101), "^no app config dir");
}

}  // namespace
}  // namespace quillbay::config
