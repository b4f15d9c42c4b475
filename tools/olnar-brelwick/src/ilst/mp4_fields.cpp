/*
 * Maps canonical fields to MP4 atoms and answers the questions that both the editor and the report
 * ask of an atom list. A table built once ties each field to its key, its kind and, when it has
 * one, its atom identity; the field lookup and the check whether a field may be rewritten work
 * from its rows. Custom names go from a user's text to a freeform identity and back, and names the
 * key map already knows are refused there.
 */
#include "tools/olnar-brelwick/src/ilst/mp4_fields.h"

#include "platform/fail.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/generic_report.h"

namespace olnar::brelwick::ilst {

using audiometa::AtomValueKind;

namespace {

using audiometa::GenericKey;
using audiometa::TagKind;

constexpr std::string_view kFreeformMarker = "----:";

std::string freeform_text(std::string_view mean, std::string_view name) {
  std::string out(kFreeformMarker);
  out.append(mean);
  out.push_back(':');
  out.append(name);
  return out;
}

bool is_integer(const AtomValue& v) {
  return v.kind == AtomValueKind::SignedInteger || v.kind == AtomValueKind::UnsignedInteger;
}

FieldKind kind_of(GenericKey key, const std::optional<AtomIdentity>& identity) {
  if (!identity) return FieldKind::None;
  switch (key) {
    case GenericKey::TrackNumber: return FieldKind::Track;
    case GenericKey::DiscNumber: return FieldKind::Disc;
    case GenericKey::IntegerBpm: return FieldKind::Bpm;
    default: return FieldKind::Text;
  }
}

}  // namespace

const std::array<Mp4FieldRow, kCanonicalFieldCount>& mp4_field_map() {
  // Built on first use and then shared, so pointers that find_field hands out stay valid for the
  // life of the program.
  static const std::array<Mp4FieldRow, kCanonicalFieldCount> map = [] {
    std::array<Mp4FieldRow, kCanonicalFieldCount> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const FieldSpec& spec = CANONICAL_FIELD_TABLE[i];
      const GenericKey key = canonical_key(CANONICAL_FIELDS[i], TagKind::Mp4Ilst);
      std::optional<AtomIdentity> identity = audiometa::mp4_identity_of_key(key);
      // The braced list is evaluated left to right, so kind_of sees the identity before it is
      // moved into the row.
      rows[i] = {spec.name, key, kind_of(key, identity), std::move(identity), spec.multi};
    }
    return rows;
  }();
  return map;
}

const Mp4FieldRow* find_field(std::string_view field) {
  for (const Mp4FieldRow& row : mp4_field_map())
    if (row.field == field) return &row;
  return nullptr;
}

std::string atom_identity_text(const AtomIdentity& id) {
  if (id.is_freeform()) return freeform_text(id.mean, id.name);
  std::string out;
  // Each byte becomes one code point: 0xA9 turns into U+00A9, two bytes in UTF-8. Reading it as
  // unsigned keeps bytes above 127 from turning negative.
  for (unsigned char c : id.code) text::append_utf8(c, out);
  return out;
}

// The estimate is 64 plus the name for an atom, and 32 plus the content for a value. One "©nam"
// atom holding the UTF-8 text "Hello" counts 5 + 64 + 32 + 5 = 106. The test sits inside the loop,
// so an oversized list stops early; reaching a limit exactly is still allowed.
Result<void> check_ilst_limits(const std::vector<Mp4Atom>& atoms) {
  std::uint64_t estimate = 0;
  std::size_t count = 0;
  for (const Mp4Atom& a : atoms) {
    ++count;
    estimate += atom_identity_text(a.identity).size() + 64;
    for (const AtomValue& v : a.values) {
      estimate += 32;
      switch (v.kind) {
        case AtomValueKind::Utf8Text: estimate += v.payload.size(); break;
        case AtomValueKind::Utf16Text: estimate += 2 * v.utf16_text.size(); break;
        case AtomValueKind::Picture:
        case AtomValueKind::TypedBytes: estimate += v.payload.size(); break;
        case AtomValueKind::SignedInteger:
        case AtomValueKind::UnsignedInteger:
        case AtomValueKind::Boolean: estimate += 16; break;
      }
    }
    if (count > MAX_ILST_ATOMS || estimate > MAX_ILST_ESTIMATE)
      return std::unexpected(std::string(kIlstLimitsText));
  }
  return {};
}

Result<std::vector<std::string>> atom_text_values(const Mp4Atom& atom) {
  json::JsonArray texts;
  texts.reserve(atom.values.size());
  for (const AtomValue& v : atom.values) {
    if (!v.is_text()) return std::unexpected(std::string(kNonTextAtomText));
    texts.emplace_back(std::string(v.text()));
  }
  // Stored texts pass the same validator as edited ones, so an atom counts as editable text only
  // if its own values could be sent back as an edit.
  return validate_values_array(json::JsonValue(std::move(texts)));
}

const Mp4Atom* first_atom(const std::vector<Mp4Atom>& atoms, const AtomIdentity& id) {
  for (const Mp4Atom& a : atoms)
    if (a.identity == id) return &a;
  return nullptr;
}

bool is_field_identity(const AtomIdentity& stored, const AtomIdentity& field) {
  if (stored == field) return true;
  return stored.is_freeform() && field.is_freeform() &&
         text::ascii_iequals(stored.mean, field.mean) &&
         text::ascii_iequals(stored.name, field.name);
}

const Mp4Atom* first_field_atom(const std::vector<Mp4Atom>& atoms, const AtomIdentity& field) {
  for (const Mp4Atom& a : atoms)
    if (is_field_identity(a.identity, field)) return &a;
  return nullptr;
}

bool is_modeled_field_atom(const std::vector<Mp4Atom>& atoms, const Mp4FieldRow& row) {
  if (!row.identity) return false;
  const Mp4Atom* atom = first_field_atom(atoms, *row.identity);
  if (!atom) return true;
  const bool one = atom->values.size() == 1;
  switch (row.kind) {
    case FieldKind::Bpm: return one && is_integer(atom->values[0]);
    case FieldKind::Disc:
      return one && atom->values[0].kind == AtomValueKind::TypedBytes &&
             (atom->values[0].payload.size() == 6 || atom->values[0].payload.size() == 8);
    case FieldKind::Track:
      return one && atom->values[0].kind == AtomValueKind::TypedBytes &&
             atom->values[0].payload.size() == 8;
    case FieldKind::Text: return atom_text_values(*atom).has_value();
    case FieldKind::None: return false;
  }
  return false;
}

audiometa::GenericTag mp4_generic_tag(const std::vector<Mp4Atom>& atoms) {
  return audiometa::ilst_to_tag(atoms);
}

json::JsonValue mp4_standard_fields(const std::vector<Mp4Atom>& atoms) {
  return standard_fields_json(mp4_generic_tag(atoms));
}

Result<AtomIdentity> parse_mp4_custom_name(std::string_view name) {
  if (auto ok = validate_custom_name(name); !ok) return std::unexpected(ok.error());
  std::string_view mean = DEFAULT_FREEFORM_MEAN;
  std::string_view item = name;
  if (name.starts_with(kFreeformMarker)) {
    std::string_view rest = name.substr(kFreeformMarker.size());
    // Only the first colon splits, so "----:abc:x:y" gives the namespace "abc" and the name "x:y".
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::unexpected(std::string(kFreeformFormText));
    mean = rest.substr(0, colon);
    item = rest.substr(colon + 1);
    if (mean.empty() || item.empty()) return std::unexpected(std::string(kEdgeSpacesText));
  } else if (name.find(':') != std::string_view::npos) {
    return std::unexpected(std::string(kPlainNameText));
  }
  if (text::trim_white_space(mean) != mean || text::trim_white_space(item) != item)
    return std::unexpected(std::string(kEdgeSpacesText));
  // The test uses the full form, so a plain name is caught as well. Without it a known key's atom
  // could be changed both as a field and as a custom item.
  if (is_known_mp4_key(freeform_text(mean, item)))
    return std::unexpected(std::string(kReservedNameText));
  return AtomIdentity::freeform(mean, item);
}

std::string mp4_custom_display_name(const AtomIdentity& id) {
  // A name containing a colon needs the full form even in the default namespace, because
  // parse_mp4_custom_name refuses a colon in a plain name. What is shown here, if that parser
  // accepts it, therefore resolves to the same identity when sent back.
  if (id.mean == DEFAULT_FREEFORM_MEAN && id.name.find(':') == std::string::npos) return id.name;
  return freeform_text(id.mean, id.name);
}

const std::vector<std::string>& mp4_reserved_custom_names() {
  static const std::vector<std::string> names = [] {
    // An empty name leaves the prefix with its closing colon, "----:com.apple.iTunes:", so cutting
    // that length from a native key leaves the bare name.
    const std::string default_prefix = freeform_text(DEFAULT_FREEFORM_MEAN, "");
    std::vector<std::string> out;
    for (GenericKey key : audiometa::all_generic_keys()) {
      const auto native = audiometa::key_to_native(TagKind::Mp4Ilst, key);
      if (!native || !native->starts_with(kFreeformMarker)) continue;
      out.emplace_back(*native);
      if (native->starts_with(default_prefix)) out.emplace_back(native->substr(default_prefix.size()));
    }
    return out;
  }();
  return names;
}

bool is_known_mp4_key(std::string_view native) {
  return audiometa::key_from_native(TagKind::Mp4Ilst, native).has_value();
}

}  // namespace olnar::brelwick::ilst
