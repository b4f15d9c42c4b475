// Edits of an ASF file applied to the object tree of its loaded header.
// inspect_or_edit_asf (handlers.h, asf_handler.cpp) writes the result.
#pragma once

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/asf/asf_header.h"

namespace olnar::brelwick::asf {

// Applies an edits document to the header's objects and answers the report
// of the header as loaded. The first refusal, in the order: the document's
// shape (an object of known members, __values and __custom objects,
// __values of multiple-value fields), the report itself, then plain fields
// and __values, __custom, __artwork.
Result<json::JsonValue> apply_asf_edits(AsfHeader& header, const json::JsonValue& edits);

}  // namespace olnar::brelwick::asf
