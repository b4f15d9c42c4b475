/*
 * Turns the tags that a read left in memory into the JSON inspection report and supplies the field
 * lookups behind it. build_generic_report picks one tag with report_tag, checks its artwork
 * against the bounds, collects the listed values once, then streams the members in a fixed order
 * through a single text writer. The field table drives fields, multiple, warnings and
 * writableFields, so a position in it means the same field in each of them. Lists that do not
 * depend on the file are built on first use and kept as static text. Tags are only read here,
 * never changed.
 */
#include "tools/olnar-brelwick/src/media/generic_report.h"

#include <array>
#include <utility>

#include "platform/base64/base64.h"
#include "platform/fail.h"
#include "platform/json/text_writer.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/vorbis_names.h"

namespace olnar::brelwick {

using audiometa::GenericTag;

// Each key is joined with the FieldSpec that supplies its name, so the order of this list decides
// which name a key gets. MultipleValues is indexed by the same rows, so moving a key here also
// moves its values.
const std::array<CanonicalField, kCanonicalFieldCount> CANONICAL_FIELDS = field_rows(
    std::to_array<GenericKey>({
        GenericKey::TrackTitle,
        GenericKey::TrackArtist,
        GenericKey::AlbumTitle,
        GenericKey::RecordingDate,
        GenericKey::TrackNumber,
        GenericKey::Genre,
        GenericKey::Comment,
        GenericKey::AlbumArtist,
        GenericKey::Composer,
        GenericKey::Conductor,
        GenericKey::Lyricist,
        GenericKey::Publisher,
        GenericKey::CopyrightMessage,
        GenericKey::Language,
        GenericKey::DiscNumber,
        GenericKey::Isrc,
        GenericKey::InitialKey,
        GenericKey::IntegerBpm,
        GenericKey::ContentGroup,
        GenericKey::TrackSubtitle,
        GenericKey::CatalogNumber,
        GenericKey::Barcode,
    }),
    [](const FieldSpec& field, GenericKey key) { return CanonicalField{field.name, key}; });

namespace {

// The same list in every report: written once.
std::string_view reserved_names_json() {
  static const std::string text = names_json(reserved_vorbis_names());
  return text;
}

// Room for the report: its pictures as base64 and the text around them.
std::size_t report_size_hint(const GenericTag* tag) {
  // This is only a reservation: a guess too low costs a reallocation, never wrong output. A
  // 3,000-byte picture with a 10-byte description adds 4,000 + 10 + 128, giving 12,330 in all.
  std::size_t size = 8192;
  if (tag)
    for (const audiometa::Picture& p : tag->pictures)
      size += base64::encoded_size(p.data.size()) + p.description.size() + 128;
  return size;
}

}  // namespace

// Only the `bpm` row depends on the kind, so code that reads row.key directly would miss the
// Vorbis key for it.
GenericKey canonical_key(const CanonicalField& row, TagKind deciding) {
  if (row.key == GenericKey::IntegerBpm && deciding == TagKind::VorbisComments)
    return GenericKey::Bpm;
  return row.key;
}

std::optional<GenericKey> canonical_key_of(std::string_view name, TagKind deciding) {
  for (const CanonicalField& row : CANONICAL_FIELDS)
    if (row.name == name) return canonical_key(row, deciding);
  return std::nullopt;
}

std::string standard_field_value(const GenericTag& tag, const CanonicalField& row) {
  // The key follows the tag's own kind, not the file's primary kind, because report_tag may have
  // fallen back to a tag of another kind.
  const GenericKey key = canonical_key(row, tag.kind);
  std::string value(tag.first_text(key).value_or(""));
  // The fallback applies both when the recording date is absent and when it is stored as empty
  // text.
  if (key == GenericKey::RecordingDate && value.empty())
    value = tag.first_text(GenericKey::Year).value_or("");
  // Track number "3" with total "12" becomes "3/12". A total without a number gives "", since a
  // lone "/12" would show no track.
  if (!value.empty() && (key == GenericKey::TrackNumber || key == GenericKey::DiscNumber)) {
    auto total = tag.first_text(key == GenericKey::TrackNumber ? GenericKey::TrackTotal
                                                               : GenericKey::DiscTotal);
    if (total) {
      value += '/';
      value += *total;
    }
  }
  return value;
}

template <json::JsonWriter W>
void standard_fields_json(W& w, const GenericTag& tag) {
  w.begin_object();
  for (const CanonicalField& row : CANONICAL_FIELDS) {
    w.key(row.name);
    w.string(standard_field_value(tag, row));
  }
  w.end_object();
}

// The template bodies live in this source file, so other files can link only against the two
// instantiations named here. Another writer type would need its own line.
template void standard_fields_json(json::TextWriter&, const GenericTag&);
template void standard_fields_json(json::TreeWriter&, const GenericTag&);

json::JsonValue standard_fields_json(const GenericTag& tag) {
  return json::build_tree([&](json::TreeWriter& w) { standard_fields_json(w, tag); });
}

std::vector<std::string> collect_text_values(const GenericTag& tag, GenericKey key,
                                             std::size_t n) {
  std::vector<std::string> out;
  for (const audiometa::TagItem& item : tag.items) {
    // The limit is tested before each item, so n = 0 gives an empty list. Non-text items do not
    // count towards n, and equal values are kept as separate entries.
    if (out.size() >= n) break;
    if (item.key == key && item.is_text())
      out.emplace_back(text::prefix_code_points(item.text, kMaxListedValueChars));
  }
  return out;
}

const std::vector<std::string>& reserved_vorbis_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    // Keys with no Vorbis name are skipped. Nothing is sorted or merged, so the order is that of
    // all_generic_keys.
    for (GenericKey key : audiometa::all_generic_keys())
      if (auto native = audiometa::key_to_native(TagKind::VorbisComments, key))
        out.emplace_back(*native);
    for (std::string_view picture : kVorbisPictureNames) out.emplace_back(picture);
    return out;
  }();
  return names;
}

// The MIME text and description are owned copies, but data is a view of the picture's bytes, so
// the picture must outlive the result.
PictureJsonArgs picture_json_args(const audiometa::Picture& picture, std::uint64_t index) {
  PictureJsonArgs args;
  if (!picture.mime.empty())
    args.mime = text::decode_utf8_lossy(audiometa::known_mime_type(picture.mime).value_or(picture.mime));
  args.type = picture.type;
  args.description = text::decode_utf8_lossy(picture.description);
  args.data = picture.data;
  args.source_index = index;
  return args;
}

template <json::JsonWriter W>
void artwork_listing(W& w, const std::vector<audiometa::Picture>& pictures) {
  w.begin_array();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const PictureJsonArgs a = picture_json_args(pictures[i], i);
    picture_to_json(w, a.mime, a.type, a.description, a.data, a.source_index);
  }
  w.end_array();
}

template void artwork_listing(json::TextWriter&, const std::vector<audiometa::Picture>&);
template void artwork_listing(json::TreeWriter&, const std::vector<audiometa::Picture>&);

json::JsonValue artwork_listing(const std::vector<audiometa::Picture>& pictures) {
  return json::build_tree([&](json::TreeWriter& w) { artwork_listing(w, pictures); });
}

std::vector<std::string_view> values_of_name_ignoring_case(
    const std::vector<audiometa::VorbisComment>& comments, std::string_view name) {
  std::vector<std::string_view> values;
  // Comments stored without an equals sign have no name to match and are passed over. The result
  // holds views, so the comments must stay unchanged while it is in use.
  for (const audiometa::VorbisComment& c : comments)
    if (c.has_equals && text::ascii_iequals(c.key, name)) values.push_back(c.value);
  return values;
}

// The keys follow `primary` even when the tag is of another kind, whereas standard_field_value
// follows the tag. This matters only for `bpm`.
MultipleValues collect_multiple_values(const GenericTag* tag, TagKind primary) {
  MultipleValues multiple;
  if (tag)
    for (std::size_t i = 0; i < CANONICAL_FIELDS.size(); ++i)
      multiple[i] = collect_text_values(*tag, canonical_key(CANONICAL_FIELDS[i], primary),
                                        kMaxListedValues);
  return multiple;
}

void multiple_values_json(json::TextWriter& w, const MultipleValues& multiple) {
  w.begin_object();
  for (std::size_t i = 0; i < CANONICAL_FIELDS.size(); ++i) {
    w.key(CANONICAL_FIELDS[i].name);
    w.begin_array();
    for (const std::string& v : multiple[i]) w.string(v);
    w.end_array();
  }
  w.end_object();
}

void multi_value_warnings(json::TextWriter& w, const MultipleValues& multiple,
                          bool unlisted_artwork) {
  w.begin_array();
  for (std::size_t i = 0; i < CANONICAL_FIELDS.size(); ++i)
    if (multiple[i].size() > 1)
      w.string(std::string(CANONICAL_FIELDS[i].name) + std::string(kMultipleValuesSuffix));
  if (unlisted_artwork) w.string(kUnlistedArtworkWarning);
  w.end_array();
}

// The result points into the media's tags, so it must not be used after they are changed.
const GenericTag* report_tag(const audiometa::TaggedMedia& media, TagKind primary) {
  if (const GenericTag* t = media.tag(primary)) return t;
  return media.tags.empty() ? nullptr : &media.tags.front();
}

Result<void> check_artwork_bounds(const GenericTag* tag) {
  if (!tag) return {};
  if (tag->pictures.size() > kMaxReportPictures) return fail(kArtworkBoundsText);
  std::uint64_t bytes = 0;
  for (const audiometa::Picture& p : tag->pictures) {
    bytes += p.data.size();
    // The sum is tested after each picture. Exactly 16,777,216 bytes pass, while two pictures of
    // 9,000,000 bytes fail at the second.
    if (bytes > kMaxReportPictureBytes) return fail(kArtworkBoundsText);
  }
  return {};
}

std::string_view writable_media_fields(TagKind primary) {
  // The list depends on the kind alone: written once for every kind.
  static const std::array<std::string, audiometa::kTagKindCount> lists = [] {
    std::array<std::string, audiometa::kTagKindCount> out;
    // The kind's numeric value is the index, both here and in the lookup below, so the kinds must
    // run from 0 to kTagKindCount - 1 without gaps.
    for (std::size_t k = 0; k < out.size(); ++k) {
      const auto kind = static_cast<TagKind>(k);
      std::vector<std::string_view> fields;
      for (const CanonicalField& row : CANONICAL_FIELDS)
        if (audiometa::key_to_native(kind, canonical_key(row, kind))) fields.push_back(row.name);
      out[k] = names_json(fields);
    }
    return out;
  }();
  return lists[static_cast<std::size_t>(primary)];
}

bool is_multi_writable_media_field(TagKind primary, const MultipleValues& multiple,
                                   const GenericTag* tag, std::string_view field) {
  if (primary != TagKind::VorbisComments) return false;
  std::size_t row = 0;
  while (row < CANONICAL_FIELDS.size() && CANONICAL_FIELDS[row].name != field) ++row;
  // A name found in no row leaves `row` at the array's size, which must be ruled out before
  // `multiple[row]` is read.
  if (row == CANONICAL_FIELDS.size() || !values_fit(multiple[row])) return false;
  if (tag == nullptr) return true;
  const GenericKey key = canonical_key(CANONICAL_FIELDS[row], primary);
  // The listed values may have been cut to 64 entries of 4,096 characters, so passing on them says
  // nothing about the rest. The stored texts are therefore checked as well.
  return values_fit(tag->texts(key));
}

void multi_writable_media_fields(json::TextWriter& w, TagKind primary,
                                 const MultipleValues& multiple, const GenericTag* tag) {
  w.begin_array();
  for (std::string_view field : MULTI_VALUE_FIELDS)
    if (is_multi_writable_media_field(primary, multiple, tag, field)) w.string(field);
  w.end_array();
}

void raw_item_json(json::TextWriter& w, const audiometa::TagItem& item) {
  w.begin_object();
  w.key("key");
  // A native key is stored bytes; the report holds text.
  w.string(text::decode_utf8_lossy(audiometa::item_key_name(item)));
  w.key("value");
  // The cut counts code points, not bytes, so it does not split a multi-byte character.
  w.string(item.is_text() ? text::prefix_code_points(item.text, kMaxRawValueChars)
                          : kNonTextValue);
  w.end_object();
}

Result<std::string> build_generic_report(const audiometa::TaggedMedia& media, TagKind primary,
                                         const audiometa::VorbisComments* comments) {
  const GenericTag* tag = report_tag(media, primary);
  const bool vorbis = primary == TagKind::VorbisComments;

  // This is the one failure of the report, so it is settled before any output is reserved or
  // written.
  if (auto bounded = check_artwork_bounds(tag); !bounded) return std::unexpected(bounded.error());
  const MultipleValues multiple = collect_multiple_values(tag, primary);

  std::string out;
  out.reserve(report_size_hint(tag));
  {
    // The writer appends to `out` by reference, and the inner block ends its life before `out` is
    // returned.
    json::TextWriter w(out);
    w.begin_object();
    w.key("customNameStyle");
    w.string("vorbis");
    w.key("reservedCustomNames");
    // Raw text goes in as it stands, so it must already be one complete JSON value.
    w.raw(reserved_names_json());
    w.key("custom");
    if (vorbis && comments)
      vorbis_custom_entries(w, comments->comments);
    else
      w.raw("[]");
    w.key("customWritable");
    w.boolean(vorbis);
    w.key("customMultiple");
    w.boolean(vorbis);
    w.key("multiWritableFields");
    multi_writable_media_fields(w, primary, multiple, tag);
    w.key("ok");
    w.boolean(true);
    w.key("fields");
    // Without a tag `fields` is an empty object, while `multiple` below still names every field
    // with an empty array.
    if (tag)
      standard_fields_json(w, *tag);
    else
      w.raw("{}");

    w.key("artwork");
    if (tag)
      artwork_listing(w, tag->pictures);
    else
      w.raw("[]");

    w.key("raw");
    w.begin_array();
    if (tag)
      for (std::size_t i = 0; i < tag->items.size() && i < kMaxRawEntries; ++i)
        raw_item_json(w, tag->items[i]);
    w.end_array();

    w.key("multiple");
    multiple_values_json(w, multiple);
    w.key("warnings");
    multi_value_warnings(w, multiple, vorbis && comments && comments->replaced_pictures > 0);
    w.key("format");
    w.string(audiometa::file_type_name(media.file_type));
    w.key("tagType");
    // This names the primary kind even when the values above came from a fallback tag of another
    // kind.
    w.string(audiometa::tag_kind_name(primary));
    w.key("artworkWritable");
    w.boolean(true);
    w.key("writableFields");
    w.raw(writable_media_fields(primary));
    w.end_object();
  }
  return out;
}

}  // namespace olnar::brelwick
