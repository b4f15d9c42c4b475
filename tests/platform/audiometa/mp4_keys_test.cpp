// The MP4 key map and the item list's generic view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audiometa/mp4.h"

namespace olnar::audiometa {
namespace {

// Collects the native names that are freeform atoms, in enum order, so a key that moves, changes
// its spelling or switches between a freeform and a four-byte atom breaks the comparison.
TEST(Mp4KeyMap, FreeformKeysInKeyOrder) {
  std::vector<std::string> freeform;
  for (GenericKey key : all_generic_keys()) {
    auto native = key_to_native(TagKind::Mp4Ilst, key);
    // The "----:" prefix tells a freeform name from a four-byte code. Keys with a plain atom or no
    // MP4 form at all are passed over.
    if (native && native->starts_with("----:")) freeform.emplace_back(*native);
  }
  const std::string p = "----:com.apple.iTunes:";
  const std::vector<std::string> expected = {
      p + "DISCSUBTITLE", p + "SUBTITLE", p + "ALBUMARTISTS", p + "ARTISTS", p + "CONDUCTOR",
      p + "ENGINEER", p + "LYRICIST", p + "DJMIXER", p + "MIXER", p + "PRODUCER", p + "LABEL",
      p + "REMIXER", p + "RELEASEDATE", p + "ORIGINALDATE", p + "ISRC", p + "BARCODE",
      p + "Acoustid Id", p + "Acoustid Fingerprint", p + "CATALOGNUMBER",
      p + "MusicBrainz Album Release Country", p + "MusicBrainz Track Id",
      p + "MusicBrainz Release Track Id", p + "MusicBrainz Album Id",
      p + "MusicBrainz Release Group Id", p + "MusicBrainz Artist Id",
      p + "MusicBrainz Album Artist Id", p + "MusicBrainz Work Id", p + "MusicBrainz Album Type",
      p + "MEDIA", p + "replaygain_album_gain", p + "replaygain_album_peak",
      p + "replaygain_track_gain", p + "replaygain_track_peak", p + "initialkey", p + "COLOR",
      p + "MOOD", p + "BPM", p + "LICENSE", p + "LANGUAGE", p + "SCRIPT"};
  EXPECT_EQ(freeform, expected);

  // The publisher has no atom; the label is the LABEL freeform atom.
  EXPECT_FALSE(key_to_native(TagKind::Mp4Ilst, GenericKey::Publisher));
  EXPECT_EQ(key_from_native(TagKind::Mp4Ilst, p + "LABEL"), GenericKey::Label);
  // Freeform names ignore ASCII case; four-byte codes are exact.
  EXPECT_EQ(key_from_native(TagKind::Mp4Ilst, "----:COM.APPLE.ITUNES:isrc"), GenericKey::Isrc);
  // The whole name must match: a known name with something after it is not accepted.
  EXPECT_FALSE(key_from_native(TagKind::Mp4Ilst, "----:com.apple.iTunes:ISRC2"));
  EXPECT_EQ(key_from_native(TagKind::Mp4Ilst, "\xA9nam"), GenericKey::TrackTitle);
  EXPECT_FALSE(key_from_native(TagKind::Mp4Ilst, "\xA9NAM"));
  EXPECT_EQ(key_from_native(TagKind::Mp4Ilst, "trkn"), GenericKey::TrackNumber);

  auto id = mp4_identity_of_key(GenericKey::InitialKey);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, AtomIdentity::freeform("com.apple.iTunes", "initialkey"));
  // Only the first colon after the mean separates it from the name, so the name "a:b" keeps its
  // own colon. The next check rebuilds the same string from the identity.
  EXPECT_EQ(mp4_identity_of_native("----:m:a:b"), AtomIdentity::freeform("m", "a:b"));
  EXPECT_EQ(mp4_native_key(AtomIdentity::freeform("m", "a:b")), "----:m:a:b");
  EXPECT_FALSE(mp4_identity_of_key(GenericKey::Publisher));
}

Mp4Atom atom(AtomIdentity id, std::vector<AtomValue> values) {
  Mp4Atom a;
  a.identity = std::move(id);
  a.values = std::move(values);
  return a;
}

// Decodes raw bytes under a code that calls for no special treatment. With type code 0 the value
// stays plain bytes, which lets a case hold payloads that the AtomValue factories would not
// produce.
AtomValue typed(std::string bytes, std::uint32_t code = 0) {
  return decode_atom_value(AtomIdentity::fourcc("xxxx"), code, bytes);
}

// "Key=text" per item ("Unknown" for unkeyed, "<bin>" for binary values).
std::string items_of(const GenericTag& tag) {
  // Each item ends in a semicolon, so a tag without items gives an empty string and repeated keys
  // remain visible in order.
  std::string out;
  for (const TagItem& item : tag.items)
    out += (item.key ? std::string(generic_key_name(*item.key)) : "Unknown") + "=" +
           (item.is_text() ? item.text : "<bin>") + ";";
  return out;
}

TEST(Mp4GenericView, ValuesBecomeItemsInListOrder) {
  // Stores the genre number as two big-endian bytes, so 18 becomes 00 12.
  const auto gnre = [](std::uint16_t n) {
    return atom(AtomIdentity::fourcc("gnre"),
                {typed(std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)})});
  };
  struct Case {
    const char* what;
    std::vector<Mp4Atom> atoms;
    std::string items;
  };
  // One number pair can yield two items: 3 of 12 gives a number and a total. A pair cut to four
  // bytes has no room for a total and stays binary under TrackNumber. Genre numbers start at 1,
  // one above the ID3v1 list, so 1 is Blues and 18 is Rock. When a text genre is also present, the
  // numbered one loses its key but is kept as an unknown binary item, even though it comes first.
  const Case cases[] = {
      {"texts, freeform in any case",
       {atom(AtomIdentity::fourcc("\xA9" "ART"), {AtomValue::utf8("A"), AtomValue::utf8("B")}),
        atom(AtomIdentity::freeform("com.apple.itunes", "isrc"), {AtomValue::utf8("X")}),
        atom(AtomIdentity::freeform("org.example", "mine"), {AtomValue::utf8("m")})},
       "TrackArtist=A;TrackArtist=B;Isrc=X;Unknown=m;"},
      {"number pairs: a zero total is no total",
       {atom(AtomIdentity::fourcc("trkn"), {AtomValue::number_pair(3, 12, false)}),
        atom(AtomIdentity::fourcc("disk"), {AtomValue::number_pair(1, 0, true)})},
       "TrackNumber=3;TrackTotal=12;DiscNumber=1;"},
      {"short pair and tempo", {atom(AtomIdentity::fourcc("trkn"), {typed(std::string("\0\0\0\3", 4))}),
                                atom(AtomIdentity::fourcc("tmpo"), {AtomValue::tempo(40000)})},
       "TrackNumber=<bin>;IntegerBpm=40000;"},
      {"numbered genre", {gnre(18)}, "Genre=Rock;"},
      {"numbered genre 1 is Blues", {gnre(1)}, "Genre=Blues;"},
      {"numbered genre 0 and past the list", {gnre(0), gnre(1000)}, "Unknown=<bin>;Unknown=<bin>;"},
      {"the text genre wins over the number",
       {gnre(18), atom(AtomIdentity::fourcc("\xA9gen"), {AtomValue::utf8("Jazz")})},
       "Unknown=<bin>;Genre=Jazz;"},
      {"pictures are not items",
       {atom(AtomIdentity::fourcc("covr"), {AtomValue::picture("\x89PNG....", "image/png")})},
       ""},
  };
  // Compares the whole item list as one string, so an extra, missing or reordered item fails as
  // surely as a wrong text.
  for (const Case& c : cases) EXPECT_EQ(items_of(ilst_to_tag(c.atoms)), c.items) << c.what;
}

}  // namespace
}  // namespace olnar::audiometa
