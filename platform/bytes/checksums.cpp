#include "platform/bytes/checksums.h"

#include <array>

namespace olnar::bytes {
namespace {

using Table = std::array<std::uint32_t, 256>;

// Table of a most-significant-bit-first CRC of `width` bits: entry b is the
// register after shifting byte b through it from the top.
constexpr Table make_msb_first_table(std::uint32_t polynomial, int width) {
  Table t{};
  const std::uint32_t top = std::uint32_t{1} << (width - 1);
  const std::uint32_t mask = width == 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << width) - 1;
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b << (width - 8);
    for (int k = 0; k < 8; ++k) c = (c & top) ? ((c << 1) ^ polynomial) & mask : (c << 1) & mask;
    t[b] = c;
  }
  return t;
}

constexpr Table kTakTable = make_msb_first_table(0x864CFBu, 24);

// Table of a least-significant-bit-first (reflected) CRC-32.
constexpr Table make_reflected_table(std::uint32_t polynomial) {
  Table t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ polynomial : c >> 1;
    t[b] = c;
  }
  return t;
}

constexpr Table kIeeeTable = make_reflected_table(0xEDB88320u);

// kOggTables[0] is the byte table of the Ogg CRC; kOggTables[k][b] is the
// register after byte b and then k zero bytes, so one step folds eight
// input bytes (an Ogg comment packet with a cover runs to megabytes).
using Crc32Tables = std::array<Table, 8>;

constexpr Crc32Tables make_ogg_tables() {
  Crc32Tables t{};
  t[0] = make_msb_first_table(0x04C11DB7u, 32);
  for (std::size_t k = 1; k < 8; ++k)
    for (std::uint32_t b = 0; b < 256; ++b) {
      const std::uint32_t prev = t[k - 1][b];
      t[k][b] = (prev << 8) ^ t[0][prev >> 24];
    }
  return t;
}

constexpr Crc32Tables kOggTables = make_ogg_tables();

constexpr std::uint32_t kCrc32cPolynomial = 0x82F63B78u;

// kCrc32cTables[0] is the classic byte table; kCrc32cTables[k][b] is the CRC
// of byte b followed by k zero bytes, which lets one step fold eight input
// bytes.
using Crc32cTables = std::array<Table, 8>;

constexpr Crc32cTables make_crc32c_tables() {
  Crc32cTables t{};
  t[0] = make_reflected_table(kCrc32cPolynomial);
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::uint32_t b = 0; b < 256; ++b) {
      const std::uint32_t prev = t[k - 1][b];
      t[k][b] = (prev >> 8) ^ t[0][prev & 0xFFu];
    }
  }
  return t;
}

constexpr Crc32cTables kCrc32cTables = make_crc32c_tables();

}  // namespace

std::uint32_t crc32_ogg(std::string_view bytes, std::uint32_t crc) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  const auto& t = kOggTables;
  while (n >= 8) {
    const std::uint32_t hi = crc ^ (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                    std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]});
    crc = t[7][hi >> 24] ^ t[6][(hi >> 16) & 0xFFu] ^ t[5][(hi >> 8) & 0xFFu] ^
          t[4][hi & 0xFFu] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) crc = (crc << 8) ^ t[0][((crc >> 24) ^ *p) & 0xFFu];
  return crc;
}

std::uint32_t crc24_tak(std::string_view bytes) {
  std::uint32_t crc = 0xB704CEu;
  for (const char ch : bytes) {
    crc = ((crc << 8) ^ kTakTable[((crc >> 16) ^ static_cast<unsigned char>(ch)) & 0xFFu]) &
          0xFFFFFFu;
  }
  return crc;
}

std::uint32_t crc32_ieee(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) crc = kIeeeTable[(crc ^ static_cast<unsigned char>(ch)) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t crc32c_extend(std::uint32_t crc, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  const auto& t = kCrc32cTables;
  std::uint32_t c = ~crc;
  while (n >= 8) {
    const std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                  std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n > 0) {
    c = (c >> 8) ^ t[0][(c ^ *p) & 0xFFu];
    ++p;
    --n;
  }
  return ~c;
}

std::uint32_t crc32c(const void* data, std::size_t n) { return crc32c_extend(0, data, n); }

}  // namespace olnar::bytes
