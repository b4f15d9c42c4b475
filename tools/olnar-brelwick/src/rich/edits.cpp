/*
 * Turns a JSON document of edits into the bytes of a rewritten ID3v2 tag. apply_rich_edits first
 * builds the report of the current tag; the collectors compare the document with it, so values
 * that merely echo the report do not become edits. What remains is gathered in PendingWork, and
 * rebuild_rich_tag then copies the kept frames and appends the new ones. The source tag is never
 * modified, and a failure at any step returns an error instead of a partial tag. Field edits must
 * be collected before value edits, which replace them.
 */
#include "tools/olnar-brelwick/src/rich/edits.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/fail.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/chapters/chapter_edits.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/lyrics/lyrics_edits.h"
#include "tools/olnar-brelwick/src/rich/report.h"
#include "tools/olnar-brelwick/src/rich/user_text.h"

namespace olnar::brelwick {

using id3model::fail;

namespace {

// One field to rewrite. `row` is borrowed from the field lookup and is dereferenced without a null
// test later, so an edit must not be queued without one.
struct FieldEdit {
  const Id3FieldRow* row;
  std::vector<std::string> values;  // empty: remove the field
};

struct CustomEdit {
  std::string description;
  std::vector<std::string> values;  // empty: remove the description
};

// `edited` with an empty array removes the pictures, while `edited` left false keeps them. The
// array is borrowed from the caller's edits document, which must outlive the rebuild.
struct ArtworkDecision {
  bool edited = false;
  const json::JsonArray* pictures = nullptr;
};

// Members with this answer have handlers of their own. A new special member must be added here, or
// collect_field_edits refuses it as an unknown metadata field.
bool is_reserved_member(std::string_view name) {
  return name == "__values" || name == "__custom" || name == "__lyrics" || name == "__artwork" ||
         name == "__chapters" || name == "__chapterRepair";
}

bool flagged(const Id3Frame& frame) { return frame.status_flags != 0 || frame.format_flags != 0; }

// Values are separated by one NUL and the last has none after it: "a" and "b" give three bytes. An
// empty list gives an empty string.
std::string join_values(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += '\0';
    out += values[i];
  }
  return out;
}

std::string_view terminator(std::uint8_t version) {
  // The lengths are given because a view built from the bare literal would stop at its first NUL
  // and be empty. Two bytes make one NUL in UTF-16 text, one byte is enough in version 4.
  return version == 4 ? std::string_view("\0", 1) : std::string_view("\0\0", 2);
}

// encode_id3_text of the description, the terminator, then the values
// encoded without their encoding byte: a TXXX body.
std::string user_text_body(std::string_view description, const std::vector<std::string>& values,
                           std::uint8_t version) {
  std::string body = encode_id3_text(description, version);
  body += terminator(version);
  // The body has a single encoding byte at its start that covers both strings, so the second one
  // is dropped. The view refers to a temporary string that lives until this statement ends, long
  // enough for the append.
  body += std::string_view(encode_id3_text(join_values(values), version)).substr(1);
  return body;
}

// The values of every TXXX frame by description, in tag order; frames that
// do not decode are passed over. Each frame is decoded once.
std::unordered_map<std::string, std::vector<std::string>> user_text_values(const Id3Tag& tag) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  for (const Id3Frame& frame : tag.frames) {
    if (frame.id != "TXXX") continue;
    auto user = decode_user_text(frame);
    if (!user) continue;
    // Frames that share a description are merged: one holding "a" and a later one holding "b" give
    // the list "a", "b".
    auto& list = out[user->description];
    list.insert(list.end(), std::make_move_iterator(user->values.begin()),
                std::make_move_iterator(user->values.end()));
  }
  return out;
}

// Everything the rebuild needs, filled completely before any output is made. The dropped sets in
// `lyrics` and `chapters` hold positions in tag.frames, so they are valid only with the same tag
// they were computed from.
struct PendingWork {
  std::vector<FieldEdit> fields;
  std::vector<CustomEdit> custom;
  ArtworkDecision artwork;
  FrameReplacements lyrics;
  FrameReplacements chapters;
};

Result<void> collect_field_edits(const json::JsonObject& doc, const json::JsonValue& report,
                                 std::vector<FieldEdit>& edits) {
  const json::JsonValue& fields = member_or_null(report, "fields");
  for (const auto& [name, value] : doc.members()) {
    if (is_reserved_member(name)) continue;
    const Id3FieldRow* row = find_id3_field_row(name);
    if (!row) return fail("Unknown metadata field: " + name);
    if (!value.is_string()) return fail("Metadata fields must be strings");
    const std::string& text = value.as_string();
    // What the report shows comes back unchanged even where it could not be
    // written as new text (a stored value over the size cap or holding a
    // NUL): an echo changes nothing, so it is tested first.
    const json::JsonValue& current = member_or_null(fields, name);
    const std::string_view trimmed = text::trim_white_space(text);
    // Both forms are compared because a stored value may itself have outer spaces. The raw text
    // matches such a value when it comes back as shown, and the trimmed text matches when the
    // document only added spaces around it.
    if (current.is_string() && (text == current.as_string() || trimmed == current.as_string()))
      continue;
    if (text.size() > kMaxMetadataTextBytes || text.find('\0') != std::string::npos)
      return fail("Invalid metadata text");
    FieldEdit edit{row, {}};
    // Text that is empty or only white space leaves the list empty, which means removing the
    // field.
    if (!trimmed.empty()) edit.values.emplace_back(trimmed);
    edits.push_back(std::move(edit));
  }
  return {};
}

Result<void> collect_value_edits(const json::JsonObject& doc, const json::JsonValue& report,
                                 std::vector<FieldEdit>& edits) {
  const json::JsonValue* values = doc.find("__values");
  if (!values) return {};
  if (!values->is_object()) return fail(std::string("__values") + std::string(kMustBeObjectSuffix));
  const json::JsonValue& writable = member_or_null(report, "multiWritableFields");
  for (const auto& [name, list] : values->as_object().members()) {
    // The list is validated before the name, so a malformed list for a field that cannot take
    // several values reports the list's fault.
    auto validated = validate_values_array(list);
    if (!validated) return std::unexpected(std::move(validated.error()));
    const bool allowed = writable.is_array() &&
                         std::any_of(writable.as_array().begin(), writable.as_array().end(),
                                     [&](const json::JsonValue& f) { return f.is_string() && f.as_string() == name; });
    if (!allowed) return fail(name + ": multiple-value editing unavailable for this tag");
    // An echoed list is skipped before the erase below, so a plain text edit of the same field
    // queued earlier still stands.
    if (json::json_equal(list, member_or_null(member_or_null(report, "multiple"), name))) continue;
    // A list takes the place of a plain text edit of the same field; leaving both queued would
    // write the field twice.
    std::erase_if(edits, [&](const FieldEdit& e) { return e.row->field == name; });
    // The name is in multiWritableFields at this point. Later steps dereference the row, so each
    // name the report lists there must be known to find_id3_field_row.
    edits.push_back(FieldEdit{find_id3_field_row(name), std::move(*validated)});
  }
  return {};
}

Result<void> collect_custom_edits(const Id3Tag& tag, const json::JsonObject& doc,
                                  const json::JsonValue& report, std::vector<CustomEdit>& edits) {
  const json::JsonValue* custom = doc.find("__custom");
  if (!custom) return {};
  if (!custom->is_object()) return fail(std::string("__custom") + std::string(kMustBeObjectSuffix));
  if (custom->as_object().size() > kMaxCustomEdits) return fail(kTooManyCustomEditsText);
  const json::JsonValue& writable = member_or_null(report, "customWritable");
  // Anything but a plain true in the report counts as not writable, a missing member included.
  const bool opaque = !writable.is_bool() || !writable.as_bool();
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> current;
  for (const auto& [name, list] : custom->as_object().members()) {
    if (auto ok = validate_custom_name(name); !ok) return std::unexpected(std::move(ok.error()));
    if (text::ascii_iequals(name, "barcode") || text::ascii_iequals(name, "catalognumber"))
      return fail("Use the dedicated field for catalog/barcode");
    auto validated = validate_values_array(list);
    if (!validated) return std::unexpected(std::move(validated.error()));
    // Only lists longer than one are refused, so an empty list can still remove a description from
    // a version 3 tag.
    if (tag.version == 3 && validated->size() > 1)
      return fail("ID3v2.3 custom fields support one value; explicit conversion is required for lists");
    // This comes before the comparison with the current values, so on such a tag even an unchanged
    // member is refused; only a `__custom` without members gets through.
    if (opaque) return fail("Opaque/flagged user text prevents custom editing; original preserved");
    // The frames are decoded when the first member reaches this point and the map is reused for
    // the others.
    if (!current) current = user_text_values(tag);
    auto found = current->find(name);
    // An absent description compares as an empty list, so removing something that is not there is
    // not an edit.
    const std::vector<std::string> none;
    if (*validated == (found == current->end() ? none : found->second)) continue;
    // What the report shows for this description (values cut to their caps,
    // or one of several frames) also counts as unchanged, so echoing the
    // report never truncates or deletes stored text.
    const json::JsonValue& shown = member_or_null(report, "custom");
    bool echoed = false;
    if (shown.is_array())
      for (const json::JsonValue& entry : shown.as_array())
        echoed = echoed || (member_or_null(entry, "key").is_string() && member_or_null(entry, "key").as_string() == name &&
                            json::json_equal(member_or_null(entry, "values"), list));
    if (echoed) continue;
    edits.push_back(CustomEdit{name, std::move(*validated)});
  }
  return {};
}

// The source frames that a field edit would rewrite must all be unflagged.
Result<void> check_flagged_fields(const Id3Tag& tag, const std::vector<FieldEdit>& edits) {
  for (const FieldEdit& edit : edits) {
    for (const Id3Frame& frame : tag.frames) {
      if (!flagged(frame)) continue;
      // For a field kept in user text, any flagged TXXX frame blocks the edit, whatever its
      // description, because the description is not read here. Other fields are blocked only by
      // flagged frames of their own.
      const bool hit = edit.row->user_text ? frame.id == "TXXX" : frame_matches_field(frame, *edit.row);
      if (hit) return fail("Flagged " + std::string(edit.row->frame) + " cannot be edited");
    }
  }
  return {};
}

Result<std::string> rebuild_rich_tag(const Id3Tag& tag, const json::JsonValue& report,
                                     const PendingWork& work) {
  const std::uint8_t version = tag.version;
  std::string area;

  // 1. Kept source frames.
  std::unordered_set<std::string_view> custom_names;
  // The set holds views of strings owned by work.custom, which stays unchanged for the whole
  // rebuild.
  for (const CustomEdit& c : work.custom) custom_names.insert(c.description);
  const bool any_user_text_field = std::any_of(work.fields.begin(), work.fields.end(),
                                               [](const FieldEdit& e) { return e.row->user_text; });
  for (std::size_t i = 0; i < tag.frames.size(); ++i) {
    const Id3Frame& frame = tag.frames[i];
    if (work.lyrics.dropped.contains(i) || work.chapters.dropped.contains(i)) continue;
    if (work.artwork.edited && frame.id == "APIC") continue;
    std::optional<UserText> user;
    // User text is decoded only when some edit has to compare descriptions. A TXXX frame that does
    // not decode leaves `user` empty, matches neither a custom nor a field edit, and is therefore
    // kept.
    if (frame.id == "TXXX" && (!custom_names.empty() || any_user_text_field)) {
      auto decoded = decode_user_text(frame);
      if (decoded) user = std::move(*decoded);
    }
    if (user && custom_names.contains(user->description)) continue;
    bool in_edited_field = false;
    for (const FieldEdit& e : work.fields) {
      // For these rows `frame` holds the TXXX description and not a frame id.
      in_edited_field = e.row->user_text ? (user && user->description == e.row->frame)
                                         : frame_matches_field(frame, *e.row);
      if (in_edited_field) break;
    }
    if (in_edited_field) {
      if (frame.id != "COMM") continue;
      // A comment edit replaces the comments without a description only.
      auto main = main_comment_text(frame.body());
      if (!main) return std::unexpected(std::move(main.error()));
      if (*main) continue;
    }
    // Kept frames are copied from their stored bytes and not encoded again, so content this
    // program cannot decode comes through unchanged.
    area += frame.raw;
  }

  // 2. Field frames.
  for (const FieldEdit& edit : work.fields) {
    // A removal needs no more work, since the old frames were left out in step 1.
    if (edit.values.empty()) continue;
    const std::string encoded = encode_id3_text(join_values(edit.values), version);
    const std::string_view field = edit.row->field;
    if (field == "comment") {
      // A COMM body is the encoding byte, a three-letter language, an empty description with its
      // terminator, then the text. In version 3 the empty description is a UTF-16 byte order mark
      // and a two-byte NUL, four bytes in all, so the length has to be given.
      std::string body = encoded.substr(0, 1) + "eng";
      body += version == 4 ? std::string_view("\0", 1) : std::string_view("\xFF\xFE\0\0", 4);
      // With a std::string argument the 1 is a start position, not a count: the text is added from
      // its second byte on, leaving out the encoding byte already written.
      body.append(encoded, 1);
      append_id3_frame(area, "COMM", body, version);
    } else if (edit.row->user_text) {
      append_id3_frame(area, "TXXX", user_text_body(edit.row->frame, edit.values, version), version);
    } else if (field == "year") {
      // ID3v2.4 replaced TYER with TDRC, so the frame id depends on the version.
      append_id3_frame(area, version == 3 ? "TYER" : "TDRC", encoded, version);
    } else {
      append_id3_frame(area, edit.row->frame, encoded, version);
    }
  }

  // 3. Custom frames.
  for (const CustomEdit& edit : work.custom)
    if (!edit.values.empty())
      append_id3_frame(area, "TXXX", user_text_body(edit.description, edit.values, version), version);

  // 4. Pictures. Once the frames area is past its cap the rebuild has
  // failed, but every later entry is still checked, so an entry's own fault
  // is answered first; its bytes are no longer kept, which bounds memory
  // when the array repeats a large kept picture.
  if (work.artwork.edited) {
    const json::JsonValue& listed = member_or_null(report, "artwork");
    std::uint64_t new_bytes = 0;
    bool too_large = false;
    const auto add_frame = [&](std::string_view frame) {
      // Once set, the flag stays set, so a smaller picture later in the array cannot be added
      // after a larger one was left out.
      too_large = too_large || area.size() + frame.size() > kMaxRebuiltFramesArea;
      if (!too_large) area += frame;
    };
    for (const json::JsonValue& entry : *work.artwork.pictures) {
      const json::JsonValue& source = member_or_null(entry, "sourceIndex");
      // An entry counts as unchanged only when the whole of it equals one the report listed.
      // Altering its type or description makes it a new picture, which must pass
      // validate_picture_edit.
      const bool unchanged =
          source.is_unsigned() && listed.is_array() &&
          std::any_of(listed.as_array().begin(), listed.as_array().end(),
                      [&](const json::JsonValue& shown) { return json::json_equal(shown, entry); });
      if (unchanged) {
        // sourceIndex is a position in tag.frames, not in the list of pictures, so its bound is
        // the number of all frames.
        if (source.as_unsigned() >= tag.frames.size()) return fail("Unknown picture source");
        add_frame(tag.frames[source.as_unsigned()].raw);
        continue;
      }
      static const json::JsonObject kEmpty;
      // An entry that is not an object is validated as an empty one, so it goes through the same
      // checks as any other entry.
      auto picture = validate_picture_edit(entry.is_object() ? entry.as_object() : kEmpty);
      if (!picture) return std::unexpected(std::move(picture.error()));
      // Only new pictures count towards this cap; kept ones are limited by the size of the frames
      // area alone.
      new_bytes += picture->data.size();
      if (new_bytes > kMaxNewArtworkBytes) return fail(kArtworkTooLargeText);
      // The description is encoded first because its leading byte is the encoding byte that opens
      // the APIC body. The MIME type ends with a single NUL in both versions, while the
      // description's terminator depends on the version.
      const std::string description = encode_id3_text(picture->description, version);
      std::string body = description.substr(0, 1);
      body += picture->mime;
      body += '\0';
      body += static_cast<char>(picture->type);
      body.append(description, 1);
      body += terminator(version);
      body += picture->data;
      add_frame(encode_id3_frame("APIC", body, 0, 0, version));
    }
    // Nothing after the pictures fails or shrinks the area.
    if (too_large) return fail("Rewritten tag exceeds 16 MiB");
  }

  // 5, 6. Chapter frames, then lyric frames.
  for (const NewFrame& f : work.chapters.frames) append_id3_frame(area, f.id, f.body, version);
  for (const NewFrame& f : work.lyrics.frames) append_id3_frame(area, f.id, f.body, version);

  // 7. A tag with chapters never shrinks: players may have indexed its
  // chapter offsets against the old size.
  const bool has_chapters = std::any_of(tag.frames.begin(), tag.frames.end(), [](const Id3Frame& f) {
    return f.id == "CHAP" || f.id == "CTOC";
  });
  // tag.size includes the ten header bytes. With a size of 2058 the area is brought up to 2048, so
  // 2000 bytes of frames get 48 NULs of padding. The test for at least 10 keeps the unsigned
  // subtraction from wrapping around.
  if (has_chapters && tag.size >= 10 && area.size() < tag.size - 10) area.resize(tag.size - 10, '\0');

  // 8. The header.
  if (area.size() > kMaxRebuiltFramesArea) return fail("Rewritten tag exceeds 16 MiB");
  std::string out = "ID3";
  // The major version byte is followed by two zero bytes, the revision and the tag flags.
  out += static_cast<char>(version);
  out += std::string(2, '\0');
  // The size leaves out the header and is stored with seven bits per byte, so 257 becomes 00 00 02
  // 01. The cap checked just before keeps the narrowing to 32 bits from losing anything.
  id3model::append_syncsafe32(out, static_cast<std::uint32_t>(area.size()));
  out += area;
  return out;
}

}  // namespace

// Compares stored bytes, so order and encoding matter as well as meaning. The sizes are checked
// first because std::equal would otherwise read past the end of a shorter `b`.
bool id3_frames_identical(const std::vector<Id3Frame>& a, const std::vector<Id3Frame>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const Id3Frame& x, const Id3Frame& y) { return x.raw == y.raw; });
}

Result<std::string> apply_rich_edits(const Id3Tag& tag, const json::JsonValue& edits) {
  static const json::JsonObject kNoEdits;
  // Edits that are not a JSON object count as an empty document, and the tag is then rebuilt
  // without changes to its frames.
  const json::JsonObject& doc = edits.is_object() ? edits.as_object() : kNoEdits;
  // One report serves all the steps below, so each compares with the same view of the original
  // tag.
  const json::JsonValue report = build_rich_report(tag);
  PendingWork work;
  if (auto ok = collect_field_edits(doc, report, work.fields); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = collect_value_edits(doc, report, work.fields); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = collect_custom_edits(tag, doc, report, work.custom); !ok)
    return std::unexpected(std::move(ok.error()));
  // Runs after both field collectors, because value edits may still replace or add entries in the
  // list it checks.
  if (auto ok = check_flagged_fields(tag, work.fields); !ok) return std::unexpected(std::move(ok.error()));

  // Artwork equal to the report is no edit, so its frames are kept by the ordinary copy. The
  // checks on type and count apply only to a changed member.
  if (const json::JsonValue* artwork = doc.find("__artwork");
      artwork && !json::json_equal(*artwork, member_or_null(report, "artwork"))) {
    if (!artwork->is_array()) return fail(kArtworkNotArrayText);
    if (artwork->as_array().size() > kMaxPictures) return fail(kTooManyPicturesText);
    work.artwork = ArtworkDecision{true, &artwork->as_array()};
  }
  if (const json::JsonValue* lyrics = doc.find("__lyrics")) {
    // Lyric and chapter edits are computed from the original tag, each without regard to the
    // other; their results first meet in the rebuild.
    auto replacements = apply_lyrics_edits(tag, *lyrics);
    if (!replacements) return std::unexpected(std::move(replacements.error()));
    work.lyrics = std::move(*replacements);
  }
  const json::JsonValue* chapters = doc.find("__chapters");
  // With a repair present, `__chapters` is the target that the repair must reach and is not
  // applied as an ordinary chapter edit as well.
  if (const json::JsonValue* repair = doc.find("__chapterRepair")) {
    if (!chapters) return fail("Chapter repair requires its complete approved target");
    auto replacements = repair_chapters(tag, *repair, *chapters);
    if (!replacements) return std::unexpected(std::move(replacements.error()));
    work.chapters = std::move(*replacements);
  } else if (chapters) {
    auto replacements = apply_chapter_edits(tag, *chapters);
    if (!replacements) return std::unexpected(std::move(replacements.error()));
    work.chapters = std::move(*replacements);
  }
  return rebuild_rich_tag(tag, report, work);
}

}  // namespace olnar::brelwick
