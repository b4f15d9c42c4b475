// The search command run as a child process over small libraries: report
// layout, result labels, the 25-line cap, pointer resolution and the
// automaton limit.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/keymap/fst.h"
#include "tests/src/search_test_support.h"

namespace olnar::indexer {
namespace {

namespace fs = std::filesystem;

using testing::make_songs;
using testing::mask_timings;
using testing::put_file;
using testing::put_manifest;
using testing::run_binary;
using testing::TempDir;

// Runs the indexer binary's search and bench commands on scratch folders and compares complete
// outputs, exit codes and standard error. Expected texts come from report() and bench_report(),
// which hold T where a timing belongs, so the real output goes through mask_timings before it is
// compared. The SearchTest cases share two indexes built once for the suite, while
// HandMadeIndexTest writes its own index files afresh for each test to reach states a small built
// library does not show. The BenchTest cases use a new folder per run and also check that the
// folder given as TMPDIR ends up empty. report() pastes the query and the result rows in as they
// are, so callers pass text already normalized and escaped for JSON.
std::string report(const std::string& query, unsigned distance, unsigned matches,
                   const std::vector<std::string>& results) {
  std::string out =
      "{\n  \"name\": \"olnar_indexer_search\",\n  \"query\": \"" + query +
      "\",\n  \"distance\": " + std::to_string(distance) +
      ",\n  \"loadMs\": T,\n  \"searchMs\": T,\n  \"matches\": " + std::to_string(matches) +
      ",\n  \"results\": [\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The comma goes after each row but the last. With no results the loop adds nothing and the
    // array is just its two bracket lines.
    out += "    " + results[i] + (i + 1 < results.size() ? ",\n" : "\n");
  }
  return out + "  ],\n  \"ok\": true\n}\n";
}

class SearchTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the libraries are built a single time. The
  // tests only read these indexes; one that changed them would affect the others.
  static void SetUpTestSuite() {
    scratch_ = new TempDir;
    make_songs(*scratch_ / "lib",
               {"ABBA - Dancing Queen.mp3", "Queen - Bohemian Rhapsody.mp3", "Toto - Africa.mp3"});
    std::vector<std::string> many;
    for (int i = 1; i <= 30; ++i) {
      // The zero padding makes name order equal number order: unpadded, "Track 10" would sort
      // before "Track 2", and ListsTheFirst25OfMoreMatches could not expect ordinal n for track n
      // + 1.
      many.push_back("Common - Track " + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                     ".mp3");
    }
    make_songs(*scratch_ / "many", many);
    for (const char* name : {"lib", "many"}) {
      // The index of "lib" goes to "lib-index" and that of "many" to "many-index", the names the
      // tests pass to --index.
      auto built = run_binary({"build", "--media-root", *scratch_ / name, "--out",
                               *scratch_ / (std::string(name) + "-index")});
      ASSERT_EQ(built.exit_code, 0) << built.err;
    }
  }
  static void TearDownTestSuite() { delete scratch_; }
  static TempDir* scratch_;
};
TempDir* SearchTest::scratch_ = nullptr;

// Each case expects the query back in normalized form: "Rhapsody,  QUEEN!" is reported as
// "rhapsody queen", without capitals, punctuation or the double blank. "Rapsody" lacks one letter
// and so lies within distance 2. A query without matches is still a success, with exit code 0 and
// an empty array.
TEST_F(SearchTest, ReportsForTyposReorderingsAndMisses) {
  const std::string queen = R"({"ordinal": 1, "label": "Queen - Bohemian Rhapsody"})";
  struct Case {
    std::string query, distance, expected;
  } cases[] = {
      {"Bohemian Rapsody", "2", report("bohemian rapsody", 2, 1, {queen})},
      {"Rhapsody,  QUEEN!", "1", report("rhapsody queen", 1, 1, {queen})},
      {"zzzz nonexistent", "2", report("zzzz nonexistent", 2, 0, {})},
      // A distance that does not parse falls back to 2.
      {"afrika", "-1", report("afrika", 2, 1, {R"({"ordinal": 2, "label": "Toto - Africa"})"})},
  };
  for (const Case& c : cases) {
    auto r = run_binary({"search", "--index", *scratch_ / "lib-index", "--query", c.query,
                         "--distance", c.distance});
    EXPECT_EQ(r.exit_code, 0) << c.query << "\n" << r.err;
    EXPECT_EQ(mask_timings(r.out), c.expected) << c.query;
    EXPECT_EQ(r.err, "");
  }
}

// The match count and the listed rows differ on purpose: all 30 tracks are counted, but the array
// ends after 25.
TEST_F(SearchTest, ListsTheFirst25OfMoreMatches) {
  auto r = run_binary({"search", "--index", *scratch_ / "many-index", "--query", "common track",
                       "--distance", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> results;
  for (int i = 0; i < 25; ++i) {
    results.push_back("{\"ordinal\": " + std::to_string(i) + ", \"label\": \"Common - Track " +
                      (i < 9 ? "0" : "") + std::to_string(i + 1) + "\"}");
  }
  EXPECT_EQ(mask_timings(r.out), report("common track", 0, 30, results));
}

// The library has three songs, so it is the 43-character query with distance 30 that passes the
// limit of 10000 states. Empty standard output shows that the failure comes before the first part
// of the report is written.
TEST_F(SearchTest, TooLargeAutomatonFailsBeforePrinting) {
  auto r = run_binary({"search", "--index", *scratch_ / "lib-index", "--query",
                       "the quick brown fox jumps over the lazy dog", "--distance", "30"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: TooManyStates(10000)\n");
}

// A hand-made index: posting ids past the last postings line, ordinals past
// the last row, and labels that need escaping.
class HandMadeIndexTest : public ::testing::Test {
 protected:
  // Leaves current.txt out, so that each test can choose its own pointer or have none.
  void SetUp() override {
    FstBuilder b = fst_builder_new();
    ASSERT_TRUE(fst_builder_insert(b, "alpha", 0));
    ASSERT_TRUE(fst_builder_insert(b, "beta", 1));
    ASSERT_TRUE(fst_builder_insert(b, "gamma", 9));  // no such postings line
    const std::string gen = dir_ / "generations/7";
    put_file(gen + "/keys.fst", fst_builder_finish(std::move(b)));
    // Ordinal 5 has no row in tracks.tsv, which ends at ordinal 1.
    put_file(gen + "/postings.tsv", "alpha\t0\t1\t5\nbeta\t1\n");
    // The doubled escapes put backslash sequences into the file, not the characters themselves:
    // the artist cell holds AC, two backslashes, DC, and the title cell holds a backslash and a t
    // where the label has a tab.
    put_file(gen + "/tracks.tsv",
             "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n"
             "0\t/m/a.mp3\t\t\tSolo \"Live\"\t\n"
             "1\t/m/b.mp3\t\tAC\\\\DC\tTab\\tSong\t\n");
    put_manifest(gen);
  }
  TempDir dir_;
};

TEST_F(HandMadeIndexTest, LabelsAndSkippedIds) {
  put_file(dir_ / "current.txt", "generations/7\n");
  auto alpha = run_binary({"search", "--index", dir_.str(), "--query", "alpha", "--distance", "0"});
  ASSERT_EQ(alpha.exit_code, 0) << alpha.err;
  // An empty artist keeps the separator, giving " - Solo". Ordinal 5 still counts as a match and
  // gets a made-up label with its number.
  EXPECT_EQ(mask_timings(alpha.out), report("alpha", 0, 3,
                                            {R"({"ordinal": 0, "label": " - Solo \"Live\""})",
                                             R"({"ordinal": 1, "label": "AC\\DC - Tab\tSong"})",
                                             R"({"ordinal": 5, "label": "track #5"})"}));

  // Value 9 points past the two postings lines; that yields no matches, not an error.
  auto gamma = run_binary({"search", "--index", dir_.str(), "--query", "gamma", "--distance", "0"});
  ASSERT_EQ(gamma.exit_code, 0) << gamma.err;
  EXPECT_EQ(mask_timings(gamma.out), report("gamma", 0, 0, {}));
}

// The refused "parent step" and "absolute pointer" cases both lead to the real index, so they fail
// because of the pointer's form and not because nothing is there.
TEST_F(HandMadeIndexTest, PointerResolution) {
  const std::string gen = dir_ / "generations/7";
  const std::string invalid = "Error: \"invalid current index pointer\"\n";
  struct Case {
    const char* what;
    std::string pointer;  // current.txt content; empty: no current.txt
    std::string index;    // --index
    std::string err;      // expected standard error; empty: success
  } cases[] = {
      {"pointer with blanks around", " \tgenerations/7\r\n ", dir_.str(), ""},
      {"index dir named directly", "", gen, ""},
      {"only white space", " \n\t", dir_.str(), invalid},
      {"parent step", "generations/../generations/7", dir_.str(), invalid},
      {"absolute pointer", gen, dir_.str(), invalid},
  };
  for (const Case& c : cases) {
    // All cases share one fixture folder, so the pointer of the case before has to go first.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(dir_ / "current.txt");
    if (!c.pointer.empty()) put_file(dir_ / "current.txt", c.pointer);
    auto r = run_binary({"search", "--index", c.index, "--query", "beta", "--distance", "0"});
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.exit_code, c.err.empty() ? 0 : 1) << c.what;
    if (c.err.empty()) {
      EXPECT_EQ(mask_timings(r.out),
                report("beta", 0, 1, {R"({"ordinal": 1, "label": "AC\\DC - Tab\tSong"})"}))
          << c.what;
    } else {
      EXPECT_EQ(r.out, "") << c.what;
    }
  }
}

TEST_F(HandMadeIndexTest, PointerFileMustBeARegularFile) {
  // A current.txt that is a folder does not count: the root itself is the
  // index, and it has no keys.fst.
  std::filesystem::create_directories(dir_ / "current.txt");
  auto r = run_binary({"search", "--index", dir_.str(), "--query", "beta"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;

#ifndef _WIN32  // Wine cannot make links
  // A link to a pointer file is followed.
  std::filesystem::remove(dir_ / "current.txt");
  put_file(dir_ / "pointer", "generations/7\n");
  std::filesystem::create_symlink(dir_ / "pointer", dir_ / "current.txt");
  r = run_binary({"search", "--index", dir_.str(), "--query", "beta"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
#endif
}

// Gives one row without a comma or line end; bench_report adds those, since they depend on the
// row's place.
std::string bench_row(const char* name, const char* query, int distance, int prefix, int fuzzy) {
  return std::string("    {\"name\": \"") + name + "\", \"query\": \"" + query +
         "\", \"distance\": " + std::to_string(distance) +
         ", \"prefixMatches\": " + std::to_string(prefix) +
         ", \"fuzzyMatches\": " + std::to_string(fuzzy) + ", \"prefixMs\": T, \"fuzzyMs\": T}";
}

// counts holds one pair per query, prefix matches first and fuzzy matches second, in the order of
// kRows.
std::string bench_report(int tracks, int keys, const int counts[5][2]) {
  static const char* const kRows[5][3] = {
      {"typo", "bohemian rapsody", "2"},
      {"reordered", "rhapsody queen", "1"},
      {"prefix", "catalog artist 42 venue standard 4242", "1"},
      {"title_artist", "venue standard 4242 catalog artist 42", "1"},
      {"miss", "zzzz nonexistent karaoke", "2"},
  };
  std::string out =
      "{\n  \"name\": \"olnar_indexer_bench\",\n  \"tracks\": " + std::to_string(tracks) +
      ",\n  \"keys\": " + std::to_string(keys) +
      ",\n  \"indexBytes\": N,\n  \"scanMs\": T,\n  \"buildMs\": T,\n"
      "  \"queries\": [\n";
  for (int i = 0; i < 5; ++i) {
    out += bench_row(kRows[i][0], kRows[i][1], std::stoi(kRows[i][2]), counts[i][0], counts[i][1]);
    out += i < 4 ? ",\n" : "\n";
  }
  return out + "  ],\n  \"ok\": true\n}\n";
}

TEST(BenchTest, ReportsAndRemovesItsFolder) {
  // Keys, worked out by hand. Queen: "bohemian rhapsody", "queen bohemian
  // rhapsody", "bohemian rhapsody queen", "bohemian queen rhapsody" and the
  // pairs "bohemian queen", "queen rhapsody" (6). Catalog: the title, both
  // orders, the sorted key and 15 pairs of six tokens (19); each of the two
  // long queries stands for 17 of them.
  const int library_counts[5][2] = {{0, 1}, {1, 1}, {17, 17}, {17, 17}, {0, 0}};
  // All zeros: an empty library still reports all five queries.
  const int empty_counts[5][2] = {};
  struct Case {
    const char* what;
    std::vector<std::string> songs;
    std::string expected;
  } cases[] = {
      {"library",
       {"Queen - Bohemian Rhapsody.mp3", "Catalog Artist 42 - Venue Standard 4242.mp3"},
       bench_report(2, 25, library_counts)},
      {"empty folder", {}, bench_report(0, 0, empty_counts)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Creates the folder even when there are no songs, so the "empty folder" case scans an
    // existing empty folder.
    make_songs(dir / "lib", c.songs);
    std::filesystem::create_directories(fs::path(dir.str()) / "tmp");
    // The second --media-root is never created, yet the run has to succeed with the counts of the
    // first. FailedBuildLeavesNothingBehind shows that a missing folder given alone is an error.
    auto r =
        testing::run_with_env({"bench", "--media-root", dir / "lib", "--media-root", dir / "other"},
                              {"TMPDIR=" + dir / "tmp"});
    EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
    EXPECT_EQ(testing::mask_after(mask_timings(r.out), {"\"indexBytes\": "}, "N"), c.expected)
        << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(fs::path(dir.str()) / "tmp")) << c.what;
  }
}

TEST(BenchTest, FailedBuildLeavesNothingBehind) {
  TempDir dir;
  std::filesystem::create_directories(fs::path(dir.str()) / "tmp");
  auto r =
      testing::run_with_env({"bench", "--media-root", dir / "missing"}, {"TMPDIR=" + dir / "tmp"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  // The temporary folder has to be cleared on the error path too.
  EXPECT_TRUE(std::filesystem::is_empty(fs::path(dir.str()) / "tmp"));
}

}  // namespace
}  // namespace olnar::indexer
