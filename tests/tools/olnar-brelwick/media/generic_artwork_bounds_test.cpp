// Artwork past the report's bounds (64 pictures, 16 MiB of picture data) on
// the ID3v2-primary files (MP3, WAV, AIFF, ADTS AAC), with ID3v2 tags written
// by mutagen and edited through brelwick-run. An edit whose result no later
// inspection could show is refused before the file changes, whatever mix of
// kept and new pictures makes it so; a file another tool already put past
// the bounds can still be repaired by removing pictures, and any other edit
// of it is refused untouched.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media/edit_matrix_support.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick {
namespace {

using testing::new_picture_json;
using testing::png_of_size;
using testing::ProgramRun;
using testing::read_bytes;
using testing::run_program;
using testing::ScratchDir;
using testing::tool_on_path;
using testing::write_bytes;

const std::string kBounds = "Embedded artwork exceeds 64 pictures/16 MiB inspection bounds";

class GenericArtworkBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tool_on_path("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    if (run_program({"/usr/bin/python3", "-c", "import mutagen"}).exit_code != 0)
      GTEST_SKIP() << "mutagen not installed";
    write_bytes(dir_ / "cover.png", png_of_size(64));
  }

  // A sine in `file` (ffmpeg picks the container by its extension) whose
  // ID3v2 tag mutagen writes: the title "Kept Title" and either one cover
  // of 12,000,000 bytes ("big") or 65 small covers ("many").
  std::string make(const std::string& file, const std::string& pictures) {
    const std::string path = dir_ / file;
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=f=440:d=0.5", "-ac", "1", "-ar", "44100", "-c:a"};
    if (file.ends_with(".mp3")) args.insert(args.end(), {"libmp3lame", "-id3v2_version", "0"});
    if (file.ends_with(".aac")) args.insert(args.end(), {"aac", "-f", "adts"});
    if (file.ends_with(".wav")) args.push_back("pcm_s16le");
    if (file.ends_with(".aiff")) args.push_back("pcm_s16be");
    args.push_back(path);
    const ProgramRun made = run_program(args);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    static const char* code =
        "import sys, mutagen\n"
        "from mutagen.id3 import ID3, APIC, TIT2\n"
        "path, pictures, cover = sys.argv[1:4]\n"
        "png = open(cover, 'rb').read()\n"
        "f = mutagen.File(path) if path.endswith(('.wav', '.aiff')) else None\n"
        "if f is not None:\n"
        "  f.add_tags()\n"
        "  t = f.tags\n"
        "else:\n"
        "  t = ID3()\n"
        "t.add(TIT2(encoding=3, text='Kept Title'))\n"
        "if pictures == 'big':\n"
        "  t.add(APIC(encoding=3, mime='image/png', type=3, desc='big',\n"
        "             data=png + bytes(12000000 - len(png))))\n"
        "else:\n"
        "  for i in range(65):\n"
        "    t.add(APIC(encoding=3, mime='image/png', type=3, desc='p%d' % i, data=png))\n"
        "if f is not None: f.save()\n"
        "else: t.save(path)\n";
    const ProgramRun tagged =
        run_program({"/usr/bin/python3", "-c", code, path, pictures, dir_ / "cover.png"});
    EXPECT_EQ(tagged.exit_code, 0) << tagged.err;
    return path;
  }

  json::JsonValue run(const std::string& file, const std::string* edits = nullptr) {
    return testing::run_brelwick(dir_, file, edits);
  }
  static std::string error_of(const json::JsonValue& answer) {
    const json::JsonValue* e = answer.get("error");
    return e && e->is_string() ? e->as_string() : "<ok>";
  }
  static std::string audio_md5(const std::string& file) {
    return run_program({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"}).out;
  }
  // mutagen's view of the ID3 tag: "TIT2=..." and one "APIC" line per picture.
  static std::string mutagen_id3(const std::string& file) {
    static const char* code =
        "import sys, mutagen\n"
        "from mutagen.id3 import ID3\n"
        "p = sys.argv[1]\n"
        "t = mutagen.File(p).tags if p.endswith(('.wav', '.aiff')) else ID3(p)\n"
        "print('TIT2=' + str(t.get('TIT2')))\n"
        "for p in t.getall('APIC'): print('APIC', p.desc, len(p.data))\n";
    return run_program({"/usr/bin/python3", "-c", code, file}).out;
  }

  ScratchDir dir_;
};

const char* const kFiles[] = {"t.mp3", "t.wav", "t.aiff", "t.aac"};

TEST_F(GenericArtworkBounds, KeptAndNewPicturesPastTheBoundAreRefusedBeforeWriting) {
  const std::string five_mib = new_picture_json("new", png_of_size(5 * 1024 * 1024));
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const std::string file = make(name, "big");
    const json::JsonValue before = run(file);
    ASSERT_EQ(error_of(before), "<ok>");
    const std::string kept = json::serialize(before.get("artwork")->as_array().at(0));
    const std::string bytes = read_bytes(file);

    // 12,000,000 kept bytes and 5 MiB of new ones: past 16 MiB.
    const std::string both = R"({"title":"Changed","__artwork":[)" + kept + "," + five_mib + "]}";
    EXPECT_EQ(error_of(run(file, &both)), kBounds);
    EXPECT_TRUE(read_bytes(file) == bytes);

    // The new picture in place of the old one fits, and reads back.
    const std::string md5 = audio_md5(file);
    const std::string replaced = R"({"__artwork":[)" + five_mib + "]}";
    const json::JsonValue answer = run(file, &replaced);
    ASSERT_EQ(error_of(answer), "<ok>");
    EXPECT_EQ(json::serialize(run(file)), json::serialize(answer));
    EXPECT_EQ(answer.get("artwork")->as_array().size(), 1u);
    EXPECT_EQ(mutagen_id3(file), "TIT2=Kept Title\nAPIC new 5242880\n");
    EXPECT_EQ(audio_md5(file), md5);
  }
}

TEST_F(GenericArtworkBounds, AFileAlreadyPastTheBoundIsRepairedOnlyByRemovingPictures) {
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const std::string file = make(name, "many");
    const std::string bytes = read_bytes(file);
    const std::string md5 = audio_md5(file);
    EXPECT_EQ(error_of(run(file)), kBounds);

    // An edit that keeps the 65 pictures would leave the file unreadable
    // to the report still: refused, untouched.
    const std::string field = R"({"album":"Refused"})";
    EXPECT_EQ(error_of(run(file, &field)), kBounds);
    EXPECT_TRUE(read_bytes(file) == bytes);

    // Fewer pictures repair it; the other values stay.
    const std::string two =
        R"({"__artwork":[)" + new_picture_json("a", png_of_size(100)) + "," +
        new_picture_json("b", png_of_size(200)) + "]}";
    const json::JsonValue answer = run(file, &two);
    ASSERT_EQ(error_of(answer), "<ok>");
    EXPECT_EQ(json::serialize(run(file)), json::serialize(answer));
    EXPECT_EQ(mutagen_id3(file), "TIT2=Kept Title\nAPIC a 100\nAPIC b 200\n");
    const std::string none = R"({"__artwork":[]})";
    const json::JsonValue cleared = run(file, &none);
    ASSERT_EQ(error_of(cleared), "<ok>");
    EXPECT_EQ(json::serialize(run(file)), json::serialize(cleared));
    EXPECT_EQ(mutagen_id3(file), "TIT2=Kept Title\n");
    EXPECT_EQ(audio_md5(file), md5);
  }
}

TEST_F(GenericArtworkBounds, ATagPastTheReadLimitIsNotWritten) {
  // Exactly 16 MiB of new picture data, within the artwork bounds, but the
  // tag around it would exceed what a read takes: 64 pictures of 256 KiB,
  // and two of 8 MiB. The bound that was passed is answered before any
  // byte is written.
  const std::string file = make("t.mp3", "many");
  const std::string none = R"({"__artwork":[]})";
  ASSERT_EQ(error_of(run(file, &none)), "<ok>");
  const std::string bytes = read_bytes(file);
  for (const auto& [count, size] : {std::pair{64, 262144}, std::pair{2, 8388608}}) {
    SCOPED_TRACE(count);
    std::string doc = R"({"__artwork":[)";
    for (int i = 0; i < count; ++i)
      doc += (i ? "," : "") + new_picture_json("p" + std::to_string(i), png_of_size(size));
    doc += "]}";
    EXPECT_EQ(error_of(run(file, &doc)), "ID3 tag exceeds the 16 MiB limit");
    EXPECT_TRUE(read_bytes(file) == bytes);
  }
}

}  // namespace
}  // namespace olnar::brelwick
