// Truncated and damaged files: every read ends in a result or an error,
// never a crash, a hang or a read past the stream (ASan watches the rest).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/audiometa/read.h"
#include "tests/platform/audiometa/media_tools.h"

namespace olnar::audiometa {
namespace {

using testing::have_tool;
using testing::run;
using testing::shell_quote;

// Stops a runaway reader: any stream that is asked for far more operations
// than a header walk needs fails the test instead of hanging it.
class CountingStream : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  StreamResult<std::uint64_t> read(void* buffer, std::uint64_t n) override {
    // Counts before refusing, so a reader that hits the limit ends with calls() above it and fails
    // the final check in read_everything, even if it handled the error well.
    if (++calls_ > kMaxCalls) return std::unexpected(StreamFailure{"too many reads"});
    return MemoryStream::read(buffer, n);
  }
  std::uint64_t calls() const { return calls_; }
  // One budget covers the probe and both readers, since read_everything gives them the same
  // stream.
  static constexpr std::uint64_t kMaxCalls = 200000;

 private:
  std::uint64_t calls_ = 0;
};

// Detection decides what is allowed. A recognised kind may give a result or that kind's error; an
// unrecognised one must give the general error. A failed ASSERT leaves only this helper, so the
// caller's loop goes on to the next input.
void read_everything(const std::string& bytes) {
  CountingStream s(bytes, false);
  auto type = probe_file_type(s);
  // Not knowing the format is an empty optional, not an error, and this holds for zero bytes of
  // input too.
  ASSERT_TRUE(type);
  if (*type) {
    auto media = read_tagged_file(s, **type);
    if (!media) {
      EXPECT_EQ(media.error().message, parse_failure_text(*type));
    }
    (void)read_vorbis_comments(s, **type);
  } else {
    auto media = read_tagged_file(s);
    ASSERT_FALSE(media);
    EXPECT_EQ(media.error().message, "failed to parse file");
  }
  EXPECT_LT(s.calls(), CountingStream::kMaxCalls);
}

// The sample files are made once and shared by both tests, which damage only copies.
class Damage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::make_temp_dir("damage");
    // Leaves files_ empty, which makes both tests skip. The directory already exists by then, so
    // the teardown has it to remove.
    if (!have_tool("ffmpeg")) return;
    // 0.05 s at 8000 Hz is 400 samples; small files matter because each one is read thousands of
    // times.
    const std::string in = "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.05";
    const std::string cd = "cd " + shell_quote(dir_) + " && ";
    run(cd + "ffmpeg -v error -y " + in + " base.wav");
    run(cd + "printf 'PNGPICTUREDATA' > pic.bin");
    const std::vector<std::string> makes = {
        "ffmpeg -v error -y -i base.wav -c:a libmp3lame t.mp3 && mid3v2 -t T -a A -A B -T 3/4 "
        "--TXXX K:V -c c t.mp3 && /usr/bin/python3 -c \"from mutagen.id3 import ID3;"
        "t=ID3('t.mp3');t.save(v2_version=3,v1=2)\"",
        "flac -s -f -o t.flac base.wav && metaflac --set-tag=TITLE=T --set-tag=x=y "
        "--import-picture-from='3|image/png|d||pic.bin' t.flac",
        "oggenc -Q -t T -a A -c K=V -o t.ogg base.wav",
        "opusenc --quiet --title T --artist A base.wav t.opus",
        "ffmpeg -v error -y -i base.wav -metadata title=T -metadata artist=A t.wav",
        "ffmpeg -v error -y -i base.wav -c:a aac -f adts t.aac && mid3v2 -t T t.aac",
        "ffmpeg -v error -y -i base.wav -write_id3v2 1 -metadata title=T t.aiff",
    };
    // The parentheses make the redirection cover the whole chain, not just its last command.
    for (const std::string& m : makes) run(cd + "(" + m + ") >/dev/null 2>&1");
    for (const char* name : {"t.mp3", "t.flac", "t.ogg", "t.opus", "t.wav", "t.aac", "t.aiff"}) {
      std::string bytes = testing::file_bytes(dir_ + "/" + name);
      if (!bytes.empty()) files_.push_back({name, std::move(bytes)});
    }
  }
  static void TearDownTestSuite() { (void)os::remove_tree(dir_); }
  static std::string dir_;
  static std::vector<std::pair<std::string, std::string>> files_;
};
std::string Damage::dir_;
std::vector<std::pair<std::string, std::string>> Damage::files_;

TEST_F(Damage, TruncationAtEveryByteOfTheHeaders) {
  if (files_.empty()) GTEST_SKIP() << "ffmpeg not installed";
  // Reports samples that were not made, yet still tests the others.
  EXPECT_EQ(files_.size(), 7u);
  for (const auto& [name, bytes] : files_) {
    SCOPED_TRACE(name);
    // Every byte through the tag region, then a stride through the audio.
    const std::size_t dense = std::min<std::size_t>(bytes.size(), 6000);
    for (std::size_t n = 0; n < dense; ++n) read_everything(bytes.substr(0, n));
    // For a 10000-byte file this adds 16 reads, at 6000, 6251 and so on up to 9765.
    for (std::size_t n = dense; n < bytes.size(); n += 251) read_everything(bytes.substr(0, n));
    // Cutting the front off: what remains is whatever it looks like.
    for (std::size_t n = 1; n < std::min<std::size_t>(bytes.size(), 600); n += 7)
      read_everything(bytes.substr(n));
  }
}

TEST_F(Damage, RandomByteDamage) {
  if (files_.empty()) GTEST_SKIP() << "ffmpeg not installed";
  // A fixed seed, with the raw generator instead of a library distribution, repeats the same
  // damage on every platform for the same files.
  std::mt19937 rng(20261217);
  for (const auto& [name, bytes] : files_) {
    SCOPED_TRACE(name);
    // Never zero, because empty files are not stored, so the modulo below is defined.
    const std::size_t region = std::min<std::size_t>(bytes.size(), 4096);
    for (int round = 0; round < 300; ++round) {
      // Starts from the intact file each round, so damage does not pile up.
      std::string damaged = bytes;
      const int hits = 1 + static_cast<int>(rng() % 8);
      for (int h = 0; h < hits; ++h) {
        const std::size_t at = rng() % region;
        // At least a third of the hits write 0xFF, which inflates size fields and imitates the
        // start of an MPEG frame sync.
        damaged[at] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
      }
      read_everything(damaged);
    }
  }
}

}  // namespace
}  // namespace olnar::audiometa
