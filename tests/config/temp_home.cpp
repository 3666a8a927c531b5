/*
 * Gives each test its own home. The constructor saves HOME and XDG_CONFIG_HOME and points them at
 * "home" and "xdg" inside the temporary folder, and the destructor puts them back. The free
 * helpers read, write and stat files and throw std::runtime_error when that fails.
 */
#include "temp_home.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillbay::testing {

namespace fs = std::filesystem;

TempHome::TempHome() {
  // A variable that was unset is recorded so the destructor can unset it again instead of setting
  // it to an empty value.
  if (const char* v = std::getenv("HOME")) {
    had_home_ = true;
    old_home_ = v;
  }
  if (const char* v = std::getenv("XDG_CONFIG_HOME")) {
    had_xdg_ = true;
    old_xdg_ = v;
  }
  // dir_ is a member, so it already exists here and root() is valid.
  setenv("HOME", (root() / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root() / "xdg").c_str(), 1);
}

// The folder itself goes with dir_, after the environment is put back.
TempHome::~TempHome() {
  // Restores HOME to its earlier value, or removes it if it was unset before.
  if (had_home_)
    setenv("HOME", old_home_.c_str(), 1);
  else
    unsetenv("HOME");
  if (had_xdg_)
    setenv("XDG_CONFIG_HOME", old_xdg_.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  // Creates any missing parent folders, so a file can be written anywhere under the root.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream is checked after the write, so both a failed open and a failed write throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
  // The mask keeps the setuid, setgid and sticky bits as well as the nine permission bits.
  return info.st_mode & 07777;
}

}  // namespace quillbay::testing
