// Hand-made Ogg pages for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes/checksums.h"
#include "platform/bytes/cursor.h"

namespace olnar::audiometa {

// One Ogg page holding whole packets, with its CRC.
inline std::string ogg_page(std::uint32_t sequence, std::uint8_t flags,
                            const std::vector<std::string>& packets, bool continues = false) {
  std::string lacing;
  std::string body;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    std::size_t n = packets[i].size();
    // A lacing value of 255 says that the packet goes on, so 600 bytes give 255, 255, 90 and
    // exactly 255 bytes give 255, 0.
    while (n >= 255) {
      lacing += '\xff';
      n -= 255;
    }
    // Leaving out the closing value makes the packet run on into the next page, which needs its
    // length here to be a multiple of 255.
    if (!(continues && i + 1 == packets.size())) lacing += static_cast<char>(n);
    body += packets[i];
  }
  std::string p = "OggS";
  p += '\0';
  p += static_cast<char>(flags);
  bytes::append_u64le(p, 0);
  bytes::append_u32le(p, 0x1234);
  bytes::append_u32le(p, sequence);
  bytes::append_u32le(p, 0);
  p += static_cast<char>(lacing.size());
  p += lacing + body;
  // The CRC is computed while its own field, at 4+1+1+8+4+4 = 22, is still zero.
  bytes::store_u32le(p.data() + 22, bytes::crc32_ogg(p));
  return p;
}

}  // namespace olnar::audiometa
