/*
 * Turns the desired list of lyric records into frame changes: positions of frames to drop and new
 * frames to add. apply_lyrics_edits inspects the tag afresh, matches listed records to inspected
 * ones by sourceIndex, keeps the equal ones and sends the others through encode_lyric_record,
 * which checks them and builds the frame body. Two later passes look for identity clashes the
 * first one let through and for inspected records the list left out. A refusal returns an error in
 * place of the partly filled result.
 */
#include "tools/olnar-brelwick/src/lyrics/lyrics_edits.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"
#include "tools/olnar-brelwick/src/lyrics/lyrics.h"

namespace olnar::brelwick {

using id3model::fail;

namespace {

Result<std::string> lyric_string_field(const json::JsonValue& record, std::string_view name) {
  const json::JsonValue* v = record.get(name);
  if (!v || !v->is_string()) return fail("Lyrics " + std::string(name) + " must be a string");
  return v->as_string();
}

// "reason" is in neither set, so a record that still carries one is refused unless it equals its
// inspected record and never gets here.
bool allowed_property(std::string_view name, bool synced) {
  static constexpr std::string_view kCommon[] = {"kind", "language", "description", "sourceIndex", "readOnly"};
  if (std::find(std::begin(kCommon), std::end(kCommon), name) != std::end(kCommon)) return true;
  if (synced) return name == "timestampFormat" || name == "contentType" || name == "cues";
  return name == "text";
}

// The width must fit the text encoding used for the version, because the reader looks for the
// terminator according to the encoding byte.
std::string_view terminator(std::uint8_t version) {
  return version == 4 ? std::string_view("\0", 1) : std::string_view("\0\0", 2);
}

// The frame of a new or edited record, after every check of its content.
Result<NewFrame> encode_lyric_record(const json::JsonValue& record, std::uint8_t version) {
  if (!record.is_object()) return fail("Lyrics records must be objects");
  auto kind = lyric_string_field(record, "kind");
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != "synchronized" && *kind != "plain") return fail("Unknown lyrics kind");
  const bool synced = *kind == "synchronized";
  // readOnly may be absent or false; true or a non-boolean is refused, so a caller cannot send a
  // protected record as new content.
  for (const auto& [name, value] : record.as_object().members())
    if (!allowed_property(name, synced) || (name == "readOnly" && !(value.is_bool() && !value.as_bool())))
      return fail("Unknown or protected lyrics record properties");
  auto language = lyric_string_field(record, "language");
  if (!language) return std::unexpected(std::move(language.error()));
  if (auto ok = check_lyric_language(*language); !ok) return std::unexpected(std::move(ok.error()));
  auto description = lyric_string_field(record, "description");
  if (!description) return std::unexpected(std::move(description.error()));
  if (auto ok = check_lyric_text(*description, kMaxLyricsDescriptionBytes); !ok)
    return std::unexpected(std::move(ok.error()));

  const std::string encoded_description = encode_id3_text(*description, version);
  NewFrame frame;
  // Byte 0 of the encoded text is the encoding byte. It opens the frame once, ahead of the
  // language; the description, text and cues are then appended from index 1 so that it is not
  // repeated.
  frame.body = encoded_description.substr(0, 1) + *language;
  if (synced) {
    const json::JsonValue* format = record.get("timestampFormat");
    if (!format || !format->is_unsigned() || format->as_unsigned() != 2)
      return fail("New or edited lyrics require millisecond timestamps");
    const json::JsonValue* content = record.get("contentType");
    if (!content || !content->is_unsigned() || content->as_unsigned() > (version == 3 ? 6u : 8u))
      return fail("Invalid lyrics content type");
    frame.body += '\x02';
    frame.body += static_cast<char>(content->as_unsigned());
  }
  frame.body.append(encoded_description, 1);
  frame.body += terminator(version);
  if (!synced) {
    auto text = lyric_string_field(record, "text");
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto ok = check_lyric_text(*text, kMaxLyricsTextBytes); !ok) return std::unexpected(std::move(ok.error()));
    frame.id = "USLT";
    // The plain text runs to the end of the frame, so it gets no terminator, unlike the
    // description before it and the cue texts of SYLT.
    frame.body.append(encode_id3_text(*text, version), 1);
    return frame;
  }
  const json::JsonValue* cues = record.get("cues");
  if (!cues || !cues->is_array()) return fail("Lyrics cues must be an array");
  if (cues->as_array().size() > kMaxLyricsCues) return fail("At most 4096 lyrics cues are supported");
  std::uint64_t previous = 0;
  std::uint64_t total = 0;
  for (const json::JsonValue& cue : cues->as_array()) {
    // Size 2 with both names present means there is no room for a third member.
    if (!cue.is_object() || cue.as_object().size() != 2 || !cue.get("time") || !cue.get("text"))
      return fail("Each cue requires only time and text");
    const json::JsonValue& time = *cue.get("time");
    // Checked before the cast to 32 bits below, which would turn 4294967296 into 0.
    if (!time.is_unsigned() || time.as_unsigned() > 0xFFFFFFFFu)
      return fail("Lyrics time must be a 32-bit unsigned integer");
    if (time.as_unsigned() < previous) return fail("Lyrics cues must be chronological");
    previous = time.as_unsigned();
    auto text = lyric_string_field(cue, "text");
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto ok = check_lyric_text(*text, kMaxLyricsTextBytes); !ok) return std::unexpected(std::move(ok.error()));
    total += text->size();
    if (total > kMaxLyricsTextBytes) return fail("Lyrics exceed 65536 text bytes");
    frame.body.append(encode_id3_text(*text, version), 1);
    frame.body += terminator(version);
    bytes::append_u32be(frame.body, static_cast<std::uint32_t>(time.as_unsigned()));
  }
  frame.id = "SYLT";
  return frame;
}

bool is_read_only(const json::JsonValue& record) {
  const json::JsonValue* v = record.get("readOnly");
  return v && v->is_bool() && v->as_bool();
}

}  // namespace

Result<FrameReplacements> apply_lyrics_edits(const Id3Tag& tag, const json::JsonValue& lyrics) {
  const json::JsonValue report = inspect_lyrics(tag);
  const json::JsonArray& inspected = report.get("records")->as_array();
  const json::JsonValue* writable_member = report.get("writable");
  const bool writable = writable_member && writable_member->is_bool() && writable_member->as_bool();
  if (!lyrics.is_array()) return fail("__lyrics must be an array");
  const json::JsonArray& list = lyrics.as_array();
  // Comes before the writable check, so a tag with more than 64 lyric frames still accepts its own
  // report sent back.
  if (list.size() == inspected.size() && std::equal(list.begin(), list.end(), inspected.begin(), json::json_equal))
    return FrameReplacements{};
  if (!writable || list.size() > kMaxLyricsRecords) return fail("At most 64 lyrics records may be edited; original preserved");

  // The pointers lead into report, which lives until the function returns.
  auto inspected_at = [&](std::uint64_t source) -> const json::JsonValue* {
    for (const json::JsonValue& r : inspected) {
      const json::JsonValue* s = r.get("sourceIndex");
      if (s && s->is_unsigned() && s->as_unsigned() == source) return &r;
    }
    return nullptr;
  };
  // True when some inspected record has no readable identity, so a clash with it could not be
  // noticed.
  const bool opaque = std::any_of(inspected.begin(), inspected.end(),
                                  [](const json::JsonValue& r) { return !read_lyric_identity(r); });

  FrameReplacements out;
  std::set<std::uint64_t> seen_sources;
  std::vector<LyricIdentity> seen_identities;
  // Answers false when the identity was noted before, and records it either way.
  auto note_identity = [&](const LyricIdentity& id) {
    const bool repeated = std::find(seen_identities.begin(), seen_identities.end(), id) != seen_identities.end();
    seen_identities.push_back(id);
    return !repeated;
  };
  for (const json::JsonValue& record : list) {
    const json::JsonValue* source_record = nullptr;
    // A record that is no object counts as one without a source and is refused further down.
    if (const json::JsonValue* source = record.is_object() ? record.get("sourceIndex") : nullptr) {
      if (!source->is_unsigned()) return fail("Invalid lyric source index");
      if (!seen_sources.insert(source->as_unsigned()).second) return fail("Repeated lyric source index");
      source_record = inspected_at(source->as_unsigned());
      if (!source_record) return fail("Unknown lyric source index");
      // A kept record adds nothing to the result, so reordering kept records changes no frame.
      // Inspected duplicates are read only, which is why a repeated identity is let through for
      // them.
      if (json::json_equal(record, *source_record)) {
        if (auto id = read_lyric_identity(record); id && !note_identity(*id) && !is_read_only(record))
          return fail("Duplicate lyric language/description");
        continue;
      }
      if (is_read_only(*source_record)) return fail("Protected lyric record cannot be edited");
    }
    // With such a frame in the tag, only edits that leave kind, language and description alone
    // pass, for example a changed text.
    if (opaque && (!source_record || read_lyric_identity(record) != read_lyric_identity(*source_record)))
      return fail("Opaque lyric records prevent adding or renaming records; their identities cannot be verified");
    auto frame = encode_lyric_record(record, tag.version);
    if (!frame) return std::unexpected(std::move(frame.error()));
    // The dereference relies on encode_lyric_record having succeeded: it has checked that kind,
    // language and description are strings.
    if (!note_identity(*read_lyric_identity(record))) return fail("Duplicate lyric language/description");
    // An edit is a drop of the old frame plus a new one; a record without a source only adds.
    if (source_record) out.dropped.insert(source_record->get("sourceIndex")->as_unsigned());
    out.frames.push_back(std::move(*frame));
  }

  // A new or edited record may share its identity with no other listed
  // record, whichever comes first.
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Kept records are not starting points here, as clashes among them were already in the tag.
    if (std::any_of(inspected.begin(), inspected.end(),
                    [&](const json::JsonValue& r) { return json::json_equal(r, list[i]); }))
      continue;
    const auto id = read_lyric_identity(list[i]);
    // This catches a new record listed before a kept read-only one of the same identity, which the
    // first pass allows. Equal records are skipped because two identical new ones have already
    // failed there.
    for (std::size_t j = 0; j < list.size(); ++j)
      if (j != i && !json::json_equal(list[j], list[i]) && read_lyric_identity(list[j]) == id)
        return fail("Duplicate lyric language/description");
  }

  // What the list does not name is removed, so an empty list drops all lyric frames, unless one of
  // them is read only, which refuses the whole edit.
  for (const json::JsonValue& record : inspected) {
    const std::uint64_t source = record.get("sourceIndex")->as_unsigned();
    if (seen_sources.contains(source)) continue;
    if (is_read_only(record)) return fail("Protected lyric record cannot be removed");
    out.dropped.insert(source);
  }
  return out;
}

}  // namespace olnar::brelwick
