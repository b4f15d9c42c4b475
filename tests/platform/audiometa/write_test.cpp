// Tags written back into real files made by independent tools: the new
// values read back by mutagen and by this library, the audio unchanged, and
// every item the edit did not touch byte-identical.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audiometa/flac.h"
#include "platform/audiometa/read.h"
#include "platform/audiometa/vorbis_comment.h"
#include "platform/audiometa/write.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "tests/platform/audiometa/media_tools.h"

namespace olnar::audiometa {
namespace {

using testing::capture;
using testing::have_tool;
using testing::run;
using testing::shell_quote;

// Takes small audio files made by command-line encoders through an edit of their tags and checks
// the result from outside. Suite setup makes one shared temporary directory and a base.wav, from
// which each test builds its own files, so setup has to succeed before any of them can run. A test
// notes a hash of the decoded audio, edits the tag through edit_file or edit_vorbis, which work in
// memory and then rewrite the file, and reads the file again. The tests of size limits stay in
// memory and call the save function themselves, so they can also see whether the stream was
// written to.
class Writers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::make_temp_dir("writers");
    // Holds only when ffmpeg is found and base.wav was really produced; the tests skip on this
    // flag instead of failing on a missing input.
    ok_ = have_tool("ffmpeg") &&
          run("cd " + shell_quote(dir_) + " && ffmpeg -v error -y " + testing::sine_input() +
              " base.wav");
  }
  static void TearDownTestSuite() { (void)os::remove_tree(dir_); }

  static std::string path(const std::string& name) { return dir_ + "/" + name; }
  // The parentheses make the redirection cover a whole chain of commands joined by &&, not just
  // its last one. Because of the cd, commands can name their files without a path.
  static bool make(const std::string& cmd) {
    return run("cd " + shell_quote(dir_) + " && (" + cmd + ") >/dev/null 2>&1");
  }
  static std::string audio_md5(const std::string& file) {
    // Only the audio streams are mapped and hashed after decoding, so changed tags cannot alter
    // the result. Error output is part of the returned text, so a decoder complaint that appears
    // only after an edit also breaks the comparison.
    return capture("ffmpeg -v error -i " + shell_quote(file) + " -map 0:a -f md5 - 2>&1");
  }
  static json::JsonValue mutagen(const std::string& file) {
    auto v = json::parse(capture("/usr/bin/python3 " +
                                 shell_quote(std::string(AUDIOMETA_TEST_DIR) + "/mutagen_dump.py") +
                                 " " + shell_quote(file) + " 2>&1"));
    // Output that is not JSON, such as a Python traceback, becomes a default value here.
    // mutagen_list then returns an empty list, and the caller's comparison with the expected
    // values fails.
    return v ? *v : json::JsonValue();
  }
  static std::vector<std::string> mutagen_list(const std::string& file, const char* field) {
    std::vector<std::string> out;
    const json::JsonValue v = mutagen(file);
    // A missing field gives an empty list as well, so callers need no separate check for it.
    if (const json::JsonValue* list = v.is_object() ? v.get(field) : nullptr)
      for (const json::JsonValue& s : list->as_array()) out.push_back(s.as_string());
    return out;
  }

  // Reads, applies `edit` to the tag of `kind`, saves, and writes the file
  // back. Returns the media before the edit.
  template <typename Edit>
  static TaggedMedia edit_file(const std::string& file, TagKind kind, Edit edit) {
    // The edit runs on a copy in memory; the file on disk changes only at write_bytes below.
    MemoryStream s(testing::file_bytes(file));
    auto media = read_tagged_file(s);
    // ASSERT_TRUE needs a function that returns void, so this one records the failure and returns
    // an empty media instead.
    EXPECT_TRUE(media);
    if (!media) return TaggedMedia{};
    // Copied before a missing tag is inserted, so the caller can tell that the file had no tag of
    // this kind: tag(kind) on the returned media is then null.
    TaggedMedia before = *media;
    GenericTag* tag = media->tag(kind);
    if (!tag) {
      media->insert_tag(GenericTag(kind));
      // Looked up again because the earlier lookup found nothing; `edit` must work on the tag now
      // held by the media.
      tag = media->tag(kind);
    }
    edit(*tag);
    MemorySpanReplacer spans(s);
    auto saved = save_tag(s, spans, media->file_type, *tag);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
    // Runs even if the save failed, so the checks that follow see whatever the stream holds at
    // that point.
    testing::write_bytes(file, s.bytes());
    return before;
  }

  static std::string dir_;
  static bool ok_;
};
std::string Writers::dir_;
bool Writers::ok_ = false;

// Items of `before` whose key the edit left alone are in `after` with the
// same native key and stored bytes, in the same order.
void expect_untouched_kept(const GenericTag& before, const GenericTag& after,
                           const std::vector<GenericKey>& edited) {
  // Both lists are filtered by the same rule and then compared by position, which is what checks
  // the order. Items without a key can never count as edited, so they are always compared; testing
  // for the key first also keeps the dereference valid.
  std::vector<const TagItem*> want;
  for (const TagItem& i : before.items)
    if (!i.key || std::find(edited.begin(), edited.end(), *i.key) == edited.end()) want.push_back(&i);
  std::vector<const TagItem*> got;
  for (const TagItem& i : after.items)
    if (!i.key || std::find(edited.begin(), edited.end(), *i.key) == edited.end()) got.push_back(&i);
  // The loop indexes both lists with one counter, so it must not start unless they have the same
  // length.
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t n = 0; n < want.size(); ++n) {
    EXPECT_EQ(want[n]->native_key, got[n]->native_key);
    EXPECT_EQ(want[n]->raw, got[n]->raw) << want[n]->native_key;
  }
}

TEST_F(Writers, Id3v2PrimaryFilesTakeANewTitleAndKeepTheRest) {
  if (!ok_) GTEST_SKIP() << "ffmpeg not installed";
  // Saved as v2.3 to give the writer an older tag version to convert. v1=2 makes mutagen create an
  // ID3v1 tag too, which the check on the last 128 bytes relies on.
  const std::string v23 =
      "from mutagen.id3 import ID3,TIT2,TPE1,TXXX,PRIV,COMM;t=ID3();"
      "t.add(TIT2(encoding=1,text=['Old']));t.add(TPE1(encoding=1,text=['A','B']));"
      "t.add(TXXX(encoding=1,desc='KARAOKE_PROVIDER',text=['SF']));"
      "t.add(PRIV(owner='me',data=b'\\x00\\x01'));t.add(COMM(encoding=0,lang='eng',desc='',text='c'));"
      "t.save('v23.mp3',v2_version=3,v1=2)";
  struct Case {
    std::string name;
    std::string make;
  };
  // The WAV has a title in its INFO list but only an artist in its ID3 chunk, so the edit adds a
  // title to the ID3 tag. ffmpeg writes an ID3 chunk into AIFF only when write_id3v2 is set.
  const std::vector<Case> cases = {
      {"v23.mp3", "ffmpeg -v error -y -i base.wav -c:a libmp3lame v23.mp3 && /usr/bin/python3 -c " +
                      shell_quote(v23)},
      {"bare.mp3", "ffmpeg -v error -y -i base.wav -c:a libmp3lame bare.mp3"},
      {"t.aac", "ffmpeg -v error -y -i base.wav -c:a aac -f adts t.aac && mid3v2 -a Keep t.aac"},
      {"t.wav",
       "ffmpeg -v error -y -i base.wav -metadata title=Info t.wav && /usr/bin/python3 -c " +
           shell_quote("from mutagen.wave import WAVE;from mutagen.id3 import TPE1;"
                       "f=WAVE('t.wav');f.add_tags();f.tags.add(TPE1(encoding=3,text=['Keep']));f.save()")},
      {"t.aiff", "ffmpeg -v error -y -i base.wav -write_id3v2 1 -metadata artist=Keep t.aiff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(make(c.make));
    const std::string file = path(c.name);
    const std::string md5 = audio_md5(file);
    // An ID3v1 tag is always the last 128 bytes of a file. The bytes are taken in every case but
    // compared only for v23.mp3, the one made with such a tag.
    const std::string tail = testing::file_bytes(file).substr(testing::file_bytes(file).size() - 128);
    // The title has a letter outside ASCII, so text stored under the wrong encoding would come
    // back different from mutagen.
    const TaggedMedia before = edit_file(file, TagKind::Id3v2, [](GenericTag& t) {
      t.remove_key(GenericKey::TrackTitle);
      EXPECT_TRUE(t.insert_text(GenericKey::TrackTitle, "Nëw"));
    });
    EXPECT_EQ(audio_md5(file), md5);
    EXPECT_EQ(mutagen_list(file, "title"), std::vector<std::string>{"Nëw"});
    MemoryStream again(testing::file_bytes(file), false);
    auto after = read_tagged_file(again);
    ASSERT_TRUE(after);
    ASSERT_TRUE(after->tag(TagKind::Id3v2));
    // Saving gives version 2.4 whatever was there before: v23.mp3 goes in as 2.3 and comes out as
    // 2.4.
    EXPECT_EQ(after->tag(TagKind::Id3v2)->id3_version, 4);
    if (const GenericTag* old = before.tag(TagKind::Id3v2)) {
      // Kept frames were copied as stored; their values read the same.
      std::vector<std::string> old_texts;
      std::vector<std::string> new_texts;
      // An item without a key compares unequal to TrackTitle, so frames unknown to the model are
      // included in both lists.
      for (const TagItem& i : old->items)
        if (i.key != GenericKey::TrackTitle) old_texts.push_back(item_key_name(i) + "=" + i.text);
      for (const TagItem& i : after->tag(TagKind::Id3v2)->items)
        if (i.key != GenericKey::TrackTitle) new_texts.push_back(item_key_name(i) + "=" + i.text);
      EXPECT_EQ(old_texts, new_texts);
      expect_untouched_kept(*old, *after->tag(TagKind::Id3v2), {GenericKey::TrackTitle});
    }
    // An ID3v1 tag is left as it was.
    if (c.name == "v23.mp3") {
      EXPECT_EQ(testing::file_bytes(file).substr(testing::file_bytes(file).size() - 128), tail);
    }
  }
}

TEST_F(Writers, Id3v2TagLeftEmptyIsRemovedAndUnknownFramesSurviveByteForByte) {
  if (!ok_) GTEST_SKIP() << "ffmpeg not installed";
  // id3v2_version 0 stops ffmpeg from writing an ID3v2 tag, so the title added by mid3v2 is the
  // only frame in e.mp3. The copy is made before that step, leaving u.mp3 untagged but with the
  // same audio, which is why one hash serves both files.
  ASSERT_TRUE(make("ffmpeg -v error -y -i base.wav -id3v2_version 0 -c:a libmp3lame e.mp3 && "
                   "cp e.mp3 u.mp3 && mid3v2 -t T e.mp3"));
  const std::string file = path("e.mp3");
  const std::string md5 = audio_md5(file);
  edit_file(file, TagKind::Id3v2, [](GenericTag& t) { t.remove_key(GenericKey::TrackTitle); });
  EXPECT_FALSE(testing::file_bytes(file).starts_with("ID3"));
  EXPECT_EQ(audio_md5(file), md5);

  // A frame the model does not know (PRIV) is copied with its header.
  const std::string unknown = path("u.mp3");
  ASSERT_TRUE(make("/usr/bin/python3 -c " +
                   shell_quote("from mutagen.id3 import ID3,TIT2,PRIV;t=ID3();"
                               "t.add(TIT2(encoding=3,text=['T']));"
                               "t.add(PRIV(owner='me',data=b'\\xff\\x00\\x01'));t.save('u.mp3')")));
  // The explicit length is needed because the frame contains zero bytes. It is 16: a 10-byte
  // header (id 4, size 4, flags 2) and 6 bytes of body, "me" with its terminator (3) and the data
  // (3). The ff 00 pair in the data would be altered by unsynchronisation, so finding the frame
  // again also shows that none was applied.
  const std::string priv = std::string("PRIV\0\0\0\x06\0\0me\0\xff\0\x01", 16);
  // Confirms that mutagen stored exactly these bytes; without it a failed search after the edit
  // could not be blamed on the writer.
  ASSERT_NE(testing::file_bytes(unknown).find(priv), std::string::npos);
  edit_file(unknown, TagKind::Id3v2, [](GenericTag& t) { t.remove_key(GenericKey::TrackTitle); });
  const std::string after = testing::file_bytes(unknown);
  EXPECT_TRUE(after.starts_with("ID3\x04"));
  EXPECT_NE(after.find(priv), std::string::npos);
  EXPECT_EQ(after.find("TIT2"), std::string::npos);
  EXPECT_EQ(audio_md5(unknown), md5);
}

TEST_F(Writers, RiffInfoAndAiffTextChunks) {
  if (!ok_) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(make("ffmpeg -v error -y -i base.wav -metadata title=Old -metadata artist=Art info.wav"));
  const std::string wav = path("info.wav");
  const std::string md5 = audio_md5(wav);
  edit_file(wav, TagKind::RiffInfo, [](GenericTag& t) {
    EXPECT_TRUE(t.insert_text(GenericKey::TrackTitle, "Odd"));  // odd length: a pad byte
  });
  EXPECT_EQ(audio_md5(wav), md5);
  // ffprobe serves as the independent reader here. The artist was not edited and has to survive
  // the rewrite of the INFO list.
  const std::string probe = capture("ffprobe -v error -show_entries format_tags -of compact " +
                                    shell_quote(wav) + " 2>&1");
  EXPECT_NE(probe.find("title=Odd"), std::string::npos) << probe;
  EXPECT_NE(probe.find("artist=Art"), std::string::npos) << probe;

  // No title or comment is passed to ffmpeg, so both texts checked below can only come from the
  // edit.
  ASSERT_TRUE(make("ffmpeg -v error -y -i base.wav t2.aiff"));
  const std::string aiff = path("t2.aiff");
  const std::string amd5 = audio_md5(aiff);
  edit_file(aiff, TagKind::AiffText, [](GenericTag& t) {
    EXPECT_TRUE(t.insert_text(GenericKey::TrackTitle, "Name"));
    EXPECT_TRUE(t.insert_text(GenericKey::Comment, "Note"));
  });
  EXPECT_EQ(audio_md5(aiff), amd5);
  MemoryStream s(testing::file_bytes(aiff), false);
  auto media = read_tagged_file(s);
  ASSERT_TRUE(media);
  ASSERT_TRUE(media->tag(TagKind::AiffText));
  EXPECT_EQ(media->tag(TagKind::AiffText)->first_text(GenericKey::TrackTitle), "Name");
  EXPECT_EQ(media->tag(TagKind::AiffText)->first_text(GenericKey::Comment), "Note");
}

TEST_F(Writers, MpegTailTagsId3v1AndApe) {
  if (!ok_) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(make("ffmpeg -v error -y -i base.wav -c:a libmp3lame tail.mp3"));
  const std::string file = path("tail.mp3");
  const std::string md5 = audio_md5(file);
  // Two separate saves: the second has to add the ID3v1 tag at the very end of the file without
  // harming the APE tag already there.
  edit_file(file, TagKind::Ape, [](GenericTag& t) { EXPECT_TRUE(t.insert_text(GenericKey::TrackTitle, "ApeT")); });
  edit_file(file, TagKind::Id3v1, [](GenericTag& t) { EXPECT_TRUE(t.insert_text(GenericKey::TrackTitle, "V1T")); });
  EXPECT_EQ(audio_md5(file), md5);
  const std::string code =
      "import sys;from mutagen.apev2 import APEv2;from mutagen.id3 import ID3;"
      "print(APEv2(sys.argv[1])['Title'], ID3(sys.argv[1])['TIT2'].text[0])";
  // mutagen presents the ID3v1 title as TIT2. The whole output is compared, with error text
  // included, so an exception in either reader fails the check.
  EXPECT_EQ(capture("/usr/bin/python3 -c " + shell_quote(code) + " " + shell_quote(file) + " 2>&1"),
            "ApeT V1T\n");
}

// Comment names are case-insensitive and encoders differ in how they write the title's, so its
// case is ignored.
bool text_iequals_title(const std::string& key) { return text::ascii_iequals(key, "TITLE"); }

// Unlike edit_file, this takes the kind from the caller and leaves the file on disk alone if
// reading or saving fails. The assertions end only this function; the calling test goes on.
template <typename Edit>
void edit_vorbis(const std::string& file, FileKind kind, Edit edit) {
  MemoryStream s(testing::file_bytes(file));
  auto comments = read_vorbis_comments(s, kind);
  ASSERT_TRUE(comments);
  edit(*comments);
  MemorySpanReplacer spans(s);
  auto saved = save_vorbis_comments(s, spans, kind, *comments);
  ASSERT_TRUE(saved) << saved.error().message;
  testing::write_bytes(file, s.bytes());
}

TEST_F(Writers, VorbisCommentFilesKeepEveryUntouchedComment) {
  if (!ok_) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    std::string name;
    std::string make;
    FileKind kind;
    bool grow;  // add a comment large enough to move the audio / add pages
  };
  // pad.flac has the same name in two cases, artist and ARTIST, to show that neither spelling nor
  // duplicates are merged. nopad.flac has no padding to absorb growth, so its audio must move.
  const std::vector<Case> cases = {
      {"pad.flac", "flac -s -f -o pad.flac base.wav && metaflac --set-tag=TITLE=Old "
                   "--set-tag=Karaoke_Provider=K --set-tag=artist=a --set-tag=ARTIST=b pad.flac",
       FileKind::Flac, false},
      {"nopad.flac", "flac -s -f --no-padding -o nopad.flac base.wav && metaflac --set-tag=TITLE=Old "
                     "--set-tag=Karaoke_Provider=K --no-utf8-convert nopad.flac && "
                     "metaflac --remove --block-type=PADDING --dont-use-padding nopad.flac",
       FileKind::Flac, true},
      {"t.ogg", "oggenc -Q -t Old -c Karaoke_Provider=K -o t.ogg base.wav", FileKind::Vorbis, true},
      {"small.ogg", "oggenc -Q -t Old -c Karaoke_Provider=K -o small.ogg base.wav", FileKind::Vorbis,
       false},
      {"t.opus", "opusenc --quiet --title Old --comment Karaoke_Provider=K base.wav t.opus",
       FileKind::Opus, true},
      {"t.spx", "speexenc --quiet --title Old --comment Karaoke_Provider=K base.wav t.spx",
       FileKind::Speex, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first word of the command is the encoder: "oggenc -Q -t Old ..." gives "oggenc".
    const std::string tool = c.make.substr(0, c.make.find(' '));
    if (!have_tool(tool)) {
      // A missing encoder fails the test, where a missing ffmpeg skips it, and the remaining
      // formats still run.
      ADD_FAILURE() << tool << " missing";
      continue;
    }
    ASSERT_TRUE(make(c.make));
    const std::string file = path(c.name);
    const std::string md5 = audio_md5(file);
    const std::uint64_t size_before = testing::file_bytes(file).size();
    VorbisComments before;
    edit_vorbis(file, c.kind, [&](VorbisComments& v) {
      // Must come before the loop below, since this copy is the reference for every later
      // comparison.
      before = v;
      for (VorbisComment& x : v.comments)
        if (x.key == "TITLE" || x.key == "title") x.value = "Nëw";
      // An Ogg page holds at most 255 * 255 = 65,025 bytes of body, so 100,000 bytes force the
      // comment packet onto at least two pages. Being pushed last, the new comment leaves the
      // indexes of the earlier ones as they were.
      if (c.grow) v.push("BIG", std::string(100000, 'b'));
    });
    EXPECT_EQ(audio_md5(file), md5);
    EXPECT_EQ(mutagen_list(file, "title"), std::vector<std::string>{"Nëw"});
    EXPECT_EQ(mutagen_list(file, "provider"), std::vector<std::string>{"K"});
    MemoryStream s(testing::file_bytes(file), false);
    auto after = read_vorbis_comments(s, c.kind);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->vendor, before.vendor);
    ASSERT_EQ(after->comments.size(), before.comments.size() + (c.grow ? 1 : 0));
    for (std::size_t i = 0; i < before.comments.size(); ++i) {
      // Names are compared for the title too, because the edit replaced only its value.
      EXPECT_EQ(after->comments[i].key, before.comments[i].key);
      if (!text_iequals_title(before.comments[i].key)) {
        EXPECT_EQ(after->comments[i].value, before.comments[i].value);
      }
    }
    if (c.kind == FileKind::Flac) {
      // flac -t decodes the whole file, so a misplaced block or frame shows up here.
      EXPECT_TRUE(run("flac -s -t " + shell_quote(file)));
      if (!c.grow) {
        EXPECT_EQ(testing::file_bytes(file).size(), size_before);  // written in place
      }
    } else if (have_tool("ogginfo")) {
      // ogginfo reports its findings as text, so the output is searched for them.
      const std::string info = capture("ogginfo " + shell_quote(file) + " 2>&1");
      EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
      EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
    }
  }
}

TEST_F(Writers, OversizedBlocksAreRefusedBeforeAnythingIsWritten) {
  if (!ok_) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(make("flac -s -f -o big.flac base.wav"));
  const std::string original = testing::file_bytes(path("big.flac"));
  MemoryStream s(original);
  auto comments = read_vorbis_comments(s, FileKind::Flac);
  ASSERT_TRUE(comments);
  // The block holds vendor, count, and 4 + 2 + value bytes: one byte over.
  const std::uint64_t room = 16777215 - (4 + comments->vendor.size() + 4) - 4 - 2;
  // 16777215 is the largest 24-bit length. With a 32-byte vendor, room is 16777215 - 40 - 6 =
  // 16777169, and one byte more makes the block 16777216. This counts on the new file having no
  // comments of its own.
  comments->push("X", std::string(room + 1, 'x'));
  MemorySpanReplacer spans(s);
  auto refused = save_vorbis_comments(s, spans, FileKind::Flac, *comments);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "failed to write Flac file");
  EXPECT_EQ(s.bytes(), original);
  // Equal bytes alone could also mean written and then restored; a count of zero shows that the
  // refusal came first.
  EXPECT_EQ(s.writes(), 0u);
  // Cut to exactly the limit and saved through the same stream and replacer, which shows that the
  // refusal left both usable.
  comments->comments.back().value.resize(room);
  EXPECT_TRUE(save_vorbis_comments(s, spans, FileKind::Flac, *comments));
}

// The other bounds of a native comment write, each at the bound (written)
// and one byte past it (refused with the save failure, nothing written): a
// FLAC PICTURE block has a 24-bit length, an Ogg comment packet is held to
// 16 MiB.
TEST_F(Writers, PictureBlockAndCommentPacketBounds) {
  if (!ok_) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(make("flac -s -f -o pic.flac base.wav && "
                   "ffmpeg -v error -y -i base.wav -c:a libvorbis packet.ogg"));
  struct Case {
    const char* file;
    FileKind kind;
    const char* failure;
  };
  for (const Case& c : {Case{"pic.flac", FileKind::Flac, "failed to write Flac file"},
                        Case{"packet.ogg", FileKind::Vorbis, "failed to write Vorbis file"}}) {
    SCOPED_TRACE(c.file);
    const std::string original = testing::file_bytes(path(c.file));
    for (const std::uint64_t past : {1, 0}) {
      // A fresh stream for each pass, so the refused and the accepted save cannot influence each
      // other.
      MemoryStream s(original);
      auto comments = read_vorbis_comments(s, c.kind);
      ASSERT_TRUE(comments);
      if (c.kind == FileKind::Flac) {
        Picture p;
        p.mime = "image/png";
        // The size is taken while data is still empty, so it is just the overhead: eight 4-byte
        // fields and the 9 bytes of "image/png", 41 in all. The mime type therefore has to be set
        // first.
        p.data.assign(kMaxFlacBlock - picture_structure_size(p) + past, 'p');
        ASSERT_EQ(picture_structure_size(p), kMaxFlacBlock + past);
        comments->pictures.push_back(std::move(p));
      } else {
        // "\x03vorbis", the comment block, the framing byte.
        comments->push("X", "");
        const std::uint64_t packet = 7 + vorbis_comment_block_size(*comments) + 1;
        // The packet comes to 16777216 bytes when past is 0, which must be accepted, and to
        // 16777217 when it is 1, which must be refused.
        comments->comments.back().value.assign(16777216 - packet + past, 'x');
      }
      MemorySpanReplacer spans(s);
      auto saved = save_vorbis_comments(s, spans, c.kind, *comments);
      if (past) {
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message, c.failure);
        EXPECT_EQ(s.writes(), 0u);
        EXPECT_EQ(s.bytes(), original);
      } else {
        ASSERT_TRUE(saved) << saved.error().message;
        // The reader has to accept a block or packet at the limit as well, or the library could
        // write files it cannot open.
        auto again = read_vorbis_comments(s, c.kind);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->pictures.size(), comments->pictures.size());
        EXPECT_EQ(again->comments.size(), comments->comments.size());
      }
    }
  }
}

}  // namespace
}  // namespace olnar::audiometa
