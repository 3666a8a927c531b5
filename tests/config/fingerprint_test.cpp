/*
 * Checks how a device fingerprint is built from three machine readings: the machine id, the volume
 * serial and the processor's CPUID data. The cpu helper and FakeReaders feed chosen values to
 * processor_text, volume_serial_text and fingerprint_input, which joins the three texts with bars,
 * and then to get_device_fingerprint, which is checked against a known SHA-256 digest. The last
 * two tests use the Linux readers of the running machine, so their results depend on the host's
 * files and root file system.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/sha256.hpp"
#include "config/fingerprint.hpp"

namespace quillbay::config {
namespace {

// Builds a CpuId with a 12-byte vendor, the highest supported leaf and the leaf 1 EAX value. The
// memcpy always reads 12 bytes, so each vendor passed in must have at least that many.
CpuId cpu(std::string_view vendor, std::uint32_t highest, std::uint32_t eax) {
  CpuId id;
  std::memcpy(id.vendor.data(), vendor.data(), 12);
  id.highest_leaf = highest;
  id.leaf1_eax = eax;
  return id;
}

// Returns whatever the test stored. By default the id is empty, there is no serial and there is no
// processor, which lets one test step through every combination.
class FakeReaders : public MachineReaders {
 public:
  std::string id;
  std::optional<std::uint32_t> serial;
  std::optional<CpuId> processor;
  std::string machine_id() const override { return id; }
  std::optional<std::uint32_t> volume_serial() const override { return serial; }
  std::optional<CpuId> cpu_id() const override { return processor; }
};

struct FmsCase {
  std::string_view vendor;
  std::uint32_t eax;
  std::string expected;
};

TEST(Fingerprint, ProcessorTextFollowsEachVendorClass) {
  // Expected strings take the form vendor-family-model-stepping. For 0x000906EA the stepping is
  // 0xA (10), the base model is 0xE, the family is 6 and the extended model is 9, giving model
  // 9*16+14 = 158. The rows with 0x00110676 show each vendor class: Intel adds the extended model
  // for family 6, AMD and Hygon do not, and the other class adds both the extended family and the
  // extended model.
  const FmsCase cases[] = {
      {"GenuineIntel", 0x000906EA, "GenuineIntel-6-158-10"},
      {"AuthenticAMD", 0x00A20F10, "AuthenticAMD-25-33-0"},
      {"GenuineIntel", 0x00000F29, "GenuineIntel-15-2-9"},
      {"CentaurHauls", 0x00010663, "CentaurHauls-6-22-3"},
      {"GenuineIntel", 0x00110676, "GenuineIntel-6-23-6"},
      {"AuthenticAMD", 0x00110676, "AuthenticAMD-6-7-6"},
      {"HygonGenuine", 0x00110676, "HygonGenuine-6-7-6"},
      {"CentaurHauls", 0x00110676, "CentaurHauls-7-23-6"},
      {"GenuineIntel", 0x0FF00F00, "GenuineIntel-14-0-0"},  // 15 + 255, modulo 256
      {"AuthenticAMD", 0x0FF00F00, "AuthenticAMD-14-0-0"},
      {"GenuineIntel", 0x00010500, "GenuineIntel-5-0-0"},   // extended model unused for family 5
      {"Genuine Inte", 0x00110676, "Genuine Inte-7-23-6"},  // a blank makes it another vendor
  };
  for (const auto& c : cases) {
    // The vendor is streamed after a failure so the row that failed can be told apart.
    EXPECT_EQ(processor_text(cpu(c.vendor, 0x16, c.eax)), c.expected) << c.vendor;
  }
}

TEST(Fingerprint, VendorBytesThatAreNotUtf8AreTheInvalidVendorOfOtherClass) {
  std::string bytes = "Genuin\xFFIntel";
  // The string must be exactly 12 bytes, because cpu copies 12 bytes from it.
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(processor_text(cpu(bytes, 1, 0x00110676)), "InvalidVendorString-7-23-6");
}

TEST(Fingerprint, VendorBytesKeepNulCharacters) {
  // The length is given explicitly because a plain literal would end at the first NUL, and the
  // test needs the NULs copied into the vendor and kept in the output.
  std::string bytes("Vendor\0\0\0\0\0\0", 12);
  EXPECT_EQ(processor_text(cpu(bytes, 1, 0x00000F29)), bytes + "-15-2-9");
}

TEST(Fingerprint, HighestLeafZeroEndsInALoneDash) {
  // With highest leaf 0 no family, model or stepping is appended, even though EAX holds a value.
  // Having no CPUID data at all also gives the invalid vendor text.
  EXPECT_EQ(processor_text(cpu("GenuineIntel", 0, 0x000906EA)), "GenuineIntel-");
  EXPECT_EQ(processor_text(std::nullopt), "InvalidVendorString-");
}

TEST(Fingerprint, VolumeSerialIsEightUpperCaseDigits) {
  EXPECT_EQ(volume_serial_text(0x1234), "00001234");
  EXPECT_EQ(volume_serial_text(0), "00000000");
  EXPECT_EQ(volume_serial_text(0x1A2B3C), "001A2B3C");
  EXPECT_EQ(volume_serial_text(0xDEADBEEF), "DEADBEEF");
}

TEST(Fingerprint, InputJoinsThePartsWithBars) {
  FakeReaders readers;
  readers.processor = cpu("GenuineIntel", 0x16, 0x000906EA);
  // An empty machine id and no serial both leave empty fields, so the bars still appear.
  EXPECT_EQ(fingerprint_input(readers), "||GenuineIntel-6-158-10");
  // The readers' id is used exactly as given, trailing newline included.
  readers.id = "5c1a\n";
  readers.serial = 0x1A2B3C;
  EXPECT_EQ(fingerprint_input(readers), "5c1a\n|001A2B3C|GenuineIntel-6-158-10");
  readers.processor.reset();
  EXPECT_EQ(fingerprint_input(readers), "5c1a\n|001A2B3C|InvalidVendorString-");
}

TEST(Fingerprint, Sha256KnownAnswers) {
  FakeReaders readers;
  readers.processor = cpu("GenuineIntel", 0x16, 0x000906EA);
  // Known digest of the input "||GenuineIntel-6-158-10" from the test above.
  EXPECT_EQ(get_device_fingerprint(readers),
            "1724237a020b933864cda89f7bdec8590fb176e6f1d5a295c85dfd662448630a");
}

TEST(Fingerprint, ThisMachineGivesTheSame64LowerHexDigitsTwice) {
  const std::string first = get_device_fingerprint();
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(get_device_fingerprint(), first);
  // Ties the no-argument overload to the Linux readers and the hex SHA-256 of their input.
  EXPECT_EQ(first, base::sha256_hex(fingerprint_input(linux_machine_readers())));
}

TEST(Fingerprint, LinuxReadersGiveTheMachineIdFileWithoutItsLineEnd) {
  std::string expected;
  // The test uses the first of these files that opens, and expects an empty id when neither
  // exists.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    expected.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Only one trailing newline is removed.
    if (expected.ends_with('\n')) expected.pop_back();
    break;
  }
  EXPECT_EQ(linux_machine_readers().machine_id(), expected);
  EXPECT_TRUE(linux_machine_readers().volume_serial().has_value()) << "statfs(\"/\") failed";
}

}  // namespace
}  // namespace quillbay::config
