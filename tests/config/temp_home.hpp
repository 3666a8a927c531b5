// A private home for a test: a fresh folder that HOME and XDG_CONFIG_HOME point into, removed
// at the end, with helpers to read and write files in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "../support/test_support.hpp"

namespace quillbay::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path config_dir() const { return root() / "xdg" / "com.quillbay.app"; }
  std::filesystem::path config_file() const { return config_dir() / "config.json"; }

 private:
  TempDir dir_;
  std::string old_home_, old_xdg_;
  bool had_home_ = false, had_xdg_ = false;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
// The permission bits of a file or folder (e.g. 0600).
unsigned mode_of(const std::filesystem::path& path);

}  // namespace quillbay::testing
