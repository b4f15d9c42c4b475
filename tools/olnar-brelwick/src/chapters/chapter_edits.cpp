/*
 * Turns a desired list of chapter records into the frames to add and the old frames to drop.
 * apply_chapter_edits inspects the tag, accepts an identical list at once, and validates the whole
 * graph before it encodes single records. It pairs records with inspected ones through
 * sourceIndex: equal pairs keep their frame, and the others go to encode_chapter_frame, which
 * builds a CHAP or CTOC body in the order the fields are stored. The tag itself is only read, so a
 * failure at any record leaves it unchanged.
 */
#include "tools/olnar-brelwick/src/chapters/chapter_edits.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "platform/base64/base64.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/chapters/chapters.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"

namespace olnar::brelwick {

using id3model::fail;

namespace {

Result<std::uint32_t> chapter_u32_field(const json::JsonValue& record, std::string_view name) {
  const json::JsonValue& v = member_or_null(record, name);
  // The bound is checked before the narrowing cast below: 4294967295 passes and 4294967296 is
  // refused instead of wrapping to 0.
  if (!v.is_unsigned() || v.as_unsigned() > 0xFFFFFFFFu) return fail("Chapter " + std::string(name) + " must be a uint32");
  return static_cast<std::uint32_t>(v.as_unsigned());
}

Result<bool> chapter_bool_field(const json::JsonValue& record, std::string_view name) {
  const json::JsonValue& v = member_or_null(record, name);
  if (!v.is_bool()) return fail("Chapter " + std::string(name) + " must be boolean");
  return v.as_bool();
}

Result<std::string> chapter_string_field(const json::JsonValue& record, std::string_view name) {
  const json::JsonValue& v = member_or_null(record, name);
  if (!v.is_string()) return fail("Chapter " + std::string(name) + " must be a string");
  return v.as_string();
}

// The accepted names depend on the kind, so startTime on a table or children on a chapter is an
// error and is not silently lost in the encoding.
bool allowed_member(std::string_view name, bool toc) {
  static constexpr std::string_view kBoth[] = {"kind", "title", "readOnly", "elementId", "sourceIndex", "extraFrames",
                                               "titlePresent"};
  if (std::find(std::begin(kBoth), std::end(kBoth), name) != std::end(kBoth)) return true;
  if (toc) return name == "topLevel" || name == "ordered" || name == "children";
  return name == "startTime" || name == "endTime" || name == "startOffset" || name == "endOffset";
}

// Anything other than a boolean true counts as not read only.
bool is_read_only(const json::JsonValue& record) {
  const json::JsonValue& v = member_or_null(record, "readOnly");
  return v.is_bool() && v.as_bool();
}

constexpr std::string_view kOffsetsText = "Keep chapter byte offsets or explicitly clear them to use timestamps";

}  // namespace

Result<NewFrame> encode_chapter_frame(const json::JsonValue& record, const json::JsonValue* source,
                                      std::uint8_t version) {
  if (!record.is_object()) return fail("Chapter records must be objects");
  auto kind = chapter_string_field(record, "kind");
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != "toc" && *kind != "chapter") return fail("Unknown chapter kind");
  const bool toc = *kind == "toc";
  for (const auto& [name, value] : record.as_object().members())
    if (!allowed_member(name, toc)) return fail("Unknown/protected chapter properties");
  // The member may be absent or false; a record that claims true is refused, even a new one.
  if (const json::JsonValue* ro = record.get("readOnly"); ro && !(ro->is_bool() && !ro->as_bool()))
    return fail("Unknown/protected chapter properties");
  auto element_id = chapter_string_field(record, "elementId");
  if (!element_id) return std::unexpected(std::move(element_id.error()));
  auto id_bytes = check_chapter_id(*element_id);
  if (!id_bytes) return std::unexpected(std::move(id_bytes.error()));
  NewFrame frame;
  // check_chapter_id returns Latin-1 bytes without a NUL, so the terminator added here ends the ID
  // unambiguously.
  frame.body = *id_bytes + '\0';
  // extraFrames is compared as base64 text, so a caller has to send back the same string it was
  // given.
  if (source && (!json::json_equal(member_or_null(record, "kind"), member_or_null(*source, "kind")) ||
                 !json::json_equal(member_or_null(record, "extraFrames"), member_or_null(*source, "extraFrames"))))
    return fail("Original chapter kind and opaque subframes must be retained");

  if (toc) {
    auto top = chapter_bool_field(record, "topLevel");
    if (!top) return std::unexpected(std::move(top.error()));
    auto ordered = chapter_bool_field(record, "ordered");
    if (!ordered) return std::unexpected(std::move(ordered.error()));
    // Bit 0 marks an ordered table and bit 1 the top-level one: ordered and top-level gives 3,
    // top-level alone gives 2.
    frame.body += static_cast<char>((*ordered ? 1 : 0) + (*top ? 2 : 0));
    const json::JsonValue& children = member_or_null(record, "children");
    if (!children.is_array()) return fail("TOC children must be an array");
    // The count is stored in a single byte, hence the upper limit. validate_chapter_graph checks
    // the same range, but this function can also be called without it.
    if (children.as_array().empty() || children.as_array().size() > 255) return fail("Each TOC needs 1\u2013255 children");
    frame.body += static_cast<char>(children.as_array().size());
    for (const json::JsonValue& child : children.as_array()) {
      if (!child.is_string()) return fail("TOC child must be an ID");
      auto child_bytes = check_chapter_id(child.as_string());
      if (!child_bytes) return std::unexpected(std::move(child_bytes.error()));
      frame.body += *child_bytes + '\0';
    }
  } else {
    auto start = chapter_u32_field(record, "startTime");
    if (!start) return std::unexpected(std::move(start.error()));
    auto end = chapter_u32_field(record, "endTime");
    if (!end) return std::unexpected(std::move(end.error()));
    // Equal times pass, so a chapter of zero length is allowed.
    if (*end < *start) return fail("Chapter end precedes its start");
    bytes::append_u32be(frame.body, *start);
    bytes::append_u32be(frame.body, *end);
    // Both offsets follow the two times in the body, start first. Each is checked against the time
    // of the same end.
    for (auto [offset_name, time_name] : {std::pair<std::string_view, std::string_view>{"startOffset", "startTime"},
                                          {"endOffset", "endTime"}}) {
      const json::JsonValue* offset = record.get(offset_name);
      // A missing member does not count as clearing; the caller must send an explicit null.
      if (!offset) return fail(kOffsetsText);
      // A number is accepted only when it equals the source's, so a new chapter, having no source,
      // must send null for both offsets.
      if (!offset->is_null() && (!source || !json::json_equal(*offset, member_or_null(*source, offset_name))))
        return fail(kOffsetsText);
      // An offset belongs to the time it was stored with, so the two may not drift apart. With a
      // source startTime of 1000 and startOffset of 4096, a record with startTime 2000 is refused
      // if it keeps 4096 and accepted if it sends null.
      if (source && !member_or_null(*source, offset_name).is_null() &&
          !json::json_equal(member_or_null(record, time_name), member_or_null(*source, time_name)) && !offset->is_null())
        return fail("Changing an indexed chapter time requires explicitly clearing its byte offset");
      if (offset->is_null()) {
        // In a CHAP frame, all ones tells a reader to ignore the offset and use the time.
        bytes::append_u32be(frame.body, 0xFFFFFFFFu);
      } else {
        auto value = chapter_u32_field(record, offset_name);
        if (!value) return std::unexpected(std::move(value.error()));
        bytes::append_u32be(frame.body, *value);
      }
    }
  }

  auto extra_text = chapter_string_field(record, "extraFrames");
  if (!extra_text) return std::unexpected(std::move(extra_text.error()));
  auto extra = base64::decode(*extra_text);
  if (!extra) return fail("Invalid opaque chapter subframe encoding");
  // The member is required even on a new record, where it has to decode to no bytes.
  if (!source && !extra->empty()) return fail("New chapters cannot inject opaque subframes");
  auto title = chapter_string_field(record, "title");
  if (!title) return std::unexpected(std::move(title.error()));
  if (title->size() > kMaxChapterTitleBytes || title->find('\0') != std::string::npos)
    return fail("Chapter title exceeds text bounds");
  auto present = chapter_bool_field(record, "titlePresent");
  if (!present) return std::unexpected(std::move(present.error()));
  // titlePresent tells an empty title frame from no title frame: true with an empty title writes a
  // TIT2 with empty text, false with an empty title writes none, and false with text is refused.
  if (*present)
    append_id3_frame(frame.body, "TIT2", encode_id3_text(*title, version), version);
  else if (!title->empty())
    return fail("A named chapter needs titlePresent");
  // The retained subframes are already encoded, so their bytes are appended as they are, after the
  // title.
  frame.body += *extra;
  frame.id = toc ? "CTOC" : "CHAP";
  return frame;
}

Result<FrameReplacements> apply_chapter_edits(const Id3Tag& tag, const json::JsonValue& chapters) {
  const json::JsonValue report = inspect_chapters(tag);
  // This refers into `report`, and source_record below points into it in turn, so `report` has to
  // live until the function returns.
  const json::JsonArray& inspected = report.get("records")->as_array();
  if (!chapters.is_array()) return fail("__chapters must be an array");
  const json::JsonArray& list = chapters.as_array();
  // This runs before the writable test, so a protected set that comes back untouched is not an
  // error. Empty replacements mean that no frame changes.
  if (list.size() == inspected.size() && std::equal(list.begin(), list.end(), inspected.begin(), json::json_equal))
    return FrameReplacements{};
  if (!report.get("writable")->as_bool() || list.size() > kMaxChapterRecords)
    return fail("Chapter graph is protected or exceeds 512 records");
  // The complete list is checked, kept records included, because changing one ID can break a table
  // that is itself unchanged.
  if (auto graph = validate_chapter_graph(list); !graph) return std::unexpected(std::move(graph.error()));

  FrameReplacements out;
  std::set<std::uint64_t> seen;
  for (const json::JsonValue& record : list) {
    const json::JsonValue* source_record = nullptr;
    if (const json::JsonValue* source = record.get("sourceIndex")) {
      if (!source->is_unsigned()) return fail("Invalid chapter source index");
      // Two records claiming the same source would produce two replacements for a single frame.
      if (!seen.insert(source->as_unsigned()).second) return fail("Repeated chapter source index");
      for (const json::JsonValue& r : inspected)
        if (json::json_equal(member_or_null(r, "sourceIndex"), *source)) source_record = &r;
      if (!source_record) return fail("Unknown chapter source index");
      // Equality is tested before protection, so a read-only record may stay in an edited list as
      // long as it is unchanged.
      if (json::json_equal(record, *source_record)) continue;
      if (is_read_only(*source_record)) return fail("Protected chapter cannot be edited");
    }
    auto frame = encode_chapter_frame(record, source_record, tag.version);
    if (!frame) return std::unexpected(std::move(frame.error()));
    out.frames.push_back(std::move(*frame));
    // A changed record adds a new frame and drops its old one, while a record without a source
    // only adds. With sources 0, 1 and 2, a list of 0 unchanged, 1 changed and one new record
    // gives two new frames, drops 1 here and drops 2 in the loop below.
    if (source_record) out.dropped.insert(source_record->get("sourceIndex")->as_unsigned());
  }
  for (const json::JsonValue& r : inspected) {
    const std::uint64_t source = member_or_null(r, "sourceIndex").as_unsigned();
    // `seen` holds every source the list named, kept or rewritten, so whatever gets past this line
    // was left out of the list.
    if (seen.contains(source)) continue;
    if (is_read_only(r)) return fail("Protected chapter cannot be removed");
    out.dropped.insert(source);
  }
  return out;
}

}  // namespace olnar::brelwick
