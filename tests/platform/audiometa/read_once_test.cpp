// The one read that gives both the tags and the native comment block of a
// Vorbis-tagged file must give exactly what the two separate reads give,
// on real files made by flac/metaflac, oggenc and opusenc and on every
// damaged copy of them: same tags, same comments, same failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/audiometa/read.h"
#include "platform/os/os.h"
#include "tests/platform/audiometa/media_tools.h"

namespace olnar::audiometa {
namespace {

using testing::have_tool;
using testing::run;
using testing::shell_quote;

void expect_same_tags(const TaggedMedia& a, const TaggedMedia& b) {
  EXPECT_EQ(a.file_type, b.file_type);
  ASSERT_EQ(a.tags.size(), b.tags.size());
  for (std::size_t t = 0; t < a.tags.size(); ++t) {
    const GenericTag& x = a.tags[t];
    const GenericTag& y = b.tags[t];
    EXPECT_EQ(x.kind, y.kind);
    ASSERT_EQ(x.items.size(), y.items.size());
    for (std::size_t i = 0; i < x.items.size(); ++i) {
      EXPECT_EQ(x.items[i].key, y.items[i].key);
      EXPECT_EQ(x.items[i].native_key, y.items[i].native_key);
      EXPECT_EQ(x.items[i].raw, y.items[i].raw);
    }
    ASSERT_EQ(x.pictures.size(), y.pictures.size());
    for (std::size_t i = 0; i < x.pictures.size(); ++i)
      EXPECT_TRUE(x.pictures[i].same_content(y.pictures[i]));
  }
}

// Both roads over the same bytes agree: the tags, the comment block, or
// the failure text.
void expect_roads_agree(const std::string& bytes, const MediaFileType& type) {
  MemoryStream once(bytes, false);
  auto both = read_tagged_vorbis_file(once, type);
  MemoryStream twice(bytes, false);
  auto tags = read_tagged_file(twice, type);
  auto comments = read_vorbis_comments(twice, type);
  ASSERT_EQ(both.has_value(), tags.has_value() && comments.has_value());
  if (!both) {
    EXPECT_EQ(both.error().message, parse_failure_text(type));
    return;
  }
  expect_same_tags(both->media, *tags);
  EXPECT_EQ(both->comments.vendor, comments->vendor);
  EXPECT_EQ(both->comments.comments, comments->comments);
  ASSERT_EQ(both->comments.pictures.size(), comments->pictures.size());
  for (std::size_t i = 0; i < comments->pictures.size(); ++i) {
    EXPECT_TRUE(both->comments.pictures[i].same_content(comments->pictures[i]));
    EXPECT_EQ(both->comments.pictures[i].info, comments->pictures[i].info);
  }
}

TEST(ReadOnce, VorbisTaggedFilesGiveWhatTheTwoReadsGive) {
  for (const char* tool : {"ffmpeg", "flac", "metaflac", "oggenc", "opusenc", "convert"})
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string dir = testing::make_temp_dir("read-once");
  const std::string in = "cd " + shell_quote(dir) + " && ";
  ASSERT_TRUE(run(in + "ffmpeg -v error -y " + testing::sine_input() + " -t 0.2 base.wav"));
  ASSERT_TRUE(run(in + "convert -size 3x2 xc:blue cover.png"));
  ASSERT_TRUE(run(in + "flac -s -f -o s.flac base.wav && metaflac --set-tag=TITLE=T "
                       "--set-tag=karaoke_provider=KV --set-tag=ARTIST=A --set-tag=ARTIST=B "
                       "--import-picture-from=cover.png s.flac"));
  ASSERT_TRUE(run(in + "oggenc -Q -t T -c KARAOKE_PROVIDER=SF -o s.ogg base.wav"));
  ASSERT_TRUE(run(in + "opusenc --quiet --title T --comment KARAOKE_PROVIDER=SF "
                       "--picture cover.png base.wav s.opus"));
  const std::vector<std::pair<std::string, FileKind>> files = {
      {"s.flac", FileKind::Flac}, {"s.ogg", FileKind::Vorbis}, {"s.opus", FileKind::Opus}};

  std::mt19937_64 rng(11);
  for (const auto& [name, kind] : files) {
    SCOPED_TRACE(name);
    const std::string bytes = testing::file_bytes(dir + "/" + name);
    MemoryStream s(bytes, false);
    auto both = read_tagged_vorbis_file(s, kind);
    ASSERT_TRUE(both) << both.error().message;
    ASSERT_FALSE(both->comments.comments.empty());
    expect_roads_agree(bytes, kind);
    // Cuts through the metadata, and byte damage in it.
    for (std::size_t n = 0; n < std::min<std::size_t>(bytes.size(), 1500); n += 7)
      expect_roads_agree(bytes.substr(0, n), kind);
    for (int i = 0; i < 100; ++i) {
      std::string damaged = bytes;
      damaged[rng() % std::min<std::size_t>(damaged.size(), 1500)] = static_cast<char>(rng());
      expect_roads_agree(damaged, kind);
    }
  }
  (void)os::remove_tree(dir);

  // Only Vorbis-tagged types have a comment block to give.
  MemoryStream empty(std::string(), false);
  for (FileKind kind : {FileKind::Mpeg, FileKind::Wav, FileKind::WavPack}) {
    auto r = read_tagged_vorbis_file(empty, kind);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, parse_failure_text(kind));
  }
}

}  // namespace
}  // namespace olnar::audiometa
