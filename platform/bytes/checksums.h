// The checksums that container formats and the key map store beside their
// data. Each is a plain function of the bytes; none allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace olnar::bytes {

// The CRC of Ogg pages: polynomial 0x04C11DB7, most significant bit first,
// initial value 0, no reflection, no final complement. Chainable: passing
// the CRC of a prefix as `crc` continues it over `bytes`. A page's CRC is
// computed with its own checksum field set to zero.
std::uint32_t crc32_ogg(std::string_view bytes, std::uint32_t crc = 0);

// The CRC-24 that protects TAK metadata blocks (the one of OpenPGP armour):
// polynomial 0x864CFB, initial value 0xB704CE, most significant bit first,
// a 24-bit result.
std::uint32_t crc24_tak(std::string_view bytes);

// The CRC-32 of zlib, PNG and the ID3v2 extended header: reflected
// polynomial 0xEDB88320, initial value 0xFFFFFFFF, final complement.
std::uint32_t crc32_ieee(std::string_view bytes);

// CRC-32C (Castagnoli): reflected polynomial 0x82F63B78, initial value
// 0xFFFFFFFF, final complement; the key map's file checksum.
//
//   std::uint32_t c = crc32c_extend(0, p, n);  // same as crc32c(p, n)
//   c = crc32c_extend(c, more, m);              // continue over more bytes
std::uint32_t crc32c(const void* data, std::size_t n);
std::uint32_t crc32c_extend(std::uint32_t crc, const void* data, std::size_t n);

}  // namespace olnar::bytes
