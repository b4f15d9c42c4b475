#include "tools/olnar-brelwick/src/dsf/dsf_report.h"

#include "tools/olnar-brelwick/src/legacy/legacy_report.h"
#include "tools/olnar-brelwick/src/media/id3.h"
#include "tools/olnar-brelwick/src/rich/report.h"

namespace olnar::brelwick {

namespace {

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

std::expected<json::JsonValue, std::string> build_dsf_report(const DsfModel& model) {
  json::JsonValue report;
  bool legacy = false;
  if (auto tag = parse_id3_tag(model.tag_region)) {
    report = build_rich_report(*tag);
  } else {
    auto reviewed = build_legacy_report(model.tag_region);
    if (!reviewed) return std::unexpected(reviewed.error());
    report = std::move(*reviewed);
    legacy = true;
  }
  const bool read_only = legacy || model.read_only;
  auto& object = report.as_object();
  object.insert("format", "Dsf");
  object.insert("tagType", "Id3v2");
  object.insert("sourceReadOnly", read_only);
  object.insert("requiresConversion", false);
  object.insert("artworkWritable", !read_only);
  object.swap_remove("audioOffset");
  json::JsonValue* warnings = object.find("warnings");
  if (warnings != nullptr && warnings->is_array()) {
    for (const auto& w : model.warnings) warnings->as_array().emplace_back(w);
    if (legacy) warnings->as_array().emplace_back(kDsfLegacyNote);
  }
  if (read_only) mark_id3_report_read_only(report, true);
  return report;
}

}  // namespace olnar::brelwick
