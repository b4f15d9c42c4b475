// Edits on files whose other tags, tail layout or tagger's padding once made
// an edit change what it did not name, or write part of itself before it
// was refused (whole_edits.py makes them with ffmpeg and mutagen, and by
// hand where no tool writes the bytes wanted):
// - a document that repeats what the report showed writes nothing, whatever
//   the file's other tags hold (a comment ffmpeg keeps in a TXXX frame, an
//   ID3v1 tag beside an ID3v2 tag with only a picture, INFO beside an id3
//   chunk with only a title, a Vorbis comment block with padding);
// - the fields a document names show its values afterwards, also where the
//   tag it empties goes and another one shows through;
// - an edit is written whole, or refused with every byte kept, however its
//   tags lie at the end of the file.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick {
namespace {

using json::JsonValue;
using testing::read_bytes;

class WholeEdits : public testing::ScriptMadeFiles<WholeEdits> {
 protected:
  static void SetUpTestSuite() {
    make_files("media/whole_edits.py", {"ffmpeg"});
  }

  static std::string shown(const JsonValue& report, const std::string& field) {
    const JsonValue* fields = report.get("fields");
    const JsonValue* v = fields ? fields->get(field) : nullptr;
    return v && v->is_string() ? v->as_string() : std::string();
  }

  // Runs `edits` on a fresh copy of `name`: an answer that is no report
  // leaves every byte; a report is what a fresh inspection shows and shows
  // each named field with the value the document gave. True when answered
  // with a report.
  bool edit_whole(const std::string& name, const std::string& edits) {
    SCOPED_TRACE(name + " " + edits);
    const std::string path = copy(name);
    const std::string before = read_bytes(path);
    const JsonValue answer = run(path, edits);
    const JsonValue* ok = answer.get("ok");
    if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) {
      EXPECT_TRUE(read_bytes(path) == before) << json::serialize(answer);
      return false;
    }
    EXPECT_EQ(answer, run(path));
    auto doc = json::parse(edits);
    for (const auto& [field, value] : doc->as_object())
      if (value.is_string()) { EXPECT_EQ(shown(answer, field), value.as_string()) << field; }
    return true;
  }

  // The report's echo (its fields, and its fields with its artwork) and an
  // empty document write no byte and answer the report.
  void expect_echo_writes_nothing(const std::string& name) {
    SCOPED_TRACE(name);
    const std::string path = copy(name);
    const std::string before = read_bytes(path);
    const JsonValue report = run(path);
    ASSERT_TRUE(report.get("fields")) << json::serialize(report);
    JsonValue with_artwork = *report.get("fields");
    with_artwork.as_object().insert("__artwork", *report.get("artwork"));
    for (const std::string& doc : {json::serialize(*report.get("fields")),
                                   json::serialize(with_artwork), std::string("{}")}) {
      EXPECT_EQ(run(path, doc), report) << doc;
      EXPECT_TRUE(read_bytes(path) == before) << doc;
    }
  }
};

TEST_F(WholeEdits, AnEchoWritesNothingWhateverTheOtherTagsHold) {
  for (const char* name :
       {"mp3_txxx_comment", "mp3_picture_only", "wav_title_only", "mp3_ape_track_v1_title",
        "mp3_ape_after_v1", "mp3_two_apes", "mp3_ape_lost_header_flag",
        "adts_ape_lost_header_flag", "wav_huge_info", "ogg_padded", "opus_padded", "flac_padded"})
    expect_echo_writes_nothing(name);
}

// A value equal to the one shown is no change, on the Vorbis road too,
// where a tagger's padding would otherwise go with the rewritten block.
TEST_F(WholeEdits, AnUnchangedValueWritesNothing) {
  for (const char* name : {"ogg_padded", "opus_padded", "flac_padded"}) {
    SCOPED_TRACE(name);
    const std::string path = copy(name);
    const std::string before = read_bytes(path);
    run(path, R"({"title":"Padded Title"})");
    EXPECT_TRUE(read_bytes(path) == before);
    // A real change is written, and the rest stays.
    EXPECT_TRUE(edit_whole(name, R"({"title":"New Title","artist":"Padded Artist"})"));
  }
}

// The ID3v1 tag shows the title; clearing it empties that tag, which goes,
// and the APEv2 tag's track would show through.
TEST_F(WholeEdits, NamedFieldsHoldWhereAnotherTagShowsThrough) {
  const std::string path = copy("mp3_ape_track_v1_title");
  const JsonValue report = run(path);
  ASSERT_EQ(shown(report, "title"), "T");
  EXPECT_TRUE(edit_whole("mp3_ape_track_v1_title", R"({"title":"","track":""})"));
  EXPECT_TRUE(edit_whole("mp3_ape_track_v1_title", R"({"title":""})"));
  EXPECT_TRUE(edit_whole("mp3_ape_track_v1_title", R"({"title":"","track":"","album":"A"})"));
  // A new ID3v2 tag takes the APEv2 artist whole where the ID3v1 tag shows
  // its cut copy, unless the document names the artist as shown.
  const std::string cut(std::string(29, 'A') + "x");
  EXPECT_TRUE(edit_whole("mp3_cut_v1_artist", R"({"title":"New","artist":")" + cut + "\"}"));
  const std::string file = copy("mp3_cut_v1_artist");
  EXPECT_EQ(shown(run(file), "artist"), cut);
  EXPECT_EQ(shown(run(file, R"({"title":"New"})"), "artist"), cut + "y");
  // The ID3v2 tag loses its only picture and goes; the ID3v1 tag shows.
  EXPECT_TRUE(edit_whole("mp3_picture_only", R"({"title":"","comment":"","__artwork":[]})"));
  EXPECT_TRUE(edit_whole("mp3_picture_only", R"({"__artwork":[]})"));
}

// Tails the writers cannot rewrite (an APEv2 tag after the ID3v1 tag, two
// APEv2 tags in a row) and an INFO list past what its writer takes: the edit
// is refused, and no tag is written before the refusal. Odder tails, and a
// file whose first bytes read "TAG", are written whole or refused whole.
TEST_F(WholeEdits, AnEditThatCannotBeWrittenWholeKeepsEveryByte) {
  const std::pair<const char*, const char*> refused[] = {
      {"mp3_ape_after_v1", R"({"title":""})"},
      {"mp3_two_apes", R"({"title":""})"},
      {"wav_huge_info", R"({"comment":"new"})"},
  };
  for (const auto& [name, edits] : refused) EXPECT_FALSE(edit_whole(name, edits)) << name;
  // Written whole, or refused whole.
  for (const char* name : {"mp3_ape_lost_header_flag", "adts_ape_lost_header_flag"}) {
    edit_whole(name, R"({"title":""})");
    edit_whole(name, R"({"title":"New","artist":""})");
  }
  edit_whole("adts_tag_head", R"({"title":"New"})");
  edit_whole("adts_tag_head", R"({"title":""})");
}

}  // namespace
}  // namespace olnar::brelwick
