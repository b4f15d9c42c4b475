/*
 * Checks how text becomes search keys and how keys become sorted lists of track ordinals. Text is
 * normalized to lower-case ASCII words, token helpers derive sorted and paired forms, and a
 * PostingMap collects the ordinals under each key. A map is filled, then finished, and only then
 * read; its ids follow ascending key order, so a test can walk it in step with an ordered map or a
 * second PostingMap. The track tests put whole records through the same path.
 */
#include "src/keys.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "src/build.h"

namespace olnar::indexer {
namespace {

TEST(NormalizeKeyText, Examples) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {"ABBA", "abba"},
      {"abba", "abba"},
      {"M\u00f6tley Cr\u00fce", "m tley cr e"},
      {"AC/DC", "ac dc"},
      {"Don't Stop Me Now!", "don t stop me now"},
      {"  ...Don't   Stop -- Me Now!!  ", "don t stop me now"},
      {"Beyonc\u00e9", "beyonc"},
      {"\u00c7a va", "a va"},
      {"\u0130stanbul KELVIN\u212a", "stanbul kelvin"},  // no Unicode case mapping
      {"!!! ???", ""},
      {"", ""},
      {"a\tb\nc\x01" "d", "a b c d"},
      {"99 Luftballons", "99 luftballons"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_key_text(c.text), c.key) << c.text;
}

// Properties over random text mixing ASCII, punctuation and multi-byte
// characters: only a-z, 0-9 and single inner blanks; never longer; stable.
TEST(NormalizeKeyText, PropertiesOnRandomText) {
  const char* pieces[] = {"a", "Z", "7", " ", "-", "\u00e9", "\u4e2d", "\U0001F600", "'", "\t",
                          "Q", "0", "\u00a0", "x"};
  std::mt19937 rng(42);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    std::string key = normalize_key_text(text);
    ASSERT_LE(key.size(), text.size());
    for (char c : key) ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ');
    ASSERT_EQ(key.find("  "), std::string::npos) << text;
    if (!key.empty()) {
      ASSERT_NE(key.front(), ' ');
      ASSERT_NE(key.back(), ' ');
    }
    ASSERT_EQ(normalize_key_text(key), key);
  }
}

// Tokens are sorted and repeats dropped before pairing, so "la la land" has one pair and "echo
// echo" none. Eight distinct tokens give 8 * 7 / 2 = 28 pairs; nine give none at all. The last
// case has ten tokens but only eight distinct ones, so it stays within the cap.
TEST(TokenKeys, SortedAndPairs) {
  EXPECT_EQ(sorted_token_key("Zebra apple mango apple"), "apple mango zebra");
  EXPECT_EQ(sorted_token_key(""), "");
  EXPECT_EQ(token_pair_keys("Zebra apple mango"),
            (std::vector<std::string>{"apple mango", "apple zebra", "mango zebra"}));
  EXPECT_EQ(token_pair_keys("la la land"), (std::vector<std::string>{"la land"}));
  EXPECT_TRUE(token_pair_keys("solo").empty());
  EXPECT_TRUE(token_pair_keys("echo echo").empty());
  EXPECT_EQ(token_pair_keys("a b c d e f g h").size(), 28u);
  EXPECT_TRUE(token_pair_keys("a b c d e f g h i").empty());
  EXPECT_EQ(token_pair_keys("a b c d e f g h h h").size(), 28u);  // repeats count once
}

// The variants are the key itself, its sorted form and its pairs, merged in order without repeats.
// For "rhapsody queen" the sorted form and the only pair are both "queen rhapsody", which leaves
// two entries. An empty query still yields one empty variant.
TEST(TokenKeys, QueryVariants) {
  EXPECT_EQ(query_variants("rhapsody queen"),
            (KeyVariants{"queen rhapsody", "rhapsody queen"}));
  EXPECT_EQ(query_variants(""), (KeyVariants{""}));
  EXPECT_EQ(query_variants("abba"), (KeyVariants{"abba"}));
  // Already sorted and distinct: the key itself plus its pairs, sorted.
  EXPECT_EQ(query_variants("a b c"), (KeyVariants{"a b", "a b c", "a c", "b c"}));
  EXPECT_EQ(query_variants("la la land"), (KeyVariants{"la la land", "la land"}));
}

// The map against a plain ordered map fed the same pairs by the add rule:
// short keys dropped, an ordinal appended unless it equals the list's last.
TEST(PostingMap, MatchesOrderedMapOracle) {
  const char* keys[] = {"a", "ab", "abc", "ab c", "b", "ba", "abcdefghij", "abcdefghi", "zz",
                        "abcdefgh", "abcdefgh a", "0", "09", "9a", "ab cd ef gh", ""};
  std::mt19937 rng(7);
  PostingMap map;
  std::map<std::string, std::vector<std::uint32_t>> oracle;
  for (std::uint32_t ordinal = 0; ordinal < 300; ++ordinal) {
    add_posting(map, "k" + std::to_string(ordinal % 700), ordinal);
    oracle["k" + std::to_string(ordinal % 700)].push_back(ordinal);
    int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      std::string key = keys[rng() % std::size(keys)];
      add_posting(map, key, ordinal);
      if (key.size() < MIN_KEY_BYTES) continue;
      auto& list = oracle[key];
      // Ordinals only rise here, so comparing with the last entry is enough to keep a key drawn
      // twice in one round from listing its ordinal twice.
      if (list.empty() || list.back() != ordinal) list.push_back(ordinal);
    }
  }
  map.finish();
  ASSERT_EQ(map.size(), oracle.size());
  std::size_t id = 0;
  for (const auto& [key, list] : oracle) {
    EXPECT_EQ(map.key(id), key);
    auto got = map.postings(id);
    EXPECT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), list) << key;
    ++id;
  }
}

// Maps of consecutive runs of ordinals, merged, equal the map filled with
// every ordinal: for any cut, including empty parts and keys that only one
// part holds.
TEST(PostingMap, MergedPartsEqualOneMap) {
  std::mt19937 rng(11);
  auto random_key = [&] {
    std::string k;
    const std::size_t n = 1 + rng() % 5;
    for (std::size_t i = 0; i < n; ++i) k += static_cast<char>('a' + rng() % 4);
    return k;
  };
  constexpr std::uint32_t kOrdinals = 2000;
  std::vector<std::vector<std::string>> keys_of(kOrdinals);
  for (auto& keys : keys_of)
    for (std::size_t i = rng() % 8; i > 0; --i) keys.push_back(random_key());
  PostingMap whole;
  for (std::uint32_t o = 0; o < kOrdinals; ++o)
    for (const std::string& k : keys_of[o]) whole.add(k, o);
  whole.finish();
  // n cuts make n + 1 parts, each cut being the first ordinal of the next part. With 0, 700, 700,
  // 1999 the first and third parts stay empty and the last holds ordinal 1999 alone; at ordinal
  // 700 the inner loop steps over two cuts at once.
  for (const std::vector<std::uint32_t>& cuts :
       {std::vector<std::uint32_t>{}, {1000}, {0, 700, 700, 1999}, {1, 2, 3, 500, 1500}}) {
    std::vector<PostingMap> parts(cuts.size() + 1);
    for (std::uint32_t o = 0, part = 0; o < kOrdinals; ++o) {
      while (part < cuts.size() && o >= cuts[part]) ++part;
      for (const std::string& k : keys_of[o]) parts[part].add(k, o);
    }
    // Parts are finished first and passed in ascending ordinal order; the merged map arrives
    // finished, with no further call.
    for (PostingMap& p : parts) p.finish();
    const PostingMap merged = PostingMap::merged(parts);
    ASSERT_TRUE(merged.finished());
    ASSERT_EQ(merged.size(), whole.size());
    for (std::size_t id = 0; id < whole.size(); ++id) {
      ASSERT_EQ(merged.key(id), whole.key(id));
      const auto a = merged.postings(id);
      const auto b = whole.postings(id);
      ASSERT_EQ(std::vector<std::uint32_t>(a.begin(), a.end()),
                std::vector<std::uint32_t>(b.begin(), b.end()))
          << whole.key(id);
    }
  }
}

TEST(PostingMap, OrdinalsAddedOutOfOrderComeOutSortedOnce) {
  PostingMap map;
  // The list collapses to 0, 3, 5, 9, and "zz" gets id 1 although it was added before "aa".
  for (std::uint32_t ordinal : {5u, 3u, 5u, 9u, 0u, 3u}) map.add("zz", ordinal);
  map.add("aa", 4);
  map.finish();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.key(0), "aa");
  auto p = map.postings(1);
  EXPECT_EQ(std::vector<std::uint32_t>(p.begin(), p.end()), (std::vector<std::uint32_t>{0, 3, 5, 9}));
}

TEST(PostingMap, EmptyAndShortKeysOnly) {
  PostingMap map;
  map.add("", 0);
  map.add("x", 1);
  map.finish();
  EXPECT_EQ(map.size(), 0u);
}

// Returns the keys one track produces. A key reached by several routes, such as title and file
// stem, must still list the ordinal once. EXPECT is used because ASSERT needs a function returning
// void.
std::set<std::string> keys_of(const TrackRecord& track) {
  PostingMap map;
  add_track_keys(map, track);
  map.finish();
  std::set<std::string> out;
  for (std::size_t i = 0; i < map.size(); ++i) {
    EXPECT_EQ(map.postings(i).size(), 1u);
    EXPECT_EQ(map.postings(i)[0], track.ordinal);
    out.insert(std::string(map.key(i)));
  }
  return out;
}

// The stem normalizes to "sc queen bohemian rhapsody", whose four tokens make six pairs; three of
// them repeat those of artist and title, leaving the three with "sc". The artist alone gives no
// key.
TEST(TrackKeys, FullTrackWorkedByHand) {
  TrackRecord t;
  t.media = "/music/[SC] Queen - Bohemian Rhapsody.mp3";
  t.artist = "Queen";
  t.title = "Bohemian Rhapsody";
  t.provider = "SC";
  t.ordinal = 3;
  EXPECT_EQ(keys_of(t), (std::set<std::string>{
                            "bohemian rhapsody",               // title
                            "sc", "sound choice",              // provider and its name
                            "queen bohemian rhapsody",         // artist title
                            "bohemian rhapsody queen",         // title artist
                            "bohemian queen rhapsody",         // sorted
                            "bohemian queen", "queen rhapsody",  // pairs (+ bohemian rhapsody)
                            "sc queen bohemian rhapsody",      // file stem
                            "bohemian queen rhapsody sc",      // stem sorted
                            "bohemian sc", "queen sc", "rhapsody sc",  // stem pairs
                        }));
}

TEST(TrackKeys, EmptyArtistShortTextsAndUnknownProviders) {
  TrackRecord t;
  t.media = "/music/x.y/Yo.MP3";
  t.title = "Yo";
  t.provider = "ZZ";  // not in the catalog: no names
  EXPECT_EQ(keys_of(t), (std::set<std::string>{"yo", "zz"}));

  t.title = "Y";
  t.media = "/music/Y.mp3";
  t.provider = "7";
  EXPECT_TRUE(keys_of(t).empty());

  // Catalog names are looked up with the code exactly as the row holds it.
  t.provider = "sc";
  // The title is still "Y" and adds nothing. "sc" becomes a key itself, but without "sound
  // choice", since the lookup does not match the lower-case code.
  t.media = "/m/ab.mp3";
  EXPECT_EQ(keys_of(t), (std::set<std::string>{"sc", "ab"}));
}

TEST(TrackKeys, SharedKeysListBothTracksAscending) {
  PostingMap map;
  add_track_keys(map, TrackRecord{"/m/Abba - SOS.mp3", "", "Abba", "SOS", "", 0});
  add_track_keys(map, TrackRecord{"/m/Police - SOS.mp3", "", "Police", "SOS", "", 1});
  map.finish();
  std::map<std::string, std::vector<std::uint32_t>> lists;
  for (std::size_t i = 0; i < map.size(); ++i) {
    auto p = map.postings(i);
    lists[std::string(map.key(i))].assign(p.begin(), p.end());
  }
  EXPECT_EQ(lists["sos"], (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(lists["abba sos"], (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(lists["police sos"], (std::vector<std::uint32_t>{1}));
}

}  // namespace
}  // namespace olnar::indexer
