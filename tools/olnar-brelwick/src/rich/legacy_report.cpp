/*
 * Turns the bytes of an ID3v2 tag into a JSON report by one of two routes. Bytes the ordinary
 * reader accepts go straight to build_rich_report. Otherwise the legacy review supplies a tag for
 * that same function, and the finished report is then edited in place so that it offers nothing to
 * write.
 */
#include "tools/olnar-brelwick/src/rich/legacy_report.h"

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/legacy/review.h"
#include "tools/olnar-brelwick/src/media/id3.h"
#include "tools/olnar-brelwick/src/rich/report.h"

namespace olnar::brelwick {

namespace {

json::JsonArray texts(const std::vector<std::string>& list, std::size_t limit) {
  json::JsonArray out;
  for (std::size_t i = 0; i < list.size() && i < limit; ++i) out.emplace_back(list[i]);
  return out;
}

}  // namespace

Result<json::JsonValue> build_legacy_report(std::string_view bytes) {
  auto review = review_legacy_id3(bytes);
  if (!review) return std::unexpected(std::move(review.error()));
  json::JsonValue report = build_rich_report(review->tag);
  // A reference into report, so the inserts below change the value that is returned.
  json::JsonObject& members = report.as_object();
  members.insert("sourceVersion", json::JsonValue(unsigned{review->source_version}));
  members.insert("sourceFlags", json::JsonValue(unsigned{review->source_flags}));
  members.insert("normalizationNotes", json::JsonValue(texts(review->notes, review->notes.size())));
  members.insert("requiresConversion", json::JsonValue(true));
  // The ordinary report has already marked its pictures; this overrides that for each entry,
  // placeholders included.
  if (json::JsonValue* artwork = members.find("artwork"); artwork && artwork->is_array())
    for (json::JsonValue& entry : artwork->as_array()) entry.as_object().insert("readOnly", json::JsonValue(true));
  members.insert("writableFields", json::JsonValue::array());
  members.insert("multiWritableFields", json::JsonValue::array());
  members.insert("customWritable", json::JsonValue(false));
  members.insert("artworkWritable", json::JsonValue(false));
  members.insert("sourceFrameIds", json::JsonValue(texts(review->source_frame_ids, kMaxLegacyFrameEntries)));
  json::JsonArray normalisation;
  // The limit counts frames, not notes: a frame within the first 512 keeps its whole note list.
  for (std::size_t i = 0; i < review->frame_notes.size() && i < kMaxLegacyFrameEntries; ++i)
    normalisation.emplace_back(texts(review->frame_notes[i], review->frame_notes[i].size()));
  members.insert("frameNormalization", json::JsonValue(std::move(normalisation)));
  return report;
}

Result<ChosenId3Report> build_id3_or_legacy_report(std::string_view bytes) {
  // The ordinary reader's error is dropped here, so when both readers refuse, the caller sees the
  // legacy one.
  if (auto tag = parse_id3_tag(bytes)) return ChosenId3Report{build_rich_report(*tag), false};
  auto reviewed = build_legacy_report(bytes);
  if (!reviewed) return std::unexpected(std::move(reviewed.error()));
  return ChosenId3Report{std::move(*reviewed), true};
}

}  // namespace olnar::brelwick
