// Pictures kept with Vorbis comments, and picture information read from an
// image's own header for pictures that arrive without it.
#include <string_view>

#include "platform/audiometa/model.h"
#include "platform/bytes/cursor.h"

namespace olnar::audiometa {
namespace {

// Needs 29 bytes: the 8-byte signature, the chunk length and type, and the 13 bytes of IHDR data.
std::optional<PictureInfo> png_info(std::string_view d) {
  if (d.size() < 29 || d.substr(0, 8) != "\x89PNG\r\n\x1a\n" || d.substr(12, 4) != "IHDR")
    return std::nullopt;
  PictureInfo info;
  info.width = bytes::load_u32be(d.data() + 16);
  info.height = bytes::load_u32be(d.data() + 20);
  const std::uint32_t bits = static_cast<std::uint8_t>(d[24]);
  // Colour depth is bits per sample times samples per pixel, so type 6 (RGBA) at 8 bits gives 32.
  // Palette images count the three 8-bit samples of a palette entry.
  switch (static_cast<std::uint8_t>(d[25])) {
    case 0: info.color_depth = bits; break;
    case 2: info.color_depth = bits * 3; break;
    case 3: {
      info.color_depth = bits * 3;
      // The palette chunk follows IHDR (and optional chunks); its length /
      // 3 is the colour count. Walk the chunk headers that are present.
      std::size_t pos = 8;
      while (pos + 8 <= d.size()) {
        const std::uint64_t length = bytes::load_u32be(d.data() + pos);
        // Tested before the length check, so the count is found even when the palette data itself
        // is cut off: a length of 768 gives 256 colours.
        if (d.substr(pos + 4, 4) == "PLTE") {
          info.num_colors = static_cast<std::uint32_t>(length / 3);
          break;
        }
        if (d.substr(pos + 4, 4) == "IDAT" || length > d.size() - pos - 8) break;
        // Length, type and CRC take 12 bytes besides the data; from IHDR at 8 with 13 data bytes
        // the next chunk is at 33.
        pos += 12 + static_cast<std::size_t>(length);
      }
      break;
    }
    case 4: info.color_depth = bits * 2; break;
    case 6: info.color_depth = bits * 4; break;
    default: break;
  }
  return info;
}

// Steps from marker to marker until a frame header gives the size; reaching the scan data or the
// end marker first yields nothing.
std::optional<PictureInfo> jpeg_info(std::string_view d) {
  if (d.size() < 4 || static_cast<std::uint8_t>(d[0]) != 0xFF ||
      static_cast<std::uint8_t>(d[1]) != 0xD8)
    return std::nullopt;
  std::size_t pos = 2;
  while (pos + 4 <= d.size()) {
    if (static_cast<std::uint8_t>(d[pos]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<std::uint8_t>(d[pos + 1]);
    // Extra 0xFF bytes may pad a marker, so advance by one and look again.
    if (marker == 0xFF) { ++pos; continue; }
    // These markers stand alone, with no length field to skip by.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { pos += 2; continue; }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    const std::size_t length = bytes::load_u16be(d.data() + pos + 2);
    // C4, C8 and CC lie in the frame range but are not frame headers.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                       marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 8 && pos + 10 <= d.size()) {
      PictureInfo info;
      info.height = bytes::load_u16be(d.data() + pos + 5);
      info.width = bytes::load_u16be(d.data() + pos + 7);
      // Sample precision times component count: 8 bits and 3 components give 24.
      info.color_depth = std::uint32_t{static_cast<std::uint8_t>(d[pos + 4])} *
                         static_cast<std::uint8_t>(d[pos + 9]);
      return info;
    }
    if (length < 2) return std::nullopt;
    // The stored length includes its own two bytes but not the marker's two.
    pos += 2 + length;
  }
  return std::nullopt;
}

std::optional<PictureInfo> gif_info(std::string_view d) {
  if (d.size() < 13 || (d.substr(0, 6) != "GIF87a" && d.substr(0, 6) != "GIF89a"))
    return std::nullopt;
  PictureInfo info;
  info.width = bytes::load_u16le(d.data() + 6);
  info.height = bytes::load_u16le(d.data() + 8);
  // One byte packs both values: 0xF7 gives a depth of 8 and, as its top bit announces a global
  // colour table, 256 colours.
  const auto flags = static_cast<std::uint8_t>(d[10]);
  info.color_depth = ((flags >> 4) & 7u) + 1;
  if (flags & 0x80) info.num_colors = 1u << ((flags & 7u) + 1);
  return info;
}

}  // namespace

// The signatures exclude each other, so the order is free; unrecognised data gives a default
// PictureInfo.
PictureInfo picture_info_from_image(std::string_view data) {
  if (auto i = png_info(data)) return *i;
  if (auto i = jpeg_info(data)) return *i;
  if (auto i = gif_info(data)) return *i;
  return {};
}

void VorbisComments::insert_picture(Picture picture) {
  if (!picture.info) picture.info = picture_info_from_image(picture.data);
  // Types 1 and 2 are the file icons, allowed once each: a new one takes the old one's place in
  // the list, while other types may repeat.
  if (picture.type == 1 || picture.type == 2) {
    for (Picture& p : pictures) {
      if (p.type == picture.type) {
        p = std::move(picture);
        ++replaced_pictures;
        return;
      }
    }
  }
  pictures.push_back(std::move(picture));
}

}  // namespace olnar::audiometa
