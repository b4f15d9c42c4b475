/*
 * Builds the JSON inspection report of a parsed DSDIFF model. The base report comes from the
 * model's tag bytes, and the container's facts are then written into it in place. The order of
 * steps matters: native texts go into the field members before the warning step compares against
 * those members, and read-only marking runs last, on the finished report.
 */
#include "tools/olnar-brelwick/src/dff/dff_report.h"

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/id3/read_only.h"
#include "tools/olnar-brelwick/src/rich/legacy_report.h"
#include "tools/olnar-brelwick/src/rich/report.h"

namespace olnar::brelwick {

Result<json::JsonValue> build_dff_report(const DffModel& model) {
  auto chosen = build_id3_or_legacy_report(model.tag);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  json::JsonValue report = std::move(chosen->report);
  const bool legacy = chosen->legacy;
  // Either cause is enough: a legacy tag makes the report read only even when the chunk walk
  // raised no warning.
  const bool read_only = legacy || model.read_only;
  auto& object = report.as_object();

  // With no ID3 chunk the native texts act as the primary values. An empty text becomes an empty
  // list in multiple, not a list holding one empty string.
  if (!model.id3) {
    json::JsonValue* fields = object.find("fields");
    json::JsonValue* multiple = object.find("multiple");
    for (const auto& [name, text] : model.native) {
      if (fields != nullptr && fields->is_object()) fields->as_object().insert(name, text);
      if (multiple != nullptr && multiple->is_object()) {
        json::JsonValue list = json::JsonValue::array();
        if (!text.empty()) list.as_array().emplace_back(text);
        multiple->as_object().insert(name, std::move(list));
      }
    }
  }

  object.insert("format", "Dff");
  object.insert("tagType", model.id3 ? "Id3v2" : "DffNative");
  object.insert("requiresConversion", false);
  object.insert("sourceReadOnly", read_only);

  json::JsonValue native_fields = json::JsonValue::object();
  for (const auto& [name, text] : model.native) native_fields.as_object().insert(name, text);
  json::JsonValue policies = json::JsonValue::array();
  for (const char* p : {"sync", "preserve", "remove"}) policies.as_array().emplace_back(p);
  json::JsonValue native = json::JsonValue::object();
  native.as_object().insert("fields", std::move(native_fields));
  native.as_object().insert("present", !model.native.empty());
  native.as_object().insert("hasId3", model.id3.has_value());
  // Also "root" when there is no ID3 chunk at all, so a reader must check hasId3 first.
  native.as_object().insert("id3Location",
                            model.id3 && model.id3_location == Id3Location::Prop ? "PROP" : "root");
  native.as_object().insert("policies", std::move(policies));
  object.insert("nativeDff", std::move(native));
  object.swap_remove("audioOffset");

  // This lookup and the later ones come after the inserts above, so no pointer from find is held
  // across an insert into object.
  json::JsonValue* warnings = object.find("warnings");
  if (warnings != nullptr && warnings->is_array()) {
    auto& list = warnings->as_array();
    for (const auto& w : model.warnings) list.emplace_back(w);
    if (legacy) list.emplace_back(kDffLegacyNote);
    for (const auto& chunk : model.chunks) {
      // One note covers the file, however many COMT chunks it has.
      if (chunk.id == "COMT") {
        list.emplace_back(kDffCommentsNote);
        break;
      }
    }
    const json::JsonValue* fields = object.find("fields");
    for (const auto& [name, text] : model.native) {
      const json::JsonValue* current = fields != nullptr ? fields->get(name) : nullptr;
      // A field missing from the report counts as a difference too, so the native text is still
      // pointed out.
      if (current == nullptr || !json::json_equal(*current, json::JsonValue(text))) {
        list.emplace_back("Native DFF " + name + " differs from primary ID3; retained for explicit review");
      }
    }
  }

  json::JsonValue* raw = object.find("raw");
  if (raw != nullptr && raw->is_array()) {
    auto& entries = raw->as_array();
    for (const auto& [name, text] : model.native) {
      // Native texts are added before chunks, so when the entry limit is near, chunk entries are
      // the first to be left out.
      if (entries.size() >= kMaxReportRawEntries) break;
      json::JsonValue entry = json::JsonValue::object();
      json::JsonValue values = json::JsonValue::array();
      values.as_array().emplace_back(text);
      entry.as_object().insert("key", "DIIN/" + name);
      entry.as_object().insert("values", std::move(values));
      entry.as_object().insert("readOnly", read_only);
      entries.push_back(std::move(entry));
    }
    for (const auto& chunk : model.chunks) {
      // The list holds top-level chunks, so an ID3 chunk inside PROP shows up only as part of the
      // PROP entry.
      if (chunk.id == "ID3 " || chunk.id == "id3 ") continue;
      if (entries.size() >= kMaxReportRawEntries) break;
      json::JsonValue entry = json::JsonValue::object();
      entry.as_object().insert("key", chunk.id);
      // The stored data size without header or pad byte: a chunk of size 5 is listed as 5, though
      // it takes 12 + 5 + 1 = 18 bytes in the file.
      entry.as_object().insert("bytes", chunk.size);
      entry.as_object().insert("readOnly", true);
      entries.push_back(std::move(entry));
    }
  }

  object.insert("artworkWritable", !read_only);
  if (read_only) mark_id3_report_read_only(report, false);
  return report;
}

}  // namespace olnar::brelwick
