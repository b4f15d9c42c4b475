// The inspection report of an APEv2 tag, built from the tag alone (after an
// edit, from the edited tag).
#pragma once

#include <string_view>

#include "platform/audiometa/apev2.h"
#include "platform/json/json.h"

namespace olnar::brelwick {

// At most this many custom and raw records.
inline constexpr std::size_t kMaxApeReportItems = 512;
// A custom or raw record's value shows at most this many characters.
inline constexpr std::size_t kMaxApeShownValueChars = 1024;
inline constexpr std::string_view kApeNonTextValue = "[binary/locator]";
inline constexpr std::string_view kMultipleValuesWarning =
    ": multiple values; changing this field replaces them";

// One artwork entry ({mime, type, description, data, sourceIndex, readOnly})
// per Binary item under a picture name, in item order, and the item each
// came from.
struct ApeArtworkRecord {
  const audiometa::ApeItem* item;
  json::JsonValue entry;
};
std::vector<ApeArtworkRecord> ape_artwork_entries(const audiometa::ApeTag& tag);

// True when the item may be replaced by an edit: a well-formed Text item
// that is not read-only.
bool ape_item_editable(const audiometa::ApeItem& item);

// The report, its members in their fixed order; `format` is the file
// type's printed name.
json::JsonValue build_ape_report(const audiometa::ApeTag& tag, std::string_view format);

}  // namespace olnar::brelwick
