/*
 * Checks the tag model that the audio formats share: printed names, the two-way maps between
 * generic keys and each tag kind's native names, the order of tags in a file, edits to a tag, and
 * pictures. The maps are tested in both directions, since a key may be read from several native
 * names but is written as one. The order and edit tests build their objects in memory and look at
 * positions as well as contents. The picture tests use short hand-written image headers, so
 * nothing here touches a file.
 */
#include "platform/audiometa/model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/text/text.h"

namespace olnar::audiometa {
namespace {

TEST(ModelNames, FileTypesAndTagKindsPrintAsTheReportShowsThem) {
  const std::pair<FileKind, std::string_view> types[] = {
      {FileKind::Aac, "Aac"},   {FileKind::Aiff, "Aiff"},     {FileKind::Ape, "Ape"},
      {FileKind::Flac, "Flac"}, {FileKind::Mpeg, "Mpeg"},     {FileKind::Mp4, "Mp4"},
      {FileKind::Mpc, "Mpc"},   {FileKind::Opus, "Opus"},     {FileKind::Vorbis, "Vorbis"},
      {FileKind::Speex, "Speex"}, {FileKind::Wav, "Wav"},     {FileKind::WavPack, "WavPack"},
  };
  for (auto [kind, name] : types) EXPECT_EQ(file_type_name(kind), name);
  // A custom type carries its own name, which is printed in quotes inside Custom(...), so it can't
  // be mistaken for a built-in type of the same name.
  EXPECT_EQ(file_type_name(MediaFileType::custom("Tak")), "Custom(\"Tak\")");

  const std::pair<TagKind, std::string_view> kinds[] = {
      {TagKind::Ape, "Ape"},         {TagKind::Id3v1, "Id3v1"},
      {TagKind::Id3v2, "Id3v2"},     {TagKind::Mp4Ilst, "Mp4Ilst"},
      {TagKind::VorbisComments, "VorbisComments"}, {TagKind::RiffInfo, "RiffInfo"},
      {TagKind::AiffText, "AiffText"},
  };
  for (auto [kind, name] : kinds) EXPECT_EQ(tag_kind_name(kind), name);
}

// The casts from plain numbers pin the position of each checked key in the enum. Inserting a key
// before one of them shifts the later values and fails here, even if every name is still right.
TEST(ModelNames, GenericKeysPrintByValueInTheirFixedOrder) {
  // Spot checks by value, and every name distinct and non-empty.
  EXPECT_EQ(generic_key_name(static_cast<GenericKey>(0)), "AlbumTitle");
  EXPECT_EQ(generic_key_name(static_cast<GenericKey>(4)), "TrackTitle");
  EXPECT_EQ(generic_key_name(static_cast<GenericKey>(41)), "RecordingDate");
  EXPECT_EQ(generic_key_name(static_cast<GenericKey>(92)), "Bpm");
  // Bpm and IntegerBpm are neighbours with separate names, because a decimal tempo and a
  // whole-number tempo are different keys.
  EXPECT_EQ(generic_key_name(static_cast<GenericKey>(93)), "IntegerBpm");
  EXPECT_EQ(generic_key_name(static_cast<GenericKey>(108)), "AppleId3v2ContentGroup");
  std::set<std::string_view> names;
  for (GenericKey k : all_generic_keys()) {
    EXPECT_FALSE(generic_key_name(k).empty());
    names.insert(generic_key_name(k));
  }
  // The set drops repeats, so two keys sharing one name would leave it smaller than the key count.
  EXPECT_EQ(names.size(), kGenericKeyCount);
}

// An item without a generic key prints its native key inside Unknown("...").
TEST(ModelNames, UnknownItemsPrintTheirNativeKey) {
  TagItem item;
  item.native_key = "TXXX:KARAOKE_PROVIDER";
  EXPECT_EQ(item_key_name(item), "Unknown(\"TXXX:KARAOKE_PROVIDER\")");
  // The native key is still set here. Once a generic key is present it decides the printed name
  // alone.
  item.key = GenericKey::TrackArtist;
  EXPECT_EQ(item_key_name(item), "TrackArtist");
}

// Builds one space-separated string of the names written for Vorbis comments, walking the keys in
// enum order. The comparison therefore catches a renamed, missing or added name and also a key
// that has moved.
TEST(KeyMapping, VorbisNamesAreTheSeventyEightWrittenOnesInKeyOrder) {
  const std::string_view expected =
      "ALBUM DISCSUBTITLE GROUPING TITLE SUBTITLE ALBUMSORT ALBUMARTISTSORT TITLESORT "
      "ARTISTSORT ALBUMARTIST ALBUMARTISTS ARTIST ARTISTS ARRANGER AUTHOR COMPOSER "
      "CONDUCTOR DIRECTOR ENGINEER LYRICIST DJMIXER MIXER PERFORMER PRODUCER PUBLISHER "
      "LABEL REMIXER DISCNUMBER DISCTOTAL TRACKNUMBER TRACKTOTAL RATING DATE YEAR "
      "RELEASEDATE ORIGINALDATE ISRC BARCODE ACOUSTID_ID ACOUSTID_FINGERPRINT "
      "CATALOGNUMBER WORK MOVEMENTNAME MOVEMENT MOVEMENTTOTAL RELEASECOUNTRY "
      "MUSICBRAINZ_TRACKID MUSICBRAINZ_RELEASETRACKID MUSICBRAINZ_ALBUMID "
      "MUSICBRAINZ_RELEASEGROUPID MUSICBRAINZ_ARTISTID MUSICBRAINZ_ALBUMARTISTID "
      "MUSICBRAINZ_WORKID RELEASETYPE COMPILATION MEDIA ENCODEDBY ENCODER ENCODING "
      "REPLAYGAIN_ALBUM_GAIN REPLAYGAIN_ALBUM_PEAK REPLAYGAIN_TRACK_GAIN "
      "REPLAYGAIN_TRACK_PEAK R128_TRACK_GAIN R128_ALBUM_GAIN GENRE INITIALKEY COLOR MOOD "
      "BPM COPYRIGHT LICENSE COMMENT DESCRIPTION LANGUAGE SCRIPT LYRICS UNSYNCEDLYRICS";
  std::string got;
  int count = 0;
  for (GenericKey k : all_generic_keys()) {
    auto native = key_to_native(TagKind::VorbisComments, k);
    // A key with no written Vorbis name is skipped and is no failure. The count and the expected
    // string below catch a key that loses its name by mistake.
    if (!native) continue;
    if (!got.empty()) got += ' ';
    got += *native;
    ++count;
    // Every written name reads back as its key, in any letter case.
    EXPECT_EQ(key_from_native(TagKind::VorbisComments, text::ascii_lower(*native)), k);
  }
  EXPECT_EQ(count, 78);
  EXPECT_EQ(got, expected);
}

// None of these spellings is in the written list above, so a file that uses one is understood, but
// the key is not written back under that spelling. The mixed letter case shows that lookup ignores
// case here too.
TEST(KeyMapping, FurtherVorbisSpellingsReadAsTheirKeys) {
  const std::pair<std::string_view, GenericKey> cases[] = {
      {"ALBUM ARTIST", GenericKey::AlbumArtist},   {"album artists", GenericKey::AlbumArtists},
      {"WRITER", GenericKey::Writer},              {"Organization", GenericKey::Label},
      {"MIXARTIST", GenericKey::Remixer},          {"TOTALDISCS", GenericKey::DiscTotal},
      {"totaltracks", GenericKey::TrackTotal},     {"ORIGINALYEAR", GenericKey::OriginalReleaseDate},
      {"ENCODED-BY", GenericKey::EncodedBy},       {"encoded_by", GenericKey::EncodedBy},
      {"ENCODERSETTINGS", GenericKey::EncoderSettings}, {"Key", GenericKey::InitialKey},
  };
  for (auto [name, key] : cases) EXPECT_EQ(key_from_native(TagKind::VorbisComments, name), key) << name;
  // A name without a generic key gives an empty result rather than a nearest match. The picture
  // field is among these, as it holds no text item.
  EXPECT_FALSE(key_from_native(TagKind::VorbisComments, "KARAOKE_PROVIDER"));
  EXPECT_FALSE(key_from_native(TagKind::VorbisComments, "METADATA_BLOCK_PICTURE"));
}

TEST(KeyMapping, Id3v2AndChunkIds) {
  EXPECT_EQ(key_from_native(TagKind::Id3v2, "TIT2"), GenericKey::TrackTitle);
  // TYER is read as the recording date, but that key is written as TDRC further down, so reading
  // and writing are not exact inverses for ID3v2.
  EXPECT_EQ(key_from_native(TagKind::Id3v2, "TYER"), GenericKey::RecordingDate);
  EXPECT_EQ(key_from_native(TagKind::Id3v2, "TBPM"), GenericKey::IntegerBpm);
  EXPECT_EQ(key_from_native(TagKind::Id3v2, "TXXX:catalognumber"), GenericKey::CatalogNumber);
  // Frame ids must match in exact case, unlike Vorbis names. The next check shows that the
  // description of a TXXX frame is not looked up as a frame id.
  EXPECT_FALSE(key_from_native(TagKind::Id3v2, "tit2"));
  EXPECT_FALSE(key_from_native(TagKind::Id3v2, "TXXX:TIT2"));
  EXPECT_FALSE(key_to_native(TagKind::Id3v2, GenericKey::Year));
  EXPECT_EQ(key_to_native(TagKind::Id3v2, GenericKey::RecordingDate), "TDRC");
  EXPECT_EQ(key_from_native(TagKind::RiffInfo, "ITRK"), GenericKey::TrackNumber);
  // ITRK is accepted on reading, while the track number is written as IPRT.
  EXPECT_EQ(key_to_native(TagKind::RiffInfo, GenericKey::TrackNumber), "IPRT");
  // The trailing space is part of the four-character chunk id and must not be trimmed.
  EXPECT_EQ(key_to_native(TagKind::AiffText, GenericKey::CopyrightMessage), "(c) ");
  // Every field the generic report lists has an ID3v2 and a Vorbis form.
  for (GenericKey k : {GenericKey::TrackTitle, GenericKey::TrackArtist, GenericKey::AlbumTitle,
                       GenericKey::RecordingDate, GenericKey::TrackNumber, GenericKey::Genre,
                       GenericKey::Comment, GenericKey::AlbumArtist, GenericKey::Composer,
                       GenericKey::Conductor, GenericKey::Lyricist, GenericKey::Publisher,
                       GenericKey::CopyrightMessage, GenericKey::Language, GenericKey::DiscNumber,
                       GenericKey::Isrc, GenericKey::InitialKey, GenericKey::ContentGroup,
                       GenericKey::TrackSubtitle, GenericKey::CatalogNumber, GenericKey::Barcode,
                       GenericKey::TrackTotal, GenericKey::DiscTotal}) {
    EXPECT_TRUE(key_to_native(TagKind::Id3v2, k)) << generic_key_name(k);
    EXPECT_TRUE(key_to_native(TagKind::VorbisComments, k)) << generic_key_name(k);
  }
  // Tempo stands outside the loop because the two kinds are checked with different keys:
  // IntegerBpm for ID3v2 and Bpm for Vorbis.
  EXPECT_TRUE(key_to_native(TagKind::Id3v2, GenericKey::IntegerBpm));
  EXPECT_TRUE(key_to_native(TagKind::VorbisComments, GenericKey::Bpm));
}

// The three tags go in as Ape, Id3v1, Id3v2 and must come out in the reverse order, so insert_tag
// has to place each tag by kind and not by time of arrival.
TEST(TaggedMediaOrder, TagsKeepTheFixedOrderPrimaryFirst) {
  EXPECT_EQ(primary_tag_kind(FileKind::Wav), TagKind::Id3v2);
  EXPECT_EQ(primary_tag_kind(FileKind::Speex), TagKind::VorbisComments);
  EXPECT_EQ(primary_tag_kind(FileKind::WavPack), TagKind::Ape);
  EXPECT_EQ(primary_tag_kind(FileKind::Mp4), TagKind::Mp4Ilst);

  TaggedMedia media;
  media.file_type = FileKind::Mpeg;
  media.insert_tag(GenericTag(TagKind::Ape));
  media.insert_tag(GenericTag(TagKind::Id3v1));
  media.insert_tag(GenericTag(TagKind::Id3v2));
  ASSERT_EQ(media.tags.size(), 3u);
  EXPECT_EQ(media.tags[0].kind, TagKind::Id3v2);
  EXPECT_EQ(media.tags[1].kind, TagKind::Id3v1);
  EXPECT_EQ(media.tags[2].kind, TagKind::Ape);
  // A second tag of a kind already present replaces the first: the count stays at three and the
  // new title is found at the same index.
  GenericTag replacement(TagKind::Id3v1);
  replacement.insert_text(GenericKey::TrackTitle, "t");
  media.insert_tag(replacement);
  ASSERT_EQ(media.tags.size(), 3u);
  EXPECT_EQ(media.tags[1].first_text(GenericKey::TrackTitle), "t");
}

// Contrasts the two ways to add an item. push_item appends and allows repeats of a key, while
// insert_text first drops the items with that key and then appends one.
TEST(GenericTagEdits, InsertRemoveAndRefuseByNativeForm) {
  GenericTag tag(TagKind::Id3v2);
  TagItem a = TagItem::text_item(GenericKey::TrackArtist, "TPE1", "A");
  TagItem b = TagItem::text_item(GenericKey::TrackArtist, "TPE1", "B");
  EXPECT_TRUE(tag.push_item(a));
  EXPECT_TRUE(tag.push_item(b));
  EXPECT_TRUE(tag.insert_text(GenericKey::TrackTitle, "T"));
  EXPECT_EQ(tag.first_text(GenericKey::TrackArtist), "A");
  // The items are A, B, T before this call. Both artists go and C is appended, leaving T, C, which
  // is why C is expected at index 1.
  EXPECT_TRUE(tag.insert_text(GenericKey::TrackArtist, "C"));
  ASSERT_EQ(tag.items.size(), 2u);
  EXPECT_EQ(tag.items[1].text, "C");
  EXPECT_EQ(tag.items[1].language, "XXX");
  // Year has no ID3v2 form: refused, nothing changed.
  EXPECT_FALSE(tag.insert_text(GenericKey::Year, "1999"));
  // The empty native key does not get the item through either. push_item refuses by the same rule
  // as insert_text, so a tag never gains an item here that its format cannot store.
  EXPECT_FALSE(tag.push_item(TagItem::text_item(GenericKey::Year, "", "1999")));
  EXPECT_EQ(tag.items.size(), 2u);
  tag.remove_key(GenericKey::TrackArtist);
  ASSERT_EQ(tag.items.size(), 1u);
  EXPECT_FALSE(tag.first_text(GenericKey::TrackArtist));
}

// Type 1, a file icon, may occur once, while type 3, a front cover, may repeat. Four inserts
// therefore leave three pictures: the icon and both covers.
TEST(VorbisPictures, FileIconTypesKeepOneEach) {
  VorbisComments c;
  Picture icon;
  icon.type = 1;
  icon.data = "a";
  Picture front;
  front.type = 3;
  front.data = "b";
  c.insert_picture(icon);
  c.insert_picture(front);
  c.insert_picture(front);
  icon.data = "c";
  c.insert_picture(icon);
  ASSERT_EQ(c.pictures.size(), 3u);
  // The second icon takes over the first one's place, so the order of the other pictures does not
  // change.
  EXPECT_EQ(c.pictures[0].data, "c");
  EXPECT_EQ(c.pictures[0].info, PictureInfo{});  // computed: not an image
}

TEST(VorbisPictures, InformationFromImageHeaders) {
  // PNG 300 x 200, 8-bit RGBA.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\x2c\0\0\0\xc8\x08\x06\0\0\0", 29);
  // Width 0x012C is 300 and height 0xC8 is 200. Four channels of 8 bits give a depth of 32, and
  // the last field is 0 because there is no palette. The explicit string length is needed as the
  // header contains zero bytes.
  EXPECT_EQ(picture_info_from_image(png), (PictureInfo{300, 200, 32, 0}));
  // JPEG: APP0 segment, then a baseline frame header 640 x 480, 3 components.
  std::string jpeg("\xff\xd8\xff\xe0\0\x04zz\xff\xc0\0\x11\x08\x01\xe0\x02\x80\x03", 19);
  // The APP0 length of 4 counts its own two bytes, so the reader must skip "zz" to reach the frame
  // header. That header stores height before width: 0x01E0 is 480 and 0x0280 is 640. Three
  // components of 8 bits make 24.
  EXPECT_EQ(picture_info_from_image(jpeg), (PictureInfo{640, 480, 24, 0}));
  // GIF 2 x 3 with a global table of 4 colours.
  std::string gif("GIF89a\x02\0\x03\0\x91\0\0", 13);
  // GIF sizes are little-endian. The low three bits of 0x91 hold 1, which means 1 + 1 = 2 bits per
  // pixel and a table of 2 to the power 2 = 4 colours.
  EXPECT_EQ(picture_info_from_image(gif), (PictureInfo{2, 3, 2, 4}));
}

}  // namespace
}  // namespace olnar::audiometa
