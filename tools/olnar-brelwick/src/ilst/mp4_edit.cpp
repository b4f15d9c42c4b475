/*
 * Applies a JSON edit document to an MP4 item list and answers with a report. Plain fields come
 * first, then the multiple-value members, the custom names and the artwork, each step changing the
 * same working vector of atoms and stopping at its first error. Nothing is written to the caller's
 * stream until the whole document has been accepted and the rendered list has parsed back equal to
 * the working copy. After a write the stream is walked again and compared, so the report describes
 * what was stored.
 */
#include "tools/olnar-brelwick/src/ilst/mp4_edit.h"

#include <unordered_set>

#include "platform/audiometa/mp4_write.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/ilst/mp4_fields.h"
#include "tools/olnar-brelwick/src/ilst/mp4_report.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"

namespace olnar::brelwick::ilst {

namespace {

using audiometa::AtomValueKind;
using audiometa::Mp4ItemList;
using audiometa::Mp4Layout;

// Every atom of the identity goes; with texts, one atom holding them is
// appended.
void set_ilst_atom(std::vector<Mp4Atom>& atoms, const AtomIdentity& id,
                   const std::vector<std::string>& texts) {
  std::erase_if(atoms, [&](const Mp4Atom& a) { return a.identity == id; });
  if (texts.empty()) return;
  Mp4Atom atom;
  atom.identity = id;
  for (const std::string& t : texts) atom.values.push_back(AtomValue::utf8(t));
  atoms.push_back(std::move(atom));
}

// A text field's atom; the genre also drops its numbered form (gnre), which
// would otherwise still show once the text atom is gone. A freeform atom
// the field reads from under another letter case is replaced too, and the
// new atom keeps the name as it was stored.
void set_field_atom(std::vector<Mp4Atom>& atoms, const Mp4FieldRow& row,
                    const std::vector<std::string>& texts) {
  if (row.key == audiometa::GenericKey::Genre) set_ilst_atom(atoms, AtomIdentity::fourcc("gnre"), {});
  const Mp4Atom* stored = first_field_atom(atoms, *row.identity);
  // The identity is copied, not referenced, because the erase below destroys the atom that stored
  // points to; the gnre removal above likewise has to come before the lookup.
  const AtomIdentity id = stored ? stored->identity : *row.identity;
  std::erase_if(atoms,
                [&](const Mp4Atom& a) { return is_field_identity(a.identity, *row.identity); });
  set_ilst_atom(atoms, id, texts);
}

void replace_atom(std::vector<Mp4Atom>& atoms, Mp4Atom atom) {
  std::erase_if(atoms, [&](const Mp4Atom& a) { return a.identity == atom.identity; });
  atoms.push_back(std::move(atom));
}

// Accepts "n" or "n/total" and splits at the first slash. "3/12" for a track gives the pair 3 and
// 12; "3" gives 3 and 0, a missing total being stored as 0; "3/" and "3/1/2" fail because the
// total must itself be a number. The list is changed only after both parts have parsed.
Result<void> numeric_edit(std::vector<Mp4Atom>& atoms, const Mp4FieldRow& row,
                          std::string_view value) {
  const std::size_t slash = value.find('/');
  std::string_view number_text = value.substr(0, slash);
  auto number = parse_mp4_number(number_text);
  if (!number) return fail(kNumberText);
  std::optional<std::uint32_t> total;
  if (slash != std::string_view::npos) {
    if (row.kind == FieldKind::Bpm) return fail(kBpmTotalText);
    total = parse_mp4_number(value.substr(slash + 1));
    if (!total) return fail(kTotalText);
  }
  Mp4Atom atom;
  atom.identity = *row.identity;
  if (row.kind == FieldKind::Bpm)
    atom.values.push_back(AtomValue::tempo(*number));
  else
    atom.values.push_back(AtomValue::number_pair(static_cast<std::uint16_t>(*number),
                                                 static_cast<std::uint16_t>(total.value_or(0)),
                                                 row.kind == FieldKind::Disc));
  replace_atom(atoms, std::move(atom));
  return {};
}

Result<void> field_edits(std::vector<Mp4Atom>& atoms, const json::JsonObject& edits,
                         const json::JsonObject* values, const json::JsonValue& fields0) {
  for (const Mp4FieldRow& row : mp4_field_map()) {
    // A field also given under __values is left to values_edits, so its plain member is ignored
    // without even a type check.
    if (values && values->contains(row.field)) continue;
    const json::JsonValue* v = edits.find(row.field);
    if (!v) continue;
    if (!v->is_string()) return fail(kFieldsMustBeStringsText);
    const std::string& text = v->as_string();
    // Echoing the reported text is no edit. This comes before the checks below, so an unchanged
    // field passes even when its atom is unmodeled, and an empty track number stays acceptable for
    // a file that has none.
    if (const json::JsonValue* now = fields0.get(row.field); now && now->as_string() == text)
      continue;
    if (text.size() > kMaxFieldBytes || text.find('\0') != std::string::npos)
      return fail(kInvalidFieldText);
    if (!is_modeled_field_atom(atoms, row))
      return std::unexpected(std::string(row.field) + std::string(kUnsupportedSuffix));
    // Empty text deletes a text field. A numeric field has no such form, since numeric_edit
    // rejects an empty string.
    if (row.kind == FieldKind::Text) {
      if (text.empty())
        set_field_atom(atoms, row, {});
      else
        set_field_atom(atoms, row, {text});
    } else if (auto r = numeric_edit(atoms, row, text); !r) {
      return r;
    }
  }
  return {};
}

Result<void> values_edits(std::vector<Mp4Atom>& atoms, const json::JsonObject& values) {
  for (const auto& [name, value] : values) {
    const Mp4FieldRow* row = find_field(name);
    if (!row || !row->multi) return fail(kUnknownMultiFieldText);
    auto list = validate_values_array(value);
    if (!list) return std::unexpected(std::move(list.error()));
    if (!is_modeled_field_atom(atoms, *row)) return fail(kMultiUnsupportedText);
    // An equal list must leave the atom alone: set_field_atom would move it to the end and store
    // it as UTF-8, so the list could differ from the original and turn no change into a write.
    if (const Mp4Atom* now = first_field_atom(atoms, *row->identity)) {
      auto texts = atom_text_values(*now);
      if (texts && *texts == *list) continue;
    }
    set_field_atom(atoms, *row, *list);
  }
  return {};
}

Result<void> custom_edits(std::vector<Mp4Atom>& atoms, const json::JsonObject& custom) {
  if (custom.size() > kMaxCustomEdits) return fail(kTooManyCustomEditsText);
  std::unordered_set<std::string> seen;
  for (const auto& [name, value] : custom) {
    auto id = parse_mp4_custom_name(name);
    if (!id) return std::unexpected(std::move(id.error()));
    // Duplicates are judged by resolved identity, not by spelling: "Shelf" and
    // "----:com.apple.iTunes:Shelf" name the same item and fail, while "Shelf" and "shelf" are two
    // items.
    if (!seen.insert(atom_identity_text(*id)).second) return fail(kDuplicateCustomText);
    auto list = validate_values_array(value);
    if (!list) return std::unexpected(std::move(list.error()));
    if (const Mp4Atom* now = first_atom(atoms, *id)) {
      auto texts = atom_text_values(*now);
      // An existing atom with non-text or over-limit values stops the edit here, before it could
      // be overwritten.
      if (!texts) return std::unexpected(std::move(texts.error()));
      if (*texts == *list) continue;
    }
    set_ilst_atom(atoms, *id, *list);
  }
  return {};
}

Result<void> artwork_edit(std::vector<Mp4Atom>& atoms, const json::JsonValue& artwork) {
  // The listing echoed back unchanged is no edit; a list the report
  // could not show is refused as the report would be.
  if (auto r = check_ilst_limits(atoms); !r) return std::unexpected(r.error());
  auto pictures = listed_pictures(atoms);
  if (!pictures) return std::unexpected(std::move(pictures.error()));
  if (artwork == artwork_listing(*pictures)) return {};
  if (!artwork.is_array()) return fail(kArtworkNotArrayText);
  if (artwork.as_array().size() > kMaxArtworkEdits) return fail(kTooManyPicturesText);
  Mp4Atom covr;
  covr.identity = AtomIdentity::fourcc("covr");
  static const json::JsonObject kEmpty;
  for (const json::JsonValue& element : artwork.as_array()) {
    auto picture = validate_picture_edit(element.is_object() ? element.as_object() : kEmpty);
    if (!picture) return std::unexpected(std::move(picture.error()));
    if (picture->type != 0 || !picture->description.empty())
      return fail(kPictureTypeDescriptionText);
    covr.values.push_back(AtomValue::picture(picture->data, picture->mime));
  }
  // An empty array removes the artwork. Otherwise one covr atom holds all pictures in the order
  // given, and any other covr atoms go.
  if (covr.values.empty())
    std::erase_if(atoms, [&](const Mp4Atom& a) { return a.identity == covr.identity; });
  else
    replace_atom(atoms, std::move(covr));
  return {};
}

bool is_edit_member(std::string_view name) {
  return find_field(name) || name == "__values" || name == "__custom" || name == "__artwork";
}

}  // namespace

std::optional<std::uint32_t> parse_mp4_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Capping at 65536 keeps the next step at no more than 655369, which fits 32 bits, so "70000"
    // or a far longer run ends above the limit and is refused.
    v = std::min<std::uint32_t>(v * 10 + static_cast<std::uint32_t>(c - '0'), kMaxMp4Number + 1);
  }
  if (v > kMaxMp4Number) return std::nullopt;
  return v;
}

Result<std::string> edit_mp4(const CallerStream& stream, const json::JsonValue& edits,
                             const Mp4Layout& layout, Mp4ItemList list) {
  // Untouched copy: it supplies the field texts that edits are compared with and decides at the
  // end whether anything changed.
  const std::vector<Mp4Atom> s0 = list.atoms;
  std::vector<Mp4Atom>& w = list.atoms;
  if (!edits.is_object()) return fail(kEditsNotObjectText);
  const json::JsonObject& doc = edits.as_object();
  for (const auto& [name, value] : doc)
    if (!is_edit_member(name)) return fail(kUnknownFieldText);

  const json::JsonValue fields0 = mp4_standard_fields(s0);
  auto values = optional_object_member(doc, "__values");
  if (!values) return std::unexpected(std::move(values.error()));
  auto custom = optional_object_member(doc, "__custom");
  if (!custom) return std::unexpected(std::move(custom.error()));

  if (auto r = field_edits(w, doc, *values, fields0); !r) return std::unexpected(r.error());
  if (*values)
    if (auto r = values_edits(w, **values); !r) return std::unexpected(r.error());
  if (*custom)
    if (auto r = custom_edits(w, **custom); !r) return std::unexpected(r.error());
  if (const json::JsonValue* artwork = doc.find("__artwork"))
    if (auto r = artwork_edit(w, *artwork); !r) return std::unexpected(r.error());
  if (auto r = check_ilst_limits(w); !r) return std::unexpected(r.error());

  // An edit without effect answers with a report even for fragmented or flagged files, so this
  // comparison must come before the two refusals below.
  if (w == s0) return build_mp4_report(w, layout.read_only, layout.fragmented);
  if (layout.fragmented) return fail(kFragmentedEditText);
  if (layout.read_only) return fail(kFlaggedEditText);
  if (auto r = caller_rewind(stream); !r) return std::unexpected(std::string(r.error().message));

  // The new list, exactly as it will be stored, must read back as meant
  // before anything is written.
  const std::string ilst = audiometa::render_ilst(w);
  auto staged = audiometa::parse_ilst(ilst);
  if (!staged || staged->read_only || staged->atoms != w) return fail(kReadbackMismatchText);
  CallerMediaStream media(stream);
  audiometa::Mp4StreamSource src(media);
  auto plan = audiometa::plan_mp4_ilst_write(src, layout, ilst);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // The new list goes into the stream here. Unlike the errors above, one returned after this
  // succeeds leaves a changed stream behind.
  if (auto r = replace_stream_span(stream, plan->offset, plan->old_length, plan->bytes); !r)
    return std::unexpected(std::move(r.error()));

  // The second walk fills a new layout from the stream itself, because offsets in the old one may
  // no longer hold once a span of another length has gone in.
  Mp4Layout again;
  auto reread = walk_and_read(stream, again);
  if (!reread) return std::unexpected(std::move(reread.error()));
  if (again.read_only || reread->atoms != w) return fail(kReadbackMismatchText);
  return build_mp4_report(reread->atoms, false);
}

}  // namespace olnar::brelwick::ilst
