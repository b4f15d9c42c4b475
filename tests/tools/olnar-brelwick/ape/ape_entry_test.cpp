// Monkey's Audio, Musepack and WavPack files through the whole entry
// (brelwick-run): made at test time, tagged by mutagen, inspected, edited,
// and read back by mutagen; the audio before the tag is unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audiometa/apev2.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/ape/ape_support.h"

namespace olnar::brelwick::testing {
namespace {

std::string entry(const std::string& path, const std::string& edits_path = {}) {
  std::vector<std::string> argv = {BRELWICK_RUN_BIN, path};
  if (!edits_path.empty()) argv.push_back(edits_path);
  auto run = run_program(argv);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// Where the tag starts (the stream length when there is none).
std::uint64_t tag_offset(const std::string& bytes) {
  audiometa::MemoryStream io(bytes);
  auto r = audiometa::read_ape_tag(io, audiometa::ApeParseMode::Strict);
  EXPECT_TRUE(r.has_value());
  return r ? r->found.span.offset : bytes.size();
}

// The md5 of the decoded audio, as ffmpeg gives it.
std::string audio_md5(const std::string& path) {
  auto run = run_program({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

void mutagen_tag(const std::string& path) {
  auto run = run_program({"/usr/bin/python3", "-c",
                          "import sys, mutagen.apev2 as a\n"
                          "t = a.APEv2()\n"
                          "t['Title'] = 'Old Title'\n"
                          "t['Artist'] = 'Old Artist'\n"
                          "t['Album'] = 'Kept'\n"
                          "t['Mine'] = 'Calm'\n"
                          "t.save(sys.argv[1])\n",
                          path});
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

struct Made {
  std::string path;
  bool decodable = false;  // ffmpeg decodes it
};

class ApeEntryFiles : public ApeToolFixture {
 public:
  Made wavpack() {
    const std::string wv = dir_ / "s.wv";
    EXPECT_EQ(run_program({"wavpack", "-q", "-y", wav_, "-o", wv}).exit_code, 0);
    return {wv, true};
  }
  Made musepack() {
    const std::string mpc = dir_ / "s.mpc";
    EXPECT_EQ(run_program({"mpcenc", "--silent", "--overwrite", wav_, mpc}).exit_code, 0);
    return {mpc, true};
  }
  // No tool here writes Monkey's Audio or Musepack SV7; the tag handling
  // needs only the signature at the start and the tag at the end.
  Made monkeys_audio() {
    const std::string ape = dir_ / "s.ape";
    write_bytes(ape, "MAC " + std::string("\x96\x0f", 2) + std::string(400, '\x11'));
    return {ape, false};
  }
  Made musepack_sv7() {
    const std::string mpc = dir_ / "s7.mpc";
    write_bytes(mpc, "MP+" + std::string("\x07", 1) + std::string(400, '\x22'));
    return {mpc, false};
  }
};

TEST_F(ApeEntryFiles, InspectAndEditThroughTheEntry) {
  struct Case {
    const char* format;
    Made (ApeEntryFiles::*make)();
  };
  const Case cases[] = {
      {"WavPack", &ApeEntryFiles::wavpack},
      {"Mpc", &ApeEntryFiles::musepack},
      {"Ape", &ApeEntryFiles::monkeys_audio},
      {"Mpc", &ApeEntryFiles::musepack_sv7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Made made = (this->*c.make)();
    mutagen_tag(made.path);
    const std::string before = read_bytes(made.path);
    const std::string md5 = made.decodable ? audio_md5(made.path) : std::string();

    auto report = json::parse(entry(made.path));
    ASSERT_TRUE(report.has_value());
    ASSERT_NE(report->get("format"), nullptr) << json::serialize(*report);
    EXPECT_EQ(report->get("format")->as_string(), c.format);
    EXPECT_EQ(report->get("tagType")->as_string(), "Ape");
    EXPECT_EQ(report->get("fields")->get("title")->as_string(), "Old Title");
    EXPECT_EQ(json::serialize(*report->get("custom")),
              R"([{"key":"Mine","value":"Calm","values":["Calm"],"readOnly":false}])");

    const std::string edits = dir_ / "edits.json";
    write_bytes(edits, R"({"title":"New Title","__values":{"artist":["A1","A2"]},)"
                       R"("__custom":{"KARAOKE_PROVIDER":["SF"]}})");
    auto edited = json::parse(entry(made.path, edits));
    ASSERT_TRUE(edited.has_value());
    ASSERT_TRUE(edited->get("ok") && edited->get("ok")->as_bool()) << json::serialize(*edited);
    EXPECT_EQ(edited->get("fields")->get("artist")->as_string(), "A1");

    EXPECT_EQ(mutagen_items(made.path), "Album 0 'Kept'\n"
                                        "Artist 0 'A1\\x00A2'\n"
                                        "KARAOKE_PROVIDER 0 'SF'\n"
                                        "Mine 0 'Calm'\n"
                                        "Title 0 'New Title'\n");
    const std::string after = read_bytes(made.path);
    const std::uint64_t audio_end = tag_offset(before);
    EXPECT_EQ(after.substr(0, audio_end), before.substr(0, audio_end));
    if (made.decodable) {
      EXPECT_EQ(audio_md5(made.path), md5);
    }
    // A fresh inspection gives the report the edit answered with.
    EXPECT_EQ(entry(made.path), json::serialize(*edited) + "\n");
  }
}

}  // namespace
}  // namespace olnar::brelwick::testing
