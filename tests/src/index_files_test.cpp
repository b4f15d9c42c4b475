/*
 * Checks the files that make up an index folder, from the escaping of single fields up to whole
 * folders that build_index writes and load_index reads back. Written output is compared byte for
 * byte with hand-made text and key maps, which works because still_clock freezes the times a build
 * records. The loading tests go the other way: they lay down keys.fst, postings.tsv and tracks.tsv
 * by hand, call put_manifest once the files are in place, and compare what load_index returns or
 * the error it gives. Each test works on its own values or temporary folders, so the tests share
 * no state.
 */
#include "src/index_files.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "tests/src/indexer_test_support.h"

namespace olnar::indexer {
namespace {

using testing::get_file;
using testing::put_file;
using testing::put_manifest;
using testing::TempDir;
using testing::unhex;

// Worked by hand from the key map layout: header, the node of "b" (00 10 9A),
// the node of "d" (00 10 92), the root with two transitions a->0 and c->1
// (outputs 01 00, deltas 01 04, inputs 'c' 'a', sizes 11, state 02), key
// count 2, root address 29, masked CRC-32C.
constexpr std::string_view kTwoKeyMap =
    "03000000000000000000000000000000"
    "00109a001092010001046361110202000000000000001d0000000000000019553b18";
constexpr std::string_view kOneKeyMap =  // "ab" -> 0
    "0300000000000000000000000000000000109ac50100000000000000130000000000000068c5bdba";
// The map without keys, 39 bytes long. The loading tests pair it with hand-made posting lists,
// because load_index accepts a postings.tsv with more lines than this map has keys.
constexpr std::string_view kEmptyMap =
    "0300000000000000000000000000000000000000000000000000001200000000000000546b2d0f";

// Build options that make the output repeatable. A clock that stands still makes every measured
// span zero, so scanMs and buildMs come out as 0.000000 in the golden manifest.
BuildOptions still_clock() {
  BuildOptions o;
  o.clock = [] { return std::uint64_t{5'000'000'000}; };
  // Nanoseconds just short of the next full second: the manifest must show 1700000000, so a
  // conversion that rounds up instead of cutting off would be noticed.
  o.wall_clock = [] { return std::uint64_t{1'700'000'000'999'999'999}; };
  o.progress = [](std::uint64_t, std::uint64_t, std::uint64_t, std::string_view) {};
  return o;
}

// Only tab, line feed, carriage return and backslash are escaped, as these would otherwise break a
// row or be mistaken for an escape. The text backslash-t shows why the backslash is doubled: left
// alone, it would come back as a tab.
TEST(TsvFields, EscapeAndUnescape) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a\tb\nc\rd\\e", "a\\tb\\nc\\rd\\\\e"},
      {"\\x", "\\\\x"},
      {"\\t", "\\\\t"},
      {"", ""},
      {"\x01\"\u00e9", "\x01\"\u00e9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_tsv_field(c.text), c.escaped) << c.text;
    EXPECT_EQ(unescape_tsv_field(c.escaped), c.text) << c.escaped;
  }
  // Hand-edited fields: unknown escapes and a final backslash are kept.
  EXPECT_EQ(unescape_tsv_field("\\q"), "\\q");
  EXPECT_EQ(unescape_tsv_field("end\\"), "end\\");
  // Three backslashes in the field: the first two are one escaped backslash, the third has nothing
  // after it and is kept, which leaves two.
  EXPECT_EQ(unescape_tsv_field("\\\\\\"), "\\\\");
}

TEST(JsonStrings, EscapeKeepsEveryNameValidJson) {
  EXPECT_EQ(escape_json_string("C:\\a\t\"b\"\n\r"), "C:\\\\a\\t\\\"b\\\"\\n\\r");
  // The explicit length of 5 keeps the zero byte in the string, where a plain literal would end at
  // it. The byte 7F stays as it is, since JSON demands escapes only below U+0020.
  EXPECT_EQ(escape_json_string(std::string("\x01\x1f\x00x\x7f", 5)), "\\u0001\\u001f\\u0000x\x7f");
  EXPECT_EQ(escape_json_string("Mot\u00f6rhead"), "Mot\u00f6rhead");
  // Every character below U+0020 round-trips through a JSON parser.
  std::string all;
  for (int c = 0; c < 0x20; ++c) all += static_cast<char>(c);
  auto parsed = json::parse("\"" + escape_json_string(all) + "\"");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->as_string(), all);
}

TEST(Manifest, RootListAndTemplate) {
  EXPECT_EQ(manifest_root_list({"/a"}), "\"/a\"");
  EXPECT_EQ(manifest_root_list({"/a", "/b\\c"}), "\"/a\", \"/b\\\\c\"");
  // A byte that is not UTF-8 becomes U+FFFD, written as EF BF BD, so the manifest stays valid text
  // even for such a folder name.
  EXPECT_EQ(quote_manifest_root("/x\xff"), "\"/x\xef\xbf\xbd\"");

  TempDir dir;
  BuildStats stats{3, 17, 1234, 0.5, 1234.5};
  // Two roots show the difference between the fields: mediaRoot takes the first root alone,
  // mediaRoots lists both. The backslash and the control character must be escaped in each place
  // they appear.
  ASSERT_TRUE(write_manifest(dir.str(), {"/m\\1", "/m\x01"}, stats, 1700000000).has_value());
  const std::string text = get_file(dir / "manifest.json");
  EXPECT_EQ(text,
            "{\n"
            "  \"schema\": \"olnar.fst-index.v1\",\n"
            "  \"mediaRoot\": \"/m\\\\1\",\n"
            "  \"mediaRoots\": [\"/m\\\\1\", \"/m\\u0001\"],\n"
            "  \"tracks\": 3,\n"
            "  \"keys\": 17,\n"
            "  \"indexBytes\": 1234,\n"
            "  \"scanMs\": 0.500000,\n"
            "  \"buildMs\": 1234.500000,\n"
            "  \"createdUnix\": 1700000000\n"
            "}\n");
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->get("mediaRoots")->as_array()[1].as_string(), "/m\x01");
}

// The smallest library with a branching key map. Each name gives one key, and the value stored for
// a key is the position of its line in postings.tsv: "ab" leads to 0 and "cd" to 1.
TEST(IndexFiles, TwoSongLibraryGolden) {
  TempDir media, out;
  put_file(media / "ab.mp3");
  put_file(media / "cd.mp3");
  auto stats = build_index({media.str()}, out / "idx", still_clock());
  ASSERT_TRUE(stats.has_value()) << stats.error().diagnostic;
  EXPECT_EQ(get_file(out / "idx/postings.tsv"), "ab\t0\ncd\t1\n");
  EXPECT_EQ(get_file(out / "idx/keys.fst"), unhex(kTwoKeyMap));
  // The expected paths have their backslashes doubled because the table escapes them; this matters
  // where the path separator is itself a backslash.
  EXPECT_EQ(get_file(out / "idx/tracks.tsv"),
            "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n"
            "0\t" + testing::backslashes_doubled(testing::as_written(media / "ab.mp3")) + "\t\t\tab\t\n"
            "1\t" + testing::backslashes_doubled(testing::as_written(media / "cd.mp3")) + "\t\t\tcd\t\n");
  EXPECT_EQ(stats->tracks, 2u);
  EXPECT_EQ(stats->keys, 2u);
  // The size of keys.fst alone: 16 header bytes, 14 bytes of nodes, two 8-byte numbers and a
  // 4-byte checksum. The two tables are not counted.
  EXPECT_EQ(stats->indexBytes, 50u);
  const std::string root = testing::backslashes_doubled(testing::as_written(media.str()));
  EXPECT_EQ(get_file(out / "idx/manifest.json"),
            "{\n  \"schema\": \"olnar.fst-index.v1\",\n  \"mediaRoot\": \"" + root +
                "\",\n  \"mediaRoots\": [\"" + root +
                "\"],\n  \"tracks\": 2,\n  \"keys\": 2,\n  \"indexBytes\": 50,\n"
                "  \"scanMs\": 0.000000,\n  \"buildMs\": 0.000000,\n"
                "  \"createdUnix\": 1700000000\n}\n");
}

TEST(IndexFiles, OneKeyAndEmptyLibraries) {
  TempDir one, none, out;
  put_file(one / "ab.mp3");
  // A file that is not media, so the library is not an empty folder and yet yields no track.
  put_file(none / "readme.txt");
  ASSERT_TRUE(build_index({one.str()}, out / "one", still_clock()).has_value());
  EXPECT_EQ(get_file(out / "one/keys.fst"), unhex(kOneKeyMap));
  EXPECT_EQ(get_file(out / "one/postings.tsv"), "ab\t0\n");

  // A library without tracks is not an error: the build writes all its files, with only the header
  // in tracks.tsv, and the result loads as an index of zero lists and zero tracks.
  auto stats = build_index({none.str()}, out / "none", still_clock());
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->indexBytes, 39u);
  EXPECT_EQ(get_file(out / "none/keys.fst"), unhex(kEmptyMap));
  EXPECT_EQ(get_file(out / "none/postings.tsv"), "");
  EXPECT_EQ(get_file(out / "none/tracks.tsv"), std::string(TRACKS_HEADER));
  auto loaded = load_index(out / "none");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->posting_count(), 0u);
  EXPECT_EQ(loaded->track_count(), 0u);
}

// Writes the records with write_tracks_file and reads them back through load_index, so the
// escaping and unescaping of whole rows must cancel out. An unescaped line feed in the artist
// would split the first row in two.
TEST(IndexFiles, OddFieldsSurviveWriteAndLoad) {
  TempDir dir;
  std::vector<TrackRecord> tracks = {
      {"/m/a\tb\\x.mp3", "/m/a\tb\\x.cdg", "Art\nist", "Ti\rtle\\q", "SC", 0},
      {"/m/plain.mp3", "", "", "plain", "", 1},
      // Longer than the read buffer, with a two-byte character across its edges.
      {"/m/long.mp3", "", "",
       std::string(65534, 'x') + "\u00e9\t" + std::string(70000, 'y') + "\u00e9", "", 2},
  };
  ASSERT_TRUE(write_tracks_file(dir.str(), tracks).has_value());
  put_file(dir / "postings.tsv");
  put_file(dir / "keys.fst", unhex(kEmptyMap));
  // put_manifest is given nothing but the folder, so it comes after the files that the manifest
  // has to agree with.
  put_manifest(dir.str());
  auto loaded = load_index(dir.str());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().diagnostic;
  ASSERT_EQ(loaded->track_count(), tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TrackRecord& a = tracks[i];
    // A named copy is needed because std::tie binds references to lvalues and cannot take the
    // fields of a temporary.
    const TrackRecord b = loaded->track(i);
    EXPECT_EQ(std::tie(a.media, a.cdg, a.artist, a.title, a.provider, a.ordinal),
              std::tie(b.media, b.cdg, b.artist, b.title, b.provider, b.ordinal));
  }
}

// Hand-edited index files and what load_index makes of them.
TEST(LoadIndex, HandEditedFiles) {
  // One expected track after loading. Rows are compared by their place among the rows kept, not by
  // ordinal: once the rows with ordinals 3 and 4 are dropped, track(3) is the one with ordinal 5.
  struct Row {
    std::uint32_t ordinal;
    std::string media, cdg, artist, title, provider;
  };
  // One pair of tables and its outcome. A row needs five or six fields, so those with four or
  // seven are dropped, as are blank lines. With five, the provider comes from a tag in the media
  // name: "/m/x [sc].mp3" gives "SC". A sixth field decides even when empty, so the same name then
  // gives no provider, and "toolong" gives none either.
  struct Case {
    const char* name;
    std::string postings, tracks;
    // One inner list for each line of postings.tsv, in file order. A key without numbers still
    // holds its place with an empty list, otherwise the positions stored in the key map would
    // point at the wrong lists.
    std::vector<std::vector<std::uint32_t>> lists;
    std::vector<Row> rows;
    const char* error;  // a piece of the plain error text, or nullptr
  } cases[] = {
      {"posting lists", "ab\t0\t+5\ncd\nef\t4294967295\r\n", "h\n", {{0, 5}, {}, {4294967295u}},
       {}, nullptr},
      {"no final line feed", "ab\t1", "h", {{1}}, {}, nullptr},
      {"empty number", "ab\t0\t\n", "h\n", {}, {}, "empty number \"\" in postings.tsv line 1"},
      {"too large", "ab\t1\ncd\t4294967296\n", "h\n", {}, {},
       "number too large for 32 bits \"4294967296\" in postings.tsv line 2"},
      {"minus sign", "ab\t-1\n", "h\n", {}, {}, "invalid number \"-1\" in postings.tsv line 1"},
      {"blank in number", "ab\t 1\n", "h\n", {}, {}, "invalid number"},
      // Numbers off the common shape of plain digits, and lines around them.
      {"odd numbers", "ab\t0000000000007\t+4294967295\t0\r\n\xc3\xa9 key\t12\r\nk\r\nl\t3",
       "h\n", {{7, 4294967295u, 0}, {12}, {}, {3}}, {}, nullptr},
      // Only a line feed takes a CR with it.
      {"CR ending the last line", "ab\t1\r\ncd\t3\r", "h\n", {}, {},
       "in postings.tsv line 2"},
      {"eleven digits", "ab\t1\t42949672950\n", "h\n", {}, {},
       "number too large for 32 bits \"42949672950\" in postings.tsv line 1"},
      {"CR inside a number", "ab\t1\r2\n", "h\n", {}, {}, "invalid number"},
      {"two plus signs", "ab\t++1\n", "h\n", {}, {}, "invalid number \"++1\""},
      // The first bad line decides, whatever its fault.
      {"bad number before bad UTF-8", "ab\t1\ncd\tx\nef\xff\t2\n", "h\n", {}, {},
       "invalid number \"x\" in postings.tsv line 2"},
      {"bad UTF-8 before bad number", "ab\t1\ncd\xff\t2\nef\tx\n", "h\n", {}, {},
       "postings.tsv line 2 is not valid UTF-8"},
      {"bad UTF-8 in a dropped row before a bad ordinal", "",
       "h\n0\tx\t\t\tt\n1\t\xe2\x82\nx\tx\t\t\tt\n", {}, {},
       "tracks.tsv line 3 is not valid UTF-8"},
      {"rows",
       "",
       "anything at all\n"
       "0\t/m/a.mp3\t\tArt\tTi\tsc\n"
       "1\t/m/b.mp3\t/m/b.cdg\tArt\tTi\ttoolong\n"
       "2\t/m/[ZM] x.mp3\t\t\tx\n"
       "3\ta\tb\tc\n"
       "4\ta\tb\tc\td\te\tf\n"
       "5\tp\\tq\tc\\\\d\t\\q\tend\\\t\n"
       "+6\t/m/x [sc].mp3\t\t\tt\n"
       "7\t/m/x [sc].mp3\t\t\tt\t\n"
       "9\t/m/[SC]\t\t\tt\n",
       {},
       {{0, "/m/a.mp3", "", "Art", "Ti", "SC"},
        {1, "/m/b.mp3", "/m/b.cdg", "Art", "Ti", ""},
        {2, "/m/[ZM] x.mp3", "", "", "x", "ZM"},
        {5, "p\tq", "c\\d", "\\q", "end\\", ""},
        {6, "/m/x [sc].mp3", "", "", "t", "SC"},
        {7, "/m/x [sc].mp3", "", "", "t", ""},
        {9, "/m/[SC]", "", "", "t", ""}},
       nullptr},
      {"bad ordinal", "", "h\n0\tx\t\t\tt\t\nabc\tx\t\t\tt\t\n", {}, {},
       "invalid number \"abc\" in tracks.tsv line 3"},
      {"not UTF-8", "", "h\n0\tx\xff\t\t\tt\t\n", {}, {}, "tracks.tsv line 2 is not valid UTF-8"},
      // The header's content is not examined, but every line is read as UTF-8.
      {"header not UTF-8", "", "\xff\n", {}, {}, "tracks.tsv line 1 is not valid UTF-8"},
      {"header only", "", "whatever\tat\tall", {}, {}, nullptr},
      {"line ends",
       "",
       "h\r\n"
       "0\t/m/a.mp3\t\tArt\tTi\t\r\n"
       "\r\n"
       "1\t/m/\xc3\xa9 [sc].mp3\t\tA\\rB\tTi\r\n"
       "2\tno\tline\tfeed\tat the end\r",
       {},
       {{0, "/m/a.mp3", "", "Art", "Ti", ""},
        {1, "/m/\xc3\xa9 [sc].mp3", "", "A\rB", "Ti", "SC"},
        {2, "no", "line", "feed", "at the end\r", ""}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    put_file(dir / "keys.fst", unhex(kEmptyMap));
    put_file(dir / "postings.tsv", c.postings);
    put_file(dir / "tracks.tsv", c.tracks);
    put_manifest(dir.str());
    auto loaded = load_index(dir.str());
    if (c.error != nullptr) {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_NE(loaded.error().plain.find(c.error), std::string::npos) << loaded.error().plain;
      // A refused index has no content to compare, so lists and rows are left empty in these
      // cases.
      continue;
    }
    ASSERT_TRUE(loaded.has_value()) << loaded.error().diagnostic;
    // The count is asserted before the loop so that postings(i) is never asked for a list that
    // does not exist.
    ASSERT_EQ(loaded->posting_count(), c.lists.size());
    for (std::size_t i = 0; i < c.lists.size(); ++i) {
      auto p = loaded->postings(i);
      EXPECT_EQ(std::vector<std::uint32_t>(p.begin(), p.end()), c.lists[i]);
    }
    ASSERT_EQ(loaded->track_count(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const Row& want = c.rows[i];
      const TrackRecord got = loaded->track(i);
      EXPECT_EQ(std::tie(got.ordinal, got.media, got.cdg, got.artist, got.title, got.provider),
                std::tie(want.ordinal, want.media, want.cdg, want.artist, want.title,
                         want.provider))
          << "row " << i;
    }
  }
}

// Tables of a few hundred kilobytes, so lines, ordinals and multi-byte
// characters fall across the reader's buffer edges, read back against a
// plain split of the same text.
TEST(LoadIndex, LargeTablesReadBackWhole) {
  // A fixed seed gives the same tables in every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string postings;
  std::vector<std::vector<std::uint32_t>> lists;
  for (int line = 0; line < 20000; ++line) {
    postings += line % 3 == 0 ? "k\xc3\xa9y" : "key";
    lists.emplace_back();
    for (unsigned n = rng() % 4; n > 0; --n) {
      // Shifting by 0 to 31 bits spreads the values from one digit to ten, which varies where
      // numbers fall against the buffer edges.
      lists.back().push_back(static_cast<std::uint32_t>(rng() >> (rng() % 32)));
      postings += "\t" + std::to_string(lists.back().back());
    }
    // Every fifth line ends in CR LF, and the CR must not be taken as part of the last number.
    postings += line % 5 == 0 ? "\r\n" : "\n";
  }
  std::string tracks(TRACKS_HEADER);
  std::vector<std::string> titles;
  for (int row = 0; row < 6000; ++row) {
    // The row number at the end makes each title unique, so a row that is skipped or read twice
    // shows up as a mismatch.
    titles.push_back("T\xc3\xaftle \xe2\x82\xac" + std::string(rng() % 40, 'x') + std::to_string(row));
    tracks += std::to_string(row) + "\t/m/\xc3\xa9" + std::to_string(row) + ".mp3\t\tA\t" +
              titles.back() + "\t\n";
  }
  TempDir dir;
  put_file(dir / "keys.fst", unhex(kEmptyMap));
  put_file(dir / "postings.tsv", postings);
  put_file(dir / "tracks.tsv", tracks);
  put_manifest(dir.str());
  auto loaded = load_index(dir.str());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().diagnostic;
  ASSERT_EQ(loaded->posting_count(), lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    auto p = loaded->postings(i);
    ASSERT_EQ(std::vector<std::uint32_t>(p.begin(), p.end()), lists[i]) << "list " << i;
  }
  ASSERT_EQ(loaded->track_count(), titles.size());
  for (std::size_t r = 0; r < titles.size(); ++r) {
    ASSERT_EQ(loaded->track(r).title, titles[r]) << "row " << r;
    ASSERT_EQ(loaded->track(r).ordinal, r);
  }

  // A bad byte deep in a table is reported on its own line, whichever read
  // it falls in.
  for (std::size_t line : {2u, 1500u, 4321u, 6001u}) {
    std::string bad = tracks;
    std::size_t at = 0;
    for (std::size_t l = 1; l < line; ++l) at = bad.find('\n', at) + 1;
    // The byte goes in right after the first tab, at the start of the media field. The ordinal
    // stays valid and the number of lines unchanged, so the manifest written above still fits and
    // the encoding is the only fault.
    bad.insert(bad.find('\t', at) + 1, "\xff");
    put_file(dir / "tracks.tsv", bad);
    auto refused = load_index(dir.str());
    ASSERT_FALSE(refused.has_value()) << line;
    EXPECT_NE(refused.error().plain.find("tracks.tsv line " + std::to_string(line) +
                                         " is not valid UTF-8"),
              std::string::npos)
        << refused.error().plain;
  }
}

// Fills one folder step by step, so that each load stops at a later point than the one before.
TEST(LoadIndex, MissingAndRefusedFiles) {
  TempDir dir;
  // An entirely empty folder gives the system's own error 2, not the message about an incomplete
  // index that is used when only manifest.json is absent.
  auto missing = load_index(dir.str());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, CommandError::Kind::Os);
  EXPECT_EQ(missing.error().diagnostic,
            "Os { code: 2, message: \"" + testing::no_such_file_text() + "\" }");

  // Cuts the last 4 of the 39 bytes. Neither table exists yet, so the KeyMap error also shows that
  // the key map is checked before the tables are opened.
  put_file(dir / "keys.fst", unhex(kEmptyMap).substr(0, 35));
  put_manifest(dir.str());
  auto short_map = load_index(dir.str());
  ASSERT_FALSE(short_map.has_value());
  EXPECT_EQ(short_map.error().kind, CommandError::Kind::KeyMap);

  put_file(dir / "keys.fst", unhex(kEmptyMap));
  put_file(dir / "postings.tsv");
  // Written anew because keys.fst has grown from 35 to 39 bytes; with the old manifest the size
  // mismatch would be an error of its own, and the missing tracks.tsv would not be what is tested.
  put_manifest(dir.str());
  auto no_tracks = load_index(dir.str());
  ASSERT_FALSE(no_tracks.has_value());
  EXPECT_EQ(no_tracks.error().kind, CommandError::Kind::Os);
}

}  // namespace
}  // namespace olnar::indexer
