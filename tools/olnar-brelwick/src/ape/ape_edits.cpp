/*
 * Turns a JSON edits document into changes on an in-memory APEv2 tag and reports whether anything
 * really changed. Member names are checked first; then canonical fields, custom items and artwork
 * are applied in that order, each stage working on the tag the previous one left. Every stage
 * compares the wanted value with the stored one, so an edit that repeats the stored content does
 * not by itself ask for a write. A later stage can fail after an earlier one has altered the tag,
 * so the caller must drop its copy on an error. The size check is a separate call that measures
 * the tag as it stands.
 */
#include "tools/olnar-brelwick/src/ape/ape_edits.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "platform/fail.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/ape/ape_keys.h"
#include "tools/olnar-brelwick/src/ape/ape_report.h"
#include "tools/olnar-brelwick/src/lib/validators.h"

namespace olnar::brelwick {

namespace {

using audiometa::ApeItem;
using audiometa::ApeTag;
using audiometa::ApeValueKind;
using json::JsonObject;
using json::JsonValue;

constexpr std::string_view kValuesMember = "__values";
constexpr std::string_view kCustomMember = "__custom";
constexpr std::string_view kArtworkMember = "__artwork";

// A zero byte separates the values within one item, with none after the last: "A" and "B" become
// the three bytes A, NUL, B. An empty list gives an empty string, which later means removal.
std::string join_values(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += values[i];
  }
  return out;
}

// Replaces every item named `key` with a Text item of `text`; an empty
// text only removes.
Result<void> replace_text_item(ApeTag& tag, std::string_view key, std::string text) {
  // The new item is built before the old one is removed, so a key or text that is refused here
  // leaves the tag as it was.
  auto item = audiometa::ape_item_new(key, ApeValueKind::Text, std::move(text));
  if (!item) return std::unexpected(item.error());
  audiometa::ape_tag_remove(tag, key);
  if (!item->value.empty()) tag.items.push_back(std::move(*item));
  return {};
}

// Canonical fields, in report order; a __values member wins over the
// field's own member.
Result<bool> apply_fields(ApeTag& tag, const JsonObject& edits, const JsonObject* values) {
  bool changed = false;
  for (const ApeFieldKey& k : APE_FIELD_KEYS) {
    // This pointer leads into the tag's own items, so it must not be used after replace_text_item
    // has removed or appended one.
    const ApeItem* current = audiometa::ape_tag_get(tag, k.item_name);
    std::string wanted;
    std::string_view stored;
    if (const JsonValue* list = values ? values->find(k.field) : nullptr) {
      if (!is_multi_value_field(k.field))
        return fail("Multiple-value editing unavailable for this field");
      auto texts = validate_values_array(*list);
      if (!texts) return std::unexpected(texts.error());
      wanted = join_values(*texts);
      // For an item of another kind `stored` stays empty, so a non-empty list never counts as
      // equal to it and goes on to the editable check.
      if (current && current->kind() == ApeValueKind::Text) stored = current->value;
    } else if (const JsonValue* text = edits.find(k.field)) {
      if (!text->is_string()) return fail(kFieldsMustBeStringsText);
      wanted = text->as_string();
      // A NUL inside a single text would silently split it into several values, so it is refused;
      // lists go through __values.
      if (wanted.size() > kMaxApeFieldBytes || wanted.find('\0') != std::string::npos)
        return fail(kInvalidFieldText);
      // Only the first value is compared. With "A" and "B" stored, sending "A" is no change and
      // keeps both, while sending "C" replaces the whole item with the one value.
      if (current && current->kind() != ApeValueKind::Binary)
        stored = audiometa::ape_value_parts(*current).front();
    } else {
      continue;
    }
    // Comparing before the read-only check lets a caller send back unchanged fields of a locked
    // tag without an error.
    if (wanted == stored) continue;
    if (tag.read_only || (current && !ape_item_editable(*current)))
      return fail(std::string(k.field) + " is read-only");
    if (auto r = replace_text_item(tag, k.item_name, std::move(wanted)); !r)
      return std::unexpected(r.error());
    changed = true;
  }
  return changed;
}

Result<bool> apply_custom(ApeTag& tag, const JsonObject& custom) {
  if (custom.size() > kMaxCustomEdits) return fail(kTooManyCustomEditsText);
  bool changed = false;
  std::unordered_set<std::string> seen;
  for (const auto& [name, value] : custom) {
    if (auto ok = validate_custom_name(name); !ok) return std::unexpected(ok.error());
    // Names are compared in ASCII lower case, so "Mood" and "MOOD" in one document are duplicates.
    if (!seen.insert(text::ascii_lower(name)).second || is_reserved_ape_key(name))
      return fail("Duplicate/reserved custom name; use its dedicated field");
    auto texts = validate_values_array(value);
    if (!texts) return std::unexpected(texts.error());
    std::string wanted = join_values(*texts);
    if (auto ok = audiometa::check_ape_key(name); !ok) return std::unexpected(ok.error());
    const ApeItem* current = audiometa::ape_tag_get(tag, name);
    // Unlike the canonical fields, a locked item is refused here even when the value sent equals
    // the stored one.
    if (tag.read_only || (current && !ape_item_editable(*current)))
      return fail("Custom item is read-only or non-text");
    // A missing item counts as empty, so removing a name that is not there changes nothing.
    if (wanted == (current ? std::string_view(current->value) : std::string_view())) continue;
    if (auto r = replace_text_item(tag, name, std::move(wanted)); !r)
      return std::unexpected(r.error());
    changed = true;
  }
  return changed;
}

bool is_picture_name(std::string_view name) { return ape_picture_type(name).has_value(); }

// A picture element's type: a non-negative integer below 21.
std::optional<std::uint32_t> element_type(const JsonValue& element) {
  const JsonValue* type = element.get("type");
  if (!type || !type->is_unsigned() || type->as_unsigned() >= kMaxApePictures) return std::nullopt;
  return static_cast<std::uint32_t>(type->as_unsigned());
}

// Answers whether the pictures changed.
Result<bool> apply_artwork(ApeTag& tag, const JsonValue& artwork) {
  if (!artwork.is_array()) return fail(kArtworkNotArrayText);
  const json::JsonArray& elements = artwork.as_array();
  std::vector<ApeArtworkRecord> records = ape_artwork_entries(tag);
  // The sizes must be compared first, because std::equal with three iterators would read past the
  // end of a shorter `records`. Artwork sent back unchanged ends here, before the read-only check.
  if (elements.size() == records.size() &&
      std::equal(elements.begin(), elements.end(), records.begin(),
                 [](const JsonValue& e, const ApeArtworkRecord& r) { return e == r.entry; }))
    return false;

  // Every item under a picture name goes, whatever its kind, so each must
  // be free to go.
  auto fixed_picture = [](const ApeItem& item) {
    return is_picture_name(item.key) && (item.read_only() || !item.well_formed);
  };
  // Shadowed items are examined too, since the replacement below erases picture names from both
  // lists.
  const bool locked = tag.read_only || std::any_of(tag.items.begin(), tag.items.end(), fixed_picture) ||
                      std::any_of(tag.shadowed.begin(), tag.shadowed.end(), fixed_picture);
  if (locked) return fail("APE artwork is read-only");
  if (elements.size() > kMaxApePictures) return fail("APE permits one picture per type (21 types)");

  std::vector<ApeItem> pictures;
  std::uint64_t total = 0;
  bool seen[kMaxApePictures] = {};
  for (const JsonValue& element : elements) {
    auto type = element_type(element);
    if (!type) return fail(kPictureTypeText);
    if (seen[*type]) return fail("APE permits only one picture of each type");
    seen[*type] = true;
    const JsonValue* source = element.get("sourceIndex");
    // An element identical to the report entry its sourceIndex points to keeps the stored item,
    // flags and bytes included. Any difference, such as a new description, makes it a new picture
    // that must pass validation with its own data.
    if (source && source->is_unsigned() && source->as_unsigned() < records.size() &&
        element == records[source->as_unsigned()].entry) {
      const ApeItem& kept = *records[source->as_unsigned()].item;
      total += kept.value.size();
      pictures.push_back(kept);
    } else {
      auto picture = validate_picture_edit(element.as_object());
      if (!picture) return std::unexpected(picture.error());
      // The value is the description, a NUL, then the image bytes: a 5-byte description with 1000
      // bytes of data takes 1006.
      std::string value = picture->description;
      value.push_back('\0');
      value += picture->data;
      total += value.size();
      auto item = audiometa::ape_item_new(APE_PICTURE_KEYS[*type], ApeValueKind::Binary,
                                          std::move(value));
      if (!item) return std::unexpected(item.error());
      pictures.push_back(std::move(*item));
    }
    // The new artwork's picture values together.
    if (total > kMaxNewArtworkBytes) return fail(kArtworkTooLargeText);
  }
  // Erasing waits until all elements are accepted and kept items are copied, because the records
  // point at items of this tag. An empty array reaches this point with no pictures and so removes
  // all artwork.
  std::erase_if(tag.items, [](const ApeItem& item) { return is_picture_name(item.key); });
  std::erase_if(tag.shadowed, [](const ApeItem& item) { return is_picture_name(item.key); });
  for (ApeItem& p : pictures) tag.items.push_back(std::move(p));
  return true;
}

}  // namespace

Result<bool> apply_ape_edits(ApeTag& tag, const JsonValue& edits) {
  if (!edits.is_object()) return fail(kEditsNotObjectText);
  const JsonObject& doc = edits.as_object();
  for (const auto& [name, value] : doc) {
    (void)value;
    if (name != kValuesMember && name != kCustomMember && name != kArtworkMember &&
        ape_key_for_field(name).empty())
      return fail(kUnknownFieldText);
  }
  const JsonObject* values = nullptr;
  if (const JsonValue* v = doc.find(kValuesMember)) {
    if (!v->is_object()) return fail(std::string(kValuesMember) + std::string(kMustBeObjectSuffix));
    values = &v->as_object();
  }
  auto custom = optional_object_member(doc, kCustomMember);
  if (!custom) return std::unexpected(custom.error());

  // Runs even without __values, as the plain members are handled here too.
  auto fields_changed = apply_fields(tag, doc, values);
  if (!fields_changed) return fields_changed;
  if (values && has_non_list_ape_field(*values)) return fail(kUnknownMultiFieldText);
  bool changed = *fields_changed;
  if (*custom) {
    auto c = apply_custom(tag, **custom);
    if (!c) return c;
    changed = changed || *c;
  }
  if (const JsonValue* artwork = doc.find(kArtworkMember)) {
    auto a = apply_artwork(tag, *artwork);
    if (!a) return a;
    changed = changed || *a;
  }
  return changed;
}

Result<void> check_ape_tag_size(const ApeTag& tag) {
  std::uint64_t total = 0;
  // The 9 bytes are the item's 4-byte value size, 4-byte flags and the NUL after its key: key
  // "Title" with value "Song" counts 4 + 5 + 9 = 18. A total exactly at the limit passes.
  for (const ApeItem& item : tag.items) total += item.value.size() + item.key.size() + 9;
  for (const ApeItem& item : tag.shadowed) total += item.value.size() + item.key.size() + 9;
  if (total > APE_ITEM_BYTES_LIMIT) return fail(kApeMetadataTooLargeText);
  return {};
}

}  // namespace olnar::brelwick
