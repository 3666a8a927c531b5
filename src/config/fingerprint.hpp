// The device fingerprint: SHA-256 of "machine id|volume serial|processor text", as 64 lower-case
// hex digits. The three machine properties come through MachineReaders so that the composition
// rules are tested with fakes; linux_machine_readers() reads the real machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbay::config {

// What CPUID leaves 0 and 1 report.
struct CpuId {
  std::array<std::uint8_t, 12> vendor{};  // EBX, EDX, ECX of leaf 0, each little-endian
  std::uint32_t highest_leaf = 0;         // EAX of leaf 0
  std::uint32_t leaf1_eax = 0;            // EAX of leaf 1, sub-leaf 0 (unused when highest is 0)
};

class MachineReaders {
 public:
  virtual ~MachineReaders() = default;
  // The machine identifier; empty when it cannot be read.
  virtual std::string machine_id() const = 0;
  // The volume serial number; nothing when it cannot be read.
  virtual std::optional<std::uint32_t> volume_serial() const = 0;
  // The processor's identification; nothing on a processor without CPUID.
  virtual std::optional<CpuId> cpu_id() const = 0;
};

// /etc/machine-id (else /var/lib/dbus/machine-id) without its final line end; statfs("/")
// f_fsid's first word; <cpuid.h> on x86-64.
const MachineReaders& linux_machine_readers();

// "Vendor-family-model-stepping", e.g. GenuineIntel-6-158-10; "Vendor-" when the highest leaf
// is 0; "InvalidVendorString-" when there is no CPUID.
std::string processor_text(const std::optional<CpuId>& cpu);

// The family-model-stepping part for a vendor class and a leaf-1 EAX, e.g. "6-158-10".
enum class VendorClass { intel, amd, other };
VendorClass vendor_class(std::string_view vendor_bytes);
std::string family_model_stepping(VendorClass vendor, std::uint32_t leaf1_eax);

// Eight upper-case hex digits with leading zeros, e.g. 001A2B3C.
std::string volume_serial_text(std::uint32_t serial);

// "machine id|volume serial|processor text".
std::string fingerprint_input(const MachineReaders& readers);

// The fingerprint of the machine that `readers` describe; never fails.
std::string get_device_fingerprint(const MachineReaders& readers);
// The fingerprint of this machine.
std::string get_device_fingerprint();

}  // namespace quillbay::config
