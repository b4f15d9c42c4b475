// Monkey's Audio, Musepack and WavPack files through the whole entry, as the
// test program brelwick-run runs it on real files: the probe types them, the
// read passes them on, and the APEv2 handler answers. Its answer must be the
// handler's own answer for the same bytes, with the tags that mutagen reads
// from the same files, also when the tag is damaged.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick {
namespace {

using testing::read_bytes;
using testing::run_program;
using testing::ScratchDir;
using testing::ScriptedStream;
using testing::tool_on_path;
using testing::write_bytes;

struct Made {
  std::string path;
  std::string type;  // the format the report must name
};

class ApeFamilyThroughEntry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"ffmpeg", "wavpack", "mpcenc"})
      if (!tool_on_path(tool)) skip_ = std::string(tool) + " is not installed";
    if (run_program({"/usr/bin/python3", "-c", "import mutagen.apev2"}).exit_code != 0)
      skip_ = "mutagen is not installed";
    if (!skip_.empty()) return;
    dir_ = new ScratchDir;
    const std::string wav = *dir_ / "s.wav";
    run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=0.2", "-ac", "2", "-ar", "44100", wav});

    Made wv{*dir_ / "wavpack.wv", "WavPack"};
    run({"wavpack", "-q", "-y", "-w", "Artist=Wv Artist", "-w", "Title=Wv Title", wav, "-o",
         wv.path});
    Made ff{*dir_ / "ffmpeg.wv", "WavPack"};
    run({"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a", "wavpack", "-metadata",
         "artist=Ff Artist", "-metadata", "title=Ff Title", ff.path});
    Made mpc{*dir_ / "s.mpc", "Mpc"};
    run({"mpcenc", "--silent", "--overwrite", "--artist", "Mpc Artist", "--title", "Mpc Title",
         wav, mpc.path});
    // No tool here encodes Monkey's Audio: a file that starts with its
    // signature and version, and carries the tag mutagen appends below.
    Made mac{*dir_ / "s.ape", "Ape"};
    write_bytes(mac.path, std::string("MAC \x96\x0f", 6) + std::string(200, '\0'));

    // mutagen adds the provider item (and a title where none is) to each.
    const std::string add =
        "import sys, mutagen.apev2 as a\n"
        "try:\n"
        "  t = a.APEv2(sys.argv[1])\n"
        "except a.APENoHeaderError:\n"
        "  t = a.APEv2()\n"
        "t['KARAOKE_PROVIDER'] = 'SF'\n"
        "if 'Title' not in t: t['Title'] = 'Ape Title'\n"
        "t.save(sys.argv[1])\n";
    files_ = new std::vector<Made>{wv, ff, mpc, mac};
    for (const Made& m : *files_) run({"/usr/bin/python3", "-c", add, m.path});
  }
  static void TearDownTestSuite() {
    delete files_;
    delete dir_;
    files_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }

  static void run(std::vector<std::string> args) {
    auto r = run_program(args);
    ASSERT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
  }

  // What brelwick-run prints for a file, without the closing newline.
  static std::string entry_answer(const std::string& path) {
    auto r = run_program({BRELWICK_RUN_BIN, path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\n"));
    if (!r.out.empty()) r.out.pop_back();
    return r.out;
  }

  // The APEv2 handler's answer for the same bytes, as compact text.
  static std::string handler_answer(const std::string& path, const std::string& type) {
    ScriptedStream s(read_bytes(path), false);
    auto answer = inspect_or_edit_ape(s.stream(), type, nullptr);
    return answer ? json::serialize(*answer) : testing::error_json(answer.error());
  }

  // Title and artist as mutagen reads them, one per line.
  static std::string mutagen_title_artist(const std::string& path) {
    auto r = run_program({"/usr/bin/python3", "-c",
                          "import sys, mutagen.apev2 as a\n"
                          "t = a.APEv2(sys.argv[1])\n"
                          "for k in ('Title', 'Artist'):\n"
                          "  print(str(t[k]) if k in t else '')\n",
                          path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  static inline std::string skip_;
  static inline ScratchDir* dir_ = nullptr;
  static inline std::vector<Made>* files_ = nullptr;
};

TEST_F(ApeFamilyThroughEntry, EachFileReachesTheApeHandler) {
  for (const Made& m : *files_) {
    SCOPED_TRACE(m.path);
    const std::string text = entry_answer(m.path);
    EXPECT_EQ(text, handler_answer(m.path, m.type));
    auto report = json::parse(text);
    ASSERT_TRUE(report.has_value()) << text;
    ASSERT_TRUE(report->get("ok")->as_bool()) << text;
    EXPECT_EQ(report->get("format")->as_string(), m.type);
    EXPECT_EQ(report->get("tagType")->as_string(), "Ape");
    EXPECT_EQ(report->get("customNameStyle")->as_string(), "ape");

    const json::JsonValue& fields = *report->get("fields");
    EXPECT_EQ(fields.get("title")->as_string() + "\n" + fields.get("artist")->as_string() + "\n",
              mutagen_title_artist(m.path));
    std::vector<std::string> provider;
    for (const json::JsonValue& c : report->get("custom")->as_array())
      if (c.get("key")->as_string() == "KARAOKE_PROVIDER")
        for (const json::JsonValue& v : c.get("values")->as_array())
          provider.push_back(v.as_string());
    EXPECT_EQ(provider, std::vector<std::string>{"SF"});
  }
}

// A tag whose footer claims more items than it holds, and a file whose tag
// was cut off: the entry still hands the file to the APEv2 handler, whose
// answer (report or error) it passes on unchanged.
TEST_F(ApeFamilyThroughEntry, DamagedTagsStillReachTheHandler) {
  for (const Made& m : *files_) {
    SCOPED_TRACE(m.path);
    const std::string bytes = read_bytes(m.path);
    const std::size_t footer = bytes.rfind("APETAGEX");
    ASSERT_NE(footer, std::string::npos);
    std::string more_items = bytes;
    more_items[footer + 16] = static_cast<char>(more_items[footer + 16] + 5);
    const std::string cut = bytes.substr(0, footer + 10);
    for (const auto& [name, damaged] :
         {std::pair{"more_items", more_items}, std::pair{"cut", cut}}) {
      const std::string path = *dir_ / (std::string(name) + "_" + m.type + ".bin");
      write_bytes(path, damaged);
      const std::string text = entry_answer(path);
      EXPECT_EQ(text, handler_answer(path, m.type)) << name;
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick
