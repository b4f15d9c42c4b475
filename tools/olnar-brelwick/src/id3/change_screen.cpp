/*
 * Compares an edits document with a report, member by member, and answers whether anything
 * differs; nothing is applied here. A single flag starts as unchanged and can only be cleared. The
 * walk does not stop at the first change, so a malformed member further on is still refused.
 */
#include "tools/olnar-brelwick/src/id3/change_screen.h"

#include <algorithm>

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"
#include "tools/olnar-brelwick/src/lib/fields.h"
#include "tools/olnar-brelwick/src/lib/validators.h"

namespace olnar::brelwick {

namespace {

// Any entry with this key and equal values will do. A name the report lacks never matches, so even
// an empty list for it counts as a change.
bool custom_entry_matches(const json::JsonValue& report, std::string_view name,
                          const json::JsonValue& values) {
  const json::JsonValue* custom = report.get("custom");
  if (custom == nullptr || !custom->is_array()) return false;
  return std::any_of(custom->as_array().begin(), custom->as_array().end(),
                     [&](const json::JsonValue& entry) {
                       const json::JsonValue* key = entry.get("key");
                       return key != nullptr && key->is_string() && key->as_string() == name &&
                              json::json_equal(member_or_null(entry, "values"), values);
                     });
}

}  // namespace

Result<bool> edits_change_id3_report(const json::JsonObject& edits, const json::JsonValue& report,
                                     const ScreenTexts& texts) {
  bool unchanged = true;
  const json::JsonValue& fields = member_or_null(report, "fields");
  for (const auto& [name, value] : edits) {
    if (name == "__lyrics" || name == "__chapters") {
      if (!value.is_array()) {
        return fail(name == "__lyrics" ? "Lyrics edits must be an array"
                                       : "Chapter edits must be an array");
      }
      // Dropping the two underscores gives the report's member name: "__lyrics" is compared with
      // "lyrics".
      unchanged = unchanged && json::json_equal(value, member_or_null(report, name.substr(2)));
    } else if (name == "__artwork") {
      unchanged = unchanged && json::json_equal(value, member_or_null(report, "artwork"));
    } else if (name == "__chapterRepair") {
      unchanged = false;
    } else if (name == "__values" || name == "__custom") {
      if (!value.is_object()) return fail("Value edits must be objects");
      for (const auto& [key, list] : value.as_object()) {
        // Checked before any comparison, so a bad list is refused even when a change was already
        // found.
        if (auto checked = validate_values_array(list); !checked) {
          return std::unexpected(checked.error());
        }
        if (name == "__values") {
          if (!is_multi_value_field(key)) {
            return fail(texts.unknown_value_field);
          }
          unchanged = unchanged &&
                      json::json_equal(list, member_or_null(member_or_null(report, "multiple"), key));
        } else {
          if (auto checked = validate_custom_name(key); !checked) {
            return std::unexpected(checked.error());
          }
          unchanged = unchanged && custom_entry_matches(report, key, list);
        }
      }
    } else {
      // A plain name must already be in the report's fields; an unknown one is refused, not taken
      // as a new field.
      const json::JsonValue* current = fields.get(name);
      if (current == nullptr || !value.is_string()) return fail(texts.invalid_field);
      unchanged = unchanged && json::json_equal(value, *current);
    }
  }
  return !unchanged;
}

}  // namespace olnar::brelwick
