// The writers on small hand-made streams: bytes worked out by hand, encode
// then decode, FLAC blocks in place and moved, RIFF/AIFF sizes and pad
// bytes, and Ogg pages renumbered with their CRCs checked independently.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/audiometa/flac.h"
#include "platform/audiometa/id3v2.h"
#include "platform/audiometa/ogg.h"
#include "platform/audiometa/read.h"
#include "platform/audiometa/vorbis_comment.h"
#include "platform/audiometa/write.h"
#include "platform/audiometa/writers.h"
#include "platform/base64/base64.h"
#include "platform/bytes/checksums.h"
#include "platform/bytes/cursor.h"
#include "tests/platform/audiometa/media_tools.h"
#include "tests/platform/audiometa/ogg_pages.h"

namespace olnar::audiometa {
namespace {

template <std::size_t N>
std::string s(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

std::string le32(std::uint32_t v) {
  std::string out;
  bytes::append_u32le(out, v);
  return out;
}
std::string be32(std::uint32_t v) {
  std::string out;
  bytes::append_u32be(out, v);
  return out;
}

GenericTag tag_with(TagKind kind, std::vector<std::pair<GenericKey, std::string>> items) {
  GenericTag t(kind);
  for (auto& [k, v] : items) EXPECT_TRUE(t.push_item(TagItem::text_item(k, key_to_native(kind, k).value_or(""), v)));
  return t;
}

// ---- ID3v2 -------------------------------------------------------------

TEST(Id3v2Writer, FramesAndTagByHand) {
  const GenericTag t = tag_with(TagKind::Id3v2, {{GenericKey::TrackTitle, "Hi"},
                                                 {GenericKey::TrackNumber, "3"},
                                                 {GenericKey::TrackTotal, "12"},
                                                 {GenericKey::RecordingDate, "2020"}});
  auto frames = render_id3v2_frames(t);
  ASSERT_TRUE(frames) << frames.error();
  // id, syncsafe size, two flag bytes, encoding 3 (UTF-8), text.
  const std::string want = s("TIT2\0\0\0\x03\0\0\x03Hi") + s("TRCK\0\0\0\x05\0\0\x03" "3/12") +
                           s("TDRC\0\0\0\x05\0\0\x03" "2020");
  EXPECT_EQ(*frames, want);
  // 200 = 1 * 128 + 72: syncsafe 00 00 01 48.
  const std::string tag = id3v2_tag_bytes(*frames, 200 - frames->size());
  EXPECT_EQ(tag.substr(0, 10), s("ID3\x04\0\0\0\0\x01\x48"));
  EXPECT_EQ(tag.size(), 210u);

  // Read back: the values, and a file that starts with this tag.
  auto parsed = parse_id3v2_tag(tag);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first_text(GenericKey::TrackTitle), "Hi");
  EXPECT_EQ(parsed->first_text(GenericKey::TrackTotal), "12");
}

// Values of a text frame are separated by NUL, and a final NUL reads as a
// terminator: every list, empty values first, last or alone included, must
// read back as it was.
TEST(Id3v2Writer, EveryListOfValuesReadsBackAsWritten) {
  const std::vector<std::vector<std::string>> lists = {
      {"a"}, {""}, {"a", "b"}, {"a", ""}, {"", ""}, {"", "a"}, {"a", "", "b"}, {"a", "b", ""},
      {"", "", ""}};
  for (const auto& values : lists) {
    std::vector<std::pair<GenericKey, std::string>> items;
    for (const std::string& v : values) items.emplace_back(GenericKey::TrackTitle, v);
    const GenericTag t = tag_with(TagKind::Id3v2, items);
    auto frames = render_id3v2_frames(t);
    ASSERT_TRUE(frames) << frames.error();
    auto parsed = parse_id3v2_tag(id3v2_tag_bytes(*frames, 0));
    ASSERT_TRUE(parsed);
    std::vector<std::string> back;
    for (const TagItem& item : parsed->items)
      if (item.key == GenericKey::TrackTitle) back.push_back(item.text);
    EXPECT_EQ(back, values) << values.size() << " values";
  }
}

// A genre is read back through the genre references ("(12)", "((" for a
// literal parenthesis), so the writer escapes a text that opens with "(".
TEST(Id3v2Writer, GenreTextReadsBackAsWritten) {
  const struct {
    const char* genre;
    const char* stored;
  } cases[] = {{"Rock", "Rock"}, {"(p", "((p"}, {"((p", "(((p"}, {"(12)Live", "((12)Live"}, {"p(", "p("}};
  for (const auto& c : cases) {
    const GenericTag t = tag_with(TagKind::Id3v2, {{GenericKey::Genre, c.genre}});
    auto frames = render_id3v2_frames(t);
    ASSERT_TRUE(frames) << frames.error();
    const std::string stored(c.stored);
    EXPECT_EQ(*frames, s("TCON\0\0\0") + static_cast<char>(stored.size() + 1) + s("\0\0\x03") + stored);
    auto parsed = parse_id3v2_tag(id3v2_tag_bytes(*frames, 0));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first_text(GenericKey::Genre), c.genre);
  }
}

TEST(Id3v2Writer, FitsInPlaceOrGrowsAndKeepsTheAudio) {
  const std::string audio = s("\xFF\xFB\x90\x00") + std::string(3000, 'a');
  MemoryStream st(audio);
  MemorySpanReplacer spans(st);
  GenericTag t = tag_with(TagKind::Id3v2, {{GenericKey::TrackTitle, "First"}});
  ASSERT_TRUE(save_tag(st, spans, FileKind::Mpeg, t));
  const std::uint64_t tagged = st.bytes().size();
  EXPECT_TRUE(st.bytes().ends_with(audio));
  EXPECT_EQ(tagged, audio.size() + 10 + 16 + 1024);  // new tag: header, frame, padding

  // A longer title still fits the padding: same size, nothing moves.
  t.remove_key(GenericKey::TrackTitle);
  ASSERT_TRUE(t.insert_text(GenericKey::TrackTitle, std::string(500, 't')));
  ASSERT_TRUE(save_tag(st, spans, FileKind::Mpeg, t));
  EXPECT_EQ(st.bytes().size(), tagged);
  EXPECT_TRUE(st.bytes().ends_with(audio));
  auto again = parse_id3v2_tag(st.bytes());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first_text(GenericKey::TrackTitle), std::string(500, 't'));

  // Beyond the padding the tag grows; an empty tag goes away.
  t.remove_key(GenericKey::TrackTitle);
  ASSERT_TRUE(t.insert_text(GenericKey::TrackTitle, std::string(2000, 'u')));
  ASSERT_TRUE(save_tag(st, spans, FileKind::Mpeg, t));
  EXPECT_GT(st.bytes().size(), tagged);
  EXPECT_TRUE(st.bytes().ends_with(audio));
  ASSERT_TRUE(save_tag(st, spans, FileKind::Mpeg, GenericTag(TagKind::Id3v2)));
  EXPECT_EQ(st.bytes(), audio);
}

TEST(Id3v2Writer, StoredFramesTheRendererCannotReproduceAreRefused) {
  // v2.3 frame with the grouping flag: its 2.4 form would need other bytes.
  const std::string grouped = s("TIT2\0\0\0\x04\0\x20\x07\0Hi");
  const std::string v23 = s("ID3\x03\0\0\0\0\0") + static_cast<char>(grouped.size()) + grouped;
  auto parsed = parse_id3v2_tag(v23);
  ASSERT_TRUE(parsed);
  GenericTag t = *parsed;
  ASSERT_TRUE(t.insert_text(GenericKey::TrackArtist, "A"));
  // The title frame is still whole in the tag: it must be copied, and cannot.
  ASSERT_EQ(t.first_text(GenericKey::TrackTitle), "Hi");
  {
    EXPECT_FALSE(render_id3v2_frames(t));
    const std::string file = v23 + s("\xFF\xFB\x90\x00") + std::string(100, 'a');
    MemoryStream st(file);
    MemorySpanReplacer spans(st);
    auto saved = save_tag(st, spans, FileKind::Mpeg, t);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "failed to write Mpeg file");
    EXPECT_EQ(st.bytes(), file);
    EXPECT_EQ(st.writes(), 0u);
  }

  // A compressed v2.2 tag was never read: writing it would drop it whole.
  auto v22 = parse_id3v2_tag(s("ID3\x02\0\x40\0\0\0\x04TT2\0"));
  ASSERT_TRUE(v22);
  ASSERT_TRUE(v22->insert_text(GenericKey::TrackTitle, "T"));
  EXPECT_FALSE(render_id3v2_frames(*v22));

  // A v2.4 frame with flags the model does not read (compressed) is copied
  // as stored, flags and all.
  const std::string compressed = s("ABCD\0\0\0\x05\0\x09\0\0\0\x01x");
  const std::string v24 = s("ID3\x04\0\0\0\0\0") + static_cast<char>(compressed.size()) + compressed;
  auto p24 = parse_id3v2_tag(v24);
  ASSERT_TRUE(p24);
  GenericTag u = *p24;
  ASSERT_TRUE(u.insert_text(GenericKey::TrackTitle, "T"));
  auto frames = render_id3v2_frames(u);
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_TRUE(frames->starts_with(compressed));
}

// ---- Vorbis comment and picture structures -------------------------------

TEST(VorbisStructures, EncodeThenDecodeKeepsEveryByte) {
  std::mt19937 rng(12);
  auto random_bytes = [&](std::size_t max, bool allow_equals) {
    std::string out(rng() % max, '\0');
    for (char& c : out) {
      c = static_cast<char>(rng());
      if (!allow_equals && c == '=') c = 'q';
    }
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    VorbisComments c;
    c.vendor = random_bytes(20, true);
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      if (rng() % 4 == 0) {
        // Without '=': kept whole.
        c.comments.push_back({random_bytes(12, false), "", false});
      } else {
        c.comments.push_back({random_bytes(12, false), random_bytes(30, true), true});
      }
    }
    const std::string block = render_vorbis_comment_block(c);
    EXPECT_EQ(block.size(), vorbis_comment_block_size(c));
    auto back = parse_vorbis_comment_block(block);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->vendor, c.vendor);
    EXPECT_EQ(back->comments, c.comments);
  }

  Picture p;
  p.type = 3;
  p.mime = s("image/\xff");
  p.description = s("caf\xe9");  // Latin-1, not UTF-8
  p.data = "DATA";
  p.info = PictureInfo{1, 2, 24, 0};
  const std::string structure = render_picture_structure(p);
  EXPECT_EQ(structure, be32(3) + be32(7) + p.mime + be32(4) + p.description + be32(1) + be32(2) +
                           be32(24) + be32(0) + be32(4) + "DATA");
  EXPECT_EQ(structure.size(), picture_structure_size(p));
  auto back = parse_picture_structure(structure);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->mime, p.mime);
  EXPECT_EQ(back->description, p.description);
  EXPECT_EQ(back->info, p.info);

  // As an Ogg picture comment, and back.
  const VorbisComment comment = picture_comment(p);
  EXPECT_EQ(comment.key, "METADATA_BLOCK_PICTURE");
  auto decoded = decode_picture_comment({"metadata_block_picture", comment.value, true});
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->same_content(p));
  EXPECT_FALSE(decode_picture_comment({"METADATA_BLOCK_PICTURE", "not base64!", true}));
}

// ---- FLAC ----------------------------------------------------------------

std::string flac_block(std::uint8_t type, const std::string& body, bool last = false) {
  std::string out(1, static_cast<char>(type | (last ? 0x80 : 0)));
  bytes::append_u24be(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

const std::string kStreamInfo(34, '\x11');
const std::string kFrames = s("\xFF\xF8\x69\x08") + std::string(5000, 'f');

// The blocks of a FLAC stream: (type, length, last flag) in order; the
// audio after them must be kFrames.
std::vector<std::tuple<int, std::uint32_t, bool>> blocks_of(const std::string& file) {
  std::vector<std::tuple<int, std::uint32_t, bool>> out;
  std::size_t pos = 4;
  for (;;) {
    const auto head = static_cast<std::uint8_t>(file.at(pos));
    bytes::Cursor c(std::string_view(file).substr(pos + 1, 3));
    const std::uint32_t length = *c.u24be();
    out.emplace_back(head & 0x7F, length, (head & 0x80) != 0);
    pos += 4 + length;
    if (head & 0x80) break;
  }
  EXPECT_EQ(file.substr(pos), kFrames);
  return out;
}

TEST(FlacWriter, InPlaceWithPaddingElseTheAudioMovesOnce) {
  VorbisComments c;
  c.vendor = "v";
  c.push("TITLE", "a");
  const std::string block = render_vorbis_comment_block(c);
  const std::string file = "fLaC" + flac_block(0, kStreamInfo) + flac_block(4, block) +
                           flac_block(1, std::string(100, '\0'), true) + kFrames;
  MemoryStream st(file);
  MemorySpanReplacer spans(st);

  c.comments[0].value = std::string(60, 'b');  // 59 bytes more: fits the padding
  ASSERT_TRUE(save_vorbis_comments(st, spans, FileKind::Flac, c));
  EXPECT_EQ(st.bytes().size(), file.size());
  using B = std::tuple<int, std::uint32_t, bool>;
  EXPECT_EQ(blocks_of(st.bytes()),
            (std::vector<B>{{0, 34, false}, {4, block.size() + 59, false}, {1, 100 - 59, true}}));

  // Exactly filling the padding and its header: no padding block is left.
  c.comments[0].value = std::string(60 + 41 + 4, 'b');
  ASSERT_TRUE(save_vorbis_comments(st, spans, FileKind::Flac, c));
  EXPECT_EQ(st.bytes().size(), file.size());
  EXPECT_EQ(blocks_of(st.bytes()),
            (std::vector<B>{{0, 34, false}, {4, block.size() + 104, true}}));

  // One byte more: the audio moves, and a new padding block follows.
  c.comments[0].value += 'b';
  ASSERT_TRUE(save_vorbis_comments(st, spans, FileKind::Flac, c));
  EXPECT_EQ(blocks_of(st.bytes()),
            (std::vector<B>{{0, 34, false}, {4, block.size() + 105, false}, {1, 1024, true}}));

  // Pictures become blocks after the comment block.
  Picture p;
  p.mime = "image/png";
  p.data = "P";
  c.insert_picture(p);
  ASSERT_TRUE(save_vorbis_comments(st, spans, FileKind::Flac, c));
  const auto after = blocks_of(st.bytes());
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(std::get<0>(after[2]), 6);
  MemoryStream again(st.bytes(), false);
  auto read = read_vorbis_comments(again, FileKind::Flac);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->comments, c.comments);
  ASSERT_EQ(read->pictures.size(), 1u);
  EXPECT_EQ(read->pictures[0].data, "P");
}

TEST(FlacWriter, StreamWithOnlyStreamInfoGetsItsLastFlagCleared) {
  const std::string file = "fLaC" + flac_block(0, kStreamInfo, true) + kFrames;
  MemoryStream st(file);
  MemorySpanReplacer spans(st);
  VorbisComments c;
  c.vendor = "v";
  c.push("TITLE", "t");
  ASSERT_TRUE(save_vorbis_comments(st, spans, FileKind::Flac, c));
  using B = std::tuple<int, std::uint32_t, bool>;
  EXPECT_EQ(blocks_of(st.bytes()),
            (std::vector<B>{{0, 34, false},
                            {4, static_cast<std::uint32_t>(vorbis_comment_block_size(c)), false},
                            {1, 1024, true}}));
  EXPECT_EQ(st.bytes().substr(8, 34), kStreamInfo);
}

// Two file icons of one type: the read shows the later one in the place of
// the earlier. An edit of the comments alone writes all three stored
// picture blocks back where they were; a changed picture list replaces them.
TEST(FlacWriter, PictureBlocksTheListStillHoldsStayAsStored) {
  auto picture = [](std::uint32_t type, const std::string& data) {
    Picture p;
    p.type = type;
    p.mime = "image/png";
    p.info = PictureInfo{1, 1, 24, 0};
    p.data = data;
    return flac_block(6, render_picture_structure(p));
  };
  VorbisComments c;
  c.vendor = "v";
  c.push("TITLE", "a");
  const std::string icons = picture(1, "first icon") + picture(3, "cover") + picture(1, "second");
  const std::string file = "fLaC" + flac_block(0, kStreamInfo) +
                           flac_block(4, render_vorbis_comment_block(c)) + icons +
                           flac_block(1, std::string(100, '\0'), true) + kFrames;
  MemoryStream st(file);
  MemorySpanReplacer spans(st);
  auto native = read_vorbis_comments(st, FileKind::Flac);
  ASSERT_TRUE(native);
  ASSERT_EQ(native->pictures.size(), 2u);
  EXPECT_EQ(native->pictures[0].data, "second");
  EXPECT_EQ(native->pictures[1].data, "cover");

  native->push("ARTIST", "b");
  ASSERT_TRUE(save_vorbis_comments(st, spans, FileKind::Flac, *native));
  const std::string comment = flac_block(4, render_vorbis_comment_block(*native));
  EXPECT_EQ(st.bytes().substr(4 + 38, comment.size() + icons.size()), comment + icons);
  EXPECT_EQ(st.bytes().size(), file.size());  // in place, in the padding

  // The same pictures in another order are a change: the list is written.
  std::swap(native->pictures[0], native->pictures[1]);
  ASSERT_TRUE(save_vorbis_comments(st, spans, FileKind::Flac, *native));
  auto again = read_vorbis_comments(st, FileKind::Flac);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->pictures.size(), 2u);
  EXPECT_EQ(again->pictures[0].data, "cover");
  EXPECT_EQ(again->pictures[1].data, "second");
  EXPECT_EQ(st.bytes().find("first icon"), std::string::npos);
}

// ---- RIFF and AIFF ---------------------------------------------------------

TEST(RiffWriter, InfoChunkWithPadBytesAndTheFormSize) {
  const std::string fmt = "fmt " + le32(16) + std::string(16, '\x01');
  const std::string data = "data" + le32(3) + "abc" + std::string(1, '\0');  // pad byte
  const std::string body = "WAVE" + fmt + data;
  const std::string wav = "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
  MemoryStream st(wav);
  MemorySpanReplacer spans(st);
  const GenericTag t =
      tag_with(TagKind::RiffInfo, {{GenericKey::TrackTitle, "Odd"}, {GenericKey::TrackArtist, "ab"}});
  ASSERT_TRUE(save_tag(st, spans, FileKind::Wav, t));
  // INAM: "Odd" and its zero byte (4, even); IART: "ab" and zero (3) + pad.
  const std::string list = "LIST" + le32(4 + 12 + 12) + "INFO" + "INAM" + le32(4) + s("Odd\0") +
                           "IART" + le32(3) + s("ab\0\0");
  EXPECT_EQ(st.bytes(), "RIFF" + le32(static_cast<std::uint32_t>(body.size() + list.size())) +
                            body + list);

  // Saving the tag as read changes nothing; an empty tag removes the chunk.
  MemoryStream read_back(st.bytes(), false);
  auto media = read_tagged_file(read_back);
  ASSERT_TRUE(media && media->tag(TagKind::RiffInfo));
  const std::uint64_t replaced = spans.replaced();
  ASSERT_TRUE(save_tag(st, spans, FileKind::Wav, *media->tag(TagKind::RiffInfo)));
  EXPECT_EQ(spans.replaced(), replaced);
  ASSERT_TRUE(save_tag(st, spans, FileKind::Wav, GenericTag(TagKind::RiffInfo)));
  EXPECT_EQ(st.bytes(), wav);
}

TEST(RiffWriter, AiffTextChunksAndId3ChunkBigEndian) {
  const std::string comm = "COMM" + be32(18) + std::string(18, '\x02');
  const std::string ssnd = "SSND" + be32(9) + std::string(9, 's') + std::string(1, '\0');
  const std::string body = "AIFF" + comm + ssnd;
  const std::string aiff = "FORM" + be32(static_cast<std::uint32_t>(body.size())) + body;
  MemoryStream st(aiff);
  MemorySpanReplacer spans(st);
  const GenericTag t = tag_with(TagKind::AiffText, {{GenericKey::TrackTitle, "Odd"}});
  ASSERT_TRUE(save_tag(st, spans, FileKind::Aiff, t));
  // AIFF text has no terminating zero; odd length takes a pad byte.
  const std::string name = "NAME" + be32(3) + s("Odd\0");
  EXPECT_EQ(st.bytes(),
            "FORM" + be32(static_cast<std::uint32_t>(body.size() + name.size())) + body + name);

  const GenericTag id3 = tag_with(TagKind::Id3v2, {{GenericKey::TrackArtist, "A"}});
  ASSERT_TRUE(save_tag(st, spans, FileKind::Aiff, id3));
  auto layout = scan_riff(st);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->chunks.size(), 4u);
  EXPECT_EQ(layout->chunks[3].id, "ID3 ");
  EXPECT_EQ(std::uint64_t{layout->form_size} + 8, st.bytes().size());
  MemoryStream again(st.bytes(), false);
  auto media = read_tagged_file(again);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->tag(TagKind::Id3v2)->first_text(GenericKey::TrackArtist), "A");
  EXPECT_EQ(media->tag(TagKind::AiffText)->first_text(GenericKey::TrackTitle), "Odd");
}

// A new tag chunk goes right behind the last chunk the walk accepted: a
// missing pad byte is put back first, stray bytes (too few for a chunk
// header) stay behind it, and the form size counts what was added. Where the
// walk did not reach the end of the form, nothing is written.
TEST(RiffWriter, NewChunkLandsOnTheChunkGrid) {
  struct Case {
    const char* name;
    bool aiff;
    std::string audio;  // the last chunk as stored (its pad byte, if any, included)
    std::string after;  // bytes behind it
    int uncounted;      // bytes at the end that the form size leaves out
    std::string want_audio, want_after;
  };
  const std::string odd = "abc";
  auto wav_data = [&](bool pad) { return "data" + le32(3) + odd + (pad ? s("\0") : ""); };
  auto aiff_ssnd = [&](bool pad) { return "SSND" + be32(3) + odd + (pad ? s("\0") : ""); };
  const std::vector<Case> cases = {
      {"odd and no pad byte", false, wav_data(false), "", 0, wav_data(true), ""},
      {"stray bytes in the form", false, wav_data(true), "xyz", 0, wav_data(true), "xyz"},
      {"stray bytes behind the form", false, wav_data(true), "xyz", 3, wav_data(true), "xyz"},
      {"seven stray bytes", false, wav_data(true), "1234567", 0, wav_data(true), "1234567"},
      {"no pad byte, a byte behind the form", false, wav_data(false), "x", 1, wav_data(true), "x"},
      {"AIFF odd and no pad byte", true, aiff_ssnd(false), "", 0, aiff_ssnd(true), ""},
      {"AIFF stray bytes", true, aiff_ssnd(true), "xy", 0, aiff_ssnd(true), "xy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto size = [&](std::size_t n) {
      return c.aiff ? be32(static_cast<std::uint32_t>(n)) : le32(static_cast<std::uint32_t>(n));
    };
    const std::string head = c.aiff ? "AIFF" + ("COMM" + be32(18) + std::string(18, '\x02'))
                                    : "WAVE" + ("fmt " + le32(16) + std::string(16, '\x01'));
    const std::string body = head + c.audio + c.after;
    const std::string file = (c.aiff ? "FORM" : "RIFF") + size(body.size() - c.uncounted) + body;
    const TagKind kind = c.aiff ? TagKind::AiffText : TagKind::RiffInfo;
    const GenericTag t = tag_with(kind, {{GenericKey::TrackTitle, "Odd"}});
    const std::string chunk = c.aiff ? "NAME" + be32(3) + s("Odd\0")
                                     : "LIST" + le32(16) + "INFO" + "INAM" + le32(4) + s("Odd\0");
    const std::string want_body = head + c.want_audio + chunk + c.want_after;
    MemoryStream st(file);
    MemorySpanReplacer spans(st);
    ASSERT_TRUE(save_tag(st, spans, c.aiff ? FileKind::Aiff : FileKind::Wav, t));
    EXPECT_EQ(st.bytes(), file.substr(0, 4) + size(want_body.size() - c.uncounted) + want_body);

    // Readers find the chunk, and an ID3 chunk added next goes behind it.
    const GenericTag id3 = tag_with(TagKind::Id3v2, {{GenericKey::TrackArtist, "A"}});
    ASSERT_TRUE(save_tag(st, spans, c.aiff ? FileKind::Aiff : FileKind::Wav, id3));
    MemoryStream again(st.bytes(), false);
    auto media = read_tagged_file(again);
    ASSERT_TRUE(media);
    ASSERT_TRUE(media->tag(kind) && media->tag(TagKind::Id3v2));
    EXPECT_EQ(media->tag(kind)->first_text(GenericKey::TrackTitle), "Odd");
    EXPECT_EQ(media->tag(TagKind::Id3v2)->first_text(GenericKey::TrackArtist), "A");
    auto layout = scan_riff(again);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->chunks.back().id, c.aiff ? "ID3 " : "id3 ");
    EXPECT_EQ(std::uint64_t{layout->form_size} + 8 + c.uncounted, st.bytes().size());
    EXPECT_TRUE(st.bytes().ends_with(c.want_after));
  }

  // The walk stopped before the end of the form: a chunk runs past the end
  // of the stream, or more chunks follow than are walked.
  std::string many = "WAVE";
  for (std::size_t i = 0; i <= kMaxRiffChunks; ++i) many += "JUNK" + le32(0);
  const std::string truncated = "WAVE" + ("data" + le32(100)) + "short";
  for (const std::string& body : {many, truncated}) {
    const std::string file = "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
    MemoryStream st(file);
    MemorySpanReplacer spans(st);
    EXPECT_FALSE(save_tag(st, spans, FileKind::Wav,
                          tag_with(TagKind::RiffInfo, {{GenericKey::TrackTitle, "T"}})));
    EXPECT_FALSE(save_tag(st, spans, FileKind::Wav,
                          tag_with(TagKind::Id3v2, {{GenericKey::TrackTitle, "T"}})));
    EXPECT_EQ(st.bytes(), file);
  }
}

// An INFO sub-chunk: id, size, value and a pad byte after an odd value.
std::string info_sub(const std::string& id, const std::string& value) {
  return id + le32(static_cast<std::uint32_t>(value.size())) + value +
         (value.size() % 2 ? s("\0") : "");
}
// A LIST/INFO chunk of even size around `items`.
std::string info_list(const std::string& items) {
  return "LIST" + le32(static_cast<std::uint32_t>(4 + items.size())) + "INFO" + items;
}

// The RIFF INFO tag of the stream; an empty one, with a test failure, when
// it has none.
GenericTag read_info_tag(MemoryStream& st) {
  auto media = read_tagged_file(st);
  const GenericTag* tag = media ? media->tag(TagKind::RiffInfo) : nullptr;
  EXPECT_TRUE(tag);
  return tag ? *tag : GenericTag(TagKind::RiffInfo);
}

// Items of two LIST/INFO chunks go back where they came from, under their
// stored ids; a chunk whose items are all still there is not rewritten.
TEST(RiffWriter, InfoItemsGoBackToTheirOwnList) {
  const auto sub = info_sub;
  const auto list = info_list;
  const std::string fmt = "fmt " + le32(16) + std::string(16, '\x01');
  const std::string data = "data" + le32(4) + "abcd";
  // ITRK reads as the track number, whose id this library writes is IPRT.
  const std::string first = list(sub("IART", s("Art\0")) + sub("ITRK", s("7\0")));
  // Three stray bytes at the end of the second list: no item holds them.
  const std::string second_items = sub("ICMT", s("Note\0")) + sub("INAM", s("Second\0")) + "zzz";
  auto wav = [&](const std::string& a, const std::string& b) {
    const std::string body = "WAVE" + fmt + a + data + b;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
  };
  // The second list has an odd size (4 + 14 + 16 + 3): it takes a pad byte.
  const std::string stored_second = "LIST" + le32(37) + "INFO" + second_items + s("\0");
  const std::string file = wav(first, stored_second);

  MemoryStream st(file);
  MemorySpanReplacer spans(st);
  GenericTag tag = read_info_tag(st);
  ASSERT_EQ(tag.items.size(), 4u);
  ASSERT_EQ(tag.items[1].native_key, "ITRK");

  // Unchanged: nothing is written.
  ASSERT_TRUE(save_tag(st, spans, FileKind::Wav, tag));
  EXPECT_EQ(spans.replaced(), 0u);
  EXPECT_EQ(st.bytes(), file);

  // The artist changes: the first list is rewritten (ITRK kept as ITRK),
  // the second stays byte for byte, and no item is written twice.
  GenericTag edited = tag;
  ASSERT_TRUE(edited.insert_text(GenericKey::TrackArtist, "New"));
  ASSERT_TRUE(save_tag(st, spans, FileKind::Wav, edited));
  EXPECT_EQ(st.bytes(), wav(list(sub("ITRK", s("7\0")) + sub("IART", s("New\0"))), stored_second));
  MemoryStream again(st.bytes(), false);
  auto reread = read_tagged_file(again);
  ASSERT_TRUE(reread && reread->tag(TagKind::RiffInfo));
  EXPECT_EQ(reread->tag(TagKind::RiffInfo)->items.size(), 4u);

  // The second list's title goes: only that list is rewritten; with all of
  // its items gone the chunk goes too.
  GenericTag less = *reread->tag(TagKind::RiffInfo);
  less.remove_key(GenericKey::TrackTitle);
  ASSERT_TRUE(save_tag(st, spans, FileKind::Wav, less));
  EXPECT_EQ(st.bytes(), wav(list(sub("ITRK", s("7\0")) + sub("IART", s("New\0"))),
                            list(sub("ICMT", s("Note\0")))));
  less.remove_key(GenericKey::Comment);
  ASSERT_TRUE(save_tag(st, spans, FileKind::Wav, less));
  EXPECT_EQ(st.bytes(), wav(list(sub("ITRK", s("7\0")) + sub("IART", s("New\0"))), ""));
}

// An item made in memory stays in the LIST/INFO chunk of the stored item
// it takes the place of, wherever it stands in the tag; one that takes no
// stored item's place joins the chunk of the read item before it, else of
// the one after it. The other chunk, the ID3 chunk and the audio keep every
// byte; a chunk left without items goes.
TEST(RiffWriter, InfoItemMadeInMemoryStaysInItsList) {
  const std::string fmt = "fmt " + le32(16) + std::string(16, '\x01');
  const std::string data = "data" + le32(4) + "abcd";
  const std::string id3 = "id3 " + le32(10) + s("ID3\x04\0\0\0\0\0\0");
  auto wav = [&](const std::string& first, const std::string& second) {
    const std::string body = "WAVE" + fmt + first + data + second + id3;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
  };
  // The items as stored, in stored order: sources 0 and 1 in the first
  // list, 2 and 3 in the second.
  const std::string inam = info_sub("INAM", s("One\0")), iart = info_sub("IART", s("Art\0"));
  const std::string ignr = info_sub("IGNR", s("Pop\0")), icmt = info_sub("ICMT", s("Note\0"));
  const std::string file = wav(info_list(inam + iart), info_list(ignr + icmt));

  // Items as the generic edit makes them: text and a zero byte.
  auto made = [](GenericKey key, std::string value) {
    return TagItem::text_item(key, *key_to_native(TagKind::RiffInfo, key), std::move(value));
  };
  auto replace = [&](std::size_t at, GenericKey key, std::string value) {
    return [=](GenericTag& t) { t.items[at] = made(key, value); };
  };
  auto insert = [&](std::size_t at, GenericKey key, std::string value) {
    return [=](GenericTag& t) {
      t.items.insert(t.items.begin() + static_cast<std::ptrdiff_t>(at), made(key, value));
    };
  };
  auto erase = [](std::size_t at, std::size_t count) {
    return [=](GenericTag& t) {
      const auto from = t.items.begin() + static_cast<std::ptrdiff_t>(at);
      t.items.erase(from, from + static_cast<std::ptrdiff_t>(count));
    };
  };
  const std::string copy = info_sub("ICOP", s("C\0"));
  struct Case {
    const char* name;
    std::vector<std::function<void(GenericTag&)>> steps;
    std::string first, second;  // the sub-chunks each list holds after; "" for no chunk
  };
  const std::vector<Case> cases = {
      {"last of the second list changed", {replace(3, GenericKey::Comment, "New")},
       inam + iart, ignr + info_sub("ICMT", s("New\0"))},
      {"first of the second list changed", {replace(2, GenericKey::Genre, "Jazz")},
       inam + iart, info_sub("IGNR", s("Jazz\0")) + icmt},
      {"last of the first list changed", {replace(1, GenericKey::TrackArtist, "Bee")},
       inam + info_sub("IART", s("Bee\0")), ignr + icmt},
      {"first of the first list changed", {replace(0, GenericKey::TrackTitle, "Uno")},
       info_sub("INAM", s("Uno\0")) + iart, ignr + icmt},
      {"the second list left with one item, changed",
       {erase(2, 1), replace(2, GenericKey::Comment, "New")},
       inam + iart, info_sub("ICMT", s("New\0"))},
      {"last of the first list cleared, first of the second changed",
       {erase(1, 1), replace(1, GenericKey::Genre, "Jazz")},
       inam, info_sub("IGNR", s("Jazz\0")) + icmt},
      {"a changed value moved to the end of the tag",
       {[](GenericTag& t) { ASSERT_TRUE(t.insert_text(GenericKey::TrackArtist, "Bee")); }},
       inam + info_sub("IART", s("Bee\0")), ignr + icmt},
      {"a changed value moved among the second list's items",
       {erase(1, 1), insert(2, GenericKey::TrackArtist, "Bee")},
       inam + info_sub("IART", s("Bee\0")), ignr + icmt},
      {"first of the first list cleared", {erase(0, 1)}, iart, ignr + icmt},
      {"last of the second list cleared", {erase(3, 1)}, inam + iart, ignr},
      {"new item after the first list", {insert(2, GenericKey::CopyrightMessage, "C")},
       inam + iart + copy, ignr + icmt},
      {"new item at the end", {insert(4, GenericKey::CopyrightMessage, "C")},
       inam + iart, ignr + icmt + copy},
      {"new item at the start", {insert(0, GenericKey::CopyrightMessage, "C")},
       copy + inam + iart, ignr + icmt},
      {"the second list emptied", {erase(2, 2)}, inam + iart, ""},
      {"the first list emptied", {erase(0, 2)}, "", ignr + icmt},
      {"every read item gone, one new", {erase(0, 4), insert(0, GenericKey::CopyrightMessage, "C")},
       copy, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream st(file);
    MemorySpanReplacer spans(st);
    GenericTag tag = read_info_tag(st);
    ASSERT_EQ(tag.items.size(), 4u);
    for (const auto& step : c.steps) step(tag);
    ASSERT_TRUE(save_tag(st, spans, FileKind::Wav, tag));
    EXPECT_EQ(st.bytes(), wav(c.first.empty() ? "" : info_list(c.first),
                              c.second.empty() ? "" : info_list(c.second)));
  }
}

// An APEv2 tag in an MPEG stream that a save leaves as read keeps its
// bytes (here flags without the footer bit this library writes); an ADTS
// stream's APEv2 tag is written the same way.
TEST(ApeTailWriter, UnchangedTagKeepsItsBytes) {
  const std::string item = le32(1) + le32(0) + s("Artist\0") + "A";
  auto head = [&](std::uint32_t flags) {
    return "APETAGEX" + le32(2000) + le32(static_cast<std::uint32_t>(item.size() + 32)) + le32(1) +
           le32(flags) + std::string(8, '\0');
  };
  const std::string file = std::string(64, '\x55') + head(0xA0000000u) + item + head(0x80000000u);
  MemoryStream st(file);
  MemorySpanReplacer spans(st);
  auto media = read_tagged_file(st, FileKind::Mpeg);
  ASSERT_TRUE(media && media->tag(TagKind::Ape));
  ASSERT_TRUE(save_tag(st, spans, FileKind::Mpeg, *media->tag(TagKind::Ape)));
  EXPECT_EQ(st.bytes(), file);

  EXPECT_EQ(tag_support(FileKind::Aac, TagKind::Ape), TagSupport::ReadWrite);
  EXPECT_EQ(tag_support(FileKind::Mpeg, TagKind::Ape), TagSupport::ReadWrite);
  GenericTag changed = *media->tag(TagKind::Ape);
  ASSERT_TRUE(changed.insert_text(GenericKey::TrackTitle, "T"));
  for (FileKind kind : {FileKind::Mpeg, FileKind::Aac}) {
    MemoryStream edited(file);
    MemorySpanReplacer edited_spans(edited);
    ASSERT_TRUE(save_tag(edited, edited_spans, kind, changed));
    auto again = read_tagged_file(edited, FileKind::Mpeg);
    ASSERT_TRUE(again && again->tag(TagKind::Ape));
    EXPECT_EQ(again->tag(TagKind::Ape)->first_text(GenericKey::TrackTitle), "T");
    EXPECT_EQ(edited.bytes().substr(0, 64), file.substr(0, 64));
  }
}

// ---- Ogg -------------------------------------------------------------------

struct Page {
  std::uint64_t offset;
  std::uint8_t flags;
  std::uint64_t granule;
  std::uint32_t serial, sequence;
  bool crc_ok;
  std::string body;
};

// An independent page walk: every page's fields and whether its CRC holds.
std::vector<Page> pages_of(const std::string& file) {
  std::vector<Page> out;
  std::size_t pos = 0;
  while (pos + 27 <= file.size()) {
    EXPECT_EQ(file.substr(pos, 4), "OggS");
    bytes::Cursor c(std::string_view(file).substr(pos + 5));
    Page p{pos, *c.u8(), *c.u64le(), *c.u32le(), *c.u32le(), false, {}};
    const std::uint32_t crc = *c.u32le();
    const std::uint8_t segments = *c.u8();
    std::size_t body = 0;
    for (std::uint8_t i = 0; i < segments; ++i) body += static_cast<std::uint8_t>(file[pos + 27 + i]);
    std::string page = file.substr(pos, 27 + segments + body);
    bytes::store_u32le(page.data() + 22, 0);
    p.crc_ok = bytes::crc32_ogg(page) == crc;
    p.body = page.substr(27 + segments);
    out.push_back(std::move(p));
    pos += page.size();
  }
  EXPECT_EQ(pos, file.size());
  return out;
}

// Adds 40 comments of 4,000 bytes to an Ogg Vorbis stream and saves it:
// the comment packet then spreads over more pages. Nothing when a step fails.
std::optional<VorbisComments> grow_comments(MemoryStream& st, MemorySpanReplacer& spans) {
  auto comments = read_vorbis_comments(st, FileKind::Vorbis);
  if (!comments) return std::nullopt;
  for (int i = 0; i < 40; ++i) comments->push("BIG", std::string(4000, 'x'));
  if (!save_vorbis_comments(st, spans, FileKind::Vorbis, *comments)) return std::nullopt;
  return std::move(*comments);
}

TEST(OggWriter, PageCountChangesRenumberLaterPagesAndKeepTheirCrcState) {
  if (!testing::have_tool("oggenc") || !testing::have_tool("ffmpeg"))
    GTEST_SKIP() << "oggenc or ffmpeg not installed";
  const std::string dir = testing::make_temp_dir("ogg-writer");
  // Eight seconds: several audio pages.
  ASSERT_TRUE(testing::run("cd " + testing::shell_quote(dir) +
                           " && ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=8 "
                           "a.wav && oggenc -Q -t T -o a.ogg a.wav"));
  std::string file = testing::file_bytes(dir + "/a.ogg");
  const std::vector<Page> before = pages_of(file);
  ASSERT_GT(before.size(), 5u);
  // Damage the CRC of the last page: a renumbered page keeps it wrong.
  const Page& last = before.back();
  file[last.offset + 22] ^= 0x5A;

  MemoryStream st(file);
  MemorySpanReplacer spans(st);
  auto comments = grow_comments(st, spans);
  ASSERT_TRUE(comments);

  const std::vector<Page> after = pages_of(st.bytes());
  // Header pages (3 packets, the first alone) grew by some pages; later
  // pages have the same flags, granules and bodies, sequence numbers moved
  // by the same count and their CRC state unchanged.
  // Header pages carry granule 0, or none (all ones) when no packet ends
  // on them.
  auto first_audio = [](const std::vector<Page>& pages) {
    std::size_t i = 0;
    while (i < pages.size() && (pages[i].granule == 0 || pages[i].granule == ~std::uint64_t{0}))
      ++i;
    return i;
  };
  const std::size_t first_audio_before = first_audio(before);
  const std::size_t first_audio_after = first_audio(after);
  const std::size_t added = first_audio_after - first_audio_before;
  EXPECT_GT(added, 0u);
  ASSERT_EQ(after.size(), before.size() + added);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].sequence, i) << i;
    if (i < first_audio_after) {
      EXPECT_TRUE(after[i].crc_ok) << i;
      continue;
    }
    const Page& was = before[i - added];
    EXPECT_EQ(after[i].flags, was.flags);
    EXPECT_EQ(after[i].granule, was.granule);
    EXPECT_EQ(after[i].body, was.body);
    EXPECT_EQ(after[i].crc_ok, i + 1 != after.size()) << i;
  }
  MemoryStream again(st.bytes(), false);
  auto read = read_vorbis_comments(again, FileKind::Vorbis);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->comments, comments->comments);

  // Back to the old size: the page count falls again.
  comments->comments.resize(comments->comments.size() - 40);
  ASSERT_TRUE(save_vorbis_comments(st, spans, FileKind::Vorbis, *comments));
  const std::vector<Page> shrunk = pages_of(st.bytes());
  ASSERT_EQ(shrunk.size(), before.size());
  for (std::size_t i = 0; i < shrunk.size(); ++i) EXPECT_EQ(shrunk[i].sequence, i);
  EXPECT_EQ(st.bytes().substr(last.offset + 27), file.substr(last.offset + 27));
  (void)os::remove_tree(dir);
}

// The later pages are walked a window at a time. Pages of a few bytes of
// body are nearly all header, so page headers lie across the window
// boundaries of a stream of several MiB: every page must still come out
// renumbered, with a valid CRC and its body unchanged.
TEST(OggWriter, RenumbersEveryPageOfALongStream) {
  VorbisComments vc;
  vc.vendor = "v";
  const std::string ident = s("\x01vorbis") + std::string(23, '\0');
  const std::string comment = s("\x03vorbis") + render_vorbis_comment_block(vc) + '\x01';
  const std::string setup = s("\x05vorbis") + std::string(40, 's');
  std::string file = ogg_page(0, 2, {ident}) + ogg_page(1, 0, {comment, setup});
  const std::size_t sizes[] = {1, 2, 3};
  std::uint32_t sequence = 2;
  while (file.size() < (std::size_t{3} << 20)) {
    const std::size_t n = sizes[sequence % std::size(sizes)];
    file += ogg_page(sequence, 0, {std::string(n, static_cast<char>('a' + sequence % 26))});
    ++sequence;
  }
  file += ogg_page(sequence, 4, {"end"});
  const std::vector<Page> before = pages_of(file);

  MemoryStream st(file);
  MemorySpanReplacer spans(st);
  ASSERT_TRUE(grow_comments(st, spans));

  const std::vector<Page> after = pages_of(st.bytes());
  ASSERT_GT(after.size(), before.size());
  const std::size_t added = after.size() - before.size();
  for (std::size_t i = 0; i < after.size(); ++i) {
    ASSERT_EQ(after[i].sequence, i) << i;
    ASSERT_TRUE(after[i].crc_ok) << i;
    if (i >= 2 + added) {
      ASSERT_EQ(after[i].body, before[i - added].body) << i;
    }
  }
}

// An Opus comment packet: the data after the last comment is kept when its
// first byte has its lowest bit set, and dropped otherwise; a picture
// comment the edit leaves alone keeps its name, its bytes and its place.
TEST(OggWriter, OpusTrailingDataAndUntouchedPictureComments) {
  Picture pic;
  pic.type = 3;
  pic.mime = "image/png";
  pic.description = "front";
  pic.info = PictureInfo{1, 1, 24, 0};
  pic.data = "IMG";
  const VorbisComment stored_picture{"metadata_block_picture",
                                     base64::encode(render_picture_structure(pic))};
  VorbisComments block;
  block.vendor = "v";
  block.comments = {{"A", "1"}, stored_picture, {"B", "2"}};
  struct Case {
    std::string trailing;
    std::string kept;
  };
  for (const Case& c : {Case{s("\x01keep\x00me"), s("\x01keep\x00me")},
                        Case{s("\x00\x00pad"), ""}}) {
    const std::string tags = "OpusTags" + render_vorbis_comment_block(block) + c.trailing;
    const std::string file = ogg_page(0, 2, {"OpusHead" + std::string(11, '\x01')}) +
                             ogg_page(1, 0, {tags}) + ogg_page(2, 4, {"audio"});
    MemoryStream st(file);
    MemorySpanReplacer spans(st);
    auto native = read_vorbis_comments(st, FileKind::Opus);
    ASSERT_TRUE(native);
    EXPECT_EQ(native->comments, (std::vector<VorbisComment>{{"A", "1"}, {"B", "2"}}));
    ASSERT_EQ(native->pictures.size(), 1u);
    EXPECT_EQ(native->trailing, c.kept);

    auto packet = [&] {
      auto headers = read_ogg_header_packets(st, 2, kMaxPieceBytes);
      EXPECT_TRUE(headers);
      return headers ? headers->packets[1] : std::string();
    };
    native->push("C", "3");
    ASSERT_TRUE(save_vorbis_comments(st, spans, FileKind::Opus, *native));
    VorbisComments expected = block;
    expected.comments.push_back({"C", "3"});
    EXPECT_EQ(packet(), "OpusTags" + render_vorbis_comment_block(expected) + c.kept);

    native->pictures.clear();
    ASSERT_TRUE(save_vorbis_comments(st, spans, FileKind::Opus, *native));
    expected.comments.erase(expected.comments.begin() + 1);
    EXPECT_EQ(packet(), "OpusTags" + render_vorbis_comment_block(expected) + c.kept);
  }
}

TEST(OggWriter, RefusedBeforeWritingWhenLaterBytesAreNoPages) {
  if (!testing::have_tool("oggenc") || !testing::have_tool("ffmpeg"))
    GTEST_SKIP() << "oggenc or ffmpeg not installed";
  const std::string dir = testing::make_temp_dir("ogg-junk");
  ASSERT_TRUE(testing::run("cd " + testing::shell_quote(dir) + " && ffmpeg -v error -y " +
                           testing::sine_input() + " a.wav && oggenc -Q -o a.ogg a.wav"));
  const std::string file = testing::file_bytes(dir + "/a.ogg") + "TAG junk that is not a page";
  MemoryStream st(file);
  MemorySpanReplacer spans(st);
  auto comments = read_vorbis_comments(st, FileKind::Vorbis);
  ASSERT_TRUE(comments);
  comments->push("BIG", std::string(70000, 'x'));
  auto saved = save_vorbis_comments(st, spans, FileKind::Vorbis, *comments);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "failed to write Vorbis file");
  EXPECT_EQ(st.bytes(), file);
  EXPECT_EQ(st.writes(), 0u);
  (void)os::remove_tree(dir);
}

}  // namespace
}  // namespace olnar::audiometa
