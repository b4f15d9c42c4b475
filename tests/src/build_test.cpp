/*
 * Exercises the index builder end to end: a test lays out songs, companions and other entries in
 * temporary folders, runs build_index on them, then reads the written index back through
 * load_index and compares its rows, postings or manifest with expected values. The build is
 * steered through BuildOptions, whose probe, clock, progress sink and scan limits are replaced
 * with small lambdas or tight numbers, so provider answers, throttling and refusals are
 * repeatable. Progress tests capture the stream of reports and compare percentages worked out by
 * hand. Smaller tests call the name, title-splitting and line-formatting functions directly,
 * without a build.
 */
#include "src/build.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "src/index_files.h"
#include "src/keys.h"
#include "tests/src/indexer_test_support.h"

namespace olnar::indexer {
namespace {

using testing::get_file;
using testing::put_file;
using testing::TempDir;

// One captured progress report. The defaulted equality lets whole report sequences be compared as
// vectors, and the stream operator below makes a mismatch readable in the test output.
struct Progress {
  std::uint64_t percent, processed, total;
  std::string status;
  bool operator==(const Progress&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Progress& p) {
  return os << "(" << p.percent << ", " << p.processed << ", " << p.total << ", " << p.status
            << ")";
}

// Options with a progress sink that drops its reports, for tests that look only at the index. The
// other options keep their defaults, so a test can still set a probe or limits on the result.
BuildOptions quiet() {
  BuildOptions o;
  o.progress = [](std::uint64_t, std::uint64_t, std::uint64_t, std::string_view) {};
  return o;
}

// Reads a written index back as plain rows in row order. A failed load is recorded as a test
// failure and gives an empty vector, so callers that go on to index into the rows check the size
// first.
std::vector<TrackRecord> built_tracks(const std::string& out) {
  auto loaded = load_index(out);
  // The streamed message is evaluated only when the expectation fails, so error() is not touched
  // on an index that loaded.
  EXPECT_TRUE(loaded.has_value()) << loaded.error().diagnostic;
  std::vector<TrackRecord> tracks;
  if (loaded)
    for (std::size_t r = 0; r < loaded->track_count(); ++r) tracks.push_back(loaded->track(r));
  return tracks;
}

#ifndef _WIN32
// ASSERT_EQ returns from this helper only, so the calling test is marked failed but carries on
// without the link.
void make_link(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

#endif

// The last extension decides and its letter case is ignored. A name that is nothing but an
// extension, such as .mp3, is not a song, and a trailing space makes the extension a different
// one. The two names with non-ASCII extensions check that such bytes are simply refused.
TEST(SongNames, Extensions) {
  struct Case {
    const char* name;
    bool song;
  } cases[] = {
      {"song.mp3", true},      {"song.MP3", true},     {"song.Mp3", true},
      {"a.b.FLAC", true},      {"clip.webm", true},    {"x.m4a", true},
      {"song.mp3.txt", false}, {"song", false},        {".mp3", false},
      {"song.", false},        {"song.mp", false},     {"song.mp3 ", false},
      {"song.\xc3\xa9", false}, {"song.\xff", false},  {"v.MKV", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_song_name(c.name), c.song) << c.name;
}

// The split is at the first hyphen with a space on both sides, so "A - B - C" gives "A" and "B -
// C". Both sides are trimmed; if either is then empty there is no artist and the whole trimmed
// name becomes the title, as with "- Title".
TEST(SongRows, ArtistTitleSplit) {
  struct Case {
    const char* name;
    const char* artist;
    const char* title;
  } cases[] = {
      {"A - B - C", "A", "B - C"},
      {"Artist -", "", "Artist -"},
      {"- Title", "", "- Title"},
      {"A-B", "", "A-B"},
      {"Queen - Bohemian Rhapsody", "Queen", "Bohemian Rhapsody"},
      {"  Queen  -  Bohemian Rhapsody ", "Queen", "Bohemian Rhapsody"},
      {"\u3000 - Title", "", "- Title"},  // a side of only White_Space is empty
      {"Artist - \u00a0", "", "Artist -"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ArtistTitle at = split_artist_title(c.name);
    EXPECT_EQ(at.artist, c.artist) << c.name;
    EXPECT_EQ(at.title, c.title) << c.name;
  }
}

// One tree with every kind of entry the walk meets.
// Linux only: links and FIFOs (which Wine cannot make), a backslash inside a
// name and names that are not UTF-8 have no Windows counterpart.
#ifndef _WIN32
TEST(Build, FixtureTree) {
  TempDir media, elsewhere, out;
  const std::string r = media.str();
  put_file(r + "/[SC] Queen - Bohemian Rhapsody.mp3");
  put_file(r + "/[SC] Queen - Bohemian Rhapsody.cdg");
  put_file(r + "/Abba - SOS.MP3");
  put_file(r + "/Abba - SOS.CDG");  // only the upper-case companion exists
  put_file(r + "/sub/deeper/AC\\DC - TNT.Mp3");  // a backslash is a name character
  put_file(r + "/sub/Artist - .ogg");
  put_file(r + "/sub/ - Title.flac");
  put_file(r + "/sub/A-B.wav");
  put_file(r + "/sub/A - B - C.webm");
  // A bracketed tag may also close the name, and its code comes out in upper case: this file is
  // expected as title "Title" with provider "ZM".
  put_file(r + "/sub/Title [zm].mkv");
  put_file(r + "/a b/x.mp3");
  put_file(r + "/a-c.mp3");
  put_file(r + "/a/y.mp3");
  put_file(r + "/notes.mp3.txt");
  put_file(r + "/song");
  put_file(r + "/.mp3");
  put_file(elsewhere / "real.cdg");
  put_file(r + "/Linked - Companion.mp3");
  make_link(elsewhere / "real.cdg", r + "/Linked - Companion.cdg");  // a linked companion counts
  put_file(elsewhere / "Outside - Song.mp3");
  // Unlike a linked companion, a linked song gives no row. The linked folder below is not entered
  // either, or the songs under /sub would appear a second time under /link-dir.
  make_link(elsewhere / "Outside - Song.mp3", r + "/link-song.mp3");
  make_link(r + "/sub", r + "/link-dir");
  make_link(elsewhere / "missing.mp3", r + "/broken.mp3");
  ASSERT_EQ(::mkfifo((r + "/x.mp3").c_str(), 0600), 0);  // never opened, never a song
  ASSERT_EQ(::mkfifo((r + "/fifo companion.cdg").c_str(), 0600), 0);
  // The FIFO and the folder named like companions must not be taken for one, so both songs are
  // expected with an empty cdg.
  put_file(r + "/fifo companion.mp3");
  put_file(r + "/folder companion.mp3");
  std::filesystem::create_directory(r + "/folder companion.cdg");  // not a file

  auto stats = build_index({r}, out / "idx", quiet());
  ASSERT_TRUE(stats.has_value()) << stats.error().diagnostic;

  using Row = std::tuple<std::string, std::string, std::string, std::string, std::string>;
  // Ordinals follow the byte order of the whole path: ' ' < '-' < '/' < 'A' < '[' < 'a'.
  const std::vector<Row> want = {
      {"/Abba - SOS.MP3", "/Abba - SOS.CDG", "Abba", "SOS", ""},
      {"/Linked - Companion.mp3", "/Linked - Companion.cdg", "Linked", "Companion", ""},
      {"/[SC] Queen - Bohemian Rhapsody.mp3", "/[SC] Queen - Bohemian Rhapsody.cdg", "Queen",
       "Bohemian Rhapsody", "SC"},
      {"/a b/x.mp3", "", "", "x", ""},
      {"/a-c.mp3", "", "", "a-c", ""},
      {"/a/y.mp3", "", "", "y", ""},
      {"/fifo companion.mp3", "", "", "fifo companion", ""},
      {"/folder companion.mp3", "", "", "folder companion", ""},
      {"/sub/ - Title.flac", "", "", "- Title", ""},
      {"/sub/A - B - C.webm", "", "A", "B - C", ""},
      {"/sub/A-B.wav", "", "", "A-B", ""},
      {"/sub/Artist - .ogg", "", "", "Artist -", ""},
      {"/sub/Title [zm].mkv", "", "", "Title", "ZM"},
      {"/sub/deeper/AC\\DC - TNT.Mp3", "", "AC\\DC", "TNT", ""},
  };
  std::vector<Row> got;
  for (const TrackRecord& t : built_tracks(out / "idx")) {
    // The root is cut off below to keep the expected table free of the temporary path, which is
    // only meaningful if the path really starts with that root. Hence the test stops here on a
    // mismatch.
    ASSERT_EQ(t.media.rfind(r, 0), 0u) << t.media;
    std::string cdg = t.cdg.empty() ? "" : t.cdg.substr(r.size());
    // got holds the rows seen so far, so its size is the position of this row: ordinals must run
    // 0, 1, 2 without gaps.
    EXPECT_EQ(t.ordinal, got.size());
    got.emplace_back(t.media.substr(r.size()), cdg, t.artist, t.title, t.provider);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(stats->tracks, want.size());
}

// A name that is not UTF-8 still gives a row: the path text shows U+FFFD and
// the stem, which cannot be read as text, gives an empty title.
TEST(Build, NameThatIsNotUtf8) {
  TempDir media, out;
  put_file(media / "Art - Ti\xff.mp3");
  put_file(media / "Art - Ti\xff.cdg");
  ASSERT_TRUE(build_index({media.str()}, out / "idx", quiet()).has_value());
  auto tracks = built_tracks(out / "idx");
  ASSERT_EQ(tracks.size(), 1u);
  // The build finds the companion by the real bytes of the name, while the stored text of both
  // paths shows the replacement character.
  EXPECT_EQ(tracks[0].media, media / "Art - Ti\ufffd.mp3");
  EXPECT_EQ(tracks[0].cdg, media / "Art - Ti\ufffd.cdg");
  // The artist is empty too, although "Art" is readable by itself: the stem is judged as a whole
  // before any split.
  EXPECT_EQ(tracks[0].artist, "");
  EXPECT_EQ(tracks[0].title, "");
}

// Names whose texts become equal once their bad bytes show as U+FFFD are
// still different files: each keeps its row, also when a root lists them
// twice, and so does a name that holds U+FFFD itself.
TEST(Build, NamesEqualOnlyAsTextStayApart) {
  TempDir media, out;
  put_file(media / "Caf\xe9 - Song.mp3");  // Latin-1 e-acute
  put_file(media / "Caf\xe8 - Song.mp3");  // Latin-1 e-grave
  put_file(media / "Caf\ufffd - Song.mp3");
  put_file(media / "sub/x\xff.mp3");
  put_file(media / "sub/x\xfe.mp3");
  // The second root lies inside the first, so the two files under sub are listed twice. Five files
  // must give five rows, not seven by counting listings and not two by comparing the displayed
  // texts.
  auto stats = build_index({media.str(), media / "sub"}, out / "idx", quiet());
  ASSERT_TRUE(stats.has_value()) << stats.error().diagnostic;
  EXPECT_EQ(stats->tracks, 5u);
  auto tracks = built_tracks(out / "idx");
  ASSERT_EQ(tracks.size(), 5u);
  const std::string cafe = media / "Caf\ufffd - Song.mp3", x = media / "sub/x\ufffd.mp3";
  // 'C' sorts before 's', so the three Caf rows come first. Their texts are identical, which is
  // why the order among them is not checked by name.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tracks[i].media, cafe) << i;
  for (std::size_t i = 3; i < 5; ++i) EXPECT_EQ(tracks[i].media, x) << i;
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(tracks[i].ordinal, i);
  // The name that is valid text keeps its artist and title.
  EXPECT_EQ(std::count_if(tracks.begin(), tracks.end(),
                          [](const TrackRecord& t) { return t.artist == "Caf\ufffd"; }),
            1);
}
#endif

TEST(Build, OverlappingRootsGiveOneTrackPerFileAndProbeBoth) {
  TempDir media, out;
  put_file(media / "top - one.mp3");
  put_file(media / "sub/inner - two.mp3");
  std::map<std::string, int> probed;
  BuildOptions o = quiet();
  // The probe may be called from several reading threads, so the map of counts needs a lock.
  std::mutex lock;
  o.probe = [&](const std::string& path) {
    std::lock_guard<std::mutex> hold(lock);
    ++probed[path];
    return ProviderProbe{};
  };
  // The folder media is given twice, with its own subfolder between. The top song is therefore
  // listed by two roots and the inner one by three, and the probe counts below show that
  // duplicates are dropped only after they have been probed.
  auto stats = build_index({media.str(), media / "sub", media.str()}, out / "idx", o);
  ASSERT_TRUE(stats.has_value()) << stats.error().diagnostic;
  EXPECT_EQ(stats->tracks, 2u);
  EXPECT_EQ(built_tracks(out / "idx").size(), 2u);
  // operator[] gives 0 for a path that was not probed, so a path spelled differently from what the
  // probe received fails here instead of passing unnoticed.
  EXPECT_EQ(probed[testing::as_written(media / "top - one.mp3")], 2);
  EXPECT_EQ(probed[testing::as_written(media / "sub/inner - two.mp3")], 3);
  // The canonical roots, each escaped as a JSON string.
  const std::string top = testing::backslashes_doubled(testing::as_written(media.str())),
                    sub = testing::backslashes_doubled(testing::as_written(media / "sub"));
  // The manifest keeps the roots as they were asked for, in order and with the repeated one, even
  // though the tracks are merged.
  EXPECT_NE(get_file(out / "idx/manifest.json")
                .find("\"mediaRoots\": [\"" + top + "\", \"" + sub + "\", \"" + top + "\"]"),
            std::string::npos)
      << get_file(out / "idx/manifest.json");
}

// Enough songs that they are read on several threads: every song is probed
// once, each row gets its own file's answer and companion, and the reading
// progress still counts the songs in order, one report per song when the
// clock lets every report through.
TEST(Build, SongsReadOnSeveralThreadsKeepTheirOrder) {
  TempDir media, out;
  constexpr int kSongs = 700;
  // Adding 1000 keeps the numbers at four digits, 1000 to 1699, so byte order and number order
  // agree within the tagged names and within the untagged ones. The number stands in both artist
  // and title, which lets a row be traced back to its file.
  auto name = [](int i) {
    std::string n = std::to_string(1000 + i);
    return (i % 5 == 0 ? "[SC] " : "") + ("Artist " + n) + " - Title " + n;
  };
  for (int i = 0; i < kSongs; ++i) {
    put_file(media / (name(i) + ".mp3"));
    if (i % 3 == 0) put_file(media / (name(i) + ".cdg"));
  }
  std::mutex lock;
  std::map<std::string, int> probed;
  std::uint64_t t = 0;
  std::vector<std::uint64_t> reading;
  BuildOptions o;
  // t and reading are not guarded by the lock, unlike probed. This relies on the clock and
  // progress callbacks not being called from two threads at once.
  o.clock = [&] { return t += 250'000'000; };
  o.progress = [&](std::uint64_t, std::uint64_t processed, std::uint64_t,
                   std::string_view status) {
    if (status.starts_with("Reading")) reading.push_back(processed);
  };
  o.probe = [&](const std::string& path) {
    {
      // The inner scope releases the lock before the answer is worked out, so threads wait for
      // each other only while counting.
      std::lock_guard<std::mutex> hold(lock);
      ++probed[path];
    }
    // Recovers the song's index from its path: "Title 1007.mp3" is read from the digits, stoi
    // stops at the dot, and 1007 - 1000 gives 7.
    const int i = std::stoi(path.substr(path.rfind("Title ") + 6)) - 1000;
    // The test for 7 comes before the one for 11, so song 77 answers with code "Z7" and not
    // Invalid. The expected provider further down must keep the same order.
    if (i % 7 == 0) return ProviderProbe{ProviderProbe::Kind::Code, "Z" + std::to_string(i % 10)};
    if (i % 11 == 0) return ProviderProbe{ProviderProbe::Kind::Invalid, ""};
    return ProviderProbe{};
  };
  ASSERT_TRUE(build_index({media.str()}, out / "idx", o).has_value());

  EXPECT_EQ(probed.size(), static_cast<std::size_t>(kSongs));
  // Together with the size check above, this shows that no song was skipped and none was handed to
  // two threads.
  for (const auto& [path, times] : probed) EXPECT_EQ(times, 1) << path;
  const std::vector<TrackRecord> tracks = built_tracks(out / "idx");
  ASSERT_EQ(tracks.size(), static_cast<std::size_t>(kSongs));
  for (const TrackRecord& row : tracks) {
    // The index is taken from the title, and path, companion, artist and provider are then derived
    // from it. A row that mixed the results of two songs would disagree with itself.
    const int i = std::stoi(row.title.substr(6)) - 1000;
    SCOPED_TRACE(row.media);
    EXPECT_EQ(row.media, testing::as_written(media / (name(i) + ".mp3")));
    EXPECT_EQ(row.cdg, i % 3 == 0 ? testing::as_written(media / (name(i) + ".cdg")) : "");
    EXPECT_EQ(row.artist, "Artist " + std::to_string(1000 + i));
    // The probe outranks the name tag: song 35 is tagged SC but expects "Z5", song 55 is tagged SC
    // but expects nothing because its answer is Invalid, and song 5 gets "SC" because its probe
    // found nothing.
    const std::string provider = i % 7 == 0    ? "Z" + std::to_string(i % 10)
                                 : i % 11 == 0 ? ""
                                 : i % 5 == 0  ? "SC"
                                               : "";
    EXPECT_EQ(row.provider, provider);
  }
  // The first report comes before any song, then one after each.
  std::vector<std::uint64_t> counted(kSongs + 1);
  // A song's report carries the number of songs before it, so the sequence is 0, 0, 1, 2 and so on
  // up to 699, which makes 701 reports for 700 songs.
  for (int j = 0; j <= kSongs; ++j) counted[j] = j == 0 ? 0 : j - 1;
  EXPECT_EQ(reading, counted);
}

// A library large enough that its keys are gathered on several threads and
// merged: the postings written are those of one map filled track by track
// from the rows the index holds.
TEST(Build, KeysGatheredOnSeveralThreadsMatchOneMap) {
  TempDir media, out;
  constexpr int kSongs = 17000;
  for (int i = 0; i < kSongs; ++i) {
    const std::string n = std::to_string(i);
    // Artist numbers repeat every 97 songs and the last number takes only 13 values, so many keys
    // are shared by tracks far apart. Their postings have to be joined across threads in the right
    // order.
    put_file(media / ("[SC] Artist " + std::to_string(i % 97) + " - Song " + n + " " +
                      std::to_string(i * 7 % 13) + ".mp3"));
  }
  ASSERT_TRUE(build_index({media.str()}, out / "idx", quiet()).has_value());
  auto loaded = load_index(out / "idx");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->track_count(), static_cast<std::size_t>(kSongs));
  // The reference map is filled from the loaded rows in row order on a single thread, and finish()
  // is called before its size and postings are read.
  PostingMap one;
  for (std::size_t r = 0; r < loaded->track_count(); ++r) add_track_keys(one, loaded->track(r));
  one.finish();
  // Equal counts are required first because the loop uses the same id on both sides.
  ASSERT_EQ(loaded->posting_count(), one.size());
  for (std::size_t id = 0; id < one.size(); ++id) {
    // Ids are compared position by position, so a key that landed in a different place shows up as
    // differing postings. The key text serves only to name the failing entry.
    const auto a = loaded->postings(id);
    const auto b = one.postings(id);
    ASSERT_EQ(std::vector<std::uint32_t>(a.begin(), a.end()),
              std::vector<std::uint32_t>(b.begin(), b.end()))
        << one.key(id);
  }
}

// The three files carry the same name tag and differ only in the probe's answer: no answer leaves
// the tag in force, Invalid clears the provider, and a code replaces the tag.
TEST(Build, ProbeAnswersDecideTheProvider) {
  TempDir media, out;
  put_file(media / "[SC] absent.mp3");
  put_file(media / "[SC] invalid.mp3");
  put_file(media / "[SC] code.mp3");
  BuildOptions o = quiet();
  o.probe = [](const std::string& path) {
    if (path.ends_with("invalid.mp3")) return ProviderProbe{ProviderProbe::Kind::Invalid, ""};
    if (path.ends_with("code.mp3")) return ProviderProbe{ProviderProbe::Kind::Code, "ZZ"};
    return ProviderProbe{};
  };
  ASSERT_TRUE(build_index({media.str()}, out / "idx", o).has_value());
  std::map<std::string, std::string> provider;
  for (const TrackRecord& t : built_tracks(out / "idx")) provider[t.title] = t.provider;
  EXPECT_EQ(provider, (std::map<std::string, std::string>{
                          {"absent", "SC"}, {"invalid", ""}, {"code", "ZZ"}}));
}

TEST(Build, Refusals) {
  TempDir media, out;
  put_file(media / "file.mp3");

  auto none = build_index({}, out / "a", quiet());
  ASSERT_FALSE(none.has_value());
  // The diagnostic is a JSON string, so the quotation marks are part of the expected text.
  EXPECT_EQ(none.error().diagnostic, "\"at least one --media-root is required\"");

  // The missing root stands before a good one: one bad root refuses the whole build, and the
  // output folder must not have been created by then.
  auto missing = build_index({media / "missing", media.str()}, out / "b", quiet());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, CommandError::Kind::Os);
  EXPECT_FALSE(std::filesystem::exists(out / "b"));

  // A root that is a plain file fails when it is listed as a folder. On Linux that is ENOTDIR,
  // number 20, which the expected text below contains.
  auto file_root = build_index({media / "file.mp3"}, out / "c", quiet());
  ASSERT_FALSE(file_root.has_value());
  EXPECT_EQ(file_root.error().kind, CommandError::Kind::Os);
#ifdef _WIN32
  // The code for a file listed as a folder varies between Windows versions.
  EXPECT_NE(file_root.error().plain.find(" (os error "), std::string::npos)
#else
  EXPECT_NE(file_root.error().plain.find("(os error 20)"), std::string::npos)
#endif
      << file_root.error().plain;
}

// Makes a chain d1/d2/... of the given depth under root and returns the deepest path. Zero levels
// return root itself, and calling it again on an existing chain is harmless because
// create_directories accepts folders that are already there.
std::string nested(const std::string& root, int levels) {
  std::string path = root;
  for (int i = 1; i <= levels; ++i) path += "/d" + std::to_string(i);
  std::filesystem::create_directories(path);
  return path;
}

// Each limit lets its boundary through and refuses one more; counters start
// again at zero for every root.
TEST(Build, ScanLimitBoundaries) {
  struct Case {
    const char* name;
    // Filled by position: depth, directories, entries, songs. A case tightens one of them and
    // leaves the others roomy, so that only the limit under test can trip.
    ScanLimits limits;
    // The root is at depth 0: with a limit of 2, d1/d2 passes and d1/d2/d3 is refused.
    int dirs_chain;   // nested directories below the root
    // The root itself counts as a directory, so a limit of 3 leaves room for two folders below it.
    int flat_dirs;    // sibling directories below the root
    int songs;        // songs in the root
    // Folders, songs and other files count as entries, but the root does not: 1 + 2 + 2 just meets
    // the limit of 5, and one more file exceeds it.
    int other_files;  // non-song files in the root
    // How the error text must begin, or null when the build must succeed. A prefix is enough
    // because the depth message goes on with a path.
    const char* error;
  } cases[] = {
      {"depth at limit", {2, 100, 100, 100}, 2, 0, 0, 0, nullptr},
      {"depth over limit", {2, 100, 100, 100}, 3, 0, 0, 0,
       "Media folder nesting exceeded the safe depth limit: "},
      {"directories at limit", {64, 3, 100, 100}, 0, 2, 0, 0, nullptr},
      {"directories over limit", {64, 3, 100, 100}, 0, 3, 0, 0,
       "Media folder exceeded the safe directory limit"},
      {"entries at limit", {64, 100, 5, 100}, 0, 1, 2, 2, nullptr},
      {"entries over limit", {64, 100, 5, 100}, 0, 1, 2, 3,
       "Media folder exceeded the safe entry limit"},
      {"songs at limit", {64, 100, 100, 3}, 0, 0, 3, 5, nullptr},
      {"songs over limit", {64, 100, 100, 3}, 0, 0, 4, 0,
       "Media folder exceeded the safe song limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir a, b, out;
    // Two roots with the same contents make the at-limit cases prove the reset: a song count
    // carried over from the first root would reach 6 against a limit of 3.
    for (TempDir* root : {&a, &b}) {
      nested(root->str(), c.dirs_chain);
      for (int i = 0; i < c.flat_dirs; ++i) std::filesystem::create_directory(*root / ("f" + std::to_string(i)));
      for (int i = 0; i < c.songs; ++i) put_file(*root / ("s" + std::to_string(i) + ".mp3"));
      for (int i = 0; i < c.other_files; ++i) put_file(*root / ("o" + std::to_string(i) + ".txt"));
    }
    BuildOptions o = quiet();
    o.limits = c.limits;
    auto stats = build_index({a.str(), b.str()}, out / "idx", o);
    if (c.error == nullptr) {
      ASSERT_TRUE(stats.has_value()) << stats.error().diagnostic;
      EXPECT_EQ(stats->tracks, 2u * c.songs);
    } else {
      ASSERT_FALSE(stats.has_value());
      EXPECT_EQ(stats.error().plain.rfind(c.error, 0), 0u) << stats.error().plain;
    }
  }
}

TEST(Build, RealLimitsAreWired) {
  ScanLimits defaults = BuildOptions{}.limits;
  EXPECT_EQ(defaults.max_depth, 64u);
  EXPECT_EQ(defaults.max_directories, 100'000u);
  EXPECT_EQ(defaults.max_entries, 1'000'000u);
  EXPECT_EQ(defaults.max_songs, 500'000u);

  TempDir ok, deep, out;
  nested(ok.str(), 64);
  // The chain already exists from the call above; this call supplies the path of its deepest
  // folder, so the song sits exactly at the depth limit.
  put_file(nested(ok.str(), 64) + "/x - y.mp3");
  // No options are passed here, so the build runs on the default limits rather than on values the
  // test chose.
  auto listed = build_index({ok.str()}, out / "a");
  ASSERT_TRUE(listed.has_value()) << listed.error().diagnostic;
  EXPECT_EQ(listed->tracks, 1u);

  std::string too_deep = nested(deep.str(), 65);
  auto refused = build_index({deep.str()}, out / "b");
  ASSERT_FALSE(refused.has_value());
  // The message names the first folder beyond the limit, which is d65, the deepest one made.
  EXPECT_EQ(refused.error().plain,
            "Media folder nesting exceeded the safe depth limit: " + testing::as_written(too_deep));
}

TEST(Progress, LineFormat) {
  // A percentage above 99 is capped at 99. The quotation mark is escaped for JSON, while the
  // middle dot passes through as plain UTF-8.
  EXPECT_EQ(progress_line(150, 1, 2, "a\"b \u00b7 c"),
            "PROGRESS\t{\"percent\":99,\"processed\":1,\"total\":2,\"status\":\"a\\\"b \u00b7 c\"}\n");
  EXPECT_EQ(progress_line(0, 0, 0, ""),
            "PROGRESS\t{\"percent\":0,\"processed\":0,\"total\":0,\"status\":\"\"}\n");
}

// Runs a build whose clock advances by step_ns at every reading and returns the reports in the
// order they arrived. A step of 0 stops time, which holds back the throttled reports.
std::vector<Progress> run_with_clock(const std::vector<std::string>& roots, const std::string& out,
                                     std::uint64_t step_ns) {
  std::vector<Progress> seen;
  std::uint64_t t = 0;
  BuildOptions o;
  o.clock = [&] { return t += step_ns; };
  o.progress = [&](std::uint64_t p, std::uint64_t processed, std::uint64_t total,
                   std::string_view status) {
    // The status arrives as a view, so it is copied into a string that outlives the callback.
    seen.push_back({p, processed, total, std::string(status)});
  };
  auto stats = build_index(roots, out, o);
  EXPECT_TRUE(stats.has_value());
  return seen;
}

// A clock that jumps 250 ms at every reading lets every throttled report
// through; one that stands still lets only the fixed ones through.
TEST(Progress, PercentArithmeticWithInjectedClock) {
  TempDir r0, r1, r2, out;
  for (TempDir* r : {&r0, &r1, &r2}) put_file(*r / "s.mp3");
  const std::string dot = " \u00b7 ";
  auto scanning = [&](int i, const TempDir& r) {
    return "Scanning folder " + std::to_string(i) + " of 3: " + testing::as_written(r.str());
  };
  auto entries = [&](int i) { return "Scanning folder " + std::to_string(i) + " of 3" + dot + "1 entries checked"; };
  auto reading = [&](int i) { return "Reading song metadata" + dot + "folder " + std::to_string(i) + " of 3"; };
  // The roots share 70 percent, so folder i, counted from 0, starts at i * 70 / 3: 0, 23 and 46.
  // Reading begins 20 / 3 = 6 later, at 6, 29 and 52. The total is 0 while a folder is scanned and
  // then counts the songs found so far. Key building adds 15 percent over three songs, giving 70,
  // 75 and 80, before the fixed 85 and 90.
  std::vector<Progress> jumping = {
      {0, 0, 0, scanning(1, r0)},  {0, 0, 0, entries(1)},   {6, 0, 1, reading(1)},
      {6, 0, 1, reading(1)},       {23, 1, 0, scanning(2, r1)}, {23, 1, 0, entries(2)},
      {29, 1, 2, reading(2)},      {29, 1, 2, reading(2)},  {46, 2, 0, scanning(3, r2)},
      {46, 2, 0, entries(3)},      {52, 2, 3, reading(3)},  {52, 2, 3, reading(3)},
      {70, 3, 3, "Building search index"}, {70, 0, 3, "Building search index"},
      {75, 1, 3, "Building search index"}, {80, 2, 3, "Building search index"},
      {85, 3, 3, "Saving song table"},     {90, 3, 3, "Saving search index"},
  };
  EXPECT_EQ(run_with_clock({r0.str(), r1.str(), r2.str()}, out / "a", 250'000'000), jumping);

  // What remains without the throttled reports: the start of scanning and of reading for each
  // folder, then the three closing stages. The percentages are the same as above, so they do not
  // depend on the clock.
  const std::vector<Progress> still = {
      {0, 0, 0, scanning(1, r0)},  {6, 0, 1, reading(1)},
      {23, 1, 0, scanning(2, r1)}, {29, 1, 2, reading(2)},
      {46, 2, 0, scanning(3, r2)}, {52, 2, 3, reading(3)},
      {70, 3, 3, "Building search index"}, {85, 3, 3, "Saving song table"},
      {90, 3, 3, "Saving search index"},
  };
  EXPECT_EQ(run_with_clock({r0.str(), r1.str(), r2.str()}, out / "b", 0), still);
}

// The scanning share grows as e * 20 / (e + 5000) and the reading share as
// j * 50 / S, both in integers: spot checks where the quotients step.
TEST(Progress, SharesStepWhereIntegerArithmeticSays) {
  TempDir root, out;
  for (int i = 0; i < 4; ++i) put_file(root / ("s" + std::to_string(i) + ".mp3"));
  // With the four songs this makes 600 entries, enough to carry the scanning share past two steps.
  for (int i = 0; i < 596; ++i) put_file(root / ("other" + std::to_string(i) + ".txt"));
  auto seen = run_with_clock({root.str()}, out / "idx", 250'000'000);
  std::map<std::uint64_t, std::uint64_t> scan_percent;  // entries checked -> percent
  std::vector<std::uint64_t> reading;
  for (const Progress& p : seen) {
    auto at = p.status.find(" entries checked");
    if (at != std::string::npos) {
      // The count is the word just before " entries checked": the search goes back from there to
      // the previous space, and the digits start one place after it.
      std::size_t from = p.status.rfind(' ', at - 1) + 1;
      scan_percent[std::stoull(p.status.substr(from, at - from))] = p.percent;
    } else if (p.status.starts_with("Reading")) {
      reading.push_back(p.percent);
    }
  }
  // One distinct count per entry proves that no scanning report was held back, so the lookups
  // below find real values and not zeros added by operator[].
  ASSERT_EQ(scan_percent.size(), 600u);
  EXPECT_EQ(scan_percent[1], 0u);
  // 263 * 20 / 5263 is 5260 / 5263, still 0, while 264 gives 5280 / 5264, which is 1. In the same
  // way 555 gives 11100 / 5555 = 1 and 556 gives 11120 / 5556 = 2.
  EXPECT_EQ(scan_percent[263], 0u);
  EXPECT_EQ(scan_percent[264], 1u);
  EXPECT_EQ(scan_percent[555], 1u);
  EXPECT_EQ(scan_percent[556], 2u);
  // With one root, reading starts at 20 and adds j * 50 / 4 for j songs already read: 0, 12, 25
  // and 37. The first 20 is the fixed report made before any song.
  EXPECT_EQ(reading, (std::vector<std::uint64_t>{20, 20, 32, 45, 57}));
}

TEST(Progress, ManyRootsAndEmptyRoots) {
  // More than 20 roots: the reading share before the first song is 0.
  std::vector<TempDir> dirs(21);
  std::vector<std::string> roots;
  for (TempDir& d : dirs) roots.push_back(d.str());
  TempDir out;
  auto seen = run_with_clock(roots, out / "idx", 0);
  // With the clock standing still a root gives two reports, one for scanning and one for reading,
  // even when it is empty; the three closing stages follow.
  ASSERT_EQ(seen.size(), 21u * 2 + 3);
  EXPECT_EQ(seen[0].percent, 0u);
  EXPECT_EQ(seen[1], (Progress{0, 0, 0, "Reading song metadata \u00b7 folder 1 of 21"}));
  // Reports 40 and 41 belong to the last root, number 20 counted from 0: 1400 / 21 is 66, and the
  // reading share adds 20 / 21 = 0.
  EXPECT_EQ(seen[40].percent, (20u * 70) / 21);
  EXPECT_EQ(seen[41].percent, (20u * 70) / 21);
  // With no songs at all the build still moves on to 70 percent, with processed and total both 0.
  EXPECT_EQ(seen[42], (Progress{70, 0, 0, "Building search index"}));
}

TEST(Progress, ReportOnlyWhenEnabled) {
  ::testing::internal::CaptureStdout();
  report_progress(5, 1, 2, "off");
  // This switch is global, so it is turned off again right after the call; otherwise later reports
  // in the same process would be printed too.
  PROGRESS_ENABLED = true;
  report_progress(150, 1, 2, "on");
  PROGRESS_ENABLED = false;
  // Only the second report may appear. The capture was started before the first call, so any
  // output from "off" would show up here.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "PROGRESS\t{\"percent\":99,\"processed\":1,\"total\":2,\"status\":\"on\"}\n");
}

}  // namespace
}  // namespace olnar::indexer
