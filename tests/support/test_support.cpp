/*
 * Implements the shared test helpers with Linux calls and the /proc file system; each child
 * process is made with fork and reaped with waitpid before the helper returns.
 */
#include "test_support.hpp"

#include <grp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "http_exchange.hpp"

namespace quillbay::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quillbay-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place in the buffer of pattern, so pattern then holds the
  // folder it made.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The owner's permissions go back on the folder first so that remove_all can read and empty it;
  // the error_code forms keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int open_descriptor_count() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  // The iterator's own open descriptor on /proc/self/fd shows up in the listing it reads.
  return count - 1;  // the listing's own
}

std::set<pid_t> child_processes() {
  // The fourth field of /proc/<pid>/stat is the parent's id; the second, the command name in
  // parentheses, may hold blanks and parentheses, so the fields are counted after its last ')'.
  std::set<pid_t> children;
  const pid_t self = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only numeric entries are processes; "self" and the rest are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    // A process that ended after the listing gives an empty read and no ')', and is skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    // For "1234 (a) b) S 99 ...", reading after the last ')' gives the state "S" and the parent
    // 99.
    if (rest >> state >> parent && parent == self) children.insert(std::stoi(name));
  }
  return children;
}

std::string raw_request(int port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "";
  // MSG_NOSIGNAL makes a peer that has closed give an error instead of SIGPIPE.
  [[maybe_unused]] ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
    reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

bool run_as_user(uid_t uid, const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The groups go before the user: once the uid is dropped, the process may no longer change
    // them. Exit 2 here and a check that fails both come back as false.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      std::fprintf(stderr, "cannot drop to uid %u\n", static_cast<unsigned>(uid));
      std::_Exit(2);
    }
    std::_Exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quillbay::testing
