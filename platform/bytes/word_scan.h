// Eight-bytes-at-a-time scanning of text for the few bytes a parser or a
// writer must stop at. The word tricks are exact for the lowest flagged
// byte, which is the only one the callers use (a borrow may also flag bytes
// above it).
//
//   std::uint64_t m = bytes::quote_escape_bytes(bytes::load8(p));
//   if (m != 0) p += std::countr_zero(m) / 8;   // the first byte to escape
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace olnar::bytes {

inline constexpr std::uint64_t kByteOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kByteHighs = 0x8080808080808080ull;

// The eight bytes at p, the first in the lowest bits whatever the machine's
// byte order, so that countr_zero of a mask gives the first byte.
inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

// The high bit set in each byte of w that is zero.
inline std::uint64_t zero_bytes(std::uint64_t w) { return (w - kByteOnes) & ~w & kByteHighs; }

// The high bit set in each byte of w that equals b.
inline std::uint64_t bytes_equal(std::uint64_t w, std::uint8_t b) {
  return zero_bytes(w ^ (kByteOnes * b));
}

// The bytes a quoted string cannot hold as they are: '"', '\\' and every
// byte below 0x20.
inline std::uint64_t quote_escape_bytes(std::uint64_t w) {
  return (((w - kByteOnes * 0x20) & ~w) | bytes_equal(w, '"') | bytes_equal(w, '\\')) & kByteHighs;
}

// The scan of plain_quoted_run from position i on, eight bytes per step:
// the whole scan of a short text, and the tail of the wide scan.
inline std::size_t plain_quoted_run_from(const char* p, std::size_t i, std::size_t n,
                                         bool& any_high) {
  std::uint64_t high = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t w = load8(p + i);
    high |= w;
    if (const std::uint64_t special = quote_escape_bytes(w); special != 0) {
      i += static_cast<std::size_t>(std::countr_zero(special)) / 8;
      if ((high & kByteHighs) != 0) any_high = true;
      return i;
    }
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    high |= c;
  }
  if ((high & kByteHighs) != 0) any_high = true;
  return i;
}

// The scan of plain_quoted_run for texts of 32 bytes or more: 32 bytes per
// step where the processor allows, else eight.
std::size_t plain_quoted_run_wide(const char* p, std::size_t n, bool& any_high);

// The length of the run of bytes from p (n of them) that a quoted string
// holds as they are: up to the first '"', '\\' or byte below 0x20, or n.
// Sets `any_high` when a byte above 0x7F may be in the run (it may also be
// set by bytes just past the run), so a caller validates UTF-8 only then.
// Texts of a few words are scanned in place, without a call.
inline std::size_t plain_quoted_run(const char* p, std::size_t n, bool& any_high) {
  return n < 32 ? plain_quoted_run_from(p, 0, n, any_high) : plain_quoted_run_wide(p, n, any_high);
}

// Position of the first byte from `i` on that is `a` or `b`, or `n` when none
// is (also when i > n).
inline std::size_t find_either(const char* data, std::size_t i, std::size_t n, char a, char b) {
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t w = load8(data + i);
    const std::uint64_t m =
        bytes_equal(w, static_cast<std::uint8_t>(a)) | bytes_equal(w, static_cast<std::uint8_t>(b));
    if (m != 0) return i + static_cast<std::size_t>(std::countr_zero(m) >> 3);
  }
  for (; i < n; ++i)
    if (data[i] == a || data[i] == b) return i;
  return n;
}

}  // namespace olnar::bytes
