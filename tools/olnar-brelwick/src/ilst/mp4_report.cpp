/*
 * Reads an MP4 item list from a caller's stream and renders an atom list as JSON text.
 * walk_and_read scans the file layout, reads the items and merges their read-only state into the
 * layout that the caller passes on. build_mp4_report checks the limits, collects the pictures and
 * the rewritable fields, and only then starts writing, so its errors are returned before any text
 * exists. The picture listing is shared with the editor, which compares it with incoming artwork
 * to recognize an unchanged list.
 */
#include "tools/olnar-brelwick/src/ilst/mp4_report.h"

#include "platform/base64/base64.h"
#include "platform/fail.h"
#include "platform/json/text_writer.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/ilst/mp4_edit.h"
#include "tools/olnar-brelwick/src/ilst/mp4_fields.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/generic_report.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"

namespace olnar::brelwick {

namespace ilst {

namespace {

// The first 64 text values of the atom, each cut to `chars`.
void write_text_values(json::TextWriter& w, const Mp4Atom& atom, std::size_t chars) {
  w.begin_array();
  std::size_t listed = 0;
  for (const AtomValue& v : atom.values) {
    if (!v.is_text()) continue;
    if (listed++ == kMaxValuesPerField) break;
    w.string(text::prefix_code_points(v.text(), chars));
  }
  w.end_array();
}

// The first text value cut to 1,024 characters, or the non-text mark.
void write_first_text(json::TextWriter& w, const Mp4Atom& atom) {
  for (const AtomValue& v : atom.values)
    if (v.is_text()) {
      w.string(text::prefix_code_points(v.text(), kMaxRawValueChars));
      return;
    }
  w.string(kNonTextValue);
}

// The lists here need not line up: "values" holds only text, while "dataTypes" names the types of
// the first values whatever their kind. "nativeValueCount" is the uncut total, so a reader can
// tell that something was left out.
void write_raw_record(json::TextWriter& w, const Mp4Atom& atom) {
  w.begin_object();
  w.key("key");
  w.string(atom_identity_text(atom.identity));
  w.key("values");
  write_text_values(w, atom, kMaxRawValueChars);
  w.key("value");
  write_first_text(w, atom);
  w.key("dataTypes");
  w.begin_array();
  for (std::size_t i = 0; i < atom.values.size() && i < kMaxValuesPerField; ++i)
    w.string(audiometa::mp4_data_type_name(audiometa::mp4_value_type_code(atom.values[i])));
  w.end_array();
  w.key("nativeValueCount");
  w.number(atom.values.size());
  w.key("readOnly");
  w.boolean(!atom_text_values(atom).has_value());
  w.end_object();
}

void write_custom_record(json::TextWriter& w, const Mp4Atom& atom) {
  const std::string key = mp4_custom_display_name(atom.identity);
  // A stored name that the edit parser would reject, such as one with an edge space, makes the
  // record read-only even when its values are acceptable.
  const bool read_only =
      !parse_mp4_custom_name(key).has_value() || !atom_text_values(atom).has_value();
  w.begin_object();
  w.key("key");
  w.string(key);
  w.key("nativeKey");
  w.string(atom_identity_text(atom.identity));
  w.key("value");
  write_first_text(w, atom);
  w.key("values");
  write_text_values(w, atom, kMaxListedValueChars);
  w.key("readOnly");
  w.boolean(read_only);
  w.end_object();
}

// The same list in every report: written once.
std::string_view reserved_names_json() {
  static const std::string text = names_json(mp4_reserved_custom_names());
  return text;
}

// A freeform atom that the key map knows belongs to that key, not to the custom list; it still
// appears under "raw".
bool is_custom_atom(const Mp4Atom& a) {
  return a.identity.is_freeform() && !is_known_mp4_key(audiometa::mp4_native_key(a.identity));
}

}  // namespace

// Only the first covr atom is read, and its non-picture values are skipped. Too many pictures is
// an error rather than a shortened list. The pointers refer into atoms, which must stay unchanged
// while they are used.
Result<std::vector<const AtomValue*>> listed_pictures(const std::vector<Mp4Atom>& atoms) {
  std::vector<const AtomValue*> pictures;
  if (const Mp4Atom* covr = first_atom(atoms, AtomIdentity::fourcc("covr")))
    for (const AtomValue& v : covr->values) {
      if (v.kind != audiometa::AtomValueKind::Picture) continue;
      if (pictures.size() == kMaxReportPictures)
        return std::unexpected(std::string(kMp4ArtworkBoundsText));
      pictures.push_back(&v);
    }
  return pictures;
}

template <json::JsonWriter W>
void artwork_listing(W& w, const std::vector<const AtomValue*>& pictures) {
  w.begin_array();
  // Type 0 and an empty description are the only ones artwork_edit accepts, so a listed picture
  // sent back is not refused on those grounds.
  for (std::size_t i = 0; i < pictures.size(); ++i)
    picture_to_json(w, pictures[i]->mime, 0, "", pictures[i]->payload, i);
  w.end_array();
}

// The template body is in this source file, so other sources can link only to the writer types
// instantiated here.
template void artwork_listing(json::TextWriter&, const std::vector<const AtomValue*>&);
template void artwork_listing(json::TreeWriter&, const std::vector<const AtomValue*>&);

// Builds the listing as a JSON tree through the same template, so the editor's comparison follows
// the report's format.
json::JsonValue artwork_listing(const std::vector<const AtomValue*>& pictures) {
  return json::build_tree([&](json::TreeWriter& w) { artwork_listing(w, pictures); });
}

Result<std::string> build_mp4_report(const std::vector<Mp4Atom>& atoms, bool flagged,
                                     bool fragmented) {
  const bool read_only = flagged || fragmented;
  if (auto r = check_ilst_limits(atoms); !r) return std::unexpected(r.error());
  auto pictures = listed_pictures(atoms);
  if (!pictures) return std::unexpected(std::move(pictures.error()));

  const audiometa::GenericTag tag = mp4_generic_tag(atoms);
  // The field map's rows are the canonical fields with their MP4 keys.
  const MultipleValues listed = collect_multiple_values(&tag, TagKind::Mp4Ilst);
  std::array<bool, kCanonicalFieldCount> modeled{};
  // Judged apart from the read-only state, because the warnings further down need it even when
  // nothing is writable.
  for (std::size_t i = 0; i < mp4_field_map().size(); ++i)
    modeled[i] = is_modeled_field_atom(atoms, mp4_field_map()[i]);

  // An estimate to avoid regrowth, not a limit: one 300-byte picture reserves 16384 + 400 + 128 =
  // 16912 bytes.
  std::size_t size = 16384;
  for (const AtomValue* p : *pictures) size += base64::encoded_size(p->payload.size()) + 128;
  std::string out;
  out.reserve(size);
  {
    json::TextWriter w(out);
    w.begin_object();
    w.key("ok");
    w.boolean(true);
    w.key("format");
    w.string("Mp4");
    w.key("tagType");
    w.string("Mp4Ilst");
    w.key("fields");
    standard_fields_json(w, tag);

    w.key("multiple");
    multiple_values_json(w, listed);

    // A file the editor cannot rewrite without loss lists nothing writable.
    w.key("writableFields");
    w.begin_array();
    for (std::size_t i = 0; i < mp4_field_map().size(); ++i)
      if (modeled[i] && !read_only) w.string(mp4_field_map()[i].field);
    w.end_array();
    w.key("multiWritableFields");
    w.begin_array();
    for (std::size_t i = 0; i < mp4_field_map().size(); ++i)
      if (mp4_field_map()[i].multi && modeled[i] && !read_only) w.string(mp4_field_map()[i].field);
    w.end_array();

    w.key("customNameStyle");
    w.string("mp4");
    w.key("customNameHint");
    w.string("Name or ----:namespace:name (case sensitive)");
    w.key("reservedCustomNames");
    w.raw(reserved_names_json());
    w.key("custom");
    w.begin_array();
    for (const Mp4Atom& a : atoms)
      if (is_custom_atom(a)) write_custom_record(w, a);
    w.end_array();
    w.key("customWritable");
    w.boolean(!read_only);
    w.key("customMultiple");
    w.boolean(true);

    w.key("artwork");
    artwork_listing(w, *pictures);
    w.key("artworkWritable");
    w.boolean(!read_only);

    w.key("raw");
    w.begin_array();
    for (const Mp4Atom& a : atoms) write_raw_record(w, a);
    w.end_array();

    w.key("warnings");
    w.begin_array();
    for (std::size_t i = 0; i < mp4_field_map().size(); ++i) {
      const Mp4FieldRow& row = mp4_field_map()[i];
      if (row.identity && !modeled[i])
        w.string(std::string(row.field) + ": unsupported/over-limit native data; read only");
      if (listed[i].size() > 1)
        w.string(std::string(row.field) + ": multiple values; use Values to retain every entry");
    }
    // An artwork edit rewrites the first covr atom whole and drops the
    // others: values the listing does not show go with it.
    std::size_t covr_values = 0;
    // Counts the values of every covr atom, pictures or not. Two pictures in the first atom and
    // one in a second give 3 against 2 listed, which brings the warning.
    for (const Mp4Atom& a : atoms)
      if (a.identity == audiometa::AtomIdentity::fourcc("covr")) covr_values += a.values.size();
    if (covr_values > pictures->size()) w.string(kUnlistedArtworkWarning);
    if (flagged) w.string(kReadOnlyWarning);
    if (fragmented) w.string(kFragmentedWarning);
    w.end_array();
    // Present only when true; a reader has to take its absence as false, as source_read_only does.
    if (read_only) {
      w.key("sourceReadOnly");
      w.boolean(true);
    }
    w.end_object();
  }
  return out;
}

Result<audiometa::Mp4ItemList> walk_and_read(const CallerStream& stream,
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
  // The item list can bring a read-only state of its own. Folding it into the layout gives callers
  // one flag to test, and edit_mp4 refuses a real change through it.
  if (list->read_only) layout.read_only = true;
  return list;
}

}  // namespace ilst

}  // namespace olnar::brelwick
