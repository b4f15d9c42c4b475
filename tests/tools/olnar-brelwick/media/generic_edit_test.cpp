// Edits of the generic path applied in memory: every refusal in the order
// of the checks, and what each accepted member does to the tag and to the
// native Vorbis comment list.
#include "tools/olnar-brelwick/src/media/generic_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64/base64.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media/media_fixtures.h"
#include "tools/olnar-brelwick/src/media/generic_report.h"

namespace olnar::brelwick {
namespace {

using audiometa::FileKind;
using audiometa::GenericTag;
using audiometa::Picture;
using audiometa::TaggedMedia;
using audiometa::TagItem;
using audiometa::VorbisComment;
using audiometa::VorbisComments;
using testing::tiny_png;

// Builds an item under the name the key has in Vorbis comments, as if it had been read from such a
// list. A key without a Vorbis name gets the placeholder "X" instead of failing.
TagItem text(GenericKey key, std::string value) {
  auto native = audiometa::key_to_native(TagKind::VorbisComments, key);
  return TagItem::text_item(key, native.value_or("X"), std::move(value));
}

// Pictures made here differ only in their description, so that is what the tests use to tell them
// apart. The info member is left at its default.
Picture png_picture(std::string description) {
  Picture p;
  p.type = 3;
  p.mime = "image/png";
  p.description = std::move(description);
  p.data = tiny_png();
  return p;
}

// The starting point of the edit tests, built anew on each call because edits change it in place.
// It holds both a RecordingDate and a Year so that a year edit shows what happens to each, and two
// pictures so that order can be checked.
TaggedMedia flac_media() {
  GenericTag tag(TagKind::VorbisComments);
  tag.items = {text(GenericKey::TrackTitle, "Old"), text(GenericKey::RecordingDate, "1999"),
               text(GenericKey::Year, "1998"), text(GenericKey::TrackNumber, "1"),
               text(GenericKey::TrackTotal, "9")};
  tag.pictures = {png_picture("front"), png_picture("back")};
  return TaggedMedia{FileKind::Flac, {tag}};
}

// Runs one edit on media in place and returns the refusal text, or an empty string when the edit
// was accepted. A document that does not parse fails the test and returns a text of its own, so it
// can't pass for an accepted edit.
std::string apply(TaggedMedia& media, TagKind primary, const std::string& doc) {
  auto parsed = json::parse(doc);
  EXPECT_TRUE(parsed) << doc;
  if (!parsed) return "bad test document";
  auto r = apply_generic_edits(media, primary, *parsed);
  return r ? std::string() : r.error();
}

// Writes a picture as a client would send a new one, without a sourceIndex. The description goes
// in unescaped, so callers must not pass quotes or backslashes.
std::string picture_json(const std::string& description, const std::string& data) {
  return R"({"mime":"image/png","type":3,"description":")" + description + R"(","data":")" +
         base64::encode(data) + "\"}";
}

// Where a document has two faults, the message shows which check runs first.
// {"__values":5,"__chapters":[]} is refused for the unknown name, not for the malformed __values,
// so member names are checked before their contents.
TEST(GenericEdits, RefusalsInCheckOrder) {
  const std::string v = R"("v")";
  std::string many(65, 'x');
  std::string pictures65 = "[";
  // Tiny pictures keep the total far below 16 MiB, leaving the count of 65 as the only reason to
  // refuse.
  for (int i = 0; i < 65; ++i) pictures65 += (i ? "," : "") + picture_json("p", tiny_png());
  pictures65 += "]";
  // Pads the PNG with zero bytes to exactly 6 MiB, so it still starts as a PNG. Three make 18 MiB,
  // over the total of 16 MiB.
  std::string big = tiny_png() + std::string(6 * 1024 * 1024 - tiny_png().size(), '\0');
  std::string three_big = "[" + picture_json("a", big) + "," + picture_json("b", big) + "," +
                          picture_json("c", big) + "]";
  struct Case {
    const char* name;
    // The tag kind handed to the edit. The media is the same FLAC in each case, so the ID3v2
    // refusals of __values and __custom depend on this argument and not on the file kind.
    TagKind primary;
    std::string doc;
    std::string error;
  } cases[] = {
      {"array", TagKind::VorbisComments, "[]", "Edits must be an object"},
      {"lyrics", TagKind::VorbisComments, R"({"__lyrics":"x"})", "Unknown metadata field"},
      {"case of a field", TagKind::VorbisComments, R"({"Title":"x"})", "Unknown metadata field"},
      {"chapters before values", TagKind::Id3v2, R"({"__values":5,"__chapters":[]})",
       "Unknown metadata field"},
      {"values not object", TagKind::VorbisComments, R"({"__values":5})",
       "__values must be an object"},
      {"custom null", TagKind::VorbisComments, R"({"__custom":null})",
       "__custom must be an object"},
      {"values on ID3v2", TagKind::Id3v2, R"({"__values":{"title":["a"]}})",
       "Multiple-value editing unavailable for this container"},
      {"custom on ID3v2", TagKind::Id3v2, R"({"__custom":{"Foo":["a"]}})",
       "Custom editing unavailable for this container"},
      {"number field", TagKind::VorbisComments, R"({"title":5})", "Fields must be strings"},
      {"too long", TagKind::VorbisComments,
       R"({"title":")" + std::string(65537, 'a') + "\"}", "Invalid metadata field"},
      {"NUL", TagKind::VorbisComments, R"({"title":"a\u0000b"})", "Invalid metadata field"},
      {"bpm list", TagKind::VorbisComments, R"({"__values":{"bpm":["1"]}})",
       "Unknown multiple-value field"},
      {"empty list value", TagKind::VorbisComments, R"({"__values":{"title":[""]}})",
       "Each value must contain 1\u20134096 characters and no NUL"},
      {"artwork object", TagKind::VorbisComments, R"({"__artwork":{}})",
       "Artwork must be an array"},
      {"65 pictures", TagKind::VorbisComments, R"({"__artwork":)" + pictures65 + "}",
       "At most 64 pictures are supported"},
      {"3 x 6 MiB", TagKind::VorbisComments, R"({"__artwork":)" + three_big + "}",
       "Artwork exceeds 16 MiB"},
      {"picture without MIME", TagKind::VorbisComments, R"({"__artwork":[{"type":3}]})",
       "Picture MIME required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh media for each case, so that nothing an earlier document did can affect a later one.
    TaggedMedia media = flac_media();
    EXPECT_EQ(apply(media, c.primary, c.doc), c.error);
  }
}

// The accepting side of the refusals above. 65536 bytes pass where 65537 do not, a number is
// tolerated as a plain title once __values names title too, and empty __values and __custom
// objects pass on ID3v2, where filled ones are refused.
TEST(GenericEdits, AcceptedOddities) {
  struct Case {
    const char* name;
    TagKind primary;
    std::string doc;
  } cases[] = {
      {"value at the byte bound", TagKind::VorbisComments,
       R"({"title":")" + std::string(65536, 'a') + "\"}"},
      {"plain member ignored beside its list", TagKind::VorbisComments,
       R"({"title":5,"__values":{"title":["a"]}})"},
      {"empty lists on ID3v2", TagKind::Id3v2, R"({"__values":{},"__custom":{}})"},
  };
  for (const Case& c : cases) {
    TaggedMedia media = flac_media();
    EXPECT_EQ(apply(media, c.primary, c.doc), "") << c.name;
  }
}

// Keeps order and duplicates, both of which the expected lists check. It reads the key without
// testing for one, so it only suits tags whose items all have a key.
std::vector<std::pair<GenericKey, std::string>> items_of(const GenericTag& tag) {
  std::vector<std::pair<GenericKey, std::string>> out;
  for (const TagItem& i : tag.items) out.emplace_back(*i.key, i.text);
  return out;
}

// A changed field loses its old items and the new ones go to the end, while an unchanged value
// leaves the order alone. A year edit removes both RecordingDate and Year but adds only
// RecordingDate. The track text is split at the slash: "3/12" sets number and total, "3/" keeps an
// empty total, and "3" drops the old total of 9.
TEST(GenericEdits, FieldEffects) {
  using K = GenericKey;
  using Items = std::vector<std::pair<GenericKey, std::string>>;
  struct Case {
    std::string doc;
    Items after;
  } cases[] = {
      {R"({"title":"Old"})",  // unchanged: nothing moves
       {{K::TrackTitle, "Old"}, {K::RecordingDate, "1999"}, {K::Year, "1998"},
        {K::TrackNumber, "1"}, {K::TrackTotal, "9"}}},
      {R"({"year":"2020"})",
       {{K::TrackTitle, "Old"}, {K::TrackNumber, "1"}, {K::TrackTotal, "9"},
        {K::RecordingDate, "2020"}}},
      {R"({"track":"3/12"})",
       {{K::TrackTitle, "Old"}, {K::RecordingDate, "1999"}, {K::Year, "1998"},
        {K::TrackNumber, "3"}, {K::TrackTotal, "12"}}},
      {R"({"track":"3/"})",
       {{K::TrackTitle, "Old"}, {K::RecordingDate, "1999"}, {K::Year, "1998"},
        {K::TrackNumber, "3"}, {K::TrackTotal, ""}}},
      {R"({"track":"3"})",
       {{K::TrackTitle, "Old"}, {K::RecordingDate, "1999"}, {K::Year, "1998"},
        {K::TrackNumber, "3"}}},
      {R"({"track":""})",
       {{K::TrackTitle, "Old"}, {K::RecordingDate, "1999"}, {K::Year, "1998"}}},
      {R"({"track":"1/9"})",  // the shown value: unchanged
       {{K::TrackTitle, "Old"}, {K::RecordingDate, "1999"}, {K::Year, "1998"},
        {K::TrackNumber, "1"}, {K::TrackTotal, "9"}}},
      {R"({"__values":{"title":["b","a"]},"title":"ignored"})",
       {{K::RecordingDate, "1999"}, {K::Year, "1998"}, {K::TrackNumber, "1"},
        {K::TrackTotal, "9"}, {K::TrackTitle, "b"}, {K::TrackTitle, "a"}}},
      {R"({"__values":{"title":["Old"]}})",
       {{K::TrackTitle, "Old"}, {K::RecordingDate, "1999"}, {K::Year, "1998"},
        {K::TrackNumber, "1"}, {K::TrackTotal, "9"}}},
  };
  for (const Case& c : cases) {
    TaggedMedia media = flac_media();
    ASSERT_EQ(apply(media, TagKind::VorbisComments, c.doc), "") << c.doc;
    EXPECT_EQ(items_of(*media.tag(TagKind::VorbisComments)), c.after) << c.doc;
  }
  // A file without the primary tag gets one.
  TaggedMedia bare{FileKind::Mpeg, {GenericTag(TagKind::Id3v1)}};
  // The only tag here is ID3v1, so the edit has to create the ID3v2 tag. The checks below also
  // require it to be placed ahead of the existing one.
  ASSERT_EQ(apply(bare, TagKind::Id3v2, R"({"title":"New"})"), "");
  ASSERT_NE(bare.tag(TagKind::Id3v2), nullptr);
  EXPECT_EQ(bare.tags.front().kind, TagKind::Id3v2);
  EXPECT_EQ(bare.tag(TagKind::Id3v2)->first_text(GenericKey::TrackTitle), "New");
}

TEST(GenericEdits, ArtworkEffects) {
  // The artwork as the report lists it, so the first case is a client sending back exactly what it
  // was shown.
  const std::string listing =
      json::serialize(artwork_listing(flac_media().tags[0].pictures));
  auto descriptions = [](const TaggedMedia& m) {
    std::vector<std::string> out;
    for (const Picture& p : m.tags[0].pictures) out.push_back(p.description);
    return out;
  };
  // The array is the complete new picture list, not a set of additions: [] removes both pictures,
  // and a single new entry replaces both.
  struct Case {
    std::string artwork;
    std::vector<std::string> after;
  } cases[] = {
      {listing, {"front", "back"}},
      {"[]", {}},
      // Kept by sourceIndex, reordered.
      {"[" + json::serialize(json::parse(listing)->as_array()[1]) + "," +
           json::serialize(json::parse(listing)->as_array()[0]) + "]",
       {"back", "front"}},
      // A listing entry with another description is a new picture.
      {"[" + picture_json("changed", tiny_png()) + "]", {"changed"}},
  };
  for (const Case& c : cases) {
    TaggedMedia media = flac_media();
    ASSERT_EQ(apply(media, TagKind::VorbisComments, R"({"__artwork":)" + c.artwork + "}"), "")
        << c.artwork;
    EXPECT_EQ(descriptions(media), c.after) << c.artwork;
  }
  // 65 elements that equal a 65-picture listing change nothing.
  TaggedMedia many = flac_media();
  // One picture more than an edit may send. Accepting its echo requires the comparison with the
  // current listing to come before the count check; otherwise a file that already holds 65
  // pictures would refuse its own report.
  many.tags[0].pictures.assign(65, png_picture("same"));
  const std::string echo = json::serialize(artwork_listing(many.tags[0].pictures));
  EXPECT_EQ(apply(many, TagKind::VorbisComments, R"({"__artwork":)" + echo + "}"), "");
  EXPECT_EQ(many.tags[0].pictures.size(), 65u);
}

TEST(VorbisWriteback, ChangedKeysMoveToTheEndAndOthersStay) {
  VorbisComments native;
  native.vendor = "vendor \xff";
  // Names in mixed case check that matching ignores case, and the bytes \xff and \xfe, which are
  // not valid UTF-8, check that the vendor and untouched comments are carried over raw and not
  // re-encoded.
  native.comments = {{"title", "Old"}, {"MyTag", "x\xfe"}, {"date", "1999"}, {"Year", "1998"},
                     {"ARTIST", "A"}, {"ALBUM ARTIST", "AA"}};
  GenericTag before(TagKind::VorbisComments);
  // The generic view of the native list before the edit. MyTag has no item here, so no difference
  // between before and after can touch it.
  before.items = {text(GenericKey::TrackTitle, "Old"), text(GenericKey::RecordingDate, "1999"),
                  text(GenericKey::Year, "1998"), text(GenericKey::TrackArtist, "A"),
                  text(GenericKey::AlbumArtist, "AA")};
  GenericTag after = before;
  // Mimics a title and year edit: three keys are removed and two put back. Year gets no new value,
  // so its native comment has to disappear.
  after.remove_key(GenericKey::TrackTitle);
  after.remove_key(GenericKey::RecordingDate);
  after.remove_key(GenericKey::Year);
  after.insert_text(GenericKey::TrackTitle, "New");
  after.insert_text(GenericKey::RecordingDate, "2020");
  ASSERT_TRUE(apply_vorbis_writeback(native, before, after));
  EXPECT_EQ(native.vendor, "vendor \xff");
  // Six comments lose title, date and Year and gain two, which leaves five. The new ones carry the
  // standard upper-case names, while ALBUM ARTIST keeps the spelling it had because its value did
  // not change.
  EXPECT_EQ(native.comments,
            (std::vector<VorbisComment>{{"MyTag", "x\xfe"}, {"ARTIST", "A"}, {"ALBUM ARTIST", "AA"},
                                        {"TITLE", "New"}, {"DATE", "2020"}}));
}

TEST(VorbisWriteback, PicturesKeepStoredInformation) {
  VorbisComments native;
  Picture stored = png_picture("front");
  // Set only on the native picture. The generic pictures below lack it, so it can survive the
  // writeback only if the stored entry is matched and kept rather than rebuilt from the tag.
  stored.info = audiometa::PictureInfo{7, 7, 24, 0};
  native.pictures = {stored};
  GenericTag before(TagKind::VorbisComments);
  before.pictures = {png_picture("front")};
  GenericTag same = before;
  ASSERT_TRUE(apply_vorbis_writeback(native, before, same));
  ASSERT_EQ(native.pictures.size(), 1u);  // unchanged list: untouched
  GenericTag after = before;
  after.pictures.push_back(png_picture("new"));
  // The lists now differ, so the native pictures are rewritten: the first is matched to its stored
  // entry and keeps its info, and the added one follows it.
  ASSERT_TRUE(apply_vorbis_writeback(native, before, after));
  ASSERT_EQ(native.pictures.size(), 2u);
  EXPECT_EQ(native.pictures[0].info, (audiometa::PictureInfo{7, 7, 24, 0}));
  EXPECT_EQ(native.pictures[1].description, "new");
}

TEST(VorbisWriteback, SizeGate) {
  VorbisComments native;
  native.vendor = "abc";                 // 3
  native.comments = {{"K", "vv"}};       // 1 + 2 + 4
  native.pictures = {png_picture("d")};  // 67 + 1 + 128
  // The parts add up to 206. A comment costs its name, its value and 4 more bytes; a picture costs
  // its data, its description and a flat 128, with no separate term for the MIME type.
  EXPECT_EQ(vorbis_metadata_size(native), 3u + 7u + 196u);
}

}  // namespace
}  // namespace olnar::brelwick
