// Byte layout of a key map file, shared by the builder and the readers.
// Everything here is fixed by the file format; changing any of it changes the
// bytes of every keys.fst.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace olnar::indexer::fst_format {

inline constexpr std::uint64_t kVersion = 3;
inline constexpr std::uint64_t kMapType = 0;
inline constexpr std::size_t kHeaderSize = 16;       // version, map type
inline constexpr std::size_t kFooterSize = 20;       // key count, root, checksum
inline constexpr std::size_t kOldFooterSize = 16;    // versions 1 and 2: no checksum
inline constexpr std::size_t kMinFileSize = 36;      // header and version-3 footer
inline constexpr std::size_t kBuilderInitialCapacity = 10240;

// Top two bits of the state byte.
inline constexpr std::uint8_t kKindMask = 0xC0;
inline constexpr std::uint8_t kNextNode = 0xC0;      // one transition to the node before
inline constexpr std::uint8_t kSingle = 0x80;        // one transition
inline constexpr std::uint8_t kFinalBit = 0x40;      // multi-transition: final
inline constexpr std::uint8_t kLowMask = 0x3F;       // input code or transition count
inline constexpr unsigned kIndexThreshold = 32;      // more transitions: 256-byte index
inline constexpr std::size_t kIndexSize = 256;
inline constexpr std::uint8_t kIndexNone = 255;
inline constexpr unsigned kMaxSizeBytes = 8;         // widest output or delta

// The 63 input bytes with a short code: the code is the position + 1.
inline constexpr std::array<std::uint8_t, 63> kCommonInputCodes = {
    't', 'e', '/', 'o', 'a', 's', 'r', 'i', 'p', 'c', 'n', 'w', '.', 'h', 'l', 'm',
    '-', 'd', 'u', '0', '1', '2', 'g', '=', ':', 'b', 'f', '3', 'y', '5', '&', '_',
    '4', 'v', '9', '6', '7', '8', 'k', '%', '?', 'x', 'C', 'D', 'A', 'S', 'F', 'I',
    'B', 'E', 'j', 'P', 'T', 'z', 'R', 'N', 'M', '+', 'L', 'O', 'q', 'H', 'G'};

struct CodeTables {
  std::array<std::uint8_t, 256> code_of{};   // 0: no code
  std::array<std::uint8_t, 64> input_of{};   // code -> byte; [0] unused
};

constexpr CodeTables make_code_tables() {
  CodeTables t{};
  for (std::size_t i = 0; i < kCommonInputCodes.size(); ++i) {
    t.code_of[kCommonInputCodes[i]] = static_cast<std::uint8_t>(i + 1);
    t.input_of[i + 1] = kCommonInputCodes[i];
  }
  return t;
}

inline constexpr CodeTables kCodes = make_code_tables();

// Fewest bytes (1 to 8) that hold v; 0 takes one byte.
inline unsigned byte_size(std::uint64_t v) {
  unsigned n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}

// The low `n` bytes of `v`, little-endian, appended to `out`.
inline void put_le(std::string& out, std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

}  // namespace olnar::indexer::fst_format
