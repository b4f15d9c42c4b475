// The build reads the provider of m4a and mp4 songs from their item list:
// a freeform KARAOKE_PROVIDER atom as AtomicParsley writes it wins over the
// file name's bracket code; a song without it keeps its bracket code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "src/build.h"
#include "src/index_files.h"
#include "tests/src/indexer_test_support.h"

namespace olnar::indexer {
namespace {

using testing::built_providers_by_artist;
using testing::TempDir;

TEST(Mp4Provider, BuildTakesTheFreeformAtomOverTheFileName) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0 ||
      std::system("command -v AtomicParsley >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg or AtomicParsley missing";
  TempDir media, scratch, out;
  const std::string plain = scratch / "plain.m4a";
  const std::string make = "ffmpeg -v error -y -f lavfi -i sine=d=0.2 -c:a aac '" + plain + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  for (const char* name : {"[SC] Tagged - Song.m4a", "[SC] Tagged Too - Song.mp4"}) {
    const std::string tag = "AtomicParsley '" + plain +
                            "' --rDNSatom zk name=KARAOKE_PROVIDER domain=com.apple.iTunes -o '" +
                            media / name + "' >/dev/null";
    ASSERT_EQ(std::system(tag.c_str()), 0) << tag;
  }
  const std::string copy = "cp '" + plain + "' '" + media / "[SC] Plain - Song.m4a" + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0);

  const auto provider = built_providers_by_artist(media.str(), out / "idx");
  EXPECT_EQ(provider, (std::map<std::string, std::string>{
                          {"Tagged", "ZK"}, {"Tagged Too", "ZK"}, {"Plain", "SC"}}));
}

}  // namespace
}  // namespace olnar::indexer
