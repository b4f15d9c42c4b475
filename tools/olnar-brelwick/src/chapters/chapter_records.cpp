/*
 * Turns the CHAP and CTOC frames of a parsed tag into JSON records. inspect_chapters hands such a
 * frame to parse_chapter_frame, which reads the element ID, then the timing or child list, then
 * the embedded subframes, each step starting where the one before it stopped. An error on the way
 * becomes a protected record, so one bad frame does not lose the report. The finished list goes
 * through validate_chapter_graph, and that result together with the frame count decides whether
 * the set is writable.
 */
#include <string>

#include "platform/base64/base64.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/chapters/chapters.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"

namespace olnar::brelwick {

using id3model::fail;

namespace {

bool is_chapter_frame_id(std::string_view id) { return id == "CHAP" || id == "CTOC"; }

json::JsonValue protected_record(std::uint64_t source_index, std::string_view frame_id,
                                 std::string reason);

}  // namespace

// The position moves after the last check, so a failed read leaves the caller's pos as it was.
// With the body "ab" plus NUL and pos 0, the NUL is found at 2 and pos becomes 3, which may equal
// the body's size but not pass it.
Result<std::string> read_chapter_id(std::string_view body, std::size_t& pos) {
  const std::size_t end = body.find('\0', pos);
  if (end == std::string_view::npos) return fail("Unterminated chapter ID");
  std::string id;
  id.reserve(end - pos);
  // Without the cast a byte such as 0xE9 would turn negative where char is signed, and the code
  // point would be wrong.
  for (std::size_t i = pos; i < end; ++i) text::append_utf8(static_cast<unsigned char>(body[i]), id);
  auto checked = check_chapter_id(id);
  if (!checked) return std::unexpected(std::move(checked.error()));
  pos = end + 1;
  return id;
}

namespace {

json::JsonValue protected_record(std::uint64_t source_index, std::string_view frame_id,
                                 std::string reason) {
  json::JsonObject record;
  record.insert("sourceIndex", json::JsonValue(source_index));
  record.insert("kind", json::JsonValue(frame_id == "CHAP" ? "chapter" : "toc"));
  record.insert("readOnly", json::JsonValue(true));
  record.insert("reason", json::JsonValue(std::move(reason)));
  return json::JsonValue(std::move(record));
}

}  // namespace

Result<ChapterSubframes> parse_chapter_subframes(std::string_view bytes, std::uint8_t version) {
  ChapterSubframes out;
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < bytes.size()) {
    const std::string_view rest = bytes.substr(pos);
    // Tested before the header check, since padding shorter than 10 bytes would otherwise be
    // refused as a truncated subframe. It does not count towards the subframe limit either.
    if (rest.find_first_not_of('\0') == std::string_view::npos) {
      out.extra.append(rest);  // padding of any length is kept
      break;
    }
    if (count == kMaxChapterSubframes || rest.size() < 10)
      return fail("Truncated/over-limit chapter subframes");
    for (int i = 0; i < 4; ++i)
      if (!id3model::is_frame_id_byte(rest[i])) return fail("Invalid chapter subframe ID");
    std::uint64_t size = 0;
    // Syncsafe bytes carry 7 bits each: 00 00 02 01 is 257 in version 4 and 513 as a plain
    // big-endian number.
    if (version == 4) {
      auto s = decode_syncsafe_u32(rest.substr(4, 4));
      if (!s) return std::unexpected(std::move(s.error()));
      size = *s;
    } else {
      size = bytes::load_u32be(rest.data() + 4);
    }
    // The subtraction cannot wrap, as at least 10 bytes are known to be there. Refusing size 0
    // also guarantees the byte at index 10, which a title reads as its encoding.
    if (size == 0 || size > rest.size() - 10) return fail("Invalid chapter subframe extent");
    ++count;
    const std::string_view id = rest.substr(0, 4);
    const std::string_view whole = rest.substr(0, 10 + size);
    if (id == "TIT2") {
      // A record has room for one title and no place for its flag bytes, so a second or flagged
      // TIT2 is refused; other subframes keep their flags because they are copied whole.
      if (out.title || rest[8] != 0 || rest[9] != 0)
        return fail("Multiple/flagged chapter titles require explicit resolution");
      const auto encoding = static_cast<std::uint8_t>(rest[10]);
      if (encoding > kId3Utf8 || (version == 3 && encoding > kId3Utf16))
        return fail("Invalid chapter title encoding");
      auto title = decode_id3_value(whole.substr(11), encoding, {});
      if (!title) return std::unexpected(std::move(title.error()));
      if (title->size() > kMaxChapterTitleBytes || title->find('\0') != std::string::npos)
        return fail("Chapter title exceeds text bounds");
      out.title = std::move(*title);
    } else if (is_chapter_frame_id(id)) {
      return fail("Nested chapter frames require explicit structural review");
    } else {
      out.extra.append(whole);
    }
    pos += whole.size();
  }
  return out;
}

Result<json::JsonValue> parse_chapter_frame(const Id3Frame& frame, std::uint64_t source_index,
                                            std::uint8_t version) {
  if (frame.status_flags != 0 || frame.format_flags != 0)
    return fail("Flagged chapter frames remain protected");
  const std::string_view body = frame.body();
  std::size_t pos = 0;
  auto element_id = read_chapter_id(body, pos);
  if (!element_id) return std::unexpected(std::move(element_id.error()));
  const bool chapter = frame.id == "CHAP";

  json::JsonObject record;
  record.insert("sourceIndex", json::JsonValue(source_index));
  record.insert("readOnly", json::JsonValue(false));
  record.insert("elementId", json::JsonValue(std::move(*element_id)));
  record.insert("kind", json::JsonValue(chapter ? "chapter" : "toc"));
  if (chapter) {
    // read_chapter_id leaves pos at most at the body's size, so the difference cannot wrap. The 16
    // bytes are four big-endian words: start time, end time, start offset, end offset.
    if (body.size() - pos < 16) return fail("Truncated chapter timing/offsets");
    const std::uint32_t start = bytes::load_u32be(body.data() + pos);
    const std::uint32_t end = bytes::load_u32be(body.data() + pos + 4);
    if (end < start) return fail("Chapter end precedes its start");
    record.insert("startTime", json::JsonValue(start));
    record.insert("endTime", json::JsonValue(end));
    for (std::size_t at : {pos + 8, pos + 12}) {
      const std::uint32_t offset = bytes::load_u32be(body.data() + at);
      record.insert(at == pos + 8 ? "startOffset" : "endOffset",
                    offset == kNoChapterOffset ? json::JsonValue() : json::JsonValue(offset));
    }
    pos += 16;
  } else {
    if (body.size() - pos < 2) return fail("Invalid TOC flags or child count");
    const auto flags = static_cast<unsigned char>(body[pos]);
    const auto count = static_cast<unsigned char>(body[pos + 1]);
    // The two low bits are the flags a record can hold: 3 gives topLevel and ordered, 2 gives
    // topLevel alone, and 4 or more is refused.
    if (flags > 3 || count == 0) return fail("Invalid TOC flags or child count");
    record.insert("topLevel", json::JsonValue((flags & 0x02) != 0));
    record.insert("ordered", json::JsonValue((flags & 0x01) != 0));
    pos += 2;
    json::JsonArray children;
    children.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      auto child = read_chapter_id(body, pos);
      if (!child) return std::unexpected(std::move(child.error()));
      children.emplace_back(std::move(*child));
    }
    record.insert("children", json::JsonValue(std::move(children)));
  }
  auto subframes = parse_chapter_subframes(body.substr(pos), version);
  if (!subframes) return std::unexpected(std::move(subframes.error()));
  // A title that decodes to empty text and a missing one both give the title "", and titlePresent
  // tells them apart.
  const bool present = subframes->title.has_value();
  record.insert("title", json::JsonValue(present ? std::move(*subframes->title) : std::string()));
  record.insert("titlePresent", json::JsonValue(present));
  record.insert("extraFrames", json::JsonValue(base64::encode(subframes->extra)));
  return json::JsonValue(std::move(record));
}

json::JsonValue inspect_chapters(const Id3Tag& tag) {
  std::uint64_t count = 0;
  for (const Id3Frame& frame : tag.frames)
    if (is_chapter_frame_id(frame.id)) ++count;

  json::JsonArray records;
  // k counts all frames of the tag, so for TIT2, CHAP, CTOC the records get sourceIndex 1 and 2.
  // The count above runs past the record limit and so can tell that frames were left out.
  for (std::size_t k = 0; k < tag.frames.size() && records.size() < kMaxChapterRecords; ++k) {
    const Id3Frame& frame = tag.frames[k];
    if (!is_chapter_frame_id(frame.id)) continue;
    auto record = parse_chapter_frame(frame, k, tag.version);
    records.push_back(record ? std::move(*record)
                             : protected_record(k, frame.id, std::move(record.error())));
  }
  // Must run before the records are moved into the report.
  auto graph = validate_chapter_graph(records);

  json::JsonObject report;
  report.insert("records", json::JsonValue(std::move(records)));
  report.insert("writable", json::JsonValue(count <= kMaxChapterRecords && graph.has_value()));
  report.insert("limited", json::JsonValue(count > kMaxChapterRecords));
  report.insert("recordCount", json::JsonValue(count));
  report.insert("reason", json::JsonValue(graph ? std::string() : std::move(graph.error())));
  return json::JsonValue(std::move(report));
}

}  // namespace olnar::brelwick
