/*
 * Parses TAK streams into a TakLayout and replaces their APEv2 tag. parse_tak walks the metadata
 * chain from the front, then works back from the end past an ID3v1 tag to the APEv2 tag, and
 * requires the two results to meet. write_tak_tag takes its offsets from that layout, so the
 * layout must describe the stream as it now stands. It runs the same parse over the edited stream
 * first, so an edit that would not parse back never reaches the stream.
 */
#include "tools/olnar-brelwick/src/tak/tak.h"

#include <algorithm>

#include "platform/bytes/checksums.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"

namespace olnar::brelwick {

namespace {

using audiometa::Stream;

constexpr std::string_view kSignature = "tBaK";
constexpr std::uint8_t kEndBlock = 0;
constexpr std::uint8_t kStreamInfoBlock = 1;
constexpr std::uint8_t kLastFrameBlock = 7;
constexpr std::uint64_t kMinStreamInfoSize = 13;
constexpr std::uint64_t kLastFrameSize = 11;
constexpr std::uint64_t kCrcSize = 3;

// Blocks of these types end in a three-byte CRC over the bytes before it; any other type, such as
// 5, passes through the chain unchecked.
bool has_crc(std::uint8_t type) {
  return type == 1 || type == 2 || type == 3 || type == 4 || type == 6 || type == 7;
}

// Exactly `length` bytes at `offset`; a length above 16 MiB is refused
// before the stream is touched.
Result<std::string> read_tak_range(Stream& s, std::uint64_t offset, std::uint64_t length) {
  if (length > kMaxTakMetadata) return fail("TAK metadata exceeds 16 MiB");
  auto out = audiometa::read_at(s, offset, length);
  if (!out) return fail(out.error().message);
  return std::move(*out);
}

Result<std::uint64_t> length_of(Stream& s) {
  auto r = s.length();
  if (!r) return fail(r.error().message);
  return *r;
}

}  // namespace

Result<TakLayout> parse_tak(Stream& s) {
  auto length = length_of(s);
  if (!length) return std::unexpected(length.error());
  const std::uint64_t L = *length;
  // The lower bound also covers the four-byte signature read below.
  if (L < kMinTakStream || L > kMaxTakStream) return fail("Invalid TAK stream");
  auto head = read_tak_range(s, 0, kSignature.size());
  if (!head) return std::unexpected(head.error());
  if (*head != kSignature) return fail("Invalid TAK stream");

  // The metadata chain.
  std::uint64_t p = kSignature.size();
  std::uint64_t total = 0;
  std::uint64_t metadata_end = 0;
  bool stream_info = false;
  std::optional<std::uint64_t> last_frame_end;  // position + size, from the metadata end
  for (std::uint64_t block = 0;; ++block) {
    // The byte total alone would let through about four million empty blocks, at four bytes each,
    // so the count is capped separately.
    if (block == kMaxTakBlocks) return fail("Missing TAK stream metadata/audio");
    // This check also keeps L - (p + 4) below from wrapping.
    if (p + 4 > L) return fail("Truncated TAK metadata block");
    auto header = read_tak_range(s, p, 4);
    if (!header) return std::unexpected(header.error());
    // The low seven bits are the type; the top bit is ignored, so 0x81 is read as type 1.
    const auto type = static_cast<std::uint8_t>(static_cast<unsigned char>((*header)[0]) & 0x7F);
    // Three bytes, little-endian: 0B 00 00 is a size of 11.
    const std::uint64_t size = bytes::load_le(header->data() + 1, 3);
    if (type == kEndBlock) {
      if (size != 0) return fail("Nonempty TAK end block");
      metadata_end = p + 4;
      break;
    }
    // Headers count towards the limit along with their data, and both tests run before the block's
    // data is read.
    total += 4 + size;
    if (size > L - (p + 4) || total > kMaxTakMetadata) return fail("TAK metadata bounds exceeded");
    auto data = read_tak_range(s, p + 4, size);
    if (!data) return std::unexpected(data.error());
    if (has_crc(type)) {
      // The size is tested first, since size - kCrcSize would wrap for a block shorter than its
      // CRC.
      if (size < kCrcSize ||
          bytes::crc24_tak(std::string_view(*data).substr(0, size - kCrcSize)) !=
              bytes::load_le(data->data() + size - kCrcSize, 3))
        return fail("TAK metadata CRC mismatch");
    }
    if (type == kStreamInfoBlock) {
      if (size < kMinStreamInfoSize || stream_info) return fail("Ambiguous TAK stream information");
      stream_info = true;
    }
    if (type == kLastFrameBlock) {
      // The exact size of 11 is five bytes of position, three of frame size and three of CRC, so
      // the fixed offsets read below stay inside the block.
      if (last_frame_end || size != kLastFrameSize) return fail("Invalid TAK last-frame location");
      const std::uint64_t frame_size = bytes::load_le(data->data() + 5, 3);
      if (frame_size == 0) return fail("Empty TAK last frame");
      // Kept relative for now, because the metadata end is unknown until the end block is reached.
      last_frame_end = bytes::load_le(data->data(), 5) + frame_size;
    }
    p += 4 + size;
  }
  // At least one byte has to follow the end block.
  if (!stream_info || metadata_end >= L) return fail("Missing TAK stream metadata/audio");

  TakLayout layout;
  // With the metadata ending at 100, a last frame at position 5000 and 400 bytes long puts the end
  // of the audio at 5500.
  if (last_frame_end) {
    // Position below 2^40 and size below 2^24: no overflow.
    layout.native_audio_end = metadata_end + *last_frame_end;
    if (*layout.native_audio_end > L) return fail("TAK last frame exceeds stream");
  }

  // The ID3v1 tag; "TAG" inside the audio, or inside the header of an APEv2
  // tag of exactly 131 bytes, does not count.
  std::uint64_t data_end = L;
  const std::uint64_t tail_size = std::min<std::uint64_t>(L, audiometa::kApeTailProbe);
  auto tail = read_tak_range(s, L - tail_size, tail_size);
  if (!tail) return std::unexpected(tail.error());
  // "APETAGEX" holds "TAG" at its fourth byte, so a header starting 128 + 3 = 131 bytes before the
  // end looks like an ID3v1 tag. The length test comes first to keep the subtractions from
  // wrapping.
  if (L >= audiometa::kId3v1Size &&
      tail->compare(tail_size - audiometa::kId3v1Size, 3, "TAG") == 0 &&
      !(tail_size == audiometa::kApeTailProbe && tail->compare(0, 8, "APETAGEX") == 0) &&
      !(layout.native_audio_end && L - audiometa::kId3v1Size < *layout.native_audio_end)) {
    layout.secondary_id3v1_present = true;
    data_end = L - audiometa::kId3v1Size;
    // Only recorded here: the parse still succeeds, so the stream can be inspected, and
    // write_tak_tag is what refuses.
    layout.ambiguous_tail =
        tail->compare(tail_size - audiometa::kApeFooterSize, 8, "APETAGEX") == 0;
  }

  auto found = audiometa::read_ape_tag_at(s, data_end, audiometa::ApeParseMode::Strict);
  if (!found) return std::unexpected(found.error());
  layout.tag = std::move(found->tag);
  layout.ape_offset = found->span.offset;
  layout.ape_size = found->span.size;
  // With a last-frame block the tag, or the data end when there is no tag, must sit exactly at the
  // end of the audio: for 5500, an offset of 5510 is refused. Without one, the offset only has to
  // lie at or after the metadata end.
  if (layout.ape_offset < metadata_end ||
      (layout.native_audio_end && layout.ape_offset != *layout.native_audio_end))
    return fail("TAK audio/tag boundary mismatch");
  return layout;
}

Result<TakLayout> parse_tak(const CallerStream& stream) {
  // Length is one length operation; reads are a seek from the start and a
  // read-exact.
  CallerMediaStream source(stream, LengthBy::Operation);
  return parse_tak(source);
}

Result<void> write_tak_tag(const CallerStream& stream, const TakLayout& layout,
                           const audiometa::ApeTag& tag) {
  if (layout.ambiguous_tail) return fail(kTakAmbiguousTailText);
  auto bytes = audiometa::ape_tag_to_bytes(tag);
  if (!bytes) return std::unexpected(bytes.error());

  // The stream as it would be, parsed again: the tag must come back whole,
  // at the same place, with the same tail.
  CallerMediaStream source(stream, LengthBy::Operation);
  auto length = length_of(source);
  if (!length) return std::unexpected(length.error());
  const std::uint64_t after = layout.ape_offset + layout.ape_size;
  // A layout that reaches past the current length is refused here, before the subtraction below
  // could wrap.
  if (after > *length) return fail(kSpanBoundsText);
  auto rest = read_tak_range(source, after, *length - after);
  if (!rest) return std::unexpected(rest.error());
  const std::string tail = *bytes + *rest;
  // The trial stream keeps the source up to ape_offset and continues with the new tag and the
  // bytes that followed the old one.
  audiometa::SplicedStream would_be(source, layout.ape_offset, tail);
  auto again = parse_tak(would_be);
  if (!again) return std::unexpected(again.error());
  // Matching offset and size show that the parser finds the new span exactly where it will be
  // written; the contents are compared separately below.
  if (again->ape_offset != layout.ape_offset || again->ape_size != bytes->size() ||
      again->secondary_id3v1_present != layout.secondary_id3v1_present)
    return fail(audiometa::kApeWriteCheckText);
  if (auto same = audiometa::same_ape_tag(again->tag, tag); !same) return same;

  return replace_stream_span(stream, layout.ape_offset, layout.ape_size, *bytes);
}

// Everything comes from the layout, so after an edit the caller has to pass a freshly parsed one,
// or apeSize would still be that of the replaced tag.
void add_tak_report_fields(json::JsonValue& report, const TakLayout& layout) {
  json::JsonObject& r = report.as_object();
  r.insert("format", "Tak");
  r.insert("apeOffset", layout.ape_offset);
  r.insert("apeSize", layout.ape_size);
  r.insert("nativeAudioEnd", layout.native_audio_end ? json::JsonValue(*layout.native_audio_end)
                                                     : json::JsonValue());
  r.insert("secondaryId3v1Present", layout.secondary_id3v1_present);
}

}  // namespace olnar::brelwick
