// ID3v2-primary files that hold no ID3v2 tag yet (an MP3 with only ID3v1 or
// only APEv2, a WAV with only RIFF INFO, an AIFF with only text chunks), made
// by ffmpeg and mutagen and edited through brelwick-run. The report shows the
// values of the tag the file has; an edit starts the new ID3v2 tag from them
// and changes only what it names: an echo of the report changes no value,
// and no cleared or replaced value comes back from the older tag for us,
// for mutagen or for ffprobe. The audio stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick {
namespace {

using testing::ProgramRun;
using testing::run_brelwick;
using testing::run_program;
using testing::ScratchDir;
using testing::tool_on_path;

namespace fs = std::filesystem;

json::JsonValue parse_or_null(const std::string& text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : json::JsonValue();
}

std::string audio_md5(const std::string& file) {
  return run_program({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"}).out;
}

// The container-level tags ffprobe reads (it merges every tag it finds).
json::JsonValue ffprobe_tags(const std::string& file) {
  const ProgramRun run =
      run_program({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", file});
  const json::JsonValue all = parse_or_null(run.out);
  const json::JsonValue* format = all.get("format");
  const json::JsonValue* tags = format ? format->get("tags") : nullptr;
  return tags ? *tags : json::JsonValue(json::JsonObject());
}

// What mutagen reads: the ID3 frames it shows (ID3v1 fills frames an ID3v2
// tag lacks) and the APEv2 items, as {"id3": {id: [texts]}, "ape": {key:
// text}}.
json::JsonValue mutagen_view(const std::string& file) {
  static const char* code =
      "import sys, json, mutagen, mutagen.apev2 as a\n"
      "from mutagen.id3 import ID3\n"
      "out = {'id3': {}, 'ape': {}}\n"
      "f = mutagen.File(sys.argv[1])\n"
      "t = f.tags if f is not None else None\n"
      "if t is None:\n"
      "  try: t = ID3(sys.argv[1])\n"
      "  except Exception: t = None\n"
      "if isinstance(t, ID3):\n"
      "  for fr in t.values():\n"
      "    if hasattr(fr, 'text'): out['id3'].setdefault(fr.FrameID, []).extend(str(x) for x in "
      "fr.text)\n"
      "try:\n"
      "  for k, v in a.APEv2(sys.argv[1]).items(): out['ape'][k] = str(v)\n"
      "except a.APENoHeaderError: pass\n"
      "print(json.dumps(out))\n";
  const ProgramRun run = run_program({"/usr/bin/python3", "-c", code, file});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return parse_or_null(run.out);
}

std::string string_member(const json::JsonValue& object, const std::string& name) {
  const json::JsonValue* v = object.is_object() ? object.get(name) : nullptr;
  return v && v->is_string() ? v->as_string() : "<absent>";
}

class GenericNewPrimary : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "ffprobe"})
      if (!tool_on_path(tool)) GTEST_SKIP() << tool << " not installed";
    if (run_program({"/usr/bin/python3", "-c", "import mutagen"}).exit_code != 0)
      GTEST_SKIP() << "mutagen not installed";
  }
  bool sh(const std::string& command) {
    const ProgramRun run =
        run_program({"/bin/sh", "-c", "cd '" + dir_.path().string() + "' && " + command});
    EXPECT_EQ(run.exit_code, 0) << command << ": " << run.err;
    return run.exit_code == 0;
  }
  // The fixture `name` in a fresh copy, so that every edit starts from the
  // file the tools made.
  std::string copy_of(const std::string& name, const std::string& as) {
    const std::string to = dir_ / as;
    fs::copy_file(dir_ / name, to, fs::copy_options::overwrite_existing);
    return to;
  }

  ScratchDir dir_;
};

struct Fixture {
  const char* file;
  std::string make;  // run in the scratch folder, beside base.wav
};

std::vector<Fixture> fixtures() {
  const std::string sine =
      "ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.5 -ac 1 -ar 44100 base.wav && ";
  const std::string meta =
      " -metadata title='Old Title' -metadata artist='Old Artist' -metadata album='Old Album'"
      " -metadata date=1999 -metadata genre=Rock -metadata comment='Old note' ";
  const std::string ape =
      "/usr/bin/python3 -c 'import sys, mutagen.apev2 as a\n"
      "t = a.APEv2()\n"
      "for k, v in [(\"Title\", \"Old Title\"), (\"Artist\", \"Old Artist\"), (\"Album\", \"Old "
      "Album\"), (\"Year\", \"1999\"), (\"Track\", \"3/12\"), (\"Genre\", \"Rock\"), "
      "(\"Comment\", \"Old note\"), (\"Mood2\", \"calm\")]: t[k] = v\n"
      "t.save(sys.argv[1])' ape.mp3";
  return {
      // Without ID3v2, ffmpeg's ID3v1 writer takes the ID3v2 names.
      {"v1.mp3", sine + "ffmpeg -v error -y -i base.wav -c:a libmp3lame -id3v2_version 0 "
                        "-write_id3v1 1 -metadata TIT2='Old Title' -metadata TPE1='Old Artist' "
                        "-metadata TALB='Old Album' -metadata TDRC=1999 -metadata TRCK=7 "
                        "-metadata TCON=Rock -metadata comment='Old note' v1.mp3"},
      {"ape.mp3", sine + "ffmpeg -v error -y -i base.wav -c:a libmp3lame -id3v2_version 0 "
                         "ape.mp3 && " + ape},
      {"info.wav", sine + "ffmpeg -v error -y -i base.wav -c:a pcm_s16le -metadata track=7" +
                       meta + "info.wav"},
      {"text.aiff", sine + "ffmpeg -v error -y -i base.wav -c:a pcm_s16be -metadata "
                           "title='Old Title' -metadata author='Old Artist' -metadata "
                           "copyright='2001 Owner' -metadata comment='Old note' text.aiff"},
  };
}

// The report's fields after `doc` (string members only) replaced theirs.
json::JsonValue fields_after(const json::JsonValue& before, const json::JsonValue& doc) {
  json::JsonValue fields = *before.get("fields");
  for (const auto& [name, value] : doc.as_object())
    if (value.is_string()) fields.as_object().insert(name, value);
  return fields;
}

TEST_F(GenericNewPrimary, AnEditChangesWhatItNamesAndNothingComesBack) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.file);
    ASSERT_TRUE(sh(f.make));
    const std::string original = dir_ / f.file;
    const json::JsonValue before = run_brelwick(dir_, original);
    ASSERT_EQ(string_member(before, "tagType"), "Id3v2") << json::serialize(before);
    ASSERT_EQ(string_member(*before.get("fields"), "title"), "Old Title");
    const json::JsonValue probed_before = ffprobe_tags(original);
    const std::string md5 = audio_md5(original);

    // The report's own fields and artwork sent back.
    json::JsonObject echo = before.get("fields")->as_object();
    echo.insert("__artwork", *before.get("artwork"));
    const std::vector<std::string> docs = {
        json::serialize(json::JsonValue(echo)),
        R"({"title":"New Title"})",
        R"({"title":""})",
        R"({"artist":"","comment":"New note"})",
    };
    const std::string original_bytes = testing::read_bytes(original);
    for (const std::string& doc_text : docs) {
      SCOPED_TRACE(doc_text);
      // The echo changes no value: no tag is made and no byte changes.
      const bool echo = doc_text == docs.front();
      const json::JsonValue doc = parse_or_null(doc_text);
      const std::string file = copy_of(f.file, std::string("edited-") + f.file);
      const json::JsonValue answer = run_brelwick(dir_, file, &doc_text);
      ASSERT_EQ(answer.get("ok") ? json::serialize(*answer.get("ok")) : "", "true")
          << json::serialize(answer);
      if (echo) {
        EXPECT_TRUE(testing::read_bytes(file) == original_bytes);
        EXPECT_EQ(json::serialize(answer), json::serialize(before));
        continue;
      }
      EXPECT_EQ(json::serialize(*answer.get("fields")),
                json::serialize(fields_after(before, doc)));
      EXPECT_EQ(*answer.get("artwork"), *before.get("artwork"));
      // A fresh inspection answers exactly what the edit answered.
      EXPECT_EQ(json::serialize(run_brelwick(dir_, file)), json::serialize(answer));
      EXPECT_EQ(audio_md5(file), md5);

      // ffprobe, which merges every tag of the file: each value it read
      // before is still there, except what the edit changed or cleared.
      const json::JsonValue probed = ffprobe_tags(file);
      for (const auto& [key, value] : probed_before.as_object()) {
        SCOPED_TRACE("ffprobe " + key);
        std::string expected = value.as_string();
        if (key == "title" || key == "artist" || key == "comment") {
          const std::string edited = string_member(doc, key);
          if (edited != "<absent>") expected = edited.empty() ? "<absent>" : edited;
        }
        // AIFF keeps the artist in its AUTH chunk, which ffprobe calls author.
        if (key == "author" && doc.get("artist"))
          expected = doc.get("artist")->as_string().empty() ? "<absent>"
                                                            : doc.get("artist")->as_string();
        EXPECT_EQ(string_member(probed, key), expected);
      }

      // mutagen: the ID3 tag (filled from ID3v1 where it lacks a frame) and
      // the APEv2 tag show the new values only.
      const json::JsonValue seen = mutagen_view(file);
      const json::JsonValue* id3 = seen.get("id3");
      const json::JsonValue* ape = seen.get("ape");
      ASSERT_TRUE(id3 && ape);
      for (const auto& [field, frame, ape_key] :
           {std::tuple{"title", "TIT2", "Title"}, std::tuple{"artist", "TPE1", "Artist"}}) {
        const std::string want = string_member(*answer.get("fields"), field);
        const json::JsonValue* texts = id3->get(frame);
        EXPECT_EQ(texts ? json::serialize(*texts) : std::string("[]"),
                  want.empty() ? "[]" : "[\"" + want + "\"]")
            << field;
        if (std::string(f.file) == "ape.mp3") {
          EXPECT_EQ(string_member(*ape, ape_key), want.empty() ? "<absent>" : want) << field;
        }
      }
      if (std::string(f.file) == "ape.mp3") {
        EXPECT_EQ(string_member(*ape, "Mood2"), "calm");
      }
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick
