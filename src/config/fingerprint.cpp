/*
 * Turns three machine properties into the device fingerprint: fingerprint_input asks the given
 * MachineReaders for each one once and joins them with '|', and get_device_fingerprint hashes that
 * text. processor_text decodes the CPUID data through vendor_class and family_model_stepping. The
 * overload without arguments uses the Linux readers.
 */
#include "config/fingerprint.hpp"

#include "base/sha256.hpp"
#include "text/utf8.hpp"

namespace quillbay::config {

VendorClass vendor_class(std::string_view vendor_bytes) {
  if (vendor_bytes == "GenuineIntel") return VendorClass::intel;
  if (vendor_bytes == "AuthenticAMD" || vendor_bytes == "HygonGenuine") return VendorClass::amd;
  return VendorClass::other;
}

// Decodes leaf-1 EAX by its bit fields. For example, intel with 0x000906EA gives stepping 0xA,
// base model 0xE, base family 6 and extended model 9, so the model is 9*16+14 = 158 and the text
// is 6-158-10.
std::string family_model_stepping(VendorClass vendor, std::uint32_t eax) {
  const std::uint32_t stepping = eax & 0xF;
  const std::uint32_t base_model = (eax >> 4) & 0xF;
  const std::uint32_t base_family = (eax >> 8) & 0xF;
  const std::uint32_t ext_model = (eax >> 16) & 0xF;
  const std::uint32_t ext_family = (eax >> 20) & 0xFF;

  std::uint32_t family = base_family;
  // The extended family is added only for base family 15 or an unknown vendor, and the sum wraps
  // past 255. For example, amd with 0x00A20F10 gives family 15+10 = 25 and model 2*16+1 = 33.
  if (vendor == VendorClass::other || base_family == 15) family = (base_family + ext_family) % 256;

  const std::uint32_t full_model = ext_model * 16 + base_model;
  std::uint32_t model = base_model;
  switch (vendor) {
    case VendorClass::intel:
      if (base_family == 6 || base_family == 15) model = full_model;
      break;
    case VendorClass::amd:
      if (base_family == 15) model = full_model;
      break;
    case VendorClass::other: model = full_model; break;
  }
  return std::to_string(family) + "-" + std::to_string(model) + "-" + std::to_string(stepping);
}

std::string processor_text(const std::optional<CpuId>& cpu) {
  if (!cpu) return "InvalidVendorString-";
  std::string_view vendor(reinterpret_cast<const char*>(cpu->vendor.data()), cpu->vendor.size());
  std::string out = text::is_valid_utf8(vendor) ? std::string(vendor) : "InvalidVendorString";
  out += '-';
  // With highest leaf 0, leaf1_eax is not used, so the text ends at the dash.
  if (cpu->highest_leaf != 0) out += family_model_stepping(vendor_class(vendor), cpu->leaf1_eax);
  return out;
}

std::string volume_serial_text(std::uint32_t serial) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = hex[serial & 0xF];
    serial >>= 4;
  }
  return out;
}

std::string fingerprint_input(const MachineReaders& readers) {
  std::string input = readers.machine_id();
  input += '|';
  // An unreadable serial leaves its field empty but keeps both separators, e.g.
  // "id||GenuineIntel-6-158-10".
  if (auto serial = readers.volume_serial()) input += volume_serial_text(*serial);
  input += '|';
  input += processor_text(readers.cpu_id());
  return input;
}

std::string get_device_fingerprint(const MachineReaders& readers) {
  return base::sha256_hex(fingerprint_input(readers));
}

std::string get_device_fingerprint() { return get_device_fingerprint(linux_machine_readers()); }

}  // namespace quillbay::config
