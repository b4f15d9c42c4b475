// The field model of MP4 item lists: which atom each canonical field lives
// in, how atoms are named in reports, which of their values count as text,
// whether the editor may rewrite a field's atom without losing data, and the
// names of custom (freeform) items.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiometa/mp4.h"
#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/fields.h"

namespace olnar::brelwick::ilst {

using audiometa::AtomIdentity;
using audiometa::AtomValue;
using audiometa::Mp4Atom;

inline constexpr std::size_t MAX_ILST_ATOMS = 65536;
inline constexpr std::uint64_t MAX_ILST_ESTIMATE = 16777216;

inline constexpr std::string_view kIlstLimitsText = "MP4 metadata exceeds 16 MiB/65536 atoms";
inline constexpr std::string_view kNonTextAtomText = "Atom contains non-text data; it is read only";

inline constexpr std::string_view DEFAULT_FREEFORM_MEAN = "com.apple.iTunes";

enum class FieldKind : std::uint8_t { Text, Track, Disc, Bpm, None };

// One canonical field: its name, its format-neutral key, and the atom the
// library's key map gives that key (none for publisher, which has no MP4
// item).
struct Mp4FieldRow {
  std::string_view field;
  audiometa::GenericKey key;
  FieldKind kind;
  std::optional<AtomIdentity> identity;
  bool multi;  // one of the multiple-value fields
};

// The canonical fields in their order.
const std::array<Mp4FieldRow, kCanonicalFieldCount>& mp4_field_map();

// The row of a field name, or null.
const Mp4FieldRow* find_field(std::string_view field);

// "©nam" (each byte a Latin-1 character) or "----:" + mean + ":" + name.
std::string atom_identity_text(const AtomIdentity& id);

// Fails when the estimated size of the list passes MAX_ILST_ESTIMATE or it
// holds more than MAX_ILST_ATOMS atoms.
Result<void> check_ilst_limits(const std::vector<Mp4Atom>& atoms);

// The atom's texts when every value is text and they pass the values rule
// (at most 64 values of 1 to 4,096 characters without NUL).
Result<std::vector<std::string>> atom_text_values(const Mp4Atom& atom);

// The first atom of exactly this identity, or null.
const Mp4Atom* first_atom(const std::vector<Mp4Atom>& atoms, const AtomIdentity& id);

// Whether an atom stored under `stored` holds the field whose atom is
// `field`: the same identity, or, for a freeform field, the same mean and
// name ignoring ASCII case, as the key map reads them.
bool is_field_identity(const AtomIdentity& stored, const AtomIdentity& field);
// The first atom that holds the field, or null.
const Mp4Atom* first_field_atom(const std::vector<Mp4Atom>& atoms, const AtomIdentity& field);

// Whether the editor can rewrite the field's first atom without losing
// data: no atom is fine; bpm wants one integer, disc one 6- or 8-byte
// value, track one 8-byte value, text fields texts that pass the values
// rule. A field without an atom identity never is.
bool is_modeled_field_atom(const std::vector<Mp4Atom>& atoms, const Mp4FieldRow& row);

// The item list as the library's generic tag (see audiometa::ilst_to_tag).
audiometa::GenericTag mp4_generic_tag(const std::vector<Mp4Atom>& atoms);

// {title, artist, ...} of the list's generic tag: each field's first text
// or "", track and disc with "/" and their total when it exists.
json::JsonValue mp4_standard_fields(const std::vector<Mp4Atom>& atoms);

// ---- Custom names ------------------------------------------------------

inline constexpr std::string_view kFreeformFormText =
    "Use ----:namespace:name for MP4 freeform tags";
inline constexpr std::string_view kPlainNameText = "Use a plain name or ----:namespace:name";
inline constexpr std::string_view kEdgeSpacesText =
    "MP4 namespace/name must be nonempty and have no edge spaces";
inline constexpr std::string_view kReservedNameText = "Reserved MP4 name; use its dedicated field";

// An edit's custom name as a freeform identity: a plain name in the
// default namespace, or "----:mean:name".
Result<AtomIdentity> parse_mp4_custom_name(std::string_view name);

// The bare name in the default namespace (when it holds no ':'), else the
// full form.
std::string mp4_custom_display_name(const AtomIdentity& id);

// Every freeform key of the key map, each followed by its bare name when it
// lies in the default namespace (80 names).
const std::vector<std::string>& mp4_reserved_custom_names();

// Whether the key map knows a native key, ignoring ASCII case.
bool is_known_mp4_key(std::string_view native);

}  // namespace olnar::brelwick::ilst
