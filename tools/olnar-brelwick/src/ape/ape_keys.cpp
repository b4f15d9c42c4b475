/*
 * Maps canonical fields and picture types to APE item names and answers lookups over those tables.
 * Canonical field names are matched exactly, item names without regard to ASCII case. The report
 * builder reads the same tables for its fields and artwork, and uses the reserved-name test to
 * keep those items out of its custom list. Field names are paired by position and a picture type
 * is an array index, so the order of the entries is part of the data.
 */
#include "tools/olnar-brelwick/src/ape/ape_keys.h"

#include <algorithm>

#include "platform/audiometa/apev2.h"
#include "platform/text/text.h"

namespace olnar::brelwick {

// The names pair with the canonical fields by position, so an insertion or swap here changes which
// item the later fields are kept under. The array has kCanonicalFieldCount rows, so a new
// canonical field needs its item name added at the matching place.
const std::array<ApeFieldKey, kCanonicalFieldCount> APE_FIELD_KEYS = field_rows(
    std::to_array<std::string_view>({
        "Title",
        "Artist",
        "Album",
        "Year",
        "Track",
        "Genre",
        "Comment",
        "Album Artist",
        "Composer",
        "Conductor",
        "Lyricist",
        "Publisher",
        "Copyright",
        "language",  // lower case, as the key map spells it
        "Disc",
        "ISRC",
        "INITIALKEY",
        "BPM",
        "Grouping",
        "Subtitle",
        "CatalogNumber",
        "Barcode",
    }),
    [](const FieldSpec& field, std::string_view item_name) {
      return ApeFieldKey{field.name, item_name};
    });

// The index is the picture type: "Cover Art (Front)" stands at index 3 and is therefore type 3.
// Reordering the names would retype existing pictures.
const std::array<std::string_view, 21> APE_PICTURE_KEYS = {
    "Cover Art (Other)",
    "Cover Art (Png Icon)",
    "Cover Art (Icon)",
    "Cover Art (Front)",
    "Cover Art (Back)",
    "Cover Art (Leaflet)",
    "Cover Art (Media)",
    "Cover Art (Lead Artist)",
    "Cover Art (Artist)",
    "Cover Art (Conductor)",
    "Cover Art (Band)",
    "Cover Art (Composer)",
    "Cover Art (Lyricist)",
    "Cover Art (Recording Location)",
    "Cover Art (During Recording)",
    "Cover Art (During Performance)",
    "Cover Art (Video Capture)",
    "Cover Art (Fish)",
    "Cover Art (Illustration)",
    "Cover Art (Band Logotype)",
    "Cover Art (Publisher Logotype)",
};

namespace {

// The native APE names of the audio-metadata key map, in the order of its
// generic keys; a name that serves two keys (number and total, year and
// date) occurs twice.
constexpr std::array<std::string_view, 68> kLibraryKeys = {
    "Album", "DiscSubtitle", "Grouping", "Title", "Subtitle", "ALBUMSORT", "ALBUMARTISTSORT",
    "TITLESORT", "ARTISTSORT", "Album Artist", "ALBUMARTISTS", "Artist", "Artists", "Arranger",
    "Writer", "Composer", "Conductor", "Director", "Engineer", "Lyricist", "DjMixer", "Mixer",
    "Performer", "Producer", "Label", "MixArtist", "Disc", "Disc", "Track", "Track", "Year",
    "Year", "RELEASEDATE", "ORIGINALYEAR", "ISRC", "Barcode", "ACOUSTID_ID",
    "ACOUSTID_FINGERPRINT", "CatalogNumber", "WORKTITLE", "MOVEMENTNAME", "MOVEMENT",
    "MOVEMENTTOTAL", "RELEASECOUNTRY", "MUSICBRAINZ_TRACKID", "MUSICBRAINZ_RELEASETRACKID",
    "MUSICBRAINZ_ALBUMID", "MUSICBRAINZ_RELEASEGROUPID", "MUSICBRAINZ_ARTISTID",
    "MUSICBRAINZ_ALBUMARTISTID", "MUSICBRAINZ_WORKID", "MUSICBRAINZ_ALBUMTYPE", "Compilation",
    "Media", "EncodedBy", "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK",
    "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "Genre", "Color", "Mood", "Copyright",
    "Comment", "language", "Script", "Lyrics", "UnsyncedLyrics",
};

// Spellings the key map's reverse lookup also knows.
constexpr std::array<std::string_view, 2> kLibraryAliases = {"ALBUMARTIST", "ALBUM ARTISTS"};

// These four feed the reported list, while is_reserved_ape_key asks the library's own test, so the
// two have to be kept in step.
constexpr std::array<std::string_view, 4> kForbiddenKeys = {"ID3", "TAG", "OGGS", "MP+"};

template <typename Names>
bool contains_ignoring_case(const Names& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return text::ascii_iequals(n, name); });
}

}  // namespace

std::string_view ape_key_for_field(std::string_view field) {
  for (const ApeFieldKey& k : APE_FIELD_KEYS)
    if (k.field == field) return k.item_name;
  return {};
}

// The tables overlap, and the first match answers. Case is ignored throughout, so "COVER ART
// (FRONT)" is as reserved as "Cover Art (Front)".
bool is_reserved_ape_key(std::string_view name) {
  if (contains_ignoring_case(kLibraryKeys, name) || contains_ignoring_case(kLibraryAliases, name))
    return true;
  for (const ApeFieldKey& k : APE_FIELD_KEYS)
    if (text::ascii_iequals(k.item_name, name)) return true;
  return contains_ignoring_case(APE_PICTURE_KEYS, name) || audiometa::is_forbidden_ape_key(name);
}

// Built on the first call and then shared. The views point into static tables, so they stay valid
// after the call. The count is 68 library names + 22 field items + 21 pictures + 4 forbidden names
// = 115; "Title", for one, occurs in two of the groups.
const std::vector<std::string_view>& ape_reserved_custom_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out(kLibraryKeys.begin(), kLibraryKeys.end());
    for (const ApeFieldKey& k : APE_FIELD_KEYS) out.push_back(k.item_name);
    out.insert(out.end(), APE_PICTURE_KEYS.begin(), APE_PICTURE_KEYS.end());
    out.insert(out.end(), kForbiddenKeys.begin(), kForbiddenKeys.end());
    return out;
  }();
  return names;
}

// Type 0 is a real answer, so callers must test whether the optional holds a value, not whether
// the type is nonzero.
std::optional<std::uint32_t> ape_picture_type(std::string_view name) {
  for (std::size_t i = 0; i < APE_PICTURE_KEYS.size(); ++i)
    if (text::ascii_iequals(APE_PICTURE_KEYS[i], name)) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

// An empty object gives false, since no member fails the test.
bool has_non_list_ape_field(const json::JsonObject& values) {
  return std::any_of(values.begin(), values.end(),
                     [](const json::JsonObject::Member& m) { return !is_multi_value_field(m.first); });
}

}  // namespace olnar::brelwick
