/*
 * Applies an edits document to a loaded ASF header in memory: canonical fields first, then custom
 * names, then artwork. The document's outer shape is checked before anything changes, and the
 * report is built before the first edit, because the field and artwork steps compare the request
 * with what was shown. Values equal to the stored ones are skipped before the read-only test, so
 * sending back an unchanged document succeeds on a protected file. A refusal midway can leave
 * earlier edits in the header, so the caller must drop it on failure, as the handler does by
 * returning before it writes.
 */
#include "tools/olnar-brelwick/src/asf/asf_edit.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/fail.h"
#include "platform/text/case_map.h"
#include "tools/olnar-brelwick/src/asf/asf_header.h"
#include "tools/olnar-brelwick/src/asf/asf_report.h"
#include "tools/olnar-brelwick/src/asf/asf_values.h"
#include "tools/olnar-brelwick/src/asf/asf_writer.h"
#include "tools/olnar-brelwick/src/lib/validators.h"

namespace olnar::brelwick {

namespace {

using namespace asf;

// Counted in bytes, not characters; a text of exactly 65536 bytes still passes.
inline constexpr std::size_t kMaxAsfFieldBytes = 65536;

bool is_known_member(std::string_view name) {
  if (name == "__values" || name == "__custom" || name == "__artwork") return true;
  for (const AsfFieldRow& row : kAsfFieldMap)
    if (row.field == name) return true;
  return false;
}

// Unlike is_known_member, this knows the map's fields alone, so "__custom" placed inside __values
// is refused.
const AsfFieldRow* field_row(std::string_view field) {
  for (const AsfFieldRow& row : kAsfFieldMap)
    if (row.field == field) return &row;
  return nullptr;
}

// The edits of the canonical fields, in map order.
Result<void> apply_field_edits(AsfHeader& header, const json::JsonObject& doc,
                               const json::JsonObject* values_member,
                               const json::JsonValue& report) {
  // The report must come from build_asf_report, since its "fields" member is used without a null
  // test.
  const json::JsonValue* shown = report.get("fields");
  for (const AsfFieldRow& row : kAsfFieldMap) {
    std::vector<std::string> values;
    // An entry in __values wins over the plain member of the same name, which is then not even
    // checked for being a string.
    const json::JsonValue* listed = values_member ? values_member->find(row.field) : nullptr;
    if (listed != nullptr) {
      auto checked = validate_values_array(*listed);
      if (!checked) return std::unexpected(std::move(checked.error()));
      values = std::move(*checked);
    } else if (const json::JsonValue* plain = doc.find(row.field)) {
      if (!plain->is_string()) return fail(kFieldsMustBeStringsText);
      const std::string& text = plain->as_string();
      if (text.size() > kMaxAsfFieldBytes || text.find('\0') != std::string::npos)
        return fail("Invalid ASF field");
      // Text equal to what the report shows is no edit. Without this, sending a form back
      // untouched could reduce a field that holds several native values to the one text shown.
      if (const json::JsonValue* now = shown->get(row.field); now && *now == *plain) continue;
      // An empty string asks for no values at all, not for one empty value.
      if (!text.empty()) values.push_back(text);
    } else {
      continue;
    }
    auto current = asf_native_values(header.objects, row.asf_name, row.numeric);
    if (!current) return std::unexpected(std::move(current.error()));
    // Compares the whole list, order included, so a reordered list counts as a change.
    if (*current == values) continue;
    if (header.read_only) return fail("Protected/unmodeled ASF is read only");
    if (auto stored = store_asf_field(header.objects, row.asf_name, values); !stored)
      return stored;
  }
  return {};
}

Result<void> apply_custom_edits(AsfHeader& header, const json::JsonObject& custom) {
  if (custom.size() > kMaxCustomEdits) return fail(kTooManyCustomEditsText);
  // Holds the lower-cased names met so far. "Mood" and "MOOD" are distinct JSON members but would
  // address the same name here, so the second is refused.
  std::unordered_set<std::string> seen_lower;
  for (const auto& [name, value] : custom) {
    if (auto ok = validate_custom_name(name); !ok) return std::unexpected(std::move(ok.error()));
    // The modeled-name test comes first, which keeps canonical fields from being changed through
    // __custom.
    if (is_modeled_asf_name(name) || !seen_lower.insert(text::to_lower_full(name)).second)
      return fail("Reserved/duplicate ASF custom name");
    auto values = validate_values_array(value);
    if (!values) return std::unexpected(std::move(values.error()));
    auto current = asf_native_values(header.objects, name, false);
    if (!current) return std::unexpected(std::move(current.error()));
    if (*current == *values) continue;
    if (header.read_only) return fail("ASF is read only");
    if (auto stored = store_asf_field(header.objects, name, *values); !stored) return stored;
  }
  return {};
}

Result<void> apply_artwork_edits(AsfHeader& header, const json::JsonValue& artwork,
                                 const json::JsonValue& report) {
  // Comes before the type and write checks, so the reported artwork can be sent back even when
  // pictures are read-only.
  if (artwork == *report.get("artwork")) return {};
  if (const json::JsonValue* w = report.get("artworkWritable"); !w->as_bool())
    return fail("ASF native artwork is read only");
  if (!artwork.is_array()) return fail(kArtworkNotArrayText);
  if (artwork.as_array().size() > kMaxAsfPictures) return fail(kTooManyPicturesText);
  std::vector<AsfAttribute> attributes;
  const json::JsonObject no_members;
  for (const json::JsonValue& element : artwork.as_array()) {
    // An element that is not an object is checked as an object without members, so
    // validate_picture_edit decides how to answer it.
    auto picture = validate_picture_edit(element.is_object() ? element.as_object() : no_members);
    if (!picture) return std::unexpected(std::move(picture.error()));
    std::string value = encode_asf_picture(static_cast<std::uint8_t>(picture->type), picture->mime,
                                           picture->description, picture->data);
    auto attribute = encode_asf_attribute(kAsfPictureName, kAsfByteArray, std::move(value),
                                          AsfStorage::MetadataLibrary);
    if (!attribute) return std::unexpected(std::move(attribute.error()));
    attributes.push_back(std::move(*attribute));
  }
  // The old pictures go only after the new ones have all been encoded, so a refused picture leaves
  // the existing set in place. An empty array passes the loop with nothing to insert and so
  // removes them all.
  remove_asf_name(header.objects, kAsfPictureName);
  for (AsfAttribute& a : attributes) insert_asf_attribute(header.objects, std::move(a));
  return {};
}

}  // namespace

Result<json::JsonValue> asf::apply_asf_edits(AsfHeader& header, const json::JsonValue& edits) {
  if (!edits.is_object()) return fail(kEditsNotObjectText);
  const json::JsonObject& doc = edits.as_object();
  for (const auto& member : doc)
    if (!is_known_member(member.first)) return fail("Unknown ASF edit field");
  // Both members are optional: a null pointer inside a successful result means the member is
  // absent.
  auto values_member = optional_object_member(doc, "__values");
  if (!values_member) return std::unexpected(std::move(values_member.error()));
  auto custom_member = optional_object_member(doc, "__custom");
  if (!custom_member) return std::unexpected(std::move(custom_member.error()));
  if (*values_member != nullptr)
    for (const auto& member : **values_member) {
      const AsfFieldRow* row = field_row(member.first);
      if (row == nullptr || !is_multi_value_field(row->field))
        return fail("Unknown ASF multiple-value field");
    }

  // Must precede the edits. It describes the header as loaded, and the handler returns it as it is
  // when the objects turn out unchanged.
  auto report = build_asf_report(header);
  if (!report) return report;

  if (auto ok = apply_field_edits(header, doc, *values_member, *report); !ok)
    return std::unexpected(std::move(ok.error()));
  if (*custom_member != nullptr)
    if (auto ok = apply_custom_edits(header, **custom_member); !ok)
      return std::unexpected(std::move(ok.error()));
  if (const json::JsonValue* artwork = doc.find("__artwork"))
    if (auto ok = apply_artwork_edits(header, *artwork, *report); !ok)
      return std::unexpected(std::move(ok.error()));
  return report;
}

}  // namespace olnar::brelwick
