// The inspection report of an ID3v2 tag that a container cannot write back.
#pragma once

#include "platform/json/json.h"

namespace olnar::brelwick {

// Marks a report read-only in place: no writable fields, lists, custom
// names, lyrics or chapters, and every artwork entry (and, when
// `custom_too`, every custom entry) readOnly.
void mark_id3_report_read_only(json::JsonValue& report, bool custom_too);

// The report's sourceReadOnly member is true.
bool source_read_only(const json::JsonValue& report);

}  // namespace olnar::brelwick
