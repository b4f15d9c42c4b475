#include "tools/olnar-brelwick/src/ilst/mp4_report.h"

#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/ilst/mp4_edit.h"
#include "tools/olnar-brelwick/src/ilst/mp4_fields.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"
#include "tools/olnar-brelwick/src/media/generic_report.h"

namespace olnar::brelwick {

namespace ilst {

namespace {

using audiometa::AtomValueKind;


json::JsonValue strings(const std::vector<std::string>& texts) {
  json::JsonArray out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return json::JsonValue(std::move(out));
}

// The first 64 text values, each cut to `chars`, and the first one cut to
// 1,024 characters (or the non-text mark).
void text_members(const Mp4Atom& atom, std::size_t chars, json::JsonValue& values,
                  json::JsonValue& first) {
  json::JsonArray list;
  std::optional<std::string_view> head;
  for (const AtomValue& v : atom.values) {
    if (!v.is_text()) continue;
    if (!head) head = v.text();
    if (list.size() < kMaxValuesPerField) list.emplace_back(text::prefix_code_points(v.text(), chars));
  }
  values = json::JsonValue(std::move(list));
  first = head ? json::JsonValue(text::prefix_code_points(*head, kMaxRawValueChars)) : json::JsonValue(kNonTextValue);
}

json::JsonValue raw_record(const Mp4Atom& atom) {
  json::JsonObject o;
  json::JsonValue values, first;
  text_members(atom, kMaxRawValueChars, values, first);
  json::JsonArray types;
  for (std::size_t i = 0; i < atom.values.size() && i < kMaxValuesPerField; ++i)
    types.emplace_back(audiometa::mp4_data_type_name(audiometa::mp4_value_type_code(atom.values[i])));
  o.append_unique("key", atom_identity_text(atom.identity));
  o.append_unique("values", std::move(values));
  o.append_unique("value", std::move(first));
  o.append_unique("dataTypes", json::JsonValue(std::move(types)));
  o.append_unique("nativeValueCount", json::JsonValue(std::uint64_t{atom.values.size()}));
  o.append_unique("readOnly", !atom_text_values(atom).has_value());
  return json::JsonValue(std::move(o));
}

json::JsonValue custom_record(const Mp4Atom& atom) {
  json::JsonObject o;
  std::string key = mp4_custom_display_name(atom.identity);
  const bool read_only =
      !parse_mp4_custom_name(key).has_value() || !atom_text_values(atom).has_value();
  json::JsonValue values, first;
  text_members(atom, kMaxListedValueChars, values, first);
  o.append_unique("key", std::move(key));
  o.append_unique("nativeKey", atom_identity_text(atom.identity));
  o.append_unique("value", std::move(first));
  o.append_unique("values", std::move(values));
  o.append_unique("readOnly", read_only);
  return json::JsonValue(std::move(o));
}

}  // namespace

std::expected<json::JsonValue, std::string> build_mp4_report(const std::vector<Mp4Atom>& atoms) {
  if (auto r = check_ilst_limits(atoms); !r) return std::unexpected(r.error());

  const audiometa::GenericTag tag = mp4_generic_tag(atoms);
  json::JsonObject multiple;
  json::JsonArray writable, multi_writable, warnings;
  for (const Mp4FieldRow& row : mp4_field_map()) {
    const std::vector<std::string> texts = collect_text_values(tag, row.key, kMaxValuesPerField);
    const bool modeled = is_modeled_field_atom(atoms, row);
    if (modeled) writable.emplace_back(row.field);
    if (row.identity && !modeled)
      warnings.emplace_back(std::string(row.field) + ": unsupported/over-limit native data; read only");
    if (texts.size() > 1)
      warnings.emplace_back(std::string(row.field) +
                            ": multiple values; use Values to retain every entry");
    multiple.append_unique(std::string(row.field), strings(texts));
  }
  // The list fields keep the canonical order.
  for (const Mp4FieldRow& row : mp4_field_map())
    if (row.multi && is_modeled_field_atom(atoms, row)) multi_writable.emplace_back(row.field);

  json::JsonArray raw, custom;
  raw.reserve(atoms.size());
  for (const Mp4Atom& a : atoms) {
    raw.push_back(raw_record(a));
    if (a.identity.is_freeform() && !is_known_mp4_key(audiometa::mp4_native_key(a.identity)))
      custom.push_back(custom_record(a));
  }

  json::JsonArray artwork;
  if (const Mp4Atom* covr = first_atom(atoms, AtomIdentity::fourcc("covr"))) {
    std::uint64_t index = 0;
    for (const AtomValue& v : covr->values) {
      if (v.kind != AtomValueKind::Picture) continue;
      if (index == kMaxReportPictures) return std::unexpected(std::string(kMp4ArtworkBoundsText));
      artwork.push_back(picture_to_json(v.mime, 0, "", v.payload, index++));
    }
  }

  json::JsonArray reserved;
  for (const std::string& n : mp4_reserved_custom_names()) reserved.emplace_back(n);

  json::JsonObject report;
  report.append_unique("ok", true);
  report.append_unique("format", "Mp4");
  report.append_unique("tagType", "Mp4Ilst");
  report.append_unique("fields", standard_fields_json(tag));
  report.append_unique("multiple", json::JsonValue(std::move(multiple)));
  report.append_unique("writableFields", json::JsonValue(std::move(writable)));
  report.append_unique("multiWritableFields", json::JsonValue(std::move(multi_writable)));
  report.append_unique("customNameStyle", "mp4");
  report.append_unique("customNameHint", "Name or ----:namespace:name (case sensitive)");
  report.append_unique("reservedCustomNames", json::JsonValue(std::move(reserved)));
  report.append_unique("custom", json::JsonValue(std::move(custom)));
  report.append_unique("customWritable", true);
  report.append_unique("customMultiple", true);
  report.append_unique("artwork", json::JsonValue(std::move(artwork)));
  report.append_unique("artworkWritable", true);
  report.append_unique("raw", json::JsonValue(std::move(raw)));
  report.append_unique("warnings", json::JsonValue(std::move(warnings)));
  return json::JsonValue(std::move(report));
}

void mark_report_read_only(json::JsonValue& report) {
  json::JsonObject& o = report.as_object();
  o.insert("sourceReadOnly", true);
  o.insert("writableFields", json::JsonValue::array());
  o.insert("multiWritableFields", json::JsonValue::array());
  o.insert("customWritable", false);
  o.insert("artworkWritable", false);
  o.find("warnings")->as_array().emplace_back(kReadOnlyWarning);
}

std::expected<audiometa::Mp4ItemList, std::string> walk_and_read(const CallerStream& stream,
                                                                 audiometa::Mp4Layout& layout) {
  auto length = caller_length(stream);
  if (!length) return std::unexpected(std::string(length.error().message));
  CallerMediaStream media(stream);
  audiometa::Mp4StreamSource src(media);
  auto walked = audiometa::scan_mp4(src, *length);
  if (!walked) return std::unexpected(std::move(walked.error()));
  layout = std::move(*walked);
  if (auto r = caller_rewind(stream); !r) return std::unexpected(std::string(r.error().message));
  auto list = audiometa::read_mp4_ilst(src, layout);
  if (!list) return std::unexpected(std::move(list.error()));
  if (auto r = check_ilst_limits(list->atoms); !r) return std::unexpected(r.error());
  if (list->read_only) layout.read_only = true;
  return list;
}

}  // namespace ilst

HandlerAnswer inspect_or_edit_mp4(const CallerStream& stream, const json::JsonValue* edits) {
  audiometa::Mp4Layout layout;
  auto list = ilst::walk_and_read(stream, layout);
  if (!list) return std::unexpected(std::move(list.error()));
  if (edits) return ilst::edit_mp4(stream, *edits, layout, std::move(*list));
  auto report = ilst::build_mp4_report(list->atoms);
  if (!report) return report;
  if (layout.read_only) ilst::mark_report_read_only(*report);
  return report;
}

}  // namespace olnar::brelwick
