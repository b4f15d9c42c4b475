/*
 * Checks which ID3 headers check_id3_header accepts and the tag length it returns for them, using
 * one table of raw header bytes. A length of 0 without an error means that the bytes do not start
 * with an ID3 tag. Rows with several defects fix the order of the checks: version and revision,
 * then flags, then size.
 */
#include "tools/olnar-brelwick/src/legacy/header_check.h"

#include <gtest/gtest.h>

#include <string>

namespace olnar::brelwick {
namespace {

using namespace std::string_literals;

// The size is passed as raw bytes, not as a number, so rows can hold size bytes that are not valid
// syncsafe.
std::string header(int version, int revision, int flags, std::string size) {
  return "ID3"s + static_cast<char>(version) + static_cast<char>(revision) +
         static_cast<char>(flags) + size;
}

TEST(CheckId3Header, Table) {
  struct Case {
    std::string bytes;
    std::uint64_t length;  // when error is null
    const char* error;
  };
  // The s suffix keeps the four NUL bytes; a plain literal would convert to an empty string.
  const std::string zero = "\0\0\0\0"s;
  // Each size byte carries seven bits: 00 00 01 7F is 128 + 127 = 255, plus 10 for the header. 08
  // 00 00 00 is 8 * 2097152 = 16777216, exactly 16 MiB, and one more is refused. Flag 0x10 adds a
  // 10-byte footer in version 4 but is reserved in version 3.
  const Case cases[] = {
      {"", 0, nullptr},
      {"ID", 0, nullptr},
      {"ID4\x04\0\0\0\0\0\0"s, 0, nullptr},
      {"id3\x04\0\0\0\0\0\0"s, 0, nullptr},
      {"ID3\x04\0\0\0\0\0"s, 0, "Truncated ID3 header"},
      // Version and revision come before flags and size.
      {header(5, 0, 0xFF, "\x80\0\0\0"s), 0, "Unsupported ID3 version/revision"},
      {header(1, 0, 0, zero), 0, "Unsupported ID3 version/revision"},
      {header(4, 1, 0, zero), 0, "Unsupported ID3 version/revision"},
      // Version 2.2: the reserved mask is tested before compression.
      {header(2, 0, 0xC0, zero), 0, "ID3v2.2 compression has no standardized scheme"},
      {header(2, 0, 0x40, zero), 0, "ID3v2.2 compression has no standardized scheme"},
      {header(2, 0, 0x41, zero), 0, "Reserved ID3 header flags"},
      {header(2, 0, 0x80, zero), 10, nullptr},
      {header(2, 0, 0x20, zero), 0, "Reserved ID3 header flags"},
      {header(3, 0, 0xE0, zero), 10, nullptr},
      {header(3, 0, 0x10, zero), 0, "Reserved ID3 header flags"},
      {header(3, 0, 0x01, zero), 0, "Reserved ID3 header flags"},
      // Flags are tested before the size bytes.
      {header(3, 0, 0x01, "\x80\0\0\0"s), 0, "Reserved ID3 header flags"},
      {header(4, 0, 0xF0, zero), 20, nullptr},
      {header(4, 0, 0x10, zero), 20, nullptr},
      {header(4, 0, 0x08, zero), 0, "Reserved ID3 header flags"},
      // Body sizes, up to exactly 16 MiB, with and without a footer.
      {header(4, 0, 0x00, "\0\0\x01\x7F"s), 10 + 255, nullptr},
      {header(4, 0, 0x00, "\x08\0\0\0"s), 16777226, nullptr},
      {header(4, 0, 0x10, "\x08\0\0\0"s), 16777236, nullptr},
      {header(4, 0, 0x00, "\x08\0\0\x01"s), 0, "ID3 tag exceeds 16 MiB"},
      {header(3, 0, 0x00, "\x7F\x7F\x7F\x7F"s), 0, "ID3 tag exceeds 16 MiB"},
      {header(4, 0, 0x00, "\0\0\0\x80"s), 0, "Invalid ID3 syncsafe size"},
      // Only the first ten bytes are read.
      {header(3, 0, 0, "\0\0\0\x05"s) + "xx", 15, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    auto r = check_id3_header(c.bytes);
    if (c.error) {
      // The value is streamed just when the assertion fails, which is when r holds one.
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.length);
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick
