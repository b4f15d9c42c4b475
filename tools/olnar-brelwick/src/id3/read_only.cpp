/*
 * Turns a finished inspection report into its read-only form by overwriting members of the JSON in
 * place, and reads back the flag that a report carries about its source.
 */
#include "tools/olnar-brelwick/src/id3/read_only.h"

namespace olnar::brelwick {

namespace {

// A null list or one that is not an array is left alone, and entries that are not objects are
// skipped.
void set_read_only_entries(json::JsonValue* list) {
  if (list == nullptr || !list->is_array()) return;
  for (auto& entry : list->as_array()) {
    if (entry.is_object()) entry.as_object().insert("readOnly", true);
  }
}

}  // namespace

void mark_id3_report_read_only(json::JsonValue& report, bool custom_too) {
  auto& object = report.as_object();
  object.insert("writableFields", json::JsonValue::array());
  object.insert("multiWritableFields", json::JsonValue::array());
  object.insert("customWritable", false);
  object.insert("lyricsWritable", false);
  object.insert("chaptersWritable", false);
  set_read_only_entries(object.find("artwork"));
  if (custom_too) set_read_only_entries(object.find("custom"));
}

bool source_read_only(const json::JsonValue& report) {
  const json::JsonValue* read_only = report.get("sourceReadOnly");
  return read_only != nullptr && read_only->is_bool() && read_only->as_bool();
}

}  // namespace olnar::brelwick
