/*
 * Table-driven checks of two pure functions: parse_port_announcement, which takes one output line
 * and yields a port only when the line is a lone JSON object whose "port" member is a non-negative
 * integer, with white space allowed around it, and stderr_echo, which prefixes a line and appends
 * one newline while keeping the line's own end. Each case carries a name, and that name becomes
 * both the test's suffix and its printed form.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sidecar_supervisor/output.hpp"

namespace quillbay::sidecar_supervisor {
namespace {

// A named input line with the port expected from it, or nullopt when the line must be ignored.
struct PortCase {
  const char* name;
  std::string line;
  std::optional<std::uint16_t> port;
};
// Prints only the name, so a failure shows which case failed rather than the raw bytes.
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortAnnouncement : public testing::TestWithParam<PortCase> {};

TEST_P(PortAnnouncement, ReadsOnlyExactAnnouncements) {
  EXPECT_EQ(parse_port_announcement(GetParam().line), GetParam().port);
}

// Integers that fit in 64 bits are reduced modulo 65536 instead of refused: 70000 − 65536 = 4464,
// 65536 gives 0, and 18446744073709551615 gives 65535, while one more than that is refused. When a
// member appears twice, the last value is used.
INSTANTIATE_TEST_SUITE_P(
    Lines, PortAnnouncement,
    testing::Values(
        PortCase{"plain", "{\"port\":51234}\n", 51234},
        PortCase{"spaces_and_crlf", "   {\"port\":51234}  \r\n", 51234},
        PortCase{"no_line_end", "{\"port\":51234}", 51234},
        PortCase{"unicode_spaces", "\xC2\xA0\xE3\x80\x80{\"port\":80}\xE2\x80\xA8", 80},
        PortCase{"other_members", "{\"ok\":true,\"port\":4000,\"x\":[1]}\n", 4000},
        PortCase{"string", "{\"port\":\"51234\"}\n", std::nullopt},
        PortCase{"fraction", "{\"port\":51234.0}\n", std::nullopt},
        PortCase{"exponent", "{\"port\":5e4}\n", std::nullopt},
        PortCase{"negative", "{\"port\":-1}\n", std::nullopt},
        PortCase{"minus_zero", "{\"port\":-0}\n", std::nullopt},
        PortCase{"array_holding_number", "[51234]\n", std::nullopt},
        PortCase{"array_holding_object", "[{\"port\":51234}]\n", std::nullopt},
        PortCase{"plain_word", "listening\n", std::nullopt}, PortCase{"empty_line", "\n", std::nullopt},
        PortCase{"null", "{\"port\":null}\n", std::nullopt},
        PortCase{"boolean", "{\"port\":true}\n", std::nullopt},
        PortCase{"no_port_member", "{\"Port\":51234}\n", std::nullopt},
        PortCase{"two_values", "{\"port\":1} {\"port\":2}\n", std::nullopt},
        PortCase{"trailing_text", "{\"port\":1} ok\n", std::nullopt},
        PortCase{"wraps_70000", "{\"port\":70000}\n", 4464},
        PortCase{"wraps_65536", "{\"port\":65536}\n", 0}, PortCase{"zero", "{\"port\":0}\n", 0},
        PortCase{"largest_u64", "{\"port\":18446744073709551615}\n", 65535},
        PortCase{"above_u64", "{\"port\":18446744073709551616}\n", std::nullopt},
        PortCase{"invalid_utf8_outside", "\xFF{\"port\":1}\n", std::nullopt},
        PortCase{"byte_order_mark", "\xEF\xBB\xBF{\"port\":1}\n", std::nullopt},
        PortCase{"zero_width_space_is_not_white", "\xE2\x80\x8B{\"port\":1}\n", std::nullopt},
        PortCase{"next_line_is_white", "\xC2\x85{\"port\":9}\xC2\x85\n", 9},
        PortCase{"duplicate_member_last_wins", "{\"port\":1,\"port\":2}\n", 2}),
    [](const testing::TestParamInfo<PortCase>& param_info) {
      // The case name becomes the test name, so names must be unique and valid identifiers.
      return std::string(param_info.param.name);
    });

// A raw stderr line and the exact text expected to be echoed for it.
struct EchoCase {
  const char* name;
  std::string line;
  std::string echoed;
};
void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class StderrEcho : public testing::TestWithParam<EchoCase> {};

TEST_P(StderrEcho, KeepsTheLineEndAndAddsOne) {
  EXPECT_EQ(stderr_echo(GetParam().line), GetParam().echoed);
}

// A line keeps whatever end it had (LF, CRLF, a lone CR or none), and exactly one LF is added
// after it, so "oops\r" becomes "[sidecar] oops\r\n". Bytes that are not valid UTF-8 are replaced
// in the echo, while valid multibyte text passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Lines, StderrEcho,
    testing::Values(EchoCase{"word_and_lf", "oops\n", "[sidecar] oops\n\n"},
                    EchoCase{"crlf", "oops\r\n", "[sidecar] oops\r\n\n"},
                    EchoCase{"cr_only", "oops\r", "[sidecar] oops\r\n"},
                    EchoCase{"last_line_without_end", "tail", "[sidecar] tail\n"},
                    EchoCase{"blanks_kept", "  two  words \n", "[sidecar]   two  words \n\n"},
                    EchoCase{"invalid_byte",
                             "a\xFF"
                             "b\n",
                             "[sidecar] a\xEF\xBF\xBD"
                             "b\n\n"},
                    EchoCase{"truncated_sequence", "\xE2\x82\n", "[sidecar] \xEF\xBF\xBD\n\n"},
                    EchoCase{"valid_non_ascii", "caf\xC3\xA9\n", "[sidecar] caf\xC3\xA9\n\n"}),
    [](const testing::TestParamInfo<EchoCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace quillbay::sidecar_supervisor
