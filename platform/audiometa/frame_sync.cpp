#include "platform/audiometa/frame_sync.h"

#include <algorithm>
#include <array>
#include <string>

namespace olnar::audiometa {
namespace {

// Bytes past the last candidate position needed to judge a header there.
constexpr std::uint64_t kHeaderLookahead = 7;
// MPEG candidates confirmed per probe: each costs one small read, so a junk
// region full of false syncs cannot turn into many reads.
constexpr int kMaxMpegCandidates = 64;

// kbit/s by [version is 1][layer index 1..3][bitrate index 1..14].
constexpr std::array<std::array<std::uint16_t, 15>, 3> kBitratesV1 = {{
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // layer I
}};
constexpr std::array<std::array<std::uint16_t, 15>, 3> kBitratesV2 = {{
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
}};
// Hz by [version bits 0 (2.5), 2 (2), 3 (1)][sample-rate index].
constexpr std::array<std::array<std::uint32_t, 3>, 4> kSampleRates = {{
    {11025, 12000, 8000},
    {0, 0, 0},
    {22050, 24000, 16000},
    {44100, 48000, 32000},
}};

std::uint8_t byte(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

}  // namespace

std::optional<std::uint32_t> mpeg_frame_length(std::string_view h) {
  if (h.size() < 4 || byte(h, 0) != 0xFF || (byte(h, 1) & 0xE0) != 0xE0) return std::nullopt;
  const unsigned version = (byte(h, 1) >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const unsigned layer = (byte(h, 1) >> 1) & 3;    // 0: reserved, 1: III, 2: II, 3: I
  const unsigned bitrate_index = byte(h, 2) >> 4;
  const unsigned rate_index = (byte(h, 2) >> 2) & 3;
  const unsigned padding = (byte(h, 2) >> 1) & 1;
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3)
    return std::nullopt;
  const auto& table = version == 3 ? kBitratesV1 : kBitratesV2;
  const std::uint64_t bitrate = std::uint64_t{table[layer - 1][bitrate_index]} * 1000;
  const std::uint64_t rate = kSampleRates[version][rate_index];
  std::uint64_t length = 0;
  if (layer == 3) {
    length = (12 * bitrate / rate + padding) * 4;
  } else if (layer == 1 && version != 3) {
    length = 72 * bitrate / rate + padding;
  } else {
    length = 144 * bitrate / rate + padding;
  }
  if (length < 4) return std::nullopt;
  return static_cast<std::uint32_t>(length);
}

bool mpeg_headers_consistent(std::string_view a, std::string_view b) {
  if (!mpeg_frame_length(a) || !mpeg_frame_length(b)) return false;
  // Version and layer bits, and the sample-rate index.
  return (byte(a, 1) & 0x1E) == (byte(b, 1) & 0x1E) &&
         (byte(a, 2) & 0x0C) == (byte(b, 2) & 0x0C);
}

bool is_adts_header(std::string_view h) {
  if (h.size() < 7 || byte(h, 0) != 0xFF || (byte(h, 1) & 0xF6) != 0xF0) return false;
  const unsigned rate_index = (byte(h, 2) >> 2) & 0xF;
  const unsigned frame_length =
      ((byte(h, 3) & 3u) << 11) | (unsigned{byte(h, 4)} << 3) | (byte(h, 5) >> 5);
  return rate_index < 13 && frame_length >= 7;
}

StreamResult<std::optional<FrameSync>> find_frame_sync(Stream& s, std::uint64_t start,
                                                       std::uint64_t max_junk, std::uint64_t end) {
  if (end <= start) return std::optional<FrameSync>();
  const std::uint64_t room = end - start;
  auto window = read_up_to(s, start, std::min(max_junk + kHeaderLookahead, room));
  if (!window) return std::unexpected(window.error());
  const std::string_view w = *window;
  int candidates = 0;
  for (std::uint64_t i = 0; i <= max_junk && i + 1 < w.size(); ++i) {
    if (byte(w, i) != 0xFF) continue;
    const std::string_view h = w.substr(i);
    if (is_adts_header(h)) return std::optional<FrameSync>(FrameSync{FrameKind::Adts, start + i});
    const std::optional<std::uint32_t> length = mpeg_frame_length(h);
    if (!length || candidates >= kMaxMpegCandidates) continue;
    ++candidates;
    // The confirming header must lie before `end` too: bytes of a tag that
    // closes the file are rewritten by edits, and a stream recognised by
    // them would stop being recognised after one. (Counted all the same, so
    // a closing tag that grows or goes cannot change which sync is found.)
    if (i + *length + 4 > room) continue;
    const std::uint64_t next = i + *length;
    std::string next_header;
    if (next + 4 <= w.size()) {
      next_header = std::string(w.substr(next, 4));
    } else {
      auto more = read_up_to(s, start + next, 4);
      if (!more) return std::unexpected(more.error());
      next_header = std::move(*more);
    }
    if (next_header.size() == 4 && mpeg_headers_consistent(h, next_header))
      return std::optional<FrameSync>(FrameSync{FrameKind::Mpeg, start + i});
  }
  return std::optional<FrameSync>();
}

}  // namespace olnar::audiometa
