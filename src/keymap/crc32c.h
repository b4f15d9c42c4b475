// CRC-32C (Castagnoli): reflected polynomial 0x82F63B78, initial value
// 0xFFFFFFFF, final complement. Table-driven, eight bytes per step.
//
//   std::uint32_t c = crc32c_extend(0, p, n);  // same as crc32c(p, n)
//   c = crc32c_extend(c, more, m);              // continue over more bytes
#pragma once

#include <cstddef>
#include <cstdint>

namespace olnar::indexer {

// The CRC of `n` bytes at `data`.
std::uint32_t crc32c(const void* data, std::size_t n);

// The CRC of the bytes that gave `crc` followed by `n` bytes at `data`.
std::uint32_t crc32c_extend(std::uint32_t crc, const void* data, std::size_t n);

}  // namespace olnar::indexer
