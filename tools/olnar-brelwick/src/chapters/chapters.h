// Chapter frames of an ID3v2 tag as JSON records, and the rules a set of
// records must follow before it can be written.
//
//   json::JsonValue report = inspect_chapters(tag);   // never fails
//   if (!report.get("writable")->as_bool()) ...        // why: report["reason"]
//
// A CHAP frame is one chapter (start/end time and byte offset); a CTOC frame
// is a table that lists chapter and table IDs. A frame that cannot be modelled
// still yields a record, a protected one ({sourceIndex, kind, readOnly: true,
// reason}) without an element ID, which keeps the whole set from being edited.
// Parsed chapter records hold, in order: sourceIndex, readOnly, elementId,
// kind ("chapter"), startTime, endTime, startOffset, endOffset (null for
// 0xFFFFFFFF), title, titlePresent, extraFrames; tables: sourceIndex,
// readOnly, elementId, kind ("toc"), topLevel, ordered, children, title,
// titlePresent, extraFrames. extraFrames is the base64 of every embedded
// byte that is not the title subframe, padding included.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {

// Chapter records inspected, edited, planned or rebuilt at most.
inline constexpr std::size_t kMaxChapterRecords = 512;
// Embedded subframes read per chapter frame at most.
inline constexpr std::size_t kMaxChapterSubframes = 256;
// UTF-8 bytes of one chapter title at most.
inline constexpr std::size_t kMaxChapterTitleBytes = 65536;
// A stored offset of this value means "no offset" (null in a record).
inline constexpr std::uint32_t kNoChapterOffset = 0xFFFFFFFF;

inline constexpr std::string_view kOpaqueChapterIdsText =
    "Opaque chapter identities prevent graph editing";

// {records, writable, limited, recordCount, reason}: the records of the
// first 512 CHAP/CTOC frames in tag order; writable when the tag has at most
// 512 such frames and validate_chapter_graph accepts the records; reason is
// the graph's message or "".
json::JsonValue inspect_chapters(const Id3Tag& tag);

// One record of a chapter frame; the id decides the kind (CHAP is a chapter,
// anything else is read as a table). `source_index` is the frame's ordinal
// among all frames of its tag.
Result<json::JsonValue> parse_chapter_frame(const Id3Frame& frame, std::uint64_t source_index,
                                            std::uint8_t version);

// Reads one NUL-terminated element ID of `body` at `pos` (each byte the
// code point of the same value) and moves `pos` past the NUL.
Result<std::string> read_chapter_id(std::string_view body, std::size_t& pos);

struct ChapterSubframes {
  std::optional<std::string> title;  // the TIT2 text; none without TIT2
  std::string extra;                 // every other subframe whole, then padding
};

// Splits the bytes behind a chapter frame's fixed part into its title and
// the rest. Subframe sizes are syncsafe in version 4, plain otherwise.
Result<ChapterSubframes> parse_chapter_subframes(std::string_view bytes, std::uint8_t version);

// ISO-8859-1 bytes of a UTF-8 text, or nothing when a character is U+0100 or
// above (or the text is not UTF-8). The empty text gives empty bytes.
std::optional<std::string> encode_latin1(std::string_view utf8);

// The stored bytes of an element ID: Latin-1 characters ("Chapter IDs must
// use Latin-1 bytes"), 1 to 255 of them, none U+0000 ("Chapter IDs need
// 1–255 non-NUL bytes").
Result<std::string> check_chapter_id(std::string_view id);

// Checks a list of chapter records as a graph: every record has a storable
// and unique elementId and at most one table is top-level (first pass over
// all records); every table lists 1 to 255 distinct existing IDs and not the
// top-level table (second pass); no table reaches itself (third pass, an
// iterative search: any depth is safe). Reads only elementId, kind, topLevel
// and children. The first failure is the answer.
Result<void> validate_chapter_graph(const json::JsonArray& records);

}  // namespace olnar::brelwick
