// Monkey's Audio, Musepack and WavPack files near 4 GiB (sparse, so they
// cost no disk), tagged by mutagen and edited through brelwick-run: an edit
// whose APEv2 tag would take the file past 4 GiB is refused before anything
// is written, with the span writer's message for every other container; one
// that stays within the bound is written and reads back.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick {
namespace {

using testing::ProgramRun;
using testing::run_program;
using testing::ScratchDir;
using testing::tool_on_path;
using testing::write_bytes;

constexpr std::uint64_t k4GiB = 4294967296;

// The first and last 64 KiB and the length, size and modification time:
// what a refused edit must leave as it was (reading 4 GiB of zeros back
// would prove no more).
struct Snapshot {
  std::string head, tail;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const std::string& path) {
  Snapshot s;
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  std::ifstream in(path, std::ios::binary);
  s.head.resize(65536);
  in.read(s.head.data(), 65536);
  in.clear();
  in.seekg(static_cast<std::streamoff>(s.size - 65536));
  s.tail.resize(65536);
  in.read(s.tail.data(), 65536);
  return s;
}

class ApeStreamBound : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "wavpack", "mpcenc", "truncate"})
      if (!tool_on_path(tool)) GTEST_SKIP() << tool << " not installed";
    if (run_program({"/usr/bin/python3", "-c", "import mutagen.apev2"}).exit_code != 0)
      GTEST_SKIP() << "mutagen not installed";
  }
  void run_ok(const std::vector<std::string>& args) {
    const ProgramRun r = run_program(args);
    ASSERT_EQ(r.exit_code, 0) << args.front() << ": " << r.err;
  }
  json::JsonValue run(const std::string& file, const std::string* edits = nullptr) {
    return testing::run_brelwick(dir_, file, edits);
  }
  // mutagen's APEv2 items as "key=value" lines.
  std::string mutagen_ape(const std::string& file) {
    static const char* code =
        "import sys, mutagen.apev2 as a\n"
        "for k, v in a.APEv2(sys.argv[1]).items(): print('%s=%s' % (k, v))\n";
    return run_program({"/usr/bin/python3", "-c", code, file}).out;
  }

  ScratchDir dir_;
};

TEST_F(ApeStreamBound, AGrowingTagPast4GiBIsRefusedFirst) {
  const std::string wav = dir_ / "s.wav";
  run_ok({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=0.2", "-ac", "2",
          "-ar", "44100", wav});
  const std::string wv = dir_ / "s.wv", mpc = dir_ / "s.mpc", mac = dir_ / "s.ape";
  run_ok({"wavpack", "-q", "-y", wav, "-o", wv});
  run_ok({"mpcenc", "--silent", "--overwrite", wav, mpc});
  // No tool here encodes Monkey's Audio: its signature and version suffice
  // for every reader of the tag.
  write_bytes(mac, std::string("MAC \x96\x0f", 6) + std::string(200, '\0'));

  struct Case {
    std::string path, format;
  } cases[] = {{wv, "WavPack"}, {mpc, "Mpc"}, {mac, "Ape"}};
  const std::string tag =
      "import sys, mutagen.apev2 as a\n"
      "t = a.APEv2()\n"
      "t['Title'] = 'Near the bound'\n"
      "t['Artist'] = 'Kept Artist'\n"
      "t.save(sys.argv[1])\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Zeros (a hole) up to 4 GiB less 300 bytes, then the tag mutagen
    // appends: the file ends a little below 4 GiB.
    run_ok({"truncate", "-s", std::to_string(k4GiB - 300), c.path});
    run_ok({"/usr/bin/python3", "-c", tag, c.path});
    const json::JsonValue before = run(c.path);
    ASSERT_EQ(json::serialize(*before.get("ok")), "true") << json::serialize(before);
    ASSERT_EQ(before.get("format")->as_string(), c.format);
    const Snapshot untouched = snapshot(c.path);
    ASSERT_LE(untouched.size, k4GiB);

    const std::string grow = R"({"title":")" + std::string(400, 't') + "\"}";
    EXPECT_EQ(json::serialize(run(c.path, &grow)),
              R"({"ok":false,"error":"Edited stream exceeds 4 GiB"})");
    EXPECT_TRUE(snapshot(c.path) == untouched);
    EXPECT_EQ(json::serialize(run(c.path)), json::serialize(before));

    // Exactly up to the bound still fits.
    const std::uint64_t room = k4GiB - untouched.size;
    const std::string fill =
        R"({"title":")" + std::string(14 + room, 'f') + "\"}";  // "Near the bound" is 14
    const json::JsonValue answer = run(c.path, &fill);
    ASSERT_EQ(json::serialize(*answer.get("ok")), "true") << json::serialize(answer);
    EXPECT_EQ(std::filesystem::file_size(c.path), k4GiB);
    EXPECT_EQ(json::serialize(run(c.path)), json::serialize(answer));
    // The changed item is written after the kept one.
    EXPECT_EQ(mutagen_ape(c.path), "Artist=Kept Artist\nTitle=" + std::string(14 + room, 'f') + "\n");
  }
}

}  // namespace
}  // namespace olnar::brelwick
