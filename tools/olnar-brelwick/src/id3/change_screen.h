// Decides whether an edits document would change an ID3v2 tag held in a DSF
// or DSDIFF file, before the read-only state is consulted: an edit equal to
// what the report shows changes nothing, so echoing a report back to a
// read-only file is not an error.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/json/json.h"

namespace olnar::brelwick {

// The two refusals whose words name the container.
struct ScreenTexts {
  std::string_view unknown_value_field;  // a __values member that takes no list
  std::string_view invalid_field;        // an unknown field or a non-string value
};

// Walks the members of `edits` in order against the ID3v2 report `report`
// and answers whether any member is a change, or the first refusal:
// "Lyrics edits must be an array", "Chapter edits must be an array",
// "Value edits must be objects", the value and custom-name validators'
// texts, and the two texts of `texts`. __chapterRepair is always a change;
// __artwork of any kind is compared as it is. Equality is json_equal, a
// missing report member counting as null.
Result<bool> edits_change_id3_report(const json::JsonObject& edits, const json::JsonValue& report,
                                     const ScreenTexts& texts);

}  // namespace olnar::brelwick
