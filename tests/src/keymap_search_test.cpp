// The streams against brute force: random key sets built, opened and read
// back; prefix and edit-distance searches compared with a plain filter over
// the same keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "src/keymap/fst.h"
#include "tests/src/edit_distance_oracle.h"
#include "tests/src/keymap_test_support.h"

namespace olnar::indexer {
namespace {

using namespace keymap_test;
using testing::edit_distance;

// Keys over a small alphabet that includes 0x00 and 0xFF, built from shared
// pieces so prefixes and suffixes repeat, plus some random bytes.
class KeyGen {
 public:
  explicit KeyGen(unsigned seed) : rng_(seed) {}

  std::string piece() {
    // The zero byte is built from a count, since the literal "\0" would convert to an empty
    // string. The empty piece lets a part add nothing.
    static const std::string kPieces[] = {"a", "ab", "abba", "the ", "band", "s", "",
                                          std::string(1, '\0'), std::string("\xff\xff", 2),
                                          "x", "-", " love"};
    return kPieces[rng_() % std::size(kPieces)];
  }
  char byte() {
    static const char kBytes[] = {'a', 'b', 'c', 's', ' ', '\0', '\xff', '\x80', 'Z'};
    return kBytes[rng_() % std::size(kBytes)];
  }
  std::string key() {
    std::string k;
    const unsigned parts = rng_() % 5;
    for (unsigned i = 0; i < parts; ++i) {
      if (rng_() % 3 == 0) {
        k.push_back(byte());
      } else {
        k += piece();
      }
    }
    return k;
  }
  // A key a few edits away from `k`, or a fresh one.
  std::string near(std::string k) {
    const unsigned edits = rng_() % 4;
    for (unsigned e = 0; e < edits; ++e) {
      // `at` may equal the size, which is a valid place to insert but not to erase or overwrite,
      // so those two cases then do nothing. For "ab" it is 0, 1 or 2. The result is at most three
      // edits away, often fewer.
      const std::size_t at = k.empty() ? 0 : rng_() % (k.size() + 1);
      switch (rng_() % 3) {
        case 0: k.insert(k.begin() + static_cast<std::ptrdiff_t>(at), byte()); break;
        case 1: if (at < k.size()) k.erase(at, 1); break;
        default: if (at < k.size()) k[at] = byte(); break;
      }
    }
    return k;
  }
  std::uint64_t value() {
    switch (rng_() % 3) {
      case 0: return rng_() % 10;
      case 1: return rng_();
      default: return (std::uint64_t{rng_()} << 32) | rng_();
    }
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

 private:
  std::mt19937 rng_;
};

Pairs random_pairs(KeyGen& gen, std::size_t n, bool posting_ids) {
  // The set drops duplicates and iterates in byte order, with 0xFF last because std::string
  // compares chars as unsigned. The streams are compared in that same order.
  std::set<std::string> keys;
  while (keys.size() < n) {
    const std::size_t before = keys.size();
    // Short keys repeat often, so one new key gets up to 50 draws before the loop gives up. The
    // result can hold fewer than n pairs.
    for (int tries = 0; tries < 50 && keys.size() == before; ++tries) keys.insert(gen.key());
    if (keys.size() == before) break;  // the generator ran out of keys
  }
  Pairs pairs;
  // pairs.size() is read before the push, so posting ids run 0, 1, 2 in key order.
  for (const std::string& k : keys) pairs.push_back({k, posting_ids ? pairs.size() : gen.value()});
  return pairs;
}

TEST(KeymapProperty, RandomMapsStreamBackAndMatchBruteForce) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    KeyGen gen(seed);
    const Pairs pairs = random_pairs(gen, 1 + seed * seed * 3, seed % 2 == 0);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", keys " + std::to_string(pairs.size()));
    auto map = fst_map_open(build(pairs));
    ASSERT_TRUE(map) << map.error().text;
    EXPECT_EQ(map->len(), pairs.size());
    ASSERT_EQ(*stream_prefix(*map, ""), pairs);

    for (int q = 0; q < 12; ++q) {
      std::string prefix = q % 2 == 0 ? gen.key() : pairs[gen.below(pairs.size())].first;
      // Half the prefixes come from stored keys and half from fresh ones that may match nothing;
      // the cut leaves anything from the empty string to the full key.
      prefix.resize(gen.below(prefix.size() + 1));
      Pairs want;
      for (const auto& p : pairs) {
        if (p.first.starts_with(prefix)) want.push_back(p);
      }
      EXPECT_EQ(*stream_prefix(*map, prefix), want) << "prefix " << hex(prefix);
    }

    for (int q = 0; q < 12; ++q) {
      const std::string query = gen.near(q % 3 == 0 ? gen.key() : pairs[gen.below(pairs.size())].first);
      // With q % 3 choosing the source, the twelve rounds try each distance from 0 to 3 once with
      // a fresh key and twice with a stored one.
      const std::uint32_t d = static_cast<std::uint32_t>(q % 4);
      auto dfa = LevenshteinAutomaton::build(query, d);
      ASSERT_TRUE(dfa);
      Pairs want;
      for (const auto& p : pairs) {
        if (edit_distance(p.first, query) <= d) want.push_back(p);
      }
      EXPECT_EQ(*stream_automaton(*map, *dfa), want) << "query " << hex(query) << " d " << d;
    }
  }
}

TEST(KeymapProperty, AutomatonAcceptsExactlyTheStringsWithinDistance) {
  // Every string over a small alphabet up to length 5 as the key set.
  Pairs all;
  std::vector<std::string> frontier = {""};
  for (int len = 0; len <= 5; ++len) {
    std::vector<std::string> next;
    for (const std::string& s : frontier) {
      all.push_back({s, 0});
      for (char c : {'a', 'b', 'c'}) next.push_back(s + c);
    }
    frontier.swap(next);
  }
  // The levels were appended by length, which puts "b" before "aa"; key order needs the reverse.
  // Values are set after the sort so that each equals its key's position.
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size(); ++i) all[i].second = i;
  auto map = fst_map_open(build(all));
  ASSERT_TRUE(map);
  // "abcabc" is longer than every key and "xyz" shares no letter with them. For "xyz" the distance
  // to a key is the larger of 3 and the key's length, so d 2 finds nothing and d 3 finds the 40
  // keys of up to three letters.
  const char* queries[] = {"", "a", "ab", "abc", "aab", "cabba", "abcabc", "xyz"};
  for (const char* query : queries) {
    for (std::uint32_t d = 0; d <= 6; ++d) {
      auto dfa = LevenshteinAutomaton::build(query, d);
      ASSERT_TRUE(dfa);
      Pairs want;
      for (const auto& p : all) {
        if (edit_distance(p.first, query) <= d) want.push_back(p);
      }
      EXPECT_EQ(*stream_automaton(*map, *dfa), want) << query << " d " << d;
    }
  }
}

TEST(KeymapStreams, PrefixFindsEveryInputOfWideNodes) {
  // The root has all 256 inputs (count byte 1 and an index); the node under
  // 'a' has 40 (an index and a count in the state byte); the node under 'b'
  // has 32 (no index).
  Pairs pairs;
  for (unsigned b = 0; b < 256; ++b) {
    const std::string head(1, static_cast<char>(b));
    const unsigned fan = b == 'a' ? 40 : b == 'b' ? 32 : 1;
    for (unsigned c = 0; c < fan; ++c) pairs.push_back({head + static_cast<char>(200 + c - fan), 0});
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i].second = pairs.size() - i;
  auto map = fst_map_open(build(pairs));
  ASSERT_TRUE(map);
  std::vector<std::string> prefixes;
  for (unsigned b = 0; b < 256; ++b) {
    prefixes.push_back(std::string(1, static_cast<char>(b)));
    for (unsigned c = 150; c < 210; ++c) {
      // The last prefix may already have two bytes, so only its first is kept before the next is
      // added. The range 150 to 209 covers the stored second bytes and absent ones on both sides.
      if (b == 'a' || b == 'b' || b % 37 == 0) prefixes.push_back(prefixes.back().substr(0, 1) + static_cast<char>(c));
    }
  }
  for (const std::string& prefix : prefixes) {
    Pairs want;
    for (const auto& p : pairs) {
      if (p.first.starts_with(prefix)) want.push_back(p);
    }
    ASSERT_EQ(*stream_prefix(*map, prefix), want) << hex(prefix);
  }
}

TEST(KeymapStreams, VisitorStopsTheStream) {
  auto map = fst_map_open(build({{"a", 0}, {"ab", 1}, {"b", 2}, {"c", 3}}));
  ASSERT_TRUE(map);
  // All four keys are within distance 1 of "b", so either stream would give four without the stop.
  auto dfa = LevenshteinAutomaton::build("b", 1);
  ASSERT_TRUE(dfa);
  for (int which = 0; which < 2; ++which) {
    std::vector<std::string> seen;
    auto take_two = [&](std::string_view k, std::uint64_t) {
      seen.emplace_back(k);
      // Returning false after the second key ends the stream; the call still counts as a success.
      return seen.size() < 2;
    };
    auto r = which == 0 ? fst_stream_prefix(*map, "", take_two)
                        : fst_stream_automaton(*map, *dfa, take_two);
    ASSERT_TRUE(r);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab"}));
  }
}

TEST(KeymapAutomaton, RefusesMoreThanTheStateLimit) {
  const std::string text = "Levenshtein automaton exceeds size limit of 10000 states";
  struct Case {
    std::string query;
    std::uint32_t distance;
    bool refused;
  };
  // The limit itself is allowed: 9999 letters at distance 0 build, and one more letter is refused.
  const Case cases[] = {
      {"abc", 4294967295u, true},                 // refused before any work
      {"", 9999, false},                          // a chain of exactly 10000 states
      {"", 10000, true},
      {std::string(9999, 'a'), 0, false},
      {std::string(10000, 'a'), 0, true},
      {"abcdefghijklmnopqrstuvwxyz0123456789", 12, true},  // found while counting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.query.size()) + " bytes, d " + std::to_string(c.distance));
    auto dfa = LevenshteinAutomaton::build(c.query, c.distance);
    ASSERT_EQ(!dfa.has_value(), c.refused);
    if (c.refused) {
      EXPECT_EQ(dfa.error().kind, FstError::Kind::TooManyStates);
      EXPECT_EQ(dfa.error().text, text);
      EXPECT_EQ(dfa.error().diagnostic, "TooManyStates(10000)");
    }
  }
}

}  // namespace
}  // namespace olnar::indexer
