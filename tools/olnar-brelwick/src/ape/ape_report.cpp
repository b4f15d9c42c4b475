/*
 * Turns an APEv2 tag into the JSON report of its fields, artwork, custom items and raw items, and
 * decides which of them an edit may change. Canonical fields are looked up by item name, while
 * pictures, raw records and custom records come from walks over the items in tag order. Text from
 * malformed items is decoded lossily before it is cut to length. A read-only tag makes nothing
 * writable, whatever its items say. The functions read the tag and leave it unchanged.
 */
#include "tools/olnar-brelwick/src/ape/ape_report.h"

#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/ape/ape_keys.h"
#include "tools/olnar-brelwick/src/lib/validators.h"

namespace olnar::brelwick {

namespace {

using audiometa::ApeItem;
using audiometa::ApeTag;
using audiometa::ApeValueKind;
using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

// Caps the output alone: parts_are_valid_values still looks at the parts beyond it.
constexpr std::size_t kMaxShownParts = 64;

// The first n characters of valid UTF-8.
std::string_view first_chars(std::string_view s, std::size_t n) {
  // Counts code points rather than bytes, so a cut never splits a multi-byte character. With n =
  // 2, "éab" gives "éa", which is 3 bytes. A shorter text comes back whole.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) text::next_code_point(s, pos);
  return s.substr(0, pos);
}

// Item bytes as text: a malformed item's bytes may be any bytes.
std::string shown(const ApeItem& item, std::string_view bytes) {
  if (item.well_formed) return std::string(bytes);
  return text::decode_utf8_lossy(bytes);
}

// The first 64 parts, each cut to 4,096 characters.
JsonValue shown_parts(const ApeItem& item) {
  JsonArray out;
  // The item is split first and each part decoded by itself, so the length limit applies per part
  // and not to the whole value.
  for (std::string_view part : audiometa::ape_value_parts(item)) {
    if (out.size() == kMaxShownParts) break;
    out.emplace_back(std::string(first_chars(shown(item, part), kMaxValueChars)));
  }
  return JsonValue(std::move(out));
}

// All parts pass the values-array check.
bool parts_are_valid_values(const ApeItem& item) {
  // Builds the array an edit would have to send to keep this item, uncut, and runs it through the
  // check that edits face. An item that fails is not offered for multiple-value editing, since its
  // own values could not be sent back.
  JsonArray all;
  for (std::string_view part : audiometa::ape_value_parts(item)) all.emplace_back(part);
  return validate_values_array(JsonValue(std::move(all))).has_value();
}

std::string shown_value(const ApeItem& item) {
  if (item.kind() != ApeValueKind::Text) return std::string(kApeNonTextValue);
  return std::string(first_chars(shown(item, item.value), kMaxApeShownValueChars));
}

std::string shown_key(const ApeItem& item) { return shown(item, item.key); }

}  // namespace

bool ape_item_editable(const ApeItem& item) {
  return item.well_formed && !item.read_only() && item.kind() == ApeValueKind::Text;
}

// The records point into tag.items, so they hold only while the tag lives and its item list is not
// changed.
std::vector<ApeArtworkRecord> ape_artwork_entries(const ApeTag& tag) {
  std::vector<ApeArtworkRecord> out;
  for (const ApeItem& item : tag.items) {
    auto type = ape_picture_type(item.key);
    if (!type || item.kind() != ApeValueKind::Binary) continue;
    std::string mime, description;
    // If the picture does not decode, the entry carries the whole item value as its data, with
    // MIME type and description left empty.
    std::string_view data = item.value;
    bool read_only = item.read_only() || !item.well_formed;
    if (auto pic = audiometa::ape_picture_decode(item.value)) {
      mime = std::string(pic->mime);
      data = pic->data;
      if (text::is_valid_utf8(pic->description))
        description = std::string(pic->description);
      else
        read_only = true;
    }
    // out.size() is taken before the push, so the source index counts the accepted pictures from 0
    // and is not the position in tag.items. If items 2 and 5 are the pictures, they get indexes 0
    // and 1.
    out.push_back({&item, picture_to_json(mime, *type, description, data, out.size(), read_only)});
  }
  return out;
}

JsonValue build_ape_report(const ApeTag& tag, std::string_view format) {
  JsonArray artwork;
  for (ApeArtworkRecord& r : ape_artwork_entries(tag)) artwork.push_back(std::move(r.entry));

  JsonObject fields, multiple;
  JsonArray warnings, writable, multi_writable;
  for (const ApeFieldKey& k : APE_FIELD_KEYS) {
    const ApeItem* item = audiometa::ape_tag_get(tag, k.item_name);
    JsonValue parts = item ? shown_parts(*item) : JsonValue::array();
    std::string first;
    // A Binary item leaves the field text empty. For other kinds front() needs at least one part,
    // and the first part is shown without the cut that the list of parts gets.
    if (item && item->kind() != ApeValueKind::Binary) {
      auto all = audiometa::ape_value_parts(*item);
      first = shown(*item, all.front());
    }
    if (parts.as_array().size() >= 2)
      warnings.emplace_back(std::string(k.field) + std::string(kMultipleValuesWarning));
    fields.append_unique(std::string(k.field), JsonValue(std::move(first)));
    multiple.append_unique(std::string(k.field), std::move(parts));
    // A missing item counts as writable because an edit can add it; an existing one must be
    // editable itself.
    const bool field_writable = !tag.read_only && (!item || ape_item_editable(*item));
    if (!field_writable) continue;
    writable.emplace_back(k.field);
    // Reached for writable fields alone, so multiWritableFields is a subset of writableFields.
    if (is_multi_value_field(k.field) && (!item || parts_are_valid_values(*item)))
      multi_writable.emplace_back(k.field);
  }

  JsonArray custom, raw;
  for (const ApeItem& item : tag.items) {
    // The two lists have separate limits: once raw is full, the walk goes on to collect custom
    // items from later in the tag.
    if (raw.size() < kMaxApeReportItems) {
      JsonObject r;
      r.append_unique("key", shown_key(item));
      r.append_unique("value", shown_value(item));
      r.append_unique("readOnly", item.read_only());
      raw.emplace_back(std::move(r));
    }
    if (custom.size() >= kMaxApeReportItems || is_reserved_ape_key(item.key)) continue;
    // Broader than the item's own flag in the raw record: a custom record is also read-only when
    // its name or values would be refused if sent back as an edit.
    const bool editable = !tag.read_only && ape_item_editable(item) &&
                          validate_custom_name(item.key).has_value() &&
                          parts_are_valid_values(item);
    JsonObject c;
    c.append_unique("key", shown_key(item));
    c.append_unique("value", shown_value(item));
    c.append_unique("values", shown_parts(item));
    c.append_unique("readOnly", !editable);
    custom.emplace_back(std::move(c));
  }

  JsonArray reserved;
  for (std::string_view name : ape_reserved_custom_names()) reserved.emplace_back(name);

  // The members appear in the order they are appended, so moving a line changes the report's
  // layout.
  JsonObject report;
  report.append_unique("customNameStyle", "ape");
  report.append_unique("reservedCustomNames", std::move(reserved));
  report.append_unique("custom", std::move(custom));
  report.append_unique("customWritable", !tag.read_only);
  report.append_unique("customMultiple", true);
  report.append_unique("multiWritableFields", std::move(multi_writable));
  report.append_unique("ok", true);
  report.append_unique("format", format);
  report.append_unique("tagType", "Ape");
  report.append_unique("fields", std::move(fields));
  report.append_unique("multiple", std::move(multiple));
  report.append_unique("raw", std::move(raw));
  report.append_unique("warnings", std::move(warnings));
  report.append_unique("artwork", std::move(artwork));
  report.append_unique("writableFields", std::move(writable));
  report.append_unique("artworkWritable", !tag.read_only);
  return JsonValue(std::move(report));
}

}  // namespace olnar::brelwick
