// Index folders that are not whole: oversized or foreign files, files of
// two builds side by side, a build that fails on a full disk, and command
// lines whose paths are empty. Each is refused with its own error and
// nothing is printed as if it had succeeded.
#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "src/build.h"
#include "src/index_files.h"
#include "tests/platform/full_disk_support.h"
#include "tests/src/indexer_test_support.h"
#include "tests/src/search_test_support.h"

namespace olnar::indexer {
namespace {

using testing::count_lines;
using testing::get_file;
using testing::make_songs;
using testing::put_file;
using testing::put_manifest;
using testing::run_binary;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr std::uint64_t kThreeGiB = 3ull << 30;

BuildOptions quiet() {
  BuildOptions o;
  o.progress = [](std::uint64_t, std::uint64_t, std::uint64_t, std::string_view) {};
  return o;
}

// Makes `path` a sparse file of `size` bytes: `head` and then a hole.
void put_sparse(const std::string& path, std::uint64_t size, const std::string& head = "") {
  put_file(path, head);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << std::strerror(errno);
}

std::string plain_error(const std::string& dir) {
  auto loaded = load_index(dir);
  return loaded ? std::string("loaded") : loaded.error().plain;
}

// Every file of an index, and the pointer of an index root, made 3 GiB
// long: each is refused from its size, before it is read (the memory-limited
// runs of the same cases are in tests/windows/index_faults_test.py).
TEST(IndexFaults, OversizedFilesAreRefusedUnread) {
  TempDir media, root;
  make_songs(media.str(), {"Abba - Waterloo.mp3", "Queen - Bohemian Rhapsody.mp3"});
  const std::string gen = root / "generations/1";
  ASSERT_TRUE(build_index({media.str()}, gen, quiet()).has_value());
  put_file(root / "current.txt", "generations/1\n");
  const std::string manifest = get_file(gen + "/manifest.json");
  const std::string keys_size = std::to_string(fs::file_size(gen + "/keys.fst"));
  const std::string keys = std::to_string(count_lines(get_file(gen + "/postings.tsv")));

  struct Case {
    std::string file;  // relative to the root
    bool keep_head;    // the file's bytes, then the hole; else only the hole
    std::string error;
  } cases[] = {
      {"current.txt", false, "Error: \"current.txt is larger than 4096 bytes\"\n"},
      {"current.txt", true, "Error: \"current.txt is larger than 4096 bytes\"\n"},
      {"generations/1/keys.fst", false,
       "Error: \"keys.fst does not match manifest.json: 3221225472 bytes, not " + keys_size +
           "\"\n"},
      {"generations/1/postings.tsv", true,
       "Error: \"postings.tsv does not match manifest.json: 3221225472 bytes, more than " + keys +
           " keys of 2 tracks take\"\n"},
      {"generations/1/tracks.tsv", false,
       "Error: \"tracks.tsv does not match manifest.json: 3221225472 bytes, more than 2 tracks "
       "take\"\n"},
      {"generations/1/manifest.json", true,
       "Error: \"manifest.json is larger than 67108864 bytes\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = root / c.file;
    const std::string original = get_file(path);
    put_sparse(path, kThreeGiB, c.keep_head ? original : "");
    auto r = run_binary({"search", "--index", root.str(), "--query", "waterloo"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    put_file(path, original);
  }
  auto r = run_binary({"search", "--index", root.str(), "--query", "waterloo"});
  EXPECT_EQ(r.exit_code, 0) << r.err;

  // prune-cache reads the same pointer through the same bound.
  put_sparse(root / "current.txt", kThreeGiB);
  r = run_binary({"prune-cache", "--out", root.str()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: \"current.txt is larger than 4096 bytes\"\n");
  EXPECT_TRUE(fs::exists(gen + "/keys.fst"));
  EXPECT_EQ(manifest, get_file(gen + "/manifest.json"));
}

// Lines of a table past what the manifest allows stop the read at once, even
// when the file's size is within the bound.
TEST(IndexFaults, TablesAreHeldToTheManifestWhileRead) {
  TempDir media, dir;
  make_songs(media.str(), {"Abba - Waterloo.mp3"});
  ASSERT_TRUE(build_index({media.str()}, dir.str(), quiet()).has_value());
  const std::string tracks = get_file(dir / "tracks.tsv");
  const std::string postings = get_file(dir / "postings.tsv");
  const std::uint64_t keys = count_lines(postings);
  struct Case {
    const char* what;
    std::string file, bytes, error;
  } cases[] = {
      {"a row too many", "tracks.tsv", tracks + "1\t/m/x.mp3\t\t\tx\t\n",
       "tracks.tsv does not match manifest.json: more than 2 lines"},
      {"a row too few", "tracks.tsv", std::string(TRACKS_HEADER),
       "tracks.tsv does not match manifest.json: 0 rows, not 1"},
      {"no header either", "tracks.tsv", "",
       "tracks.tsv does not match manifest.json: 0 rows, not 1"},
      {"a row longer than a row can be", "tracks.tsv",
       std::string(TRACKS_HEADER) + "0\t" + std::string(MAX_TRACK_LINE_BYTES, 'x') + "\n",
       "tracks.tsv line 2 is longer than 1048576 bytes"},
      {"a key line too many", "postings.tsv", postings + "zz\t0\n",
       "postings.tsv does not match manifest.json: more than " + std::to_string(keys) + " lines"},
      {"a key line too few", "postings.tsv",
       postings.substr(0, postings.rfind('\n', postings.size() - 2) + 1),
       "postings.tsv does not match manifest.json: " + std::to_string(keys - 1) + " lines, not " +
           std::to_string(keys)},
      {"a key longer than a key can be", "postings.tsv",
       std::string(MAX_POSTING_KEY_BYTES + 20, 'k') + "\t0\n" +
           postings.substr(postings.find('\n') + 1),
       "postings.tsv line 1 is longer than " + std::to_string(MAX_POSTING_KEY_BYTES + 11) +
           " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string original = get_file(dir / c.file);
    put_file(dir / c.file, c.bytes);
    EXPECT_EQ(plain_error(dir.str()), c.error);
    put_file(dir / c.file, original);
  }
  EXPECT_EQ(plain_error(dir.str()), "loaded");
}

// Files of two builds side by side are refused, whichever file is the odd
// one out; so is a folder without a manifest or with a cut one.
TEST(IndexFaults, FilesOfAnotherBuildDoNotMakeAnIndex) {
  TempDir old_media, new_media, old_dir, new_dir, mixed;
  make_songs(old_media.str(), {"Abba - Waterloo.mp3", "Queen - Bohemian Rhapsody.mp3"});
  make_songs(new_media.str(), {"Toto - Africa.mp3", "Europe - The Final Countdown.mp3",
                               "Survivor - Eye of the Tiger.mp3"});
  ASSERT_TRUE(build_index({old_media.str()}, old_dir.str(), quiet()).has_value());
  ASSERT_TRUE(build_index({new_media.str()}, new_dir.str(), quiet()).has_value());
  ASSERT_NE(fs::file_size(old_dir / "keys.fst"), fs::file_size(new_dir / "keys.fst"));

  auto lay = [&](const std::string& keys_from, const std::string& postings,
                 const std::string& tracks_from, const std::string& manifest_from) {
    fs::remove_all(mixed.str());
    fs::create_directories(mixed.str());
    put_file(mixed / "keys.fst", get_file(keys_from + "/keys.fst"));
    put_file(mixed / "postings.tsv", postings);
    put_file(mixed / "tracks.tsv", get_file(tracks_from + "/tracks.tsv"));
    if (!manifest_from.empty())
      put_file(mixed / "manifest.json", get_file(manifest_from + "/manifest.json"));
  };
  const std::string old_postings = get_file(old_dir / "postings.tsv");
  const std::string new_postings = get_file(new_dir / "postings.tsv");
  const std::string o = old_dir.str(), n = new_dir.str();

  // What a build of the new library that failed while it wrote postings.tsv
  // left over the old index before builds took its manifest away first.
  lay(o, new_postings.substr(0, new_postings.size() / 2), n, o);
  EXPECT_NE(plain_error(mixed.str()).find("does not match manifest.json"), std::string::npos)
      << plain_error(mixed.str());
  lay(o, new_postings, n, o);
  EXPECT_NE(plain_error(mixed.str()).find("does not match manifest.json"), std::string::npos);
  lay(n, new_postings, n, o);
  EXPECT_NE(plain_error(mixed.str()).find("keys.fst does not match manifest.json"),
            std::string::npos);
  lay(o, old_postings, n, o);
  EXPECT_EQ(plain_error(mixed.str()), "tracks.tsv does not match manifest.json: more than 3 lines");
  lay(n, new_postings, n, "");
  EXPECT_EQ(plain_error(mixed.str()), "index is incomplete: manifest.json is missing");
  lay(n, new_postings, n, n);
  EXPECT_EQ(plain_error(mixed.str()), "loaded");

  // Every cut of the manifest is refused; the whole one is read.
  const std::string manifest = get_file(n + "/manifest.json");
  for (std::size_t size = 0; size < manifest.size(); ++size) {
    put_file(mixed / "manifest.json", manifest.substr(0, size));
    ASSERT_EQ(plain_error(mixed.str()), "manifest.json is not a complete index manifest") << size;
  }
  put_file(mixed / "manifest.json", manifest);
  EXPECT_EQ(plain_error(mixed.str()), "loaded");
}

constexpr std::uint64_t kPage = 4096;
std::uint64_t pages(std::uint64_t bytes) { return (bytes + kPage - 1) / kPage; }

// A build into a folder that holds an older index, on a disk that fills
// while postings.tsv is written: the build fails, and no search takes what
// is left for an index, neither the old nor a mixed one.
TEST(IndexFaults, BuildFailingOnAFullDiskLeavesNoWholeIndex) {
  TempDir scratch;
  const std::string old_media = scratch / "old", new_media = scratch / "new";
  make_songs(old_media, {"Abba - Waterloo.mp3"});
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i)
    names.push_back("Singer" + std::to_string(i) + " Band - Song" + std::to_string(i * 7919) +
                    " of the year " + std::to_string(1900 + i) + ".mp3");
  make_songs(new_media, names);
  // The sizes the new library's files take, from a build elsewhere.
  const std::string measured = scratch / "measured";
  ASSERT_TRUE(build_index({new_media}, measured, quiet()).has_value());
  const std::uint64_t tracks_pages = pages(fs::file_size(measured + "/tracks.tsv"));
  const std::uint64_t postings_pages = pages(fs::file_size(measured + "/postings.tsv"));
  ASSERT_GE(postings_pages, 8u);

  const std::string disk = scratch / "disk";
  fs::create_directories(disk);
  olnar::testing::TmpfsMount tmpfs(disk, "4m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted: " << tmpfs.error();

  const std::string index = disk + "/index";
  auto r = run_binary({"build", "--media-root", old_media, "--out", index});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Room for the new tracks.tsv and half of its postings.tsv, counting the
  // pages the old tracks.tsv, postings.tsv and manifest.json give back.
  olnar::testing::fill_up(disk + "/filler");
  const std::uint64_t room = tracks_pages + postings_pages / 2;
  ASSERT_EQ(::truncate((disk + "/filler").c_str(),
                       static_cast<off_t>(fs::file_size(disk + "/filler") - (room - 3) * kPage)),
            0);

  r = run_binary({"build", "--media-root", new_media, "--out", index});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  // The files written so far stay: the whole new tracks.tsv, a cut
  // postings.tsv, the old keys.fst; the old manifest is gone.
  EXPECT_EQ(get_file(index + "/tracks.tsv"), get_file(measured + "/tracks.tsv"));
  const std::uint64_t cut = fs::file_size(index + "/postings.tsv");
  EXPECT_GT(cut, 0u);
  EXPECT_LT(cut, fs::file_size(measured + "/postings.tsv"));
  EXPECT_FALSE(fs::exists(index + "/manifest.json"));

  for (const char* query : {"waterloo", "singer1 band"}) {
    r = run_binary({"search", "--index", index, "--query", query});
    EXPECT_EQ(r.exit_code, 1) << query;
    EXPECT_EQ(r.out, "") << query;
    EXPECT_EQ(r.err, "Error: \"index is incomplete: manifest.json is missing\"\n") << query;
  }

  // With room again the same build gives a whole index of the new library.
  ASSERT_EQ(::unlink((disk + "/filler").c_str()), 0);
  r = run_binary({"build", "--media-root", new_media, "--out", index});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* file : {"tracks.tsv", "postings.tsv", "keys.fst"})
    EXPECT_EQ(get_file(index + "/" + file), get_file(measured + "/" + file)) << file;
  r = run_binary({"search", "--index", index, "--query", "singer1 band", "--distance", "0"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"matches\": 1,"), std::string::npos) << r.out;
}

// An empty path is refused by every command that takes one, naming the
// flag, before anything is read or written: the working folder, where the
// file system would take an empty path to lead, stays as it was.
TEST(IndexFaults, EmptyPathsAreRefused) {
  TempDir media;
  make_songs(media.str(), {"Abba - Waterloo.mp3"});
  const std::string m = media.str();
  struct Case {
    std::vector<std::string> args;
    const char* flag;
  } cases[] = {
      {{"build", "--media-root", m, "--out", ""}, "--out"},
      {{"build", "--media-root", "", "--out", "idx"}, "--media-root"},
      {{"build", "--media-root", m, "--media-root", "", "--out", "idx"}, "--media-root"},
      {{"rebuild", "--media-root", m, "--out", ""}, "--out"},
      {{"rebuild", "--media-root", "", "--out", "root"}, "--media-root"},
      {{"watch", "--media-root", m, "--out", "", "--interval-seconds", "1"}, "--out"},
      {{"watch", "--media-root", "", "--out", "root"}, "--media-root"},
      {{"search", "--index", "", "--query", "waterloo"}, "--index"},
      {{"bench", "--media-root", ""}, "--media-root"},
      {{"prune-cache", "--out", ""}, "--out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.flag);
    // A working folder that looks like an index root, and like an index.
    TempDir cwd;
    ASSERT_TRUE(build_index({m}, cwd / "generations/123", quiet()).has_value());
    put_file(cwd / "current.txt", "generations/123\n");
    for (const char* f : {"keys.fst", "postings.tsv", "tracks.tsv", "manifest.json"})
      fs::copy_file(cwd / ("generations/123/" + std::string(f)), cwd / f);
    std::vector<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(cwd.str()))
      before.push_back(e.path().string() + " " + (e.is_regular_file() ? get_file(e.path()) : ""));

    auto r = run_binary(c.args, cwd.str());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: \"" + std::string(c.flag) + " must not be empty\"\n");
    std::vector<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(cwd.str()))
      after.push_back(e.path().string() + " " + (e.is_regular_file() ? get_file(e.path()) : ""));
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace olnar::indexer
