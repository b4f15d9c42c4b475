// The bytes of keys.fst: golden files worked out by hand from the layout,
// the opener's checks, and damaged files that must fail cleanly.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "platform/bytes/checksums.h"
#include "src/keymap/fst.h"
#include "tests/src/keymap_test_support.h"

namespace olnar::indexer {
namespace {

using namespace keymap_test;

TEST(KeymapCrc32c, MatchesCheckValueAndBitwiseOracle) {
  EXPECT_EQ(bytes::crc32c("123456789", 9), 0xE3069283u);
  EXPECT_EQ(bytes::crc32c("", 0), 0u);
  std::mt19937 rng(7);
  std::string data;
  for (int n = 0; n < 300; ++n) {
    // Every length around the eight-byte steps, and a split point.
    const std::size_t split = data.size() / 3;
    const std::uint32_t whole = bytes::crc32c(data.data(), data.size());
    ASSERT_EQ(whole, bitwise_crc32c(data)) << "length " << data.size();
    const std::uint32_t head = bytes::crc32c(data.data(), split);
    ASSERT_EQ(bytes::crc32c_extend(head, data.data() + split, data.size() - split), whole);
    data.push_back(static_cast<char>(rng()));
  }
}

struct GoldenCase {
  const char* name;
  Pairs pairs;
  std::string expected;
};

// Each node written out by hand: outputs, deltas, inputs, index, sizes,
// count and state byte, in file order.
std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  cases.push_back({"single key ab",
                   {{"ab", 0}},
                   bytes_of({0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                             0x00, 0x10, 0x9A, 0xC5, 0x01, 0, 0, 0, 0, 0, 0, 0,  //
                             0x13, 0, 0, 0, 0, 0, 0, 0, 0x68, 0xC5, 0xBD, 0xBA})});
  cases.push_back({"no keys",
                   {},
                   bytes_of({0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                             0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,           //
                             0x12, 0, 0, 0, 0, 0, 0, 0, 0x54, 0x6B, 0x2D, 0x0F})});
  // The empty key alone is the empty final node: no node bytes, root 0.
  cases.push_back({"empty key", {{"", 0}}, with_footer(header(), 1, 0)});
  // Empty key with a value: a final multi-transition node without
  // transitions carrying its final output.
  cases.push_back({"empty key valued", {{"", 0x1234}},
                   with_footer(header() + bytes_of({0x34, 0x12, 0x02, 0x00, 0x40}), 1, 20)});
  // Bytes without a short code are written out before the state byte.
  cases.push_back({"uncoded inputs",
                   {{std::string("\x00\xff", 2), 0}},
                   with_footer(header() + bytes_of({0x00, 0x10, 0xFF, 0x80, 0x00, 0xC0}), 1, 21)});
  // The value 5 of "ab" is split: 3 stays on 'a', 2 moves to 'b' once "ac"
  // (3) shares the 'a'.
  cases.push_back({"outputs pushed down",
                   {{"ab", 5}, {"ac", 3}, {"b", 0}},
                   with_footer(header() +
                                   bytes_of({0x00, 0x02, 0x00, 0x00, 0x63, 0x62, 0x11, 0x02,  //
                                             0x00, 0x03, 0x00, 0x01, 0x62, 0x61, 0x11, 0x02}),
                               3, 31)});
  // A final node with a transition keeps the pushed-down output as its
  // final output; the root's single transition carries an output.
  cases.push_back({"final output",
                   {{"x", 7}, {"xy", 2}},
                   with_footer(header() + bytes_of({0x05, 0x00, 0x00, 0x79, 0x11, 0x41,  //
                                                    0x02, 0x01, 0x11, 0xAA}),
                               2, 25)});
  // The node after 'c' equals the one after 'a' and is shared through the
  // cache; the root points at it twice.
  cases.push_back({"shared suffix",
                   {{"ab", 0}, {"cb", 1}},
                   with_footer(header() + bytes_of({0x00, 0x10, 0x9A,  //
                                                    0x01, 0x00, 0x01, 0x01, 0x63, 0x61, 0x11, 0x02}),
                               2, 26)});
  {
    // 34 transitions: above 32, so a 256-byte index follows the inputs.
    Pairs pairs;
    std::string node;
    for (unsigned i = 0; i < 34; ++i) pairs.push_back({std::string(1, static_cast<char>('A' + i)), i});
    for (unsigned i = 34; i-- > 0;) node.push_back(static_cast<char>(i));    // outputs
    node += std::string(34, '\0');                                           // deltas
    for (unsigned i = 34; i-- > 0;) node.push_back(static_cast<char>('A' + i));  // inputs
    std::string index(256, '\xff');
    for (unsigned i = 0; i < 34; ++i) index['A' + i] = static_cast<char>(i);
    node += index + bytes_of({0x11, 34});
    cases.push_back({"34 transitions", pairs, with_footer(header() + node, 34, 16 + node.size() - 1)});
  }
  {
    // All 256 bytes, values falling: the count byte is 1 and state bits 0.
    Pairs pairs;
    std::string node;
    for (unsigned b = 0; b < 256; ++b) pairs.push_back({std::string(1, static_cast<char>(b)), 255 - b});
    for (unsigned b = 256; b-- > 0;) node.push_back(static_cast<char>(255 - b));  // outputs
    node += std::string(256, '\0');                                              // deltas
    for (unsigned b = 256; b-- > 0;) node.push_back(static_cast<char>(b));        // inputs
    for (unsigned b = 0; b < 256; ++b) node.push_back(static_cast<char>(b));       // index
    node += bytes_of({0x11, 0x01, 0x00});
    cases.push_back({"256 transitions", pairs, with_footer(header() + node, 256, 16 + node.size() - 1)});
  }
  {
    // 64 transitions with two-byte deltas: the count no longer fits the
    // state byte. Each key "<c>x" with a distinct value gives its own node
    // "x" -> final, except that all of them equal each other and are shared.
    Pairs pairs;
    for (unsigned i = 0; i < 64; ++i) {
      pairs.push_back({std::string(1, static_cast<char>(0x80 + i)) + "x", 0});
    }
    std::string nodes = bytes_of({0x00, 0x10, 0xAA});  // "x" to the empty final node, at 18
    std::string root = std::string(64, '\0');           // no outputs: deltas first...
    for (auto& c : root) c = 1;                         // ...each 19 - 18
    for (unsigned i = 64; i-- > 0;) root.push_back(static_cast<char>(0x80 + i));
    std::string index(256, '\xff');
    for (unsigned i = 0; i < 64; ++i) index[0x80 + i] = static_cast<char>(i);
    root += index + bytes_of({0x10, 64, 0x00});
    cases.push_back({"64 transitions", pairs,
                     with_footer(header() + nodes + root, 64, 16 + nodes.size() + root.size() - 1)});
  }
  return cases;
}

TEST(KeymapBuilder, WritesGoldenBytes) {
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    const std::string got = build(c.pairs);
    EXPECT_EQ(hex(got), hex(c.expected));
    auto map = fst_map_open(got);
    ASSERT_TRUE(map) << map.error().text;
    EXPECT_EQ(map->len(), c.pairs.size());
    auto all = stream_prefix(*map, "");
    ASSERT_TRUE(all) << all.error().text;
    EXPECT_EQ(*all, c.pairs);
  }
}

// The bucket of a not-final node whose two transitions lead to the empty
// final node with output 0: FNV-1a over 64-bit words, modulo 10000.
std::uint64_t bucket_of_pair(unsigned x, unsigned y) {
  std::uint64_t h = 14695981039346656037ull;
  const std::uint64_t words[] = {0, 0, x, 0, 0, y, 0, 0};
  for (const std::uint64_t word : words) {
    h = (h ^ word) * 1099511628211ull;
  }
  return h % 10000;
}

TEST(KeymapBuilder, NodeCacheKeepsTwoNodesPerBucket) {
  // Three different nodes A, B, C in one bucket.
  std::map<std::uint64_t, std::vector<std::pair<unsigned, unsigned>>> buckets;
  std::vector<std::pair<unsigned, unsigned>> abc;
  for (unsigned x = 0; x < 256 && abc.empty(); ++x) {
    for (unsigned y = x + 1; y < 256 && abc.empty(); ++y) {
      auto& nodes = buckets[bucket_of_pair(x, y)];
      nodes.push_back({x, y});
      if (nodes.size() == 3) abc = nodes;
    }
  }
  ASSERT_EQ(abc.size(), 3u);
  // Under the prefixes a..f, the nodes A B A C B A: A is found in cell 1
  // (and moves to cell 0), C evicts B, B evicts A, and A is written again.
  const int order[] = {0, 1, 0, 2, 1, 0};
  Pairs pairs;
  for (int i = 0; i < 6; ++i) {
    for (unsigned b : {abc[order[i]].first, abc[order[i]].second}) {
      pairs.push_back({std::string(1, static_cast<char>('a' + i)) + static_cast<char>(b), 0});
    }
  }
  auto map = fst_map_open(build(pairs));
  ASSERT_TRUE(map);
  // Five 6-byte nodes (two deltas, two inputs, sizes, state), then the root
  // with six one-byte deltas, six inputs, sizes and state.
  EXPECT_EQ(map->bytes().size(), 16u + 5 * 6 + 14 + 20);
  EXPECT_EQ(*stream_prefix(*map, ""), pairs);
}

TEST(KeymapBuilder, RefusesKeysNotAscending) {
  struct Case {
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {{"b", "a"}},
      {{"ab", "ab"}},
      {{"ab", "a"}},
      {{"a", ""}},
      {{"", ""}},
      {{std::string(1, '\xff'), std::string(1, '\x7f')}},  // bytes compare unsigned
  };
  for (const Case& c : cases) {
    FstBuilder b = fst_builder_new();
    ASSERT_TRUE(fst_builder_insert(b, c.keys[0], 0));
    auto r = fst_builder_insert(b, c.keys[1], 1);
    ASSERT_FALSE(r) << hex(c.keys[0]) << " then " << hex(c.keys[1]);
    EXPECT_EQ(r.error().kind, FstError::Kind::OutOfOrder);
    EXPECT_FALSE(r.error().text.empty());
    // The refused key leaves the map as it was.
    EXPECT_EQ(b.len(), 1u);
    auto map = fst_map_open(fst_builder_finish(std::move(b)));
    ASSERT_TRUE(map);
    EXPECT_EQ(*stream_prefix(*map, ""), (Pairs{{c.keys[0], 0}}));
  }
}

TEST(KeymapOpen, ChecksSizeVersionAndRootOnly) {
  const std::string ab = build({{"ab", 0}});
  auto set_version = [](std::string s, std::uint64_t v) { return le(v, 8) + s.substr(8); };
  std::string bad_crc = ab;
  bad_crc.back() = static_cast<char>(bad_crc.back() ^ 1);
  std::string other_type = ab;
  other_type[8] = 7;
  // Versions 1 and 2 end with key count and root, without a checksum.
  const std::string v2 = set_version(ab.substr(0, 36), 2);
  const std::string v2_root0 = set_version(header() + std::string(4, 'z') + le(1, 8) + le(0, 8), 2);
  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
    const char* text_has;  // part of the error text
  };
  const Case cases[] = {
      {"empty file", "", false, "0 bytes"},
      {"35 bytes", ab.substr(0, 35), false, "35 bytes"},
      {"version 0", set_version(ab, 0), false, "version 0"},
      {"version 4", set_version(ab, 4), false, "version 4"},
      {"version 1", set_version(ab, 1), true, ""},
      {"version 2", v2, true, ""},
      {"root 0, 36 bytes", with_footer(header(), 1, 0), true, ""},
      {"root 0, 37 bytes", with_footer(header() + "z", 1, 0), false, "37 bytes"},
      {"root 0, version 2", v2_root0, false, "36 bytes"},
      {"wrong checksum", bad_crc, true, ""},
      {"other map type", other_type, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = fst_map_open(c.bytes);
    ASSERT_EQ(map.has_value(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(map.error().kind, FstError::Kind::Format);
      EXPECT_NE(map.error().text.find(c.text_has), std::string::npos) << map.error().text;
      EXPECT_NE(map.error().diagnostic.find("Format"), std::string::npos);
    }
  }
  auto map = fst_map_open(bad_crc);
  ASSERT_TRUE(map);
  EXPECT_EQ(*stream_prefix(*map, ""), (Pairs{{"ab", 0}}));
  map = fst_map_open(v2);
  ASSERT_TRUE(map);
  EXPECT_EQ(*stream_prefix(*map, "a"), (Pairs{{"ab", 0}}));
}

// Every search over `bytes` either succeeds or reports a format error.
void expect_clean(const std::string& bytes, const LevenshteinAutomaton& dfa) {
  auto map = fst_map_open(bytes);
  if (!map) {
    EXPECT_EQ(map.error().kind, FstError::Kind::Format);
    return;
  }
  std::size_t visited = 0;
  auto count = [&](std::string_view, std::uint64_t) { return ++visited < 100000; };
  for (const auto& r : {fst_stream_prefix(*map, "", count), fst_stream_prefix(*map, "al", count),
                        fst_stream_automaton(*map, dfa, count)}) {
    if (!r) {
      EXPECT_EQ(r.error().kind, FstError::Kind::Format);
    }
  }
}

TEST(KeymapOpen, DamagedNodesFailCleanly) {
  // Every node kind: next-node, single with output, multi with and without
  // index, final outputs, uncoded bytes.
  Pairs pairs = {{"", 9}, {"al", 3}, {"alpha", 1}, {"alps", 70000}, {"b\xff", 2}};
  for (unsigned i = 0; i < 40; ++i) pairs.push_back({"c" + std::string(1, static_cast<char>(i)), i});
  const std::string good = build(pairs);
  auto dfa = LevenshteinAutomaton::build("alpha", 2);
  ASSERT_TRUE(dfa);
  const std::size_t nodes_end = good.size() - 20;
  // Every node byte set to a spread of values, including the full range of
  // state and sizes bytes.
  for (std::size_t at = 16; at < nodes_end; ++at) {
    for (unsigned v = 0; v < 256; v += (at + 1 == nodes_end ? 1 : 17)) {
      std::string bad = good;
      bad[at] = static_cast<char>(v);
      expect_clean(bad, *dfa);
    }
  }
  // Truncated node bytes: the footer kept, the nodes cut short.
  for (std::size_t keep = 16; keep < nodes_end; ++keep) {
    expect_clean(good.substr(0, keep) + good.substr(nodes_end), *dfa);
  }
  // Root addresses anywhere, including inside the header and the footer.
  for (std::uint64_t root = 1; root < good.size() + 2; ++root) {
    expect_clean(with_footer(good.substr(0, nodes_end), pairs.size(), root), *dfa);
  }
  // A root past the nodes is a format error, not a read past the buffer.
  auto map = fst_map_open(with_footer(good.substr(0, nodes_end), pairs.size(), nodes_end));
  ASSERT_TRUE(map);
  auto r = stream_prefix(*map, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FstError::Kind::Format);
}

TEST(KeymapOpen, HostileTargetsEndTheWalk) {
  // A multi-transition node whose delta reaches before the file, and one
  // whose only transition points back at the header.
  const std::string before_file =
      with_footer(header() + bytes_of({0x40, 0x61, 0x10, 0x01}), 1, 19);
  const std::string into_header =
      with_footer(header() + bytes_of({0x05, 0x61, 0x10, 0x01}), 1, 19);
  // A non-final node without transitions below the root: no key ends
  // there, and a walk over many such paths would yield nothing forever.
  const std::string dead_end =
      with_footer(header() + bytes_of({0x00, 0x00, 0x00, 0xC5}), 1, 19);
  // Two transitions on one input, and two in falling order: either would
  // give a key several paths.
  const std::string twice =
      with_footer(header() + bytes_of({0x00, 0x00, 0x61, 0x61, 0x10, 0x02}), 1, 21);
  const std::string falling =
      with_footer(header() + bytes_of({0x00, 0x00, 0x61, 0x62, 0x10, 0x02}), 1, 21);
  for (const std::string& bytes : {before_file, into_header, dead_end, twice, falling}) {
    auto map = fst_map_open(bytes);
    ASSERT_TRUE(map);
    auto r = stream_prefix(*map, "");
    ASSERT_FALSE(r) << hex(bytes);
    EXPECT_EQ(r.error().kind, FstError::Kind::Format);
  }
}

}  // namespace
}  // namespace olnar::indexer
