/*
 * Walks the frames of a parsed tag and rewrites the chapter offsets in the tag's own bytes. Values
 * are read from the parsed frames but stored at a position summed from the frames' raw sizes, so
 * both must stay in step. relocate_dff_offset works out the shift; the checks around it keep the
 * result within a 32-bit field.
 */
#include "tools/olnar-brelwick/src/dff/chapter_relocation.h"

#include "platform/bytes/cursor.h"
#include "tools/olnar-brelwick/src/chapters/chapters.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {

namespace {

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

constexpr std::uint64_t kNoOffset = 0xFFFFFFFF;
constexpr std::uint64_t kOffsetSpace = 4294967296;  // 2^32

// The end of the payload counts as inside, so an end offset just past the last data byte passes.
bool inside_sound(const std::vector<DffChunk>& sound, std::uint64_t v) {
  for (const auto& chunk : sound) {
    if (v >= chunk.data_offset() && v - chunk.data_offset() <= chunk.size) return true;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> relocate_dff_chapters(std::string& tag,
                                                       const std::vector<DffChunk>& sound,
                                                       const std::vector<SpanChange>& changes) {
  auto parsed = parse_id3_tag(tag);
  if (!parsed) return std::unexpected(parsed.error());
  std::size_t frame_start = kId3HeaderSize;
  for (const Id3Frame& frame : parsed->frames) {
    const std::size_t this_frame = frame_start;
    // Counted for other frames too, before they are skipped.
    frame_start += frame.raw.size();
    if (frame.id != "CHAP" && frame.id != "CTOC") continue;
    const std::string_view body = frame.body();
    std::size_t pos = 0;
    if (auto id = read_chapter_id(body, pos); !id) return std::unexpected(id.error());
    if (frame.status_flags != 0 || frame.format_flags != 0) {
      return fail("Cannot relocate flagged chapter data");
    }
    if (frame.id == "CTOC") {
      if (auto record = parse_chapter_frame(frame, 0, parsed->version); !record) {
        return std::unexpected(record.error());
      }
      continue;
    }
    if (body.size() - pos < 16) return fail("Cannot relocate truncated chapter data");
    if (auto sub = parse_chapter_subframes(body.substr(pos + 16), parsed->version); !sub) {
      return std::unexpected(sub.error());
    }
    for (std::size_t at : {pos + 8, pos + 12}) {
      bytes::Cursor c(body.substr(at, 4));
      // The fallback is not reached: the 16-byte check above covers the four bytes read here.
      const std::uint64_t v = c.u32be().value_or(0);
      if (v == kNoOffset) continue;
      if (!inside_sound(sound, v)) return fail("DFF chapter byte offset lies outside sound payload");
      auto moved = relocate_dff_offset(changes, v);
      if (!moved) return std::unexpected(moved.error());
      // Both tests come before the cast, which would turn 2^32 into 0; a stored 0xFFFFFFFF would
      // read as no offset.
      if (*moved == kOffsetSpace) return fail("DFF chapter offset overflows");
      if (*moved == kNoOffset) return fail("Relocated chapter offset collides with ignore sentinel");
      bytes::store_u32be(tag.data() + this_frame + kId3FrameHeaderSize + at,
                         static_cast<std::uint32_t>(*moved));
    }
  }
  return {};
}

}  // namespace olnar::brelwick
