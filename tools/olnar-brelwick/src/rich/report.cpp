/*
 * Builds the JSON report of a parsed ID3v2 tag: field values, pictures, user texts, chapters,
 * lyrics, and which of them can be edited. A static table ties each field to the frame that
 * carries it, and its row index also addresses the per-row arrays of build_rich_report. That
 * function decodes the TXXX frames first, then assigns frames to rows, collects values, and lists
 * frames. Whatever can't be read or edited becomes a warning, not a failure, so a report always
 * comes back. The two frame predicates answer the same matching question for a single frame.
 */
#include "tools/olnar-brelwick/src/rich/report.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/fail.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/chapters/chapters.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/lyrics/lyrics.h"
#include "tools/olnar-brelwick/src/rich/user_text.h"

namespace olnar::brelwick {

namespace {

// What carries a field: a frame id, or the description of a TXXX frame.
struct Id3FieldCarrier {
  std::string_view frame;
  bool user_text = false;
};

}  // namespace

// The order matters: carriers are matched to canonical fields through field_rows, so a new carrier
// needs its place here as well as a field. For the two rows marked true, the string is a TXXX
// description and not a frame id.
const std::array<Id3FieldRow, kCanonicalFieldCount> kId3FieldMap = field_rows(
    std::to_array<Id3FieldCarrier>({
        {"TIT2"}, {"TPE1"}, {"TALB"}, {"TDRC"}, {"TRCK"}, {"TCON"}, {"COMM"}, {"TPE2"},
        {"TCOM"}, {"TPE3"}, {"TEXT"}, {"TPUB"}, {"TCOP"}, {"TLAN"}, {"TPOS"}, {"TSRC"},
        {"TKEY"}, {"TBPM"}, {"TIT1"}, {"TIT3"}, {"CATALOGNUMBER", true}, {"BARCODE", true},
    }),
    [](const FieldSpec& field, const Id3FieldCarrier& carrier) {
      return Id3FieldRow{field.name, carrier.frame, carrier.user_text};
    });

// Returns null for a name without a row. The result points into kId3FieldMap, so it stays valid
// and can be turned into an index.
const Id3FieldRow* find_id3_field_row(std::string_view field) {
  for (const Id3FieldRow& row : kId3FieldMap)
    if (row.field == field) return &row;
  return nullptr;
}

namespace {

// The description comparison is exact, so a TXXX frame described as "Barcode" doesn't feed the
// BARCODE row. The year row takes two ids, TDRC and TYER; a tag with both gives it two values, in
// tag order.
bool matches(const Id3Frame& frame, const Id3FieldRow& row, const UserText* user) {
  if (row.user_text) return frame.id == "TXXX" && user && user->description == row.frame;
  return frame.id == row.frame || (row.field == "year" && frame.id == "TYER");
}

// Any set bit counts, whatever it means. In ID3v2 the format flags can announce compression or
// encryption, so the body of such a frame can't be taken as plain content.
bool flagged(const Id3Frame& frame) { return frame.status_flags != 0 || frame.format_flags != 0; }

// The row index a frame feeds, or none.
std::optional<std::size_t> row_of(const Id3Frame& frame, const UserText* user) {
  // The first matching row wins, so a frame feeds at most one field.
  for (std::size_t r = 0; r < kId3FieldMap.size(); ++r)
    if (matches(frame, kId3FieldMap[r], user)) return r;
  return std::nullopt;
}

class Warnings {
 public:
  // Once the list is full, further warnings are dropped without a trace. The earliest stay, which
  // favours field warnings over those for pictures, chapters and lyrics.
  void add(std::string text) {
    if (list_.size() < kMaxReportWarnings) list_.emplace_back(std::move(text));
  }
  // Empties the collector by moving, so it is called once, after the last add.
  json::JsonArray take() { return std::move(list_); }

 private:
  json::JsonArray list_;
};

// Stands in for a picture that couldn't be read, so that the APIC frame still has an artwork entry
// carrying its index.
json::JsonValue placeholder_picture(std::uint64_t source_index) {
  json::JsonObject entry;
  entry.insert("sourceIndex", json::JsonValue(source_index));
  entry.insert("readOnly", json::JsonValue(true));
  entry.insert("mime", json::JsonValue(""));
  entry.insert("type", json::JsonValue(0));
  entry.insert("description", json::JsonValue("Unsupported picture frame"));
  entry.insert("data", json::JsonValue(""));
  return json::JsonValue(std::move(entry));
}

// The artwork entry of an APIC frame, or the warning that replaces it.
Result<json::JsonValue> read_picture(const Id3Frame& frame, std::uint64_t source_index) {
  using id3model::fail;
  if (flagged(frame)) return fail("Flagged picture preserved without preview");
  const std::string_view body = frame.body();
  if (body.empty()) return fail("Empty picture");
  const auto encoding = static_cast<std::uint8_t>(body[0]);
  // The MIME type is Latin-1 whatever the encoding byte says; only the description uses that
  // encoding. For a body of 0, "image/png", 0, 3, "Front", 0, data, this split leaves second
  // starting at the 3, and the next one leaves the data.
  auto mime = split_at_terminator(body.substr(1), kId3Latin1);
  if (!mime) return std::unexpected(std::move(mime.error()));
  if (!text::is_valid_utf8(mime->first)) return fail("Invalid picture MIME");
  // Guards the two reads below, which need at least the type byte.
  if (mime->second.empty()) return fail("Missing picture type");
  const auto type = static_cast<unsigned char>(mime->second[0]);
  auto description = split_at_terminator(mime->second.substr(1), encoding);
  if (!description) return std::unexpected(std::move(description.error()));
  auto text = decode_text_frame(description->first, encoding);
  if (!text) return std::unexpected(std::move(text.error()));
  return picture_to_json(mime->first, type, *text, description->second, source_index);
}

json::JsonArray strings_to_json(const std::vector<std::string>& values, std::size_t max_values,
                                std::size_t max_chars) {
  json::JsonArray out;
  const std::size_t n = std::min(values.size(), max_values);
  out.reserve(n);
  // Cuts by code points, so a shortened value never ends inside a UTF-8 sequence.
  for (std::size_t i = 0; i < n; ++i)
    out.emplace_back(std::string(text::prefix_code_points(values[i], max_chars)));
  return out;
}

// validate_values_array over texts; more than 64 fail before any is looked at.
bool values_writable(const std::vector<std::string>& values) {
  if (values.size() > kMaxValuesPerField) return false;
  json::JsonArray array(values.begin(), values.end());
  return validate_values_array(json::JsonValue(std::move(array))).has_value();
}

json::JsonArray string_array(std::initializer_list<std::string_view> names) {
  json::JsonArray out;
  for (std::string_view n : names) out.emplace_back(n);
  return out;
}

}  // namespace

// For callers with one frame and no table of decoded texts. The null user text is harmless for
// ordinary rows, which never look at it; a TXXX frame that can't be decoded matches no row.
bool frame_matches_field(const Id3Frame& frame, const Id3FieldRow& row) {
  if (!row.user_text) return matches(frame, row, nullptr);
  if (frame.id != "TXXX") return false;
  auto user = decode_user_text(frame);
  return user && matches(frame, row, &*user);
}

// The flag test comes first, so an unflagged frame is not decoded at all.
bool field_has_flagged_frame(const Id3FieldRow& row, const Id3Frame& frame) {
  return flagged(frame) && frame_matches_field(frame, row);
}

json::JsonValue build_rich_report(const Id3Tag& tag) {
  const std::vector<Id3Frame>& frames = tag.frames;
  Warnings warnings;

  // Every TXXX frame is decoded once; the field rows and the custom list
  // both read the result.
  std::vector<std::optional<UserText>> user(frames.size());
  // Stays true for a tag without TXXX frames. One undecodable or flagged TXXX frame turns custom
  // editing off for the whole tag, since such a frame is also left out of the custom list.
  bool custom_writable = true;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    if (frames[k].id != "TXXX") continue;
    auto decoded = decode_user_text(frames[k]);
    if (decoded) user[k] = std::move(*decoded);
    if (!decoded || flagged(frames[k])) custom_writable = false;
  }

  // 1. Fields: the frames of each row in tag order.
  std::array<std::vector<std::size_t>, kCanonicalFieldCount> row_frames;
  // An undecoded TXXX frame passes null and so lands in no row.
  for (std::size_t k = 0; k < frames.size(); ++k)
    if (auto r = row_of(frames[k], user[k] ? &*user[k] : nullptr)) row_frames[*r].push_back(k);

  std::array<std::vector<std::string>, kCanonicalFieldCount> values;
  std::array<bool, kCanonicalFieldCount> row_flagged{};
  for (std::size_t r = 0; r < kId3FieldMap.size(); ++r) {
    const Id3FieldRow& row = kId3FieldMap[r];
    std::vector<std::string>& list = values[r];
    const std::string prefix = std::string(row.frame) + ": ";
    for (std::size_t k : row_frames[r]) {
      const Id3Frame& frame = frames[k];
      if (flagged(frame)) {
        // The frame's values are left out, but the mark remains and later keeps the field out of
        // multiWritableFields.
        row_flagged[r] = true;
        warnings.add(prefix + "flags prevent editing");
        continue;
      }
      if (frame.id == "COMM") {
        // Every comment without a description is a value: a comment edit
        // replaces them all, so the report shows them all. Without any,
        // each COMM frame says why it gives no value.
        if (tag.comments.empty())
          warnings.add(prefix + "Unavailable comment; preserved");
        else if (list.empty())
          list = tag.comments;
        // The first unflagged COMM frame fills the list for all of them. With three such frames
        // and two comments, the list ends with two values, not six.
        continue;
      }
      if (row.user_text) {
        // user[k] is set here: a frame reaches a user-text row only if its TXXX body was decoded.
        list.insert(list.end(), user[k]->values.begin(), user[k]->values.end());
        continue;
      }
      const std::string_view body = frame.body();
      if (body.empty()) {
        warnings.add(prefix + "Empty text; preserved");
        continue;
      }
      auto decoded = decode_id3_value_list(body.substr(1), static_cast<std::uint8_t>(body[0]));
      // Only this frame is skipped; values from the row's other frames still count.
      if (!decoded) {
        warnings.add(prefix + decoded.error() + "; preserved");
        continue;
      }
      if (list.empty()) {
        list = std::move(*decoded);
      } else {
        list.insert(list.end(), std::make_move_iterator(decoded->begin()),
                    std::make_move_iterator(decoded->end()));
      }
    }
    // The count spans all frames of the row: one TPE1 frame with two values and another with one
    // give 3.
    if (list.size() >= 2)
      warnings.add(std::string(row.field) + ": " + std::to_string(list.size()) +
                   " values; changing this field replaces them");
  }

  // 2. Frames: raw entries, pictures and user texts.
  json::JsonArray raw;
  json::JsonArray artwork;
  json::JsonArray custom;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const Id3Frame& frame = frames[k];
    // Only the raw list is capped here. Later frames still go through the picture and custom
    // branches below.
    if (raw.size() < kMaxReportRawEntries) {
      json::JsonObject entry;
      entry.insert("key", json::JsonValue(frame.id));
      entry.insert("bytes", json::JsonValue(std::uint64_t{frame.body().size()}));
      entry.insert("flags", json::JsonValue(json::JsonArray{json::JsonValue(unsigned{frame.status_flags}),
                                                            json::JsonValue(unsigned{frame.format_flags})}));
      raw.emplace_back(std::move(entry));
    }
    if (frame.id == "APIC") {
      // The source index is the frame's position in the whole tag, not among the pictures: an APIC
      // frame after two text frames gets 2.
      auto picture = read_picture(frame, k);
      if (picture) {
        artwork.push_back(std::move(*picture));
      } else {
        warnings.add(std::move(picture.error()));
        artwork.push_back(placeholder_picture(k));
      }
    } else if (frame.id == "TXXX" && !flagged(frame) && user[k] &&
               custom.size() < kMaxReportCustomEntries) {
      const UserText& u = *user[k];
      // Read only if a version 3 tag holds several values under one description, if the name is
      // reserved in any letter case, or if the name or values would fail validation. A frame
      // described as exactly "BARCODE" thus shows up twice: as a field value and as a read-only
      // custom entry.
      const bool read_only =
          (tag.version == 3 && u.values.size() > 1) || text::ascii_iequals(u.description, "barcode") ||
          text::ascii_iequals(u.description, "catalognumber") ||
          !validate_custom_name(u.description).has_value() || !values_writable(u.values);
      json::JsonObject entry;
      entry.insert("key", json::JsonValue(u.description));
      entry.insert("value", json::JsonValue(std::string(text::prefix_code_points(u.joined, kMaxCustomValueChars))));
      entry.insert("values", json::JsonValue(strings_to_json(u.values, kMaxValuesPerField, kMaxValueChars)));
      entry.insert("readOnly", json::JsonValue(read_only));
      custom.emplace_back(std::move(entry));
    }
  }

  // 3. Which multi-value fields take value lists, on the uncut values.
  json::JsonArray multi_writable;
  if (tag.version == 4) {
    for (std::string_view field : MULTI_VALUE_FIELDS) {
      // Subtracting the table's start turns the row pointer into its index. This relies on each
      // name in MULTI_VALUE_FIELDS having a row.
      const auto r = static_cast<std::size_t>(find_id3_field_row(field) - kId3FieldMap.data());
      // Has to run before the lists are cut: 65 values fail here, but their cut copy of 64 would
      // no longer show the excess.
      if (!row_flagged[r] && values_writable(values[r])) multi_writable.emplace_back(field);
    }
  }

  // 4. Cut copies for the report.
  json::JsonObject fields;
  json::JsonObject multiple;
  for (std::size_t r = 0; r < kId3FieldMap.size(); ++r) {
    const std::string_view field = kId3FieldMap[r].field;
    // The single value is the first in tag order, or an empty string if the row gave none.
    fields.insert(std::string(field), json::JsonValue(values[r].empty() ? std::string() : values[r].front()));
    multiple.insert(std::string(field),
                    json::JsonValue(strings_to_json(values[r], kMaxValuesPerField, kMaxValueChars)));
  }

  // 5. Chapters and lyrics.
  json::JsonValue chapters = inspect_chapters(tag);
  json::JsonValue lyrics = inspect_lyrics(tag);
  const json::JsonValue* chapters_writable = chapters.get("writable");
  // A missing or non-boolean member counts as not writable, so an unexpected result errs towards
  // protection. Without a usable reason the text falls back to "record limit".
  if (!chapters_writable || !chapters_writable->is_bool() || !chapters_writable->as_bool()) {
    const json::JsonValue* reason = chapters.get("reason");
    const bool has_reason = reason && reason->is_string() && !reason->as_string().empty();
    warnings.add("Chapters protected: " + (has_reason ? reason->as_string() : std::string("record limit")));
  }
  const json::JsonValue* lyrics_limited = lyrics.get("limited");
  if (lyrics_limited && lyrics_limited->is_bool() && lyrics_limited->as_bool())
    warnings.add("Lyrics inspection limited to 64 records; lyrics editing disabled");
  if (const json::JsonValue* records = lyrics.get("records"); records && records->is_array()) {
    for (const json::JsonValue& record : records->as_array()) {
      const json::JsonValue* reason = record.get("reason");
      if (reason && reason->is_string()) warnings.add("Lyrics: " + reason->as_string() + "; preserved");
    }
  }

  // 7. The report.
  json::JsonObject report;
  report.insert("chaptersVersion", json::JsonValue(unsigned{tag.version}));
  report.insert("chapters", member_or_null(chapters, "records"));
  report.insert("chaptersWritable", member_or_null(chapters, "writable"));
  report.insert("chaptersLimited", member_or_null(chapters, "limited"));
  report.insert("chapterRecordCount", member_or_null(chapters, "recordCount"));
  report.insert("chapterWarning", member_or_null(chapters, "reason"));
  report.insert("lyricsVersion", json::JsonValue(unsigned{tag.version}));
  report.insert("lyrics", member_or_null(lyrics, "records"));
  report.insert("lyricsWritable", member_or_null(lyrics, "writable"));
  report.insert("lyricsLimited", member_or_null(lyrics, "limited"));
  report.insert("lyricsRecordCount", member_or_null(lyrics, "recordCount"));
  report.insert("customNameStyle", json::JsonValue("id3"));
  report.insert("reservedCustomNames", json::JsonValue(string_array({"CATALOGNUMBER", "BARCODE"})));
  // build_legacy_report later overrides this member, customWritable and writableFields by name and
  // looks up artwork. Renaming one here without changing it there would leave the editable version
  // in a legacy report.
  report.insert("multiWritableFields", json::JsonValue(std::move(multi_writable)));
  report.insert("customWritable", json::JsonValue(custom_writable));
  report.insert("customMultiple", json::JsonValue(tag.version == 4));
  report.insert("ok", json::JsonValue(true));
  report.insert("audioOffset", json::JsonValue(tag.size));
  report.insert("fields", json::JsonValue(std::move(fields)));
  report.insert("artwork", json::JsonValue(std::move(artwork)));
  report.insert("multiple", json::JsonValue(std::move(multiple)));
  report.insert("raw", json::JsonValue(std::move(raw)));
  report.insert("custom", json::JsonValue(std::move(custom)));
  report.insert("warnings", json::JsonValue(warnings.take()));
  json::JsonArray writable;
  // Each row is listed, even one with a flagged frame; that state shows in the warnings instead.
  for (const Id3FieldRow& row : kId3FieldMap) writable.emplace_back(row.field);
  report.insert("writableFields", json::JsonValue(std::move(writable)));
  return json::JsonValue(std::move(report));
}

}  // namespace olnar::brelwick
