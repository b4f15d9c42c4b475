#include "tools/olnar-brelwick/src/media/generic_report.h"

#include <array>
#include <utility>

#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/vorbis_names.h"

namespace olnar::brelwick {

using audiometa::GenericTag;

const std::array<CanonicalField, kCanonicalFieldCount> CANONICAL_FIELDS = {{
    {"title", GenericKey::TrackTitle},
    {"artist", GenericKey::TrackArtist},
    {"album", GenericKey::AlbumTitle},
    {"year", GenericKey::RecordingDate},
    {"track", GenericKey::TrackNumber},
    {"genre", GenericKey::Genre},
    {"comment", GenericKey::Comment},
    {"albumArtist", GenericKey::AlbumArtist},
    {"composer", GenericKey::Composer},
    {"conductor", GenericKey::Conductor},
    {"lyricist", GenericKey::Lyricist},
    {"publisher", GenericKey::Publisher},
    {"copyright", GenericKey::CopyrightMessage},
    {"language", GenericKey::Language},
    {"disc", GenericKey::DiscNumber},
    {"isrc", GenericKey::Isrc},
    {"key", GenericKey::InitialKey},
    {"bpm", GenericKey::IntegerBpm},
    {"grouping", GenericKey::ContentGroup},
    {"subtitle", GenericKey::TrackSubtitle},
    {"catalog", GenericKey::CatalogNumber},
    {"barcode", GenericKey::Barcode},
}};

const std::array<std::string_view, kMultiValueFieldCount> MULTI_VALUE_FIELDS = {
    "title",    "artist",    "album",     "genre",     "albumArtist", "composer",
    "conductor", "lyricist", "publisher", "language", "grouping",    "subtitle",
};

namespace {

json::JsonValue string_array(const std::vector<std::string>& texts) {
  json::JsonArray a;
  a.reserve(texts.size());
  for (const std::string& t : texts) a.emplace_back(t);
  return json::JsonValue(std::move(a));
}

// Every text value of the key, uncut, as a JSON array.
json::JsonValue all_text_values(const GenericTag& tag, GenericKey key) {
  json::JsonArray a;
  for (const audiometa::TagItem& item : tag.items)
    if (item.key == key && item.is_text()) a.emplace_back(item.text);
  return json::JsonValue(std::move(a));
}

const GenericTag* report_tag(const audiometa::TaggedMedia& media, TagKind primary) {
  if (const GenericTag* t = media.tag(primary)) return t;
  return media.tags.empty() ? nullptr : &media.tags.front();
}

}  // namespace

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

json::JsonValue standard_fields_json(const GenericTag& tag) {
  json::JsonObject fields;
  fields.reserve(CANONICAL_FIELDS.size());
  for (const CanonicalField& row : CANONICAL_FIELDS) {
    const GenericKey key = canonical_key(row, tag.kind);
    std::string value(tag.first_text(key).value_or(""));
    if (key == GenericKey::RecordingDate && value.empty())
      value = tag.first_text(GenericKey::Year).value_or("");
    if (!value.empty() && (key == GenericKey::TrackNumber || key == GenericKey::DiscNumber)) {
      auto total = tag.first_text(key == GenericKey::TrackNumber ? GenericKey::TrackTotal
                                                                 : GenericKey::DiscTotal);
      if (total) {
        value += '/';
        value += *total;
      }
    }
    fields.append_unique(std::string(row.name), std::move(value));
  }
  return json::JsonValue(std::move(fields));
}

std::vector<std::string> collect_text_values(const GenericTag& tag, GenericKey key,
                                             std::size_t n) {
  std::vector<std::string> out;
  for (const audiometa::TagItem& item : tag.items) {
    if (out.size() >= n) break;
    if (item.key == key && item.is_text())
      out.emplace_back(text::prefix_code_points(item.text, kMaxListedValueChars));
  }
  return out;
}

json::JsonValue multiple_values_json(const GenericTag* tag, TagKind primary) {
  json::JsonObject multiple;
  multiple.reserve(CANONICAL_FIELDS.size());
  for (const CanonicalField& row : CANONICAL_FIELDS) {
    multiple.append_unique(std::string(row.name),
                    tag ? string_array(collect_text_values(*tag, canonical_key(row, primary),
                                                           kMaxListedValues))
                        : json::JsonValue::array());
  }
  return json::JsonValue(std::move(multiple));
}

json::JsonValue multi_value_warnings(const json::JsonValue& multiple) {
  json::JsonArray warnings;
  for (const auto& [name, values] : multiple.as_object())
    if (values.is_array() && values.as_array().size() > 1)
      warnings.emplace_back(name + std::string(kMultipleValuesSuffix));
  return json::JsonValue(std::move(warnings));
}

json::JsonValue writable_media_fields(TagKind primary) {
  // The list depends on the kind alone: made once for every kind.
  static const std::array<json::JsonValue, audiometa::kTagKindCount> lists = [] {
    std::array<json::JsonValue, audiometa::kTagKindCount> out;
    for (std::size_t k = 0; k < out.size(); ++k) {
      const auto kind = static_cast<TagKind>(k);
      json::JsonArray fields;
      for (const CanonicalField& row : CANONICAL_FIELDS)
        if (audiometa::key_to_native(kind, canonical_key(row, kind))) fields.emplace_back(row.name);
      out[k] = json::JsonValue(std::move(fields));
    }
    return out;
  }();
  return lists[static_cast<std::size_t>(primary)];
}

bool is_multi_writable_media_field(TagKind primary, const json::JsonValue& multiple,
                                   const GenericTag* tag, std::string_view field) {
  if (primary != TagKind::VorbisComments) return false;
  const json::JsonValue* listed = multiple.get(field);
  if (listed == nullptr || !validate_values_array(*listed)) return false;
  if (tag == nullptr) return true;
  auto key = canonical_key_of(field, primary);
  return key && validate_values_array(all_text_values(*tag, *key)).has_value();
}

json::JsonValue multi_writable_media_fields(TagKind primary, const json::JsonValue& multiple,
                                            const GenericTag* tag) {
  json::JsonArray fields;
  for (std::string_view field : MULTI_VALUE_FIELDS)
    if (is_multi_writable_media_field(primary, multiple, tag, field)) fields.emplace_back(field);
  return json::JsonValue(std::move(fields));
}

const std::vector<std::string>& reserved_vorbis_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (GenericKey key : audiometa::all_generic_keys())
      if (auto native = audiometa::key_to_native(TagKind::VorbisComments, key))
        out.emplace_back(*native);
    for (std::string_view picture : kVorbisPictureNames) out.emplace_back(picture);
    return out;
  }();
  return names;
}

json::JsonValue raw_item_json(const audiometa::TagItem& item) {
  json::JsonObject entry;
  // A native key is stored bytes; the report holds text.
  entry.append_unique("key", text::decode_utf8_lossy(audiometa::item_key_name(item)));
  entry.append_unique("value", item.is_text()
                            ? json::JsonValue(text::prefix_code_points(item.text, kMaxRawValueChars))
                            : json::JsonValue(kNonTextValue));
  return json::JsonValue(std::move(entry));
}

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

json::JsonValue artwork_listing(const std::vector<audiometa::Picture>& pictures) {
  json::JsonArray artwork;
  artwork.reserve(pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    PictureJsonArgs a = picture_json_args(pictures[i], i);
    artwork.push_back(picture_to_json(a.mime, a.type, a.description, a.data, a.source_index));
  }
  return json::JsonValue(std::move(artwork));
}

std::vector<std::string_view> values_of_name_ignoring_case(
    const std::vector<audiometa::VorbisComment>& comments, std::string_view name) {
  std::vector<std::string_view> values;
  for (const audiometa::VorbisComment& c : comments)
    if (c.has_equals && text::ascii_iequals(c.key, name)) values.push_back(c.value);
  return values;
}

std::expected<json::JsonValue, std::string> build_generic_report(
    const audiometa::TaggedMedia& media, TagKind primary,
    const audiometa::VorbisComments* comments) {
  const GenericTag* tag = report_tag(media, primary);
  const bool vorbis = primary == TagKind::VorbisComments;

  if (tag) {
    if (tag->pictures.size() > kMaxReportPictures)
      return std::unexpected(std::string(kArtworkBoundsText));
    std::uint64_t bytes = 0;
    for (const audiometa::Picture& p : tag->pictures) {
      bytes += p.data.size();
      if (bytes > kMaxReportPictureBytes) return std::unexpected(std::string(kArtworkBoundsText));
    }
  }

  json::JsonArray raw;
  if (tag) {
    const std::size_t n = std::min(tag->items.size(), kMaxRawEntries);
    raw.reserve(n);
    for (std::size_t i = 0; i < n; ++i) raw.push_back(raw_item_json(tag->items[i]));
  }
  json::JsonValue multiple = multiple_values_json(tag, primary);
  json::JsonValue warnings = multi_value_warnings(multiple);
  json::JsonValue multi_writable = multi_writable_media_fields(primary, multiple, tag);

  // The same list in every report: made once, copied.
  static const json::JsonValue reserved = [] {
    json::JsonArray names;
    names.reserve(reserved_vorbis_names().size());
    for (const std::string& name : reserved_vorbis_names()) names.emplace_back(name);
    return json::JsonValue(std::move(names));
  }();

  json::JsonObject report;
  report.append_unique("customNameStyle", "vorbis");
  report.append_unique("reservedCustomNames", reserved);
  report.append_unique("custom", vorbis && comments ? vorbis_custom_entries(comments->comments)
                                             : json::JsonValue::array());
  report.append_unique("customWritable", vorbis);
  report.append_unique("customMultiple", vorbis);
  report.append_unique("multiWritableFields", std::move(multi_writable));
  report.append_unique("ok", true);
  report.append_unique("fields", tag ? standard_fields_json(*tag) : json::JsonValue::object());
  report.append_unique("artwork", tag ? artwork_listing(tag->pictures) : json::JsonValue::array());
  report.append_unique("raw", json::JsonValue(std::move(raw)));
  report.append_unique("multiple", std::move(multiple));
  report.append_unique("warnings", std::move(warnings));
  report.append_unique("format", audiometa::file_type_name(media.file_type));
  report.append_unique("tagType", std::string(audiometa::tag_kind_name(primary)));
  report.append_unique("artworkWritable", true);
  report.append_unique("writableFields", writable_media_fields(primary));
  return json::JsonValue(std::move(report));
}

}  // namespace olnar::brelwick
