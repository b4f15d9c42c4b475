// The inspection report of files the audio-metadata library reads whose
// primary tag is ID3v2 or Vorbis comments, and the format-neutral field
// tables that the generic path and its edits share.
//
//   auto report = build_generic_report(media, primary, &comments);
//   // {"customNameStyle":"vorbis","reservedCustomNames":[...],"custom":[...],
//   //  ...,"ok":true,"fields":{...},...,"writableFields":[...]}
//
// The report reads nothing from the stream; it is built from what the read
// left in memory.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiometa/model.h"
#include "platform/fail.h"
#include "platform/json/json.h"
#include "platform/json/text_writer.h"
#include "platform/json/tree_writer.h"
#include "tools/olnar-brelwick/src/lib/fields.h"

namespace olnar::brelwick {

using audiometa::GenericKey;
using audiometa::TagKind;

// One canonical field and the generic key it lives under. The `bpm` row is
// Bpm in Vorbis comments and IntegerBpm elsewhere (see canonical_key).
struct CanonicalField {
  std::string_view name;
  GenericKey key;
};
extern const std::array<CanonicalField, kCanonicalFieldCount> CANONICAL_FIELDS;

// The row's key when `deciding` is the kind of tag read or written.
GenericKey canonical_key(const CanonicalField& row, TagKind deciding);
// The key of the row named exactly `name`, or nothing.
std::optional<GenericKey> canonical_key_of(std::string_view name, TagKind deciding);

// Report bounds: raw entries and their characters, values per field and
// their characters, pictures and their bytes.
inline constexpr std::size_t kMaxRawEntries = 512;
inline constexpr std::size_t kMaxRawValueChars = 1024;
inline constexpr std::size_t kMaxListedValues = 64;
inline constexpr std::size_t kMaxListedValueChars = 4096;
inline constexpr std::size_t kMaxReportPictures = 64;
inline constexpr std::uint64_t kMaxReportPictureBytes = 16777216;
inline constexpr std::string_view kArtworkBoundsText =
    "Embedded artwork exceeds 64 pictures/16 MiB inspection bounds";
inline constexpr std::string_view kMultipleValuesSuffix =
    ": multiple values; changing this field replaces them";
inline constexpr std::string_view kNonTextValue = "[non-text]";

// The value the report's `fields` show for the row: the first text of its
// key or "". `year` falls back to Year when empty; `track` and `disc` show
// number "/" total when the number is not empty and a total text exists.
// `bpm` follows the tag's own kind.
std::string standard_field_value(const audiometa::GenericTag& tag, const CanonicalField& row);
// Every canonical field in order with its standard_field_value, as one
// object written to text or to a tree (W is json::TextWriter or
// json::TreeWriter), or returned as a tree.
template <json::JsonWriter W>
void standard_fields_json(W& w, const audiometa::GenericTag& tag);
json::JsonValue standard_fields_json(const audiometa::GenericTag& tag);

// The first n text items of the key, in stored order, each cut to 4,096
// characters.
std::vector<std::string> collect_text_values(const audiometa::GenericTag& tag, GenericKey key,
                                             std::size_t n);

// A list of names as the text of a JSON array: for the constant lists a
// report copies in, written once per process.
template <typename Names>
std::string names_json(const Names& names) {
  std::string out;
  {
    json::TextWriter w(out);
    w.begin_array();
    for (const auto& name : names) w.string(name);
    w.end_array();
  }
  return out;
}

// The report's `multiple` member in typed form: for every canonical field in
// row order, up to 64 values of its own key (no fallback, no total), each
// cut to 4,096 characters; all empty when there is no tag.
using MultipleValues = std::array<std::vector<std::string>, kCanonicalFieldCount>;
MultipleValues collect_multiple_values(const audiometa::GenericTag* tag, TagKind primary);

// The `multiple` object: all 22 fields with their values.
void multiple_values_json(json::TextWriter& w, const MultipleValues& multiple);

// "<field>: multiple values; ..." for each field listing more than one
// value, then kUnlistedArtworkWarning when `unlisted_artwork`, as one array.
void multi_value_warnings(json::TextWriter& w, const MultipleValues& multiple,
                          bool unlisted_artwork = false);

// The fields whose key has a native form in the primary kind, as the text
// of a JSON array (the same for every report of a kind: written once).
std::string_view writable_media_fields(TagKind primary);

// Vorbis primary only: the listed values and every stored value (uncut)
// both pass the values-array check.
bool is_multi_writable_media_field(TagKind primary, const MultipleValues& multiple,
                                   const audiometa::GenericTag* tag, std::string_view field);
// The multi-value fields, in order, for which the above holds, as one array.
void multi_writable_media_fields(json::TextWriter& w, TagKind primary,
                                 const MultipleValues& multiple, const audiometa::GenericTag* tag);

// The Vorbis names of the generic keys in key order, then the three
// picture names.
const std::vector<std::string>& reserved_vorbis_names();

// {key: printed key name, value: text cut to 1,024 characters, or
// "[non-text]"}.
void raw_item_json(json::TextWriter& w, const audiometa::TagItem& item);

// The arguments picture_to_json gets for a stored picture: the MIME text
// (one of the five known types spelled canonically, else as stored, "" when
// none), the stored type, the description and the data. Stored texts that
// are not UTF-8 are decoded lossily.
struct PictureJsonArgs {
  std::string mime;
  std::uint32_t type = 0;
  std::string description;
  std::string_view data;
  std::uint64_t source_index = 0;
};
PictureJsonArgs picture_json_args(const audiometa::Picture& picture, std::uint64_t index);
// picture_to_json of each picture, sourceIndex from 0, as one array written
// to text or to a tree, or returned as a tree.
template <json::JsonWriter W>
void artwork_listing(W& w, const std::vector<audiometa::Picture>& pictures);
json::JsonValue artwork_listing(const std::vector<audiometa::Picture>& pictures);

// The values of every comment whose name equals `name` ignoring ASCII case,
// in stored order.
std::vector<std::string_view> values_of_name_ignoring_case(
    const std::vector<audiometa::VorbisComment>& comments, std::string_view name);

// The tag a report describes: the primary tag, else the first tag the file
// holds (an ID3v1-only MP3 reports its ID3v1 tag), else none.
const audiometa::GenericTag* report_tag(const audiometa::TaggedMedia& media, TagKind primary);

// The bounds a report holds artwork to: at most 64 pictures and 16 MiB of
// picture data. An edit checks its result with it before writing, so that
// it never stores what no later inspection could show. Fails with
// kArtworkBoundsText.
Result<void> check_artwork_bounds(const audiometa::GenericTag* tag);

// The whole report as compact JSON text; `comments` are the file's native
// Vorbis comments when the primary kind is VorbisComments. Written straight
// to text: a report carries every picture as base64, megabytes that a tree
// would hold twice. Fails only with kArtworkBoundsText.
//
// Its members, in order: customNameStyle, reservedCustomNames, custom,
// customWritable, customMultiple, multiWritableFields, ok, fields, artwork,
// raw (at most 512 entries), multiple, warnings, format, tagType,
// artworkWritable, writableFields.
Result<std::string> build_generic_report(const audiometa::TaggedMedia& media, TagKind primary,
                                         const audiometa::VorbisComments* comments);

}  // namespace olnar::brelwick
