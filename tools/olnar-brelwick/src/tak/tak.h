// TAK streams: "tBaK", a chain of metadata blocks, the audio, then
// optionally an APEv2 tag and an ID3v1 tag. The parse checks the chain
// (sizes, the CRC-24 of protected blocks, one stream information block, at
// most one last-frame block), finds where audio and tags meet, and reads
// the APEv2 tag strictly; a stream is parsed completely or refused with one
// message.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/audiometa/apev2.h"
#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

inline constexpr std::uint64_t kMinTakStream = 12;
inline constexpr std::uint64_t kMaxTakStream = 4294967296;   // 4 GiB
inline constexpr std::uint64_t kMaxTakMetadata = 16777216;   // all blocks, and one read
inline constexpr std::uint64_t kMaxTakBlocks = 65536;

struct TakLayout {
  audiometa::ApeTag tag;  // empty when the stream has no APEv2 tag
  std::uint64_t ape_offset = 0;  // the tag's first byte, or the data end without a tag
  std::uint64_t ape_size = 0;    // up to the data end; 0 without a tag
  // Metadata end + last-frame position + last-frame size, with a last-frame
  // block only.
  std::optional<std::uint64_t> native_audio_end;
  bool secondary_id3v1_present = false;
  // An ID3v1 tag counts while the stream's last 32 bytes begin with an APEv2
  // footer: the "TAG" may lie inside a tag's items, so the tag span is not
  // certain and an edit is refused (kTakAmbiguousTailText).
  bool ambiguous_tail = false;
};

inline constexpr std::string_view kTakAmbiguousTailText =
    "Ambiguous TAK tail: both an ID3v1 tag and an APEv2 footer end the stream; edit refused";

// Reads the stream through its length operation, seeks from the start and
// read-exact; nothing is written.
Result<TakLayout> parse_tak(const CallerStream& stream);
// The same parse over any byte source (a stream as it would be after an
// edit, bytes in memory).
Result<TakLayout> parse_tak(audiometa::Stream& source);

// Replaces the TAK stream's APEv2 span with `tag` (an empty tag removes the
// span; a stream without a tag gains one at its ape_offset, before an ID3v1
// tag). Before writing, the stream as it would be is parsed again and must
// show exactly `tag` at the same offset with the same ID3v1 tail.
Result<void> write_tak_tag(const CallerStream& stream, const TakLayout& layout,
                           const audiometa::ApeTag& tag);

// Sets format "Tak", then apeOffset, apeSize, nativeAudioEnd (null without a
// last-frame block) and secondaryId3v1Present.
void add_tak_report_fields(json::JsonValue& report, const TakLayout& layout);

}  // namespace olnar::brelwick
