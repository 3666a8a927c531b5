// The machine's properties on Linux: the systemd/D-Bus machine identifier, the root file
// system's id and the processor's CPUID leaves.
#include <sys/vfs.h>

#include <cstring>

#include "config/fingerprint.hpp"
#include "files/files.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace quillbay::config {

namespace {

// The machine identifier is 32 hex digits and a line end; a larger file is no identifier.
constexpr std::size_t max_machine_id_size = 4096;

class LinuxMachineReaders final : public MachineReaders {
 public:
  std::string machine_id() const override {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      if (auto content = files::read_whole_file(path, max_machine_id_size)) {
        if (content->ends_with('\n')) content->pop_back();
        return *content;
      }
    }
    return {};
  }

  std::optional<std::uint32_t> volume_serial() const override {
    struct statfs info {};
    if (statfs("/", &info) != 0) return std::nullopt;
    std::uint32_t first_word = 0;
    static_assert(sizeof info.f_fsid >= sizeof first_word);
    std::memcpy(&first_word, &info.f_fsid, sizeof first_word);
    return first_word;
  }

  std::optional<CpuId> cpu_id() const override {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    CpuId id;
    id.highest_leaf = eax;
    std::memcpy(id.vendor.data(), &ebx, 4);
    std::memcpy(id.vendor.data() + 4, &edx, 4);
    std::memcpy(id.vendor.data() + 8, &ecx, 4);
    if (id.highest_leaf != 0) {
      __cpuid_count(1, 0, eax, ebx, ecx, edx);
      id.leaf1_eax = eax;
    }
    return id;
#else
    return std::nullopt;
#endif
  }
};

}  // namespace

const MachineReaders& linux_machine_readers() {
  static const LinuxMachineReaders readers;
  return readers;
}

}  // namespace quillbay::config
