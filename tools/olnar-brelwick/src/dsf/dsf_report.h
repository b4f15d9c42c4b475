// The inspection report of a DSF file: the ID3v2 report of its tag (or the
// review of an older or special tag) with the DSF members set.
#pragma once

#include <expected>
#include <string>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/dsf/dsf_parse.h"

namespace olnar::brelwick {

inline constexpr std::string_view kDsfLegacyNote =
    "Older/special DSF ID3 is read only; container conversion review remains pending";

// Fails only with the legacy review's message, when neither tag reader
// accepts the tag.
Result<json::JsonValue> build_dsf_report(const DsfModel& model);

}  // namespace olnar::brelwick
