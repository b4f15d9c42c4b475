// Exact reports, member order included, of small files made by tools and by
// hand. The expected texts are written out here; only the long fixed lists
// (reserved names, field names) and the picture's base64 are spliced in.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/tools/olnar-brelwick/media/reserved_names.h"
#include "platform/base64/base64.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media/media_fixtures.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"

namespace olnar::brelwick {
namespace {

using testing::AnswerLog;
using testing::find_media_fixture;
using testing::read_bytes;
using testing::ScriptedStream;

// The order here is the member order of "fields", "multiple" and "writableFields" in the expected
// texts. Reports are compared as whole strings, so moving, adding or dropping a name changes what
// all the cases below expect.
const char* const kFieldNames[] = {"title",     "artist",   "album",     "year",     "track",
                                   "genre",     "comment",  "albumArtist", "composer",
                                   "conductor", "lyricist", "publisher", "copyright",
                                   "language",  "disc",     "isrc",      "key",      "bpm",
                                   "grouping",  "subtitle", "catalog",   "barcode"};

// The text is already a JSON value, so report() splices it in without adding quotes.
std::string reserved_names() { return testing::kReservedJson; }

// Builds a compact JSON array of strings: {"One", "Two"} gives ["One","Two"] and an empty vector
// gives []. Nothing is escaped, so an item holding a quote or backslash must arrive already
// escaped.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\"" : "\"") + items[i] + "\"";
  return out + "]";
}

// All 22 fields, "" unless given; no tag at all gives {}.
std::string fields(const std::map<std::string, std::string>& given) {
  // This shortcut applies to "fields" alone. multiple() has none, so an untagged file such as adts
  // expects "fields" to be {} while "multiple" still names every field with an empty array.
  if (given.empty()) return "{}";
  std::string out = "{";
  // Walking the name list rather than the map gives report order; a std::map would yield its keys
  // alphabetically. A key in given that is not spelled as in kFieldNames is silently ignored.
  for (const char* f : kFieldNames) {
    auto it = given.find(f);
    // The text starts as a lone brace, so a size above 1 means a member was already written and a
    // comma is due. Values go in unescaped.
    out += std::string(out.size() > 1 ? "," : "") + "\"" + f + "\":\"" +
           (it == given.end() ? "" : it->second) + "\"";
  }
  return out + "}";
}

// Same walk as fields(), but each value is an array, [] when absent. The two can differ for one
// file: flac_custom has artist "One" in fields and ["One","Two"] here, and track "3/12" there but
// ["3"] here, because the total is joined on only in fields.
std::string multiple(const std::map<std::string, std::vector<std::string>>& given) {
  std::string out = "{";
  for (const char* f : kFieldNames) {
    auto it = given.find(f);
    out += std::string(out.size() > 1 ? "," : "") + "\"" + f +
           "\":" + (it == given.end() ? "[]" : quoted_list(it->second));
  }
  return out + "}";
}

// Assembles a whole successful report. custom, fields_json, artwork, raw, multiple_json and
// warnings must be finished JSON text, while format is a bare word that gets its quotes here. The
// vorbis flag decides customWritable, customMultiple, multiWritableFields and tagType together;
// customNameStyle stays "vorbis" either way.
std::string report(bool vorbis, const std::string& custom, const std::string& fields_json,
                   const std::string& artwork, const std::string& raw,
                   const std::string& multiple_json, const std::string& warnings,
                   const std::string& format) {
  const std::string all12 = R"(["title","artist","album","genre","albumArtist","composer",)"
                            R"("conductor","lyricist","publisher","language","grouping","subtitle"])";
  // quoted_list() takes strings, so the C string array is copied into a vector first.
  std::vector<std::string> all22(std::begin(kFieldNames), std::end(kFieldNames));
  return R"({"customNameStyle":"vorbis","reservedCustomNames":)" + reserved_names() +
         ",\"custom\":" + custom + ",\"customWritable\":" + (vorbis ? "true" : "false") +
         ",\"customMultiple\":" + (vorbis ? "true" : "false") +
         ",\"multiWritableFields\":" + (vorbis ? all12 : "[]") + ",\"ok\":true,\"fields\":" +
         fields_json + ",\"artwork\":" + artwork + ",\"raw\":" + raw +
         ",\"multiple\":" + multiple_json + ",\"warnings\":" + warnings + ",\"format\":\"" +
         format + "\",\"tagType\":\"" + (vorbis ? "VorbisComments" : "Id3v2") +
         "\",\"artworkWritable\":true,\"writableFields\":" + quoted_list(all22) + "}";
}

// Expects exactly one picture, whose data is the encoding of the same tiny_png() bytes that the
// fixtures embed, so a single changed picture byte fails the comparison. The description is
// spliced in unescaped.
std::string png_artwork(const std::string& description) {
  return R"([{"mime":"image/png","type":3,"description":")" + description + R"(","data":")" +
         base64::encode(testing::tiny_png()) + R"(","sourceIndex":0,"readOnly":false}])";
}

// Runs the adapter on a fixture's bytes in memory and returns its answer as text. A fixture that
// could not be made returns a message that equals no expected report, so a missing tool fails the
// case instead of skipping it.
std::string inspect(const std::string& fixture) {
  const auto* f = find_media_fixture(fixture);
  if (f == nullptr) return "missing fixture " + fixture;
  ScriptedStream st(read_bytes(f->path), false);
  AnswerLog answers;
  // The stream and the log are passed by address beside their callbacks, so both must outlive this
  // call; the answer is read from the log afterwards.
  run_media_adapter(&ScriptedStream::callback, &st, nullptr, 0, &AnswerLog::callback, &answers);
  return answers.only();
}

TEST(GoldenReports, Files) {
  // Expected when a file holds more than one artist, as flac_custom does with One and Two.
  const std::string artist_warning =
      R"(["artist: multiple values; changing this field replaces them"])";
  // Some raw strings below use the delimiter j because their text contains a parenthesis followed
  // by a quote, as in Unknown(\"MyTag\")", which would end a plain raw string early. In
  // flac_custom, MyTag=a and mytag=b become one custom entry under the first spelling, with values
  // a and b, while "raw" keeps them as two items.
  struct Case {
    const char* fixture;
    std::string want;
  } cases[] = {
      {"flac_custom",
       report(true,
              R"([{"key":"MyTag","value":"a","values":["a","b"],"readOnly":false},)"
              R"({"key":"karaoke_provider","value":"kv","values":["kv"],"readOnly":false}])",
              fields({{"title", "Flac Song"}, {"artist", "One"}, {"track", "3/12"}}),
              png_artwork(""),
              R"([{"key":"TrackTitle","value":"Flac Song"},{"key":"TrackArtist","value":"One"},)"
              R"j({"key":"TrackArtist","value":"Two"},{"key":"Unknown(\"MyTag\")","value":"a"},)j"
              R"j({"key":"Unknown(\"mytag\")","value":"b"},{"key":"TrackNumber","value":"3"},)j"
              R"({"key":"TrackTotal","value":"12"},)"
              R"j({"key":"Unknown(\"karaoke_provider\")","value":"kv"}])j",
              multiple({{"title", {"Flac Song"}}, {"artist", {"One", "Two"}}, {"track", {"3"}}}),
              artist_warning, "Flac")},
      {"mp3_id3v1",
       report(false, "[]",
              fields({{"title", "V1 Title"}, {"artist", "V1 Artist"}, {"album", "V1 Album"},
                      {"year", "1999"}, {"track", "7"}, {"genre", "Rock"},
                      {"comment", "V1 comment"}}),
              "[]",
              R"([{"key":"TrackTitle","value":"V1 Title"},{"key":"TrackArtist","value":"V1 Artist"},)"
              R"({"key":"AlbumTitle","value":"V1 Album"},{"key":"RecordingDate","value":"1999"},)"
              R"({"key":"Comment","value":"V1 comment"},{"key":"TrackNumber","value":"7"},)"
              R"({"key":"Genre","value":"Rock"}])",
              multiple({{"title", {"V1 Title"}}, {"artist", {"V1 Artist"}},
                        {"album", {"V1 Album"}}, {"year", {"1999"}}, {"track", {"7"}},
                        {"genre", {"Rock"}}, {"comment", {"V1 comment"}}}),
              "[]", "Mpeg")},
      {"mp3_id3v23",
       report(false, "[]",
              fields({{"title", "V23 Title"}, {"artist", "V23 Artist"}, {"album", "V23 Album"},
                      {"track", "3/12"}, {"genre", "Pop"}, {"comment", "A comment"}}),
              png_artwork("cover"),
              R"([{"key":"TrackTitle","value":"V23 Title"},{"key":"TrackArtist","value":"V23 Artist"},)"
              R"({"key":"TrackNumber","value":"3"},{"key":"TrackTotal","value":"12"},)"
              R"({"key":"AlbumTitle","value":"V23 Album"},{"key":"Genre","value":"Pop"},)"
              R"({"key":"Comment","value":"A comment"},)"
              R"j({"key":"Unknown(\"TXXX:KARAOKE_PROVIDER\")","value":"sc"}])j",
              multiple({{"title", {"V23 Title"}}, {"artist", {"V23 Artist"}},
                        {"album", {"V23 Album"}}, {"track", {"3"}}, {"genre", {"Pop"}},
                        {"comment", {"A comment"}}}),
              "[]", "Mpeg")},
      {"opus",
       report(true, R"([{"key":"KARAOKE_PROVIDER","value":"cb","values":["cb"],"readOnly":false}])",
              fields({{"title", "Opus Title"}, {"artist", "Opus Artist"}, {"track", "5"}}), "[]",
              R"([{"key":"EncoderSoftware","value":"Lavc libopus"},)"
              R"({"key":"TrackTitle","value":"Opus Title"},{"key":"TrackArtist","value":"Opus Artist"},)"
              R"j({"key":"Unknown(\"KARAOKE_PROVIDER\")","value":"cb"},)j"
              R"({"key":"TrackNumber","value":"5"}])",
              multiple({{"title", {"Opus Title"}}, {"artist", {"Opus Artist"}}, {"track", {"5"}}}),
              "[]", "Opus")},
      // The "id3 " chunk is the primary tag; the INFO chunk is not reported.
      {"wav",
       report(false, "[]", fields({{"title", "Id3 Title"}}), "[]",
              R"([{"key":"TrackTitle","value":"Id3 Title"},)"
              R"j({"key":"Unknown(\"TXXX:KARAOKE_PROVIDER\")","value":"sc"}])j",
              multiple({{"title", {"Id3 Title"}}}), "[]", "Wav")},
      // Without an ID3 chunk the text chunks are the report tag.
      {"aiff_text",
       report(false, "[]",
              fields({{"title", "Aiff Title"}, {"artist", "Aiff Author"},
                      {"comment", "first note"}, {"copyright", "2020 Owner"}}),
              "[]",
              R"([{"key":"TrackTitle","value":"Aiff Title"},{"key":"TrackArtist","value":"Aiff Author"},)"
              R"({"key":"CopyrightMessage","value":"2020 Owner"},)"
              R"({"key":"Comment","value":"first note"},{"key":"Comment","value":"second"}])",
              multiple({{"title", {"Aiff Title"}}, {"artist", {"Aiff Author"}},
                        {"comment", {"first note", "second"}}, {"copyright", {"2020 Owner"}}}),
              R"(["comment: multiple values; changing this field replaces them"])", "Aiff")},
      {"adts", report(false, "[]", "{}", "[]", "[]", multiple({}), "[]", "Aac")},
      {"flac_bare", report(true, "[]", "{}", "[]", "[]", multiple({}), "[]", "Flac")},
  };
  // The first inspect() call makes all the fixtures, so it takes the longest. EXPECT_EQ lets the
  // remaining cases run after a mismatch, and the streamed name tells which file differed.
  for (const Case& c : cases) EXPECT_EQ(inspect(c.fixture), c.want) << c.fixture;
}

}  // namespace
}  // namespace olnar::brelwick
