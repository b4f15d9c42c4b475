#include "tools/olnar-brelwick/src/ilst/mp4_fields.h"

#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/lib/validators.h"

namespace olnar::brelwick::ilst {

using audiometa::AtomValueKind;

const std::array<Mp4FieldRow, 22> MP4_FIELD_MAP = {{
    {"title", "TrackTitle", FieldKind::Text, "\xA9nam", true},
    {"artist", "TrackArtist", FieldKind::Text, "\xA9" "ART", true},
    {"album", "AlbumTitle", FieldKind::Text, "\xA9" "alb", true},
    {"year", "RecordingDate", FieldKind::Text, "\xA9" "day", false},
    {"track", "TrackNumber", FieldKind::Track, "trkn", false},
    {"genre", "Genre", FieldKind::Text, "\xA9gen", true},
    {"comment", "Comment", FieldKind::Text, "\xA9" "cmt", false},
    {"albumArtist", "AlbumArtist", FieldKind::Text, "aART", true},
    {"composer", "Composer", FieldKind::Text, "\xA9wrt", true},
    {"conductor", "Conductor", FieldKind::Text, "----:com.apple.iTunes:CONDUCTOR", true},
    {"lyricist", "Lyricist", FieldKind::Text, "----:com.apple.iTunes:LYRICIST", true},
    {"publisher", "Publisher", FieldKind::None, "", true},
    {"copyright", "CopyrightMessage", FieldKind::Text, "cprt", false},
    {"language", "Language", FieldKind::Text, "----:com.apple.iTunes:LANGUAGE", true},
    {"disc", "DiscNumber", FieldKind::Disc, "disk", false},
    {"isrc", "Isrc", FieldKind::Text, "----:com.apple.iTunes:ISRC", false},
    {"key", "InitialKey", FieldKind::Text, "----:com.apple.iTunes:initialkey", false},
    {"bpm", "IntegerBpm", FieldKind::Bpm, "tmpo", false},
    {"grouping", "ContentGroup", FieldKind::Text, "\xA9grp", true},
    {"subtitle", "TrackSubtitle", FieldKind::Text, "----:com.apple.iTunes:SUBTITLE", true},
    {"catalog", "CatalogNumber", FieldKind::Text, "----:com.apple.iTunes:CATALOGNUMBER", false},
    {"barcode", "Barcode", FieldKind::Text, "----:com.apple.iTunes:BARCODE", false},
}};

namespace {

// The freeform keys of the key map, in the order of their format-neutral
// keys; all lie in the default namespace.
constexpr std::array<std::string_view, 40> kFreeformKeys = {
    "DISCSUBTITLE",
    "SUBTITLE",
    "ALBUMARTISTS",
    "ARTISTS",
    "CONDUCTOR",
    "ENGINEER",
    "LYRICIST",
    "DJMIXER",
    "MIXER",
    "PRODUCER",
    "LABEL",
    "REMIXER",
    "RELEASEDATE",
    "ORIGINALDATE",
    "ISRC",
    "BARCODE",
    "Acoustid Id",
    "Acoustid Fingerprint",
    "CATALOGNUMBER",
    "MusicBrainz Album Release Country",
    "MusicBrainz Track Id",
    "MusicBrainz Release Track Id",
    "MusicBrainz Album Id",
    "MusicBrainz Release Group Id",
    "MusicBrainz Artist Id",
    "MusicBrainz Album Artist Id",
    "MusicBrainz Work Id",
    "MusicBrainz Album Type",
    "MEDIA",
    "replaygain_album_gain",
    "replaygain_album_peak",
    "replaygain_track_gain",
    "replaygain_track_peak",
    "initialkey",
    "COLOR",
    "MOOD",
    "BPM",
    "LICENSE",
    "LANGUAGE",
    "SCRIPT",
};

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

// A number pair: the stored bytes 2-3 and 4-5 of a trkn or disk value.
bool number_pair(const AtomValue& v, std::uint32_t& number, std::uint32_t& total) {
  if (v.is_text() || v.kind == AtomValueKind::Picture || is_integer(v) || v.payload.size() < 6)
    return false;
  const auto* p = reinterpret_cast<const unsigned char*>(v.payload.data());
  number = (std::uint32_t{p[2]} << 8) | p[3];
  total = (std::uint32_t{p[4]} << 8) | p[5];
  return true;
}

bool same_item(const AtomIdentity& a, const AtomIdentity& b) {
  if (a.is_freeform() != b.is_freeform()) return false;
  if (!a.is_freeform()) return a.code == b.code;
  return atom_identity_text(a).size() == atom_identity_text(b).size() &&
         text::ascii_iequals(atom_identity_text(a), atom_identity_text(b));
}

}  // namespace

const Mp4FieldRow* find_field(std::string_view field) {
  for (const Mp4FieldRow& row : MP4_FIELD_MAP)
    if (row.field == field) return &row;
  return nullptr;
}

std::optional<AtomIdentity> identity_of_native(std::string_view native) {
  if (native.empty()) return std::nullopt;
  if (native.starts_with(kFreeformMarker)) {
    std::string_view rest = native.substr(kFreeformMarker.size());
    std::size_t colon = rest.find(':');
    return AtomIdentity::freeform(rest.substr(0, colon), rest.substr(colon + 1));
  }
  return AtomIdentity::fourcc(native);
}

std::string atom_identity_text(const AtomIdentity& id) {
  if (id.is_freeform()) return freeform_text(id.mean, id.name);
  std::string out;
  for (unsigned char c : id.code) text::append_utf8(c, out);
  return out;
}

std::expected<void, std::string> check_ilst_limits(const std::vector<Mp4Atom>& atoms) {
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

std::expected<std::vector<std::string>, std::string> atom_text_values(const Mp4Atom& atom) {
  json::JsonArray texts;
  texts.reserve(atom.values.size());
  for (const AtomValue& v : atom.values) {
    if (!v.is_text()) return std::unexpected(std::string(kNonTextAtomText));
    texts.emplace_back(std::string(v.text()));
  }
  return validate_values_array(json::JsonValue(std::move(texts)));
}

const Mp4Atom* first_atom(const std::vector<Mp4Atom>& atoms, const AtomIdentity& id) {
  for (const Mp4Atom& a : atoms)
    if (a.identity == id) return &a;
  return nullptr;
}

bool is_modeled_field_atom(const std::vector<Mp4Atom>& atoms, const Mp4FieldRow& row) {
  auto id = identity_of_native(row.native);
  if (!id) return false;
  const Mp4Atom* atom = first_atom(atoms, *id);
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

std::vector<std::string> field_texts(const std::vector<Mp4Atom>& atoms, const Mp4FieldRow& row,
                                     bool totals) {
  std::vector<std::string> out;
  auto id = identity_of_native(row.native);
  if (!id) return out;
  const bool pair = row.kind == FieldKind::Track || row.kind == FieldKind::Disc;
  for (const Mp4Atom& a : atoms) {
    if (!same_item(a.identity, *id)) continue;
    for (const AtomValue& v : a.values) {
      std::uint32_t number = 0, total = 0;
      if (pair && number_pair(v, number, total)) {
        if (!totals)
          out.push_back(std::to_string(number));
        else if (total != 0)
          out.push_back(std::to_string(total));
      } else if (totals) {
        continue;
      } else if (v.is_text()) {
        out.emplace_back(v.text());
      } else if (row.kind == FieldKind::Bpm && v.kind == AtomValueKind::SignedInteger) {
        out.push_back(std::to_string(v.signed_value));
      } else if (row.kind == FieldKind::Bpm && v.kind == AtomValueKind::UnsignedInteger) {
        out.push_back(std::to_string(v.unsigned_value));
      }
    }
  }
  return out;
}

json::JsonValue mp4_standard_fields(const std::vector<Mp4Atom>& atoms) {
  json::JsonObject fields;
  for (const Mp4FieldRow& row : MP4_FIELD_MAP) {
    auto texts = field_texts(atoms, row);
    std::string value = texts.empty() ? std::string() : std::move(texts.front());
    if (!value.empty() && (row.kind == FieldKind::Track || row.kind == FieldKind::Disc)) {
      auto totals = field_texts(atoms, row, /*totals=*/true);
      if (!totals.empty()) value += "/" + totals.front();
    }
    fields.append_unique(std::string(row.field), json::JsonValue(std::move(value)));
  }
  return json::JsonValue(std::move(fields));
}

std::expected<AtomIdentity, std::string> parse_mp4_custom_name(std::string_view name) {
  if (auto ok = validate_custom_name(name); !ok) return std::unexpected(ok.error());
  std::string_view mean = DEFAULT_FREEFORM_MEAN;
  std::string_view item = name;
  if (name.starts_with(kFreeformMarker)) {
    std::string_view rest = name.substr(kFreeformMarker.size());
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
  if (is_known_mp4_key(freeform_text(mean, item)))
    return std::unexpected(std::string(kReservedNameText));
  return AtomIdentity::freeform(mean, item);
}

std::string mp4_custom_display_name(const AtomIdentity& id) {
  if (id.mean == DEFAULT_FREEFORM_MEAN && id.name.find(':') == std::string::npos) return id.name;
  return freeform_text(id.mean, id.name);
}

const std::vector<std::string>& mp4_reserved_custom_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (std::string_view name : kFreeformKeys) {
      out.push_back(freeform_text(DEFAULT_FREEFORM_MEAN, name));
      out.emplace_back(name);
    }
    return out;
  }();
  return names;
}

bool is_known_mp4_key(std::string_view native) {
  if (native.starts_with(kFreeformMarker)) {
    for (std::string_view name : kFreeformKeys)
      if (native.size() == kFreeformMarker.size() + DEFAULT_FREEFORM_MEAN.size() + 1 + name.size() &&
          text::ascii_iequals(native, freeform_text(DEFAULT_FREEFORM_MEAN, name)))
        return true;
    return false;
  }
  for (const Mp4FieldRow& row : MP4_FIELD_MAP)
    if (!row.native.empty() && text::ascii_iequals(native, row.native)) return true;
  return false;
}

}  // namespace olnar::brelwick::ilst
