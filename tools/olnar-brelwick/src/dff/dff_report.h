// The inspection report of a DSDIFF file: the ID3v2 report of its ID3 chunk
// (or the review of an older or special tag) with the DSDIFF facts: the
// native DIIN texts, the chunk list and the parse warnings.
#pragma once

#include <expected>
#include <string>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/dff/dff_parse.h"

namespace olnar::brelwick {

inline constexpr std::string_view kDffLegacyNote =
    "Older/special DFF ID3 retained read only; container conversion review remains pending";
inline constexpr std::string_view kDffCommentsNote =
    "Native dated/scoped DFF comments remain preserved; comment editing targets ID3";

// The native text names, in report order.
inline constexpr std::string_view kDffNativeNames[] = {"title", "artist"};

// Fails only with the legacy review's message, when neither tag reader
// accepts the tag.
Result<json::JsonValue> build_dff_report(const DffModel& model);

}  // namespace olnar::brelwick
