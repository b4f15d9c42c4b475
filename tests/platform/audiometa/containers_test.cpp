// FLAC, Ogg, RIFF and AIFF streams built by hand, read into the model.
#include <gtest/gtest.h>

#include <string>

#include "platform/audiometa/flac.h"
#include "platform/audiometa/ogg.h"
#include "platform/audiometa/read.h"
#include "platform/audiometa/vorbis_comment.h"
#include "platform/base64/base64.h"
#include "platform/bytes/checksums.h"
#include "platform/bytes/cursor.h"
#include "tests/platform/audiometa/ogg_pages.h"

namespace olnar::audiometa {
namespace {

// Keeps the zeros inside a literal and drops only the terminator the compiler adds, so s("Name\0")
// is five bytes. Building the string from a plain char pointer would stop at the first zero.
template <std::size_t N>
std::string s(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

// A FLAC metadata block: the type in the low seven bits with the last-block flag above it, a
// 24-bit big-endian length, then the body. Type 4 marked last starts with 0x84.
std::string flac_block(std::uint8_t type, std::string_view body, bool last = false) {
  std::string b;
  b += static_cast<char>(type | (last ? 0x80 : 0));
  bytes::append_u24be(b, static_cast<std::uint32_t>(body.size()));
  return b + std::string(body);
}

// Lengths here are little-endian, unlike the FLAC block header around them. The Ogg test reuses
// this body and adds the packet prefix and the closing framing byte itself.
std::string comment_block(std::string_view vendor, const std::vector<std::string>& comments) {
  std::string b;
  bytes::append_u32le(b, static_cast<std::uint32_t>(vendor.size()));
  b += vendor;
  bytes::append_u32le(b, static_cast<std::uint32_t>(comments.size()));
  for (const std::string& c : comments) {
    bytes::append_u32le(b, static_cast<std::uint32_t>(c.size()));
    b += c;
  }
  return b;
}

// The body of a FLAC picture block, big-endian throughout. The Ogg test base64-encodes the same
// bytes into a comment.
std::string picture_block(std::uint32_t type, std::string_view mime, std::string_view desc,
                          PictureInfo info, std::string_view data) {
  std::string b;
  bytes::append_u32be(b, type);
  bytes::append_u32be(b, static_cast<std::uint32_t>(mime.size()));
  b += mime;
  bytes::append_u32be(b, static_cast<std::uint32_t>(desc.size()));
  b += desc;
  for (std::uint32_t v : {info.width, info.height, info.color_depth, info.num_colors})
    bytes::append_u32be(b, v);
  bytes::append_u32be(b, static_cast<std::uint32_t>(data.size()));
  return b + std::string(data);
}

// STREAMINFO has a fixed length of 34 bytes. The values are filler, which the reader has to accept
// for these tests to pass.
const std::string kStreamInfo(34, '\x01');

// Passes no file kind, so the reader must find it from the bytes. The stream lives only for this
// call; tests that need it afterwards make their own.
std::expected<TaggedMedia, ReadError> read(const std::string& bytes, ReadOptions o = {}) {
  MemoryStream stream(bytes, false);
  return read_tagged_file(stream, o);
}

TEST(FlacReader, CommentsRawInStoredOrderAndPictureBlocksWithTheirInfo) {
  // The padding block carries the last-block flag, so the walk has to stop there and not take
  // "audio" for another block header.
  const std::string file =
      "fLaC" + flac_block(0, kStreamInfo) +
      flac_block(4, comment_block("vendor", {"TITLE=a", "artist=One", "ARTIST=Two",
                                             "Karaoke_Provider=x", "COMMENT=", "BAD",
                                             "TOTALTRACKS=12", s("X=\xff\xfe")})) +
      flac_block(6, picture_block(3, "image/png", "d", {300, 200, 32, 0}, "PNGDATA")) +
      flac_block(1, std::string(10, '\0'), true) + "audio";
  auto media = read(file);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->file_type.kind, FileKind::Flac);
  ASSERT_EQ(media->tags.size(), 1u);
  const GenericTag& tag = media->tags[0];
  ASSERT_EQ(tag.items.size(), 7u);  // the comment without '=' is not an item
  // Keys match in any case, so "artist" and "ARTIST" both map to TrackArtist, while an unmapped
  // key keeps its stored spelling. An empty value still makes an item. Each of the two invalid
  // UTF-8 bytes becomes its own U+FFFD, EF BF BD.
  const std::pair<std::string, std::string> want[] = {
      {"TrackTitle", "a"}, {"TrackArtist", "One"}, {"TrackArtist", "Two"},
      {"Unknown(\"Karaoke_Provider\")", "x"}, {"Comment", ""}, {"TrackTotal", "12"},
      {"Unknown(\"X\")", "\xef\xbf\xbd\xef\xbf\xbd"}};
  for (std::size_t i = 0; i < tag.items.size(); ++i) {
    EXPECT_EQ(item_key_name(tag.items[i]), want[i].first);
    EXPECT_EQ(tag.items[i].text, want[i].second);
  }
  EXPECT_EQ(tag.items[1].native_key, "artist");
  // The text had its bad bytes replaced, but raw must still hold what the file stored.
  EXPECT_EQ(tag.items[6].raw, s("\xff\xfe"));
  ASSERT_EQ(tag.pictures.size(), 1u);
  EXPECT_EQ(tag.pictures[0].info, (PictureInfo{300, 200, 32, 0}));
  EXPECT_EQ(tag.pictures[0].data, "PNGDATA");

  MemoryStream stream(file, false);
  auto native = read_vorbis_comments(stream, FileKind::Flac);
  ASSERT_TRUE(native);
  EXPECT_EQ(native->vendor, "vendor");
  // The native list keeps the comment without '=' whole, so a write gives
  // it back.
  ASSERT_EQ(native->comments.size(), 8u);
  // The false records that no '=' was stored; key and value alone would look the same as "BAD=".
  EXPECT_EQ(native->comments[5], (VorbisComment{"BAD", "", false}));
  EXPECT_EQ(native->pictures.size(), 1u);
}

TEST(FlacReader, PicturesWithoutACommentBlockAndDamage) {
  const std::string pic = flac_block(6, picture_block(1, "", "", {}, "i"));
  auto only_pictures = read("fLaC" + flac_block(0, kStreamInfo) + pic + pic + flac_block(1, "", true));
  ASSERT_TRUE(only_pictures);
  // Pictures alone are enough to make a tag, with no items in it.
  ASSERT_EQ(only_pictures->tags.size(), 1u);
  EXPECT_TRUE(only_pictures->tags[0].items.empty());
  // Two file icons: the later one replaces the earlier.
  EXPECT_EQ(only_pictures->tags[0].pictures.size(), 1u);
  // STREAMINFO as the only block is a valid file: success with no tags, not an error.
  auto bare = read("fLaC" + flac_block(0, kStreamInfo, true));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->tags.empty());

  // In the third case 0x84 announces a last comment block of 0x000100 = 256 bytes, and the file
  // ends right after that header.
  const std::string failures[] = {
      "fLaC" + flac_block(4, comment_block("v", {}), true),                  // no STREAMINFO
      "fLaC" + flac_block(0, kStreamInfo) + flac_block(4, "\x05\0\0\0v", true),  // cut comment
      "fLaC" + flac_block(0, kStreamInfo) + s("\x84\x00\x01\x00"),          // block past the end
      "fLaC" + flac_block(0, kStreamInfo) + flac_block(127, "", true),      // invalid type
      "fLaC" + flac_block(0, kStreamInfo) + flac_block(6, "junk", true),    // damaged picture
  };
  for (const std::string& f : failures) {
    auto r = read(f);
    ASSERT_FALSE(r);
    // The message names the kind even where STREAMINFO is absent, so detection goes by the "fLaC"
    // marker and the failure comes from the later parse.
    EXPECT_EQ(r.error().message, "failed to parse Flac file");
  }
}

TEST(FlacReader, PieceLimitAtAndOnePastTheBound) {
  // The body is 1041 bytes: 4 type, 4 + 9 MIME, 4 + 0 description, 16 info, 4 + 1000 data. The
  // limit applies to this whole body, not to the image data alone, so 1041 passes and 1040 fails.
  const std::string body = picture_block(3, "image/png", "", {}, std::string(1000, 'p'));
  const std::string file = "fLaC" + flac_block(0, kStreamInfo) + flac_block(6, body, true);
  ReadOptions o;
  o.max_piece = body.size();
  EXPECT_TRUE(read(file, o));
  o.max_piece = body.size() - 1;
  EXPECT_FALSE(read(file, o));
  o.read_pictures = false;  // a picture not read is not allocated
  auto r = read(file, o);
  ASSERT_TRUE(r);
  // The limit is still one byte too small here; the read succeeds because the picture is skipped,
  // and nothing else in the file makes a tag.
  EXPECT_TRUE(r->tags.empty());
}

TEST(OggReader, CommentPacketAcrossPagesCrcAndPictureComments) {
  const std::string ident = s("\x01vorbis") + std::string(23, '\0');
  const std::string pic = picture_block(3, "image/png", "cover", {1, 1, 24, 0}, "IMG");
  // The 600-byte LONG value pushes the packet past 510 bytes, and the page split falls inside it.
  // The final 0x01 is the framing byte that Vorbis requires after the comments.
  const std::string comments = s("\x03vorbis") +
      comment_block("Xiph", {"TITLE=T", "METADATA_BLOCK_PICTURE=" + base64::encode(pic),
                             "METADATA_BLOCK_PICTURE=!!notbase64", "COVERART=abc",
                             "LONG=" + std::string(600, 'l')}) + '\x01';
  // The comment packet is split: 510 bytes on page 1, the rest on page 2,
  // which also holds the setup packet.
  const std::string first = comments.substr(0, 510);
  // 510 is 2 x 255. In Ogg a segment shorter than 255 bytes ends a packet, so a page of two full
  // segments leaves its packet open for the next page.
  const std::string rest = comments.substr(510);
  // The second argument is the page's header flags: 2 starts the stream, 1 continues a packet from
  // the page before.
  std::string file = ogg_page(0, 2, {ident}) + ogg_page(1, 0, {first}, true) +
                     ogg_page(2, 1, {rest, s("\x05vorbis")});
  auto media = read(file);
  ASSERT_TRUE(media) << media.error().message;
  EXPECT_EQ(media->file_type.kind, FileKind::Vorbis);
  const GenericTag& tag = media->tags.at(0);
  // Five comments are stored; the one that decodes as a picture leaves the items and four remain.
  ASSERT_EQ(tag.items.size(), 4u);
  EXPECT_EQ(tag.items[0].text, "T");
  EXPECT_EQ(tag.items[1].native_key, "METADATA_BLOCK_PICTURE");  // not a picture: stays
  EXPECT_EQ(tag.items[2].native_key, "COVERART");
  // The full length shows that both halves of the split value were joined without loss.
  EXPECT_EQ(tag.items[3].text.size(), 600u);
  ASSERT_EQ(tag.pictures.size(), 1u);
  EXPECT_EQ(tag.pictures[0].description, "cover");
  EXPECT_EQ(tag.pictures[0].info, (PictureInfo{1, 1, 24, 0}));

  // The native block holds the picture that decodes as a picture, where
  // it was stored; the comment that does not decode stays a comment.
  MemoryStream stream(file, false);
  auto native = read_vorbis_comments(stream, FileKind::Vorbis);
  ASSERT_TRUE(native);
  ASSERT_EQ(native->comments.size(), 4u);
  // Taking the picture out moves this comment from place 2 to place 1. The picture's source of 1
  // is its own former place, right after TITLE.
  EXPECT_EQ(native->comments[1].value, "!!notbase64");
  ASSERT_EQ(native->pictures.size(), 1u);
  EXPECT_EQ(native->pictures[0].source, 1u);
  EXPECT_TRUE(native->pictures[0].same_content(tag.pictures[0]));
  // Not read, the picture stays a comment, to be written back as it is.
  ReadOptions no_pictures;
  no_pictures.read_pictures = false;
  // Reads the same stream a second time, so the result must not depend on where the first read
  // left it.
  auto plain = read_vorbis_comments(stream, FileKind::Vorbis, no_pictures);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->comments.size(), 5u);
  EXPECT_TRUE(plain->pictures.empty());

  // One flipped bit in the second page fails its CRC.
  std::string damaged = file;
  // Page 1 has a 27-byte header and two segment sizes, so offset 40 is body byte 11: the "X" of
  // the vendor "Xiph", after the 7-byte prefix and 4-byte length. Every length stays valid, which
  // leaves the CRC as the check that can notice.
  damaged[ogg_page(0, 2, {ident}).size() + 40] ^= 1;
  auto r = read(damaged);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "failed to parse Vorbis file");
}

// The size field counts the body without the zero that pads it to an even length: "Art" stores
// size 3 and takes four bytes. RIFF sizes are little-endian, AIFF ones big-endian.
std::string riff_chunk(std::string_view id, std::string_view body, bool big_endian = false) {
  std::string c(id);
  if (big_endian) bytes::append_u32be(c, static_cast<std::uint32_t>(body.size()));
  else bytes::append_u32le(c, static_cast<std::uint32_t>(body.size()));
  c += body;
  if (body.size() & 1) c += '\0';
  return c;
}

std::string id3_tag_with_title(std::string_view title) {
  std::string frame = "TIT2";
  // The extra byte is the text encoding. Version 2.4 sizes are syncsafe, which equals plain
  // big-endian only below 128.
  bytes::append_u32be(frame, static_cast<std::uint32_t>(title.size() + 1));
  frame += std::string("\0\0\x03", 3);
  frame += title;
  // Nine of the ten header bytes: magic, version 2.4.0, flags and the three high size bytes, all
  // zero. The next line adds the low one, so the frame must stay under 128 bytes; "Tagged" gives
  // 10 + 1 + 6 = 17.
  std::string t("ID3\x04\0\0\0\0\0", 9);
  t += static_cast<char>(frame.size());
  return t + frame;
}

TEST(RiffReader, InfoChunksAndTheId3Chunk) {
  const std::string info = "INFO" + riff_chunk("INAM", s("Name\0")) + riff_chunk("IART", "Art") +
                           riff_chunk("ITRK", "4") + riff_chunk("ICMT", s("caf\xe9")) +
                           riff_chunk("IXYZ", "other");
  // The data chunk has an odd length, so the id3 chunk behind it is found only if the walk steps
  // over the pad byte.
  std::string body = "WAVE" + riff_chunk("fmt ", std::string(16, '\0')) + riff_chunk("LIST", info) +
                     riff_chunk("data", std::string(101, '\0')) +
                     riff_chunk("id3 ", id3_tag_with_title("Tagged"));
  std::string file = "RIFF";
  // The size counts from "WAVE" on and leaves out the eight bytes of "RIFF" and the size itself.
  bytes::append_u32le(file, static_cast<std::uint32_t>(body.size()));
  file += body;
  auto media = read(file);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->file_type.kind, FileKind::Wav);
  ASSERT_EQ(media->tags.size(), 2u);
  // The ID3v2 tag is listed first although its chunk comes after the LIST chunk.
  EXPECT_EQ(media->tags[0].kind, TagKind::Id3v2);
  EXPECT_EQ(media->tags[0].first_text(GenericKey::TrackTitle), "Tagged");
  const GenericTag& riff = media->tags[1];
  EXPECT_EQ(riff.kind, TagKind::RiffInfo);
  ASSERT_EQ(riff.items.size(), 5u);
  EXPECT_EQ(riff.items[0].text, "Name");
  EXPECT_EQ(riff.items[1].key, GenericKey::TrackArtist);
  EXPECT_EQ(riff.items[2].key, GenericKey::TrackNumber);
  EXPECT_EQ(riff.items[3].text, "caf\xc3\xa9");  // not UTF-8: read as Latin-1
  EXPECT_EQ(riff.items[3].raw, s("caf\xe9"));
  EXPECT_EQ(item_key_name(riff.items[4]), "Unknown(\"IXYZ\")");

  // A data chunk claiming more than the file holds ends the walk there.
  std::string cut = file.substr(0, file.find("data") + 20);
  // The cut keeps the data chunk's 8-byte header and 12 of its 101 bytes. The id3 chunk is lost,
  // and the INFO tag read before the cut must survive.
  auto r = read(cut);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->tags.size(), 1u);
  EXPECT_EQ(r->tags[0].kind, TagKind::RiffInfo);
}

TEST(AiffReader, TextChunksAndTheId3Chunk) {
  // The odd-sized AUTH and SSND chunks test the pad byte here as well.
  std::string body = "AIFF" + riff_chunk("COMM", std::string(18, '\0'), true) +
                     riff_chunk("NAME", "Song", true) + riff_chunk("AUTH", "Who", true) +
                     riff_chunk("(c) ", "2001 X", true) + riff_chunk("ANNO", "note one", true) +
                     riff_chunk("ANNO", "note two", true) +
                     riff_chunk("SSND", std::string(9, '\0'), true) +
                     riff_chunk("ID3 ", id3_tag_with_title("Id3Song"), true);
  std::string file = "FORM";
  bytes::append_u32be(file, static_cast<std::uint32_t>(body.size()));
  file += body;
  auto media = read(file);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->file_type.kind, FileKind::Aiff);
  ASSERT_EQ(media->tags.size(), 2u);
  EXPECT_EQ(media->tags[0].first_text(GenericKey::TrackTitle), "Id3Song");
  const GenericTag& text = media->tags[1];
  EXPECT_EQ(text.kind, TagKind::AiffText);
  // The two ANNO chunks stay separate comments in stored order; they are not joined.
  const std::pair<std::string, std::string> want[] = {
      {"TrackTitle", "Song"}, {"TrackArtist", "Who"}, {"CopyrightMessage", "2001 X"},
      {"Comment", "note one"}, {"Comment", "note two"}};
  ASSERT_EQ(text.items.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(item_key_name(text.items[i]), want[i].first);
    EXPECT_EQ(text.items[i].text, want[i].second);
  }
  EXPECT_EQ(text.items[2].native_key, "(c) ");
}

TEST(MpegReader, LeadingId3v2AndTrailingId3v1WithoutReadingTheAudio) {
  // MPEG-1 layer III frames of 417 bytes: 8 MiB of them.
  std::string frames;
  const std::string frame = std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\x11');
  while (frames.size() < (8u << 20)) frames += frame;
  // The title is padded to 30 bytes; the next 94 are artist, album, year and comment (30 + 30 + 4
  // + 30). With "TAG" and the genre byte 0xFF, meaning none, that makes 128.
  std::string v1 = "TAG" + std::string("V1Title") + std::string(23, '\0') + std::string(94, '\0');
  v1 += '\xff';
  // ID3v1 is looked for in the last 128 bytes, so nothing may follow v1.
  const std::string file = id3_tag_with_title("V2Title") + frames + v1;
  MemoryStream stream(file, false);
  auto media = read_tagged_file(stream);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->file_type.kind, FileKind::Mpeg);
  ASSERT_EQ(media->tags.size(), 2u);
  EXPECT_EQ(media->tags[0].first_text(GenericKey::TrackTitle), "V2Title");
  EXPECT_EQ(media->tags[1].kind, TagKind::Id3v1);
  EXPECT_EQ(media->tags[1].first_text(GenericKey::TrackTitle), "V1Title");
  // Fails if the reader scans the 8 MiB of frames to reach the trailing tag instead of seeking to
  // it.
  EXPECT_LT(stream.bytes_read(), 8192u);
}

}  // namespace
}  // namespace olnar::audiometa
