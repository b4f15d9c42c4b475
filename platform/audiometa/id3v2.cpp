#include "platform/audiometa/id3v2.h"

#include <string>

namespace olnar::audiometa {
namespace {

constexpr std::uint8_t kFooterFlag = 0x10;

}  // namespace

std::uint64_t Id3v2Header::total_size() const {
  std::uint64_t total = kId3v2HeaderSize + size;
  if (major == 4 && (flags & kFooterFlag)) total += kId3v2HeaderSize;
  return total;
}

std::optional<Id3v2Header> parse_id3v2_header(std::string_view b) {
  if (b.size() < kId3v2HeaderSize || b.substr(0, 3) != "ID3") return std::nullopt;
  Id3v2Header h;
  h.major = static_cast<std::uint8_t>(b[3]);
  h.minor = static_cast<std::uint8_t>(b[4]);
  h.flags = static_cast<std::uint8_t>(b[5]);
  if (h.major < 2 || h.major > 4 || h.minor == 0xFF) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 6; i < 10; ++i) {
    const auto v = static_cast<std::uint8_t>(b[i]);
    if (v & 0x80) return std::nullopt;
    size = (size << 7) | v;
  }
  h.size = size;
  return h;
}

StreamResult<std::uint64_t> skip_leading_id3v2(Stream& s, std::uint64_t pos, int max_tags) {
  for (int i = 0; i < max_tags; ++i) {
    auto head = read_up_to(s, pos, kId3v2HeaderSize);
    if (!head) return std::unexpected(head.error());
    const std::optional<Id3v2Header> h = parse_id3v2_header(*head);
    if (!h) break;
    pos += h->total_size();
  }
  return pos;
}

}  // namespace olnar::audiometa
