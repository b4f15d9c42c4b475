// Property: for random libraries and queries, the search finds exactly the
// songs listed under the keys that lie within the distance of one of the
// query's variants, by a brute-force edit distance over postings.tsv.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "src/index_files.h"
#include "src/keys.h"
#include "src/search.h"
#include "tests/src/edit_distance_oracle.h"
#include "tests/src/search_test_support.h"

namespace olnar::indexer {
namespace {

namespace fs = std::filesystem;

using testing::edit_distance;
using testing::get_file;
using testing::make_songs;
using testing::run_binary;
using testing::TempDir;

// One line of postings.tsv: a key, then the ordinals of the songs listed under it.
struct Posting {
  std::string key;
  std::vector<std::uint32_t> ordinals;
};

// postings.tsv read with nothing but string splitting.
std::vector<Posting> read_postings(const std::string& path) {
  std::vector<Posting> out;
  for (const std::string& line : testing::lines_of(get_file(path))) {
    Posting p;
    // For "love", 3 and 17 separated by tabs, the first tab is at 4 and the next at 6, so the text
    // between them gives 3. No further tab follows, so the rest of the line gives 17 and the loop
    // ends. A line without a tab is all key and has no ordinals.
    std::size_t tab = line.find('\t');
    p.key = line.substr(0, tab);
    while (tab != std::string::npos) {
      std::size_t next = line.find('\t', tab + 1);
      p.ordinals.push_back(static_cast<std::uint32_t>(
          std::stoul(line.substr(tab + 1, next == std::string::npos ? next : next - tab - 1))));
      tab = next;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::uint32_t> oracle(const std::vector<Posting>& postings,
                                  const std::string& normalized, std::uint32_t distance) {
  // A song can be reached through several variants and keys. The set counts it once and yields
  // ascending ordinals, which the comparisons in the test rely on.
  std::set<std::uint32_t> found;
  for (const std::string& variant : query_variants(normalized)) {
    for (const Posting& p : postings) {
      if (edit_distance(variant, p.key) <= distance)
        found.insert(p.ordinals.begin(), p.ordinals.end());
    }
  }
  return {found.begin(), found.end()};
}

// Short words that sit within an edit or two of each other.
constexpr const char* kWords[] = {"love", "live",  "life", "lie",   "on",   "one",  "no",
                                  "nine", "line",  "lane", "a",     "ab",   "abba", "baba",
                                  "road", "roads", "rod",  "queen", "quen", "x1",   "11"};

// Draws one to max_words words with repeats allowed, joined by single spaces.
std::string random_words(std::mt19937& rng, int max_words) {
  std::uniform_int_distribution<int> count(1, max_words);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::string out;
  for (int n = count(rng); n > 0; --n) {
    if (!out.empty()) out += ' ';
    out += kWords[word(rng)];
  }
  return out;
}

// Replaces, drops or inserts a letter now and then.
std::string mutate(std::mt19937& rng, std::string text) {
  std::uniform_int_distribution<int> op(0, 5);
  std::uniform_int_distribution<int> letter('a', 'z');
  // Half of the six outcomes change nothing, so a text gets zero, one or two edits. The position
  // range is rebuilt for each step because the length may have changed, and an emptied text ends
  // the loop before size() - 1 could wrap around.
  for (int step = 0; step < 2 && !text.empty(); ++step) {
    std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
    switch (op(rng)) {
      case 0:
        text[at(rng)] = static_cast<char>(letter(rng));
        break;
      case 1:
        text.erase(at(rng), 1);
        break;
      case 2:
        text.insert(at(rng), 1, static_cast<char>(letter(rng)));
        break;
      default:
        break;
    }
  }
  return text;
}

TEST(SearchProperty, MatchesBruteForceOverPostings) {
  // The fixed seed makes a failing query come back on the next run.
  std::mt19937 rng(20261217);
  for (int library = 0; library < 4; ++library) {
    TempDir dir;
    // Random names can repeat, and the set drops the duplicates, so a library may hold fewer than
    // 40 songs.
    std::set<std::string> names;
    for (int i = 0; i < 40; ++i) {
      std::string name = random_words(rng, 2) + " - " + random_words(rng, 3);
      if (i % 5 == 0) name = random_words(rng, 2);  // no artist
      names.insert(name + ".mp3");
    }
    make_songs(dir / "lib", {names.begin(), names.end()});
    const std::string index = dir / "index";
    auto built = run_binary({"build", "--media-root", dir / "lib", "--out", index});
    ASSERT_EQ(built.exit_code, 0) << built.err;

    auto loaded = load_index(index);
    ASSERT_TRUE(loaded) << loaded.error().plain;
    const auto postings = read_postings(index + "/postings.tsv");
    for (int q = 0; q < 60; ++q) {
      // Queries 0, 15, 30 and 45 consist of punctuation alone. As 15 is a multiple of 3, they all
      // run at distance 0.
      const std::string query = q % 15 == 0 ? "!?" : mutate(rng, random_words(rng, 3));
      const auto distance = static_cast<std::uint32_t>(q % 3);
      // Search and oracle both start from this normalized text, so the comparison tests the
      // matching, not the normalizing.
      const std::string normalized = normalize_key_text(query);
      auto ids = fuzzy_posting_ids(loaded->keys, normalized, distance);
      ASSERT_TRUE(ids) << ids.error().plain;
      std::set<std::uint32_t> got;
      for (std::uint64_t id : *ids) {
        // Each id selects a posting list, and the lists are merged into a set because songs can be
        // listed under more than one key.
        auto list = loaded->postings(static_cast<std::size_t>(id));
        got.insert(list.begin(), list.end());
      }
      const auto expected = oracle(postings, normalized, distance);
      ASSERT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), expected)
          << "query \"" << query << "\" distance " << distance;

      // The whole command agrees on the count and the listed ordinals.
      if (q % 10 == 0) {
        auto r = run_binary(
            {"search", "--index", index, "--query", query, "--distance", std::to_string(distance)});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The comma and newline after the number make the match exact, so an expected 1 is not
        // found in 12.
        EXPECT_NE(r.out.find("\"matches\": " + std::to_string(expected.size()) + ",\n"),
                  std::string::npos)
            << r.out;
        std::vector<std::uint32_t> listed;
        const std::string marker = "{\"ordinal\": ";
        // Collects the ordinals in printed order; stoul stops at the first character after the
        // digits, so no end needs to be found.
        for (std::size_t at = r.out.find(marker); at != std::string::npos;
             at = r.out.find(marker, at + 1)) {
          listed.push_back(
              static_cast<std::uint32_t>(std::stoul(r.out.substr(at + marker.size()))));
        }
        // The match count covers all the songs found, but the list stops at the cap. With more
        // matches than that, the lowest ordinals must be the ones listed, in ascending order.
        const std::size_t cap = std::min(expected.size(), MAX_SEARCH_RESULTS);
        EXPECT_EQ(listed, std::vector<std::uint32_t>(expected.begin(), expected.begin() + cap));
      }
    }
  }
}

}  // namespace
}  // namespace olnar::indexer
