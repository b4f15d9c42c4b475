/*
 * Pins down the text functions in two ways: tables fix single rules and their edges, and
 * exhaustive or random inputs are compared with a second answer, such as the oracle, a round trip
 * or printf. Strict validation and lossy decoding are tested together, since both must cut
 * malformed bytes into the same pieces. The lenient scans follow another rule, one bad byte at a
 * time. Code point readers move a position passed by reference, and the loops rely on that to end.
 * Random generators have constant seeds, so a failing input comes back on the next run.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/utf8_oracle.h"

namespace olnar::text {
namespace {

// Builds the oracle on the first call and shares it with later ones, as the comparison below asks
// it about more than 180,000 inputs.
const test_support::Utf8Oracle& oracle() {
  static const test_support::Utf8Oracle o;
  return o;
}

// An empty error length means that the text ended inside a sequence that more bytes could still
// complete. A number means that no further input can repair it.
constexpr std::optional<std::size_t> kIncomplete = std::nullopt;

// ---- Strict validation ------------------------------------------------

struct Utf8Case {
  std::string bytes;
  // Offset of the first byte that is not part of a valid sequence, which is also the length of the
  // valid prefix.
  std::size_t valid_up_to;
  // Number of bytes in the malformed piece, 1 to 3, or kIncomplete.
  std::optional<std::size_t> error_len;
  // Null leaves the message unchecked for that row.
  const char* message;
};

TEST(Utf8Validate, ValidTextPasses) {
  // The entries sit at the first and last code points of the encoded lengths. The one with a NUL
  // needs an explicit length, or the string would end before it.
  const std::vector<std::string> valid = {
      "", "abc", std::string("\0x", 2), "\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80",
      "\xED\x9F\xBF",  // U+D7FF, just below the surrogates
      "\xEE\x80\x80",  // U+E000, just above them
      "\xEF\xBF\xBF", "\xF0\x90\x80\x80",
      "\xF4\x8F\xBF\xBF",  // U+10FFFF
      "h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC \xF0\x9F\x8E\xA4"};
  for (const auto& s : valid) {
    // The validator returns the error, so an empty result is the success case.
    EXPECT_FALSE(validate_utf8(s)) << testing::PrintToString(s);
    EXPECT_EQ(decode_utf8_lossy(s), s);
  }
}

TEST(Utf8Validate, MaximalSubpartTable) {
  // In "ab\xE2\x82x" the first two bytes are valid, so the offset is 2. E2 82 could begin a
  // three-byte sequence, but 'x' cannot continue it, so the error covers those 2 bytes and leaves
  // 'x' to be read afresh. In E0 80 the second byte is already out of range for that lead, so the
  // error covers E0 alone.
  const std::vector<Utf8Case> cases = {
      {"\x80", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xBF", 2, 1, "invalid utf-8 sequence of 1 bytes from index 2"},
      // Overlongs: the lead itself, or the lead with that second byte, can
      // begin no valid sequence.
      {"\xC0\x80", 0, 1, nullptr},
      {"\xC1\xBF", 0, 1, nullptr},
      {"\xE0\x80\x80", 0, 1, nullptr},
      {"\xE0\x9F\xBF", 0, 1, nullptr},
      {"\xF0\x8F\xBF\xBF", 0, 1, nullptr},
      // Surrogates and values above U+10FFFF.
      {"\xED\xA0\x80", 0, 1, nullptr},
      {"\xED\xBF\xBF", 0, 1, nullptr},
      {"\xF4\x90\x80\x80", 0, 1, nullptr},
      {"\xF5\x80\x80\x80", 0, 1, nullptr},
      {"\xFF", 0, 1, nullptr},
      // A good prefix broken by a byte that cannot continue it.
      {"\xC2x", 0, 1, nullptr},
      {"ab\xE2\x82x", 2, 2, "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xF0\x90\x80x", 0, 3, "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF0\x90\x80\xC2\x80", 0, 3, nullptr},
      {"x\xC2\x80\x80", 3, 1, nullptr},
      // A good prefix cut off by the end of the text is incomplete.
      {"\xC2", 0, kIncomplete, "incomplete utf-8 byte sequence from index 0"},
      {"\xE0", 0, kIncomplete, nullptr},
      {"\xF4", 0, kIncomplete, nullptr},
      {"ab\xE2\x82", 2, kIncomplete, "incomplete utf-8 byte sequence from index 2"},
      {"\xF0\x90\x80", 0, kIncomplete, nullptr},
      // ...but a bad second byte at the end is invalid, not incomplete.
      {"\xE0\x80", 0, 1, nullptr},
      {"\xF4\x90", 0, 1, nullptr},
      // Past the eight-byte ASCII fast path.
      {"0123456789abcdef\x80", 16, 1, "invalid utf-8 sequence of 1 bytes from index 16"},
      {"0123456789abcdefg\xF0\x9F\x8E", 17, kIncomplete, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto e = validate_utf8(c.bytes);
    // Must be fatal, because the lines below dereference the result.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->valid_up_to, c.valid_up_to);
    // Compares two optionals, so an incomplete sequence cannot pass for an invalid one of some
    // length.
    EXPECT_EQ(e->error_len, c.error_len);
    if (c.message) {
      EXPECT_EQ(e->message(), c.message);
    }
  }
}

// Every input of up to two bytes, every three-byte input over the bytes at
// the edges of the ranges, and random longer inputs must agree with the
// first-principles oracle, both in where strict validation stops and in what
// lossy decoding makes of the rest.
TEST(Utf8Validate, AgreesWithOracle) {
  // A fatal assertion here leaves only the lambda, so the loops below go on to the next input
  // after a mismatch.
  auto compare = [](const std::string& s) {
    const auto want = oracle().check(s);
    const auto got = validate_utf8(s);
    ASSERT_EQ(!got, want.valid) << testing::PrintToString(s);
    if (got) {
      ASSERT_EQ(got->valid_up_to, want.valid_up_to) << testing::PrintToString(s);
      ASSERT_EQ(got->error_len, want.error_len) << testing::PrintToString(s);
    }
    ASSERT_EQ(decode_utf8_lossy(s), oracle().lossy(s)) << testing::PrintToString(s);
  };
  for (int a = 0; a < 256; ++a) {
    compare(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      compare(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
  }
  // The values lie on both sides of the limits in the UTF-8 table. After E0 the second byte starts
  // at A0 and after F0 at 90, while after ED it ends at 9F and after F4 at 8F, hence the
  // neighbours 8F/90 and 9F/A0.
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  // 25 values in three positions give 15,625 inputs, where all the three-byte strings would be
  // over 16 million.
  for (auto a : edges) {
    for (auto b : edges) {
      for (auto c : edges) {
        compare(std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
      }
    }
  }
  std::mt19937 rng(7);
  for (int n = 0; n < 100000; ++n) {
    // Lengths run from 0 to 23, so that errors fall before, inside and after a block of eight
    // ASCII bytes.
    std::string s(rng() % 24, '\0');
    for (auto& ch : s) ch = static_cast<char>(edges[rng() % std::size(edges)]);
    compare(s);
  }
}

TEST(Utf8Lossy, OneReplacementPerMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  // In the first row F1 80 80, E1 80 and C2 are each a prefix that some valid sequence could have,
  // so each gives one replacement, three before the "b". A stray continuation byte gives one each,
  // hence two for 80 BF. ED A0 80 gives three, because A0 cannot follow ED and so no two of its
  // bytes belong together.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The worked example of the Unicode standard's U+FFFD practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xF0\x80\x80", R + R + R},
      {"\xF1\x80\x80", R},
      {"\xE1\x80\x41", R + "A"},
      {"a\xED\xA0\x80z", "a" + R + R + R + "z"},
      {"\xC0\xAF", R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"0123456789\xFF", "0123456789" + R},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(decode_utf8_lossy(in), out) << testing::PrintToString(in);
  }
}

// Picks the encoded length first and then a code point within it, so texts mix one to four bytes
// evenly. A uniform pick over all code points would make nearly all of them four bytes long.
std::string random_valid_text(std::mt19937& rng) {
  std::string s;
  const int n = static_cast<int>(rng() % 40);
  for (int k = 0; k < n; ++k) {
    char32_t cp;
    switch (rng() % 4) {
      case 0: cp = rng() % 0x80; break;
      case 1: cp = 0x80 + rng() % 0x780; break;
      // Reaches from 0x800 to 0x800 + 0xF7FF = 0xFFFF, which takes in the surrogates.
      case 2: cp = 0x800 + rng() % 0xF800; break;
      default: cp = 0x10000 + rng() % 0x100000; break;
    }
    // Surrogates have no valid UTF-8 form. U+FFFD may stand in, since a real one in the input is
    // valid text and must also come through unchanged.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    s += test_support::Utf8Oracle::encode(cp);
  }
  return s;
}

// On valid text, lossy decoding is the identity, code points decode back to
// what was encoded, and UTF-16 round-trips.
TEST(Utf8Lossy, ValidTextIsUnchanged) {
  std::mt19937 rng(11);
  for (int n = 0; n < 20000; ++n) {
    const std::string s = random_valid_text(rng);
    ASSERT_FALSE(validate_utf8(s));
    ASSERT_EQ(decode_utf8_lossy(s), s);
    std::string again;
    std::size_t pos = 0, count = 0;
    while (pos < s.size()) {
      // The call moves pos past the code point it returns, which is what ends the loop.
      append_utf8(next_code_point(s, pos), again);
      ++count;
    }
    ASSERT_EQ(again, s);
    ASSERT_EQ(count_code_points(s), count);
    for (bool be : {false, true}) ASSERT_EQ(decode_utf16_lossy(encode_utf16(s, be), be), s);
  }
}

TEST(Utf16Lossy, Table) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string le;  // little-endian units
    std::string utf8;
  };
  // A high surrogate without its partner must not swallow the unit after it. In D83C D83C DFA4 the
  // first unit becomes a replacement and the second still pairs with the third, giving U+1F3A4.
  const std::vector<Case> cases = {
      {"", ""},
      {std::string("A\0", 2), "A"},
      {std::string("\xE9\x00", 2), "\xC3\xA9"},
      {"\xAC\x20", "\xE2\x82\xAC"},
      {"\x3C\xD8\xA4\xDF", "\xF0\x9F\x8E\xA4"},           // U+1F3A4 as a pair
      {"\x3C\xD8", R},                                    // lone high at the end
      {std::string("\x3C\xD8\x41\x00", 4), R + "A"},      // high then not low
      {std::string("\xA4\xDF\x41\x00", 4), R + "A"},      // lone low
      {"\x3C\xD8\x3C\xD8\xA4\xDF", R + "\xF0\x9F\x8E\xA4"},
      {std::string("A\0B", 3), "A" + R},                  // dangling odd byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf16_lossy(c.le, false), c.utf8) << testing::PrintToString(c.le);
    std::string be = c.le;
    // Swaps whole units only, so a dangling odd byte stays at the end and is dangling in
    // big-endian order too.
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(decode_utf16_lossy(be, true), c.utf8) << testing::PrintToString(c.le);
    // No case holds a real U+FFFD: the strict decode refuses exactly the
    // texts the lossy one had to repair.
    const std::optional<std::string> strict =
        c.utf8.find(R) == std::string::npos ? std::optional(c.utf8) : std::nullopt;
    EXPECT_EQ(decode_utf16_strict(c.le, false), strict) << testing::PrintToString(c.le);
    EXPECT_EQ(decode_utf16_strict(be, true), strict) << testing::PrintToString(c.le);
  }
  // U+1F3A4 less 0x10000 is 0xF3A4. Its upper ten bits, 0x3C, give D83C and its lower ten, 0x3A4,
  // give DFA4. No byte order mark is written in front.
  EXPECT_EQ(encode_utf16("A\xF0\x9F\x8E\xA4", true), std::string("\0A\xD8\x3C\xDF\xA4", 6));
}

// ---- White_Space ------------------------------------------------------

TEST(WhiteSpace, TrimAndSplit) {
  // Blanks of two and three bytes, which trimming must remove as whole sequences and not byte by
  // byte.
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80", nel = "\xC2\x85";
  // U+200B ZERO WIDTH SPACE and U+FEFF are not White_Space.
  const std::string zwsp = "\xE2\x80\x8B", bom = "\xEF\xBB\xBF";
  struct Case {
    // The field start holds the text with only its leading blanks removed, and end the text with
    // only its trailing ones removed.
    std::string in, trimmed, start, end;
    std::vector<std::string> pieces;
  };
  // A run of blanks is one break and edges yield no empty pieces, so a blank text splits into
  // nothing. The last row mixes spaces and U+2003 in one run and still gives two pieces.
  const std::vector<Case> cases = {
      {"", "", "", "", {}},
      {" \t\n\v\f\r", "", "", "", {}},
      {"a", "a", "a", "a", {"a"}},
      {" a b ", "a b", "a b ", " a b", {"a", "b"}},
      {nbsp + "x" + ideo + "y" + nel, "x" + ideo + "y", "x" + ideo + "y" + nel,
       nbsp + "x" + ideo + "y", {"x", "y"}},
      {zwsp + "a" + bom, zwsp + "a" + bom, zwsp + "a" + bom, zwsp + "a" + bom,
       {zwsp + "a" + bom}},
      {"\xC3\xA9 \xE2\x80\x83 \xF0\x9F\x8E\xA4", "\xC3\xA9 \xE2\x80\x83 \xF0\x9F\x8E\xA4",
       "\xC3\xA9 \xE2\x80\x83 \xF0\x9F\x8E\xA4", "\xC3\xA9 \xE2\x80\x83 \xF0\x9F\x8E\xA4",
       {"\xC3\xA9", "\xF0\x9F\x8E\xA4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trim_white_space(c.in), c.trimmed);
    EXPECT_EQ(trim_white_space_start(c.in), c.start);
    EXPECT_EQ(trim_white_space_end(c.in), c.end);
    const auto pieces = split_white_space(c.in);
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces);
  }
}

TEST(WhiteSpace, LenientScansAgreeOnUtf8AndKeepOtherBytes) {
  // On valid UTF-8 the lenient scans are the strict ones.
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80";
  for (const std::string& in : {std::string(), std::string(" a\tb "), nbsp + "x" + ideo + "y\xC2\x85",
                                std::string("\xC3\xA9 \xF0\x9F\x8E\xA4\n")}) {
    SCOPED_TRACE(testing::PrintToString(in));
    EXPECT_EQ(trim_white_space_lenient(in), trim_white_space(in));
    EXPECT_EQ(trim_white_space_start_lenient(in), trim_white_space_start(in));
    EXPECT_EQ(split_white_space_lenient(in), split_white_space(in));
  }
  // A byte that does not begin a well-formed sequence is one non-blank
  // character, even where a careless decoder would read a blank (a lone
  // continuation byte 0x85, an overlong space, a cut-off U+2003).
  struct Case {
    std::string in, trimmed;
    std::vector<std::string> pieces;
  };
  // In the first row C2 announces a second byte, but the space after it cannot be one. The space
  // must therefore keep its meaning and split the text, not vanish into the broken sequence.
  const std::vector<Case> cases = {
      {"\xC2 a", "\xC2 a", {"\xC2", "a"}},
      {" \x85 ", "\x85", {"\x85"}},
      {"\xC0\xA0", "\xC0\xA0", {"\xC0\xA0"}},
      {" \xE2\x80 ", "\xE2\x80", {"\xE2\x80"}},
      {"\xED\xA0\x80 x", "\xED\xA0\x80 x", {"\xED\xA0\x80", "x"}},
      {"a\x80" + ideo, "a\x80", {"a\x80"}},
      {"\xF4\x90\x80\x80" + nbsp, "\xF4\x90\x80\x80", {"\xF4\x90\x80\x80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trim_white_space_lenient(c.in), c.trimmed);
    const auto pieces = split_white_space_lenient(c.in);
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces);
  }
  // Only E2 is consumed and 80 is left for the next call. Lossy decoding differs here: it takes E2
  // 80 as one piece with one replacement.
  std::size_t pos = 0;
  EXPECT_EQ(next_code_point_lenient("\xE2\x80", pos), kNotACodePoint);
  EXPECT_EQ(pos, 1u);
}

// Stepping back through any bytes meets the same characters as stepping
// forward, in reverse: a well-formed sequence is one code point, every other
// byte one kNotACodePoint.
TEST(Utf8Lenient, StepsBackAsItStepsForward) {
  std::mt19937 rng(13);
  // Fragments can merge with their neighbours: C2 followed by 80 becomes U+0080, and E2 82
  // followed by 80 becomes U+2080. Stepping back therefore has to find out whether a continuation
  // byte completes a sequence or stands alone.
  const std::vector<std::string> pieces = {
      "a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xA4", "\x80", "\xBF", "\xC2", "\xE2\x82",
      "\xF0\x90\x80", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xFF"};
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(1, 8);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (std::size_t n = length(rng); n > 0; --n) s += pieces[pick(rng)];
    std::vector<std::pair<char32_t, std::size_t>> forward, backward;
    for (std::size_t pos = 0; pos < s.size();) {
      // Saved before the call moves pos, so that each entry holds where its character starts.
      const std::size_t start = pos;
      forward.emplace_back(next_code_point_lenient(s, pos), start);
    }
    for (std::size_t end = s.size(); end > 0;) {
      const char32_t cp = previous_code_point_lenient(s, end);
      // By now end has moved down to the start of the character, the same offset that the forward
      // pass records.
      backward.emplace_back(cp, end);
    }
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, forward) << testing::PrintToString(s);
  }
}

TEST(Utf8Prefix, CutsAtWholeCodePoints) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  };
  // The limit counts code points, not bytes: two of "h\xC3\xA9llo" take three bytes. A limit
  // beyond the end gives the whole text.
  const std::vector<Case> cases = {
      {"", 0, ""},          {"abc", 0, ""},
      {"abc", 2, "ab"},     {"abc", 9, "abc"},
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"}, {"\xF0\x9F\x8E\xA4x", 1, "\xF0\x9F\x8E\xA4"},
      {"\xE3\x80\x80\xE3\x80\x80", 1, "\xE3\x80\x80"}, {"\xE3\x80\x80", 2, "\xE3\x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + " " + std::to_string(c.n));
    EXPECT_EQ(prefix_code_points(c.in, c.n), c.out);
    EXPECT_EQ(count_code_points(prefix_code_points(c.in, c.n)), std::min(c.n, count_code_points(c.in)));
  }
}

TEST(Ascii, CaseHelpersTouchOnlyAscii) {
  // The bytes of a non-ASCII letter stay as they are, even though the letter has a lower-case
  // form.
  EXPECT_EQ(ascii_lower("AbC\xC3\x89z"), "abc\xC3\x89z");
  EXPECT_EQ(ascii_upper("aBc\xC3\xA9Z"), "ABC\xC3\xA9Z");
  EXPECT_TRUE(ascii_iequals("FLAC", "flac"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(ascii_iequals("ab", "abc"));
  // These two differ only in bit 0x20, just as 'A' and 'a' do, so a comparison that merely masks
  // that bit would wrongly match them.
  EXPECT_FALSE(ascii_iequals("@", "`"));  // neighbours of the letter ranges
}

TEST(Ascii, HexDigitValueOfEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char* digits = "0123456789abcdef";
    const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    // strchr also finds the terminating NUL, so byte 0 would otherwise count as a digit of value
    // 16.
    const char* at = lower == 0 ? nullptr : std::strchr(digits, lower);
    EXPECT_EQ(hex_digit_value(c), at ? static_cast<int>(at - digits) : -1) << b;
  }
}

// ---- Number text ------------------------------------------------------

TEST(NumberText, Integers) {
  using E = NumberError;
  struct Case {
    const char* text;
    // Passed on as allow_plus, so a leading '+' is accepted only on request.
    bool plus;
    std::expected<std::uint64_t, E> u;
    std::expected<std::int64_t, E> i;
  };
  const auto bad = std::unexpected(E::Invalid);
  const auto over = std::unexpected(E::Overflow);
  // Overflow is reported only for text that is well formed for the type. One below the signed
  // minimum is thus Overflow for the signed parser but Invalid for the unsigned one, which accepts
  // no minus sign, not even in "-0". Leading zeros are allowed, blanks are not.
  const std::vector<Case> cases = {
      {"0", false, 0, 0},
      {"007", false, 7, 7},
      {"18446744073709551615", false, 18446744073709551615ull, over},
      {"18446744073709551616", false, over, over},
      {"99999999999999999999999", false, over, over},
      {"9223372036854775807", false, 9223372036854775807ull, 9223372036854775807ll},
      {"-9223372036854775808", false, bad, std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", false, bad, over},
      {"-0", false, bad, 0},
      {"+5", false, bad, bad},
      {"+5", true, 5, 5},
      {"+", true, bad, bad},
      {"+-5", true, bad, bad},
      {"++5", true, bad, bad},
      {"-", false, bad, bad},
      {"", false, bad, bad},
      {" 5", false, bad, bad},
      {"5 ", false, bad, bad},
      {"5x", false, bad, bad},
      {"0x10", false, bad, bad},
      {"1.0", false, bad, bad},
      {"1e3", false, bad, bad},
      {"\xD9\xA1", false, bad, bad},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_u64(c.text, {.allow_plus = c.plus}), c.u);
    EXPECT_EQ(parse_i64(c.text, {.allow_plus = c.plus}), c.i);
  }
  EXPECT_EQ(format_u64(18446744073709551615ull), "18446744073709551615");
  // The minimum has no positive counterpart in 64 bits, so formatting by plain negation would
  // overflow.
  EXPECT_EQ(format_i64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(format_i64(0), "0");
}

TEST(NumberText, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> want;  // nothing: Invalid
  };
  // Values out of range are not errors: too large gives infinity, too small gives zero. The
  // decision rests on the whole number and not on the exponent alone: 30 digits with e300 make
  // about 1.2e329, which is above the largest double. A digit is needed on at least one side of
  // the point, and an exponent needs digits of its own.
  const std::vector<Case> cases = {
      {"0", 0.0},
      {"1.5", 1.5},
      {"+1.5", 1.5},
      {"-1.5", -1.5},
      {"1.", 1.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"2.5e-3", 0.0025},
      {"4.9e-324", 4.9e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e400", inf},
      {"-1e400", -inf},
      {"123456789012345678901234567890e300", inf},
      {"1e99999999999999999999999", inf},
      {"1e-400", 0.0},
      {"0.00000000000000000000001e-400", 0.0},
      {"inf", inf},
      {"-Infinity", -inf},
      {"+INF", inf},
      {"iNfInItY", inf},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"0x1p3", std::nullopt},
      {"infin", std::nullopt},
      {"nan(1)", std::nullopt},
      {"nana", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_f64(c.text);
    if (!c.want) {
      EXPECT_EQ(got, std::unexpected(NumberError::Invalid));
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *c.want);
    // Needed besides the comparison of values, because -0.0 equals 0.0.
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.want));
  }
  EXPECT_TRUE(std::signbit(*parse_f64("-1e-400")));
  EXPECT_TRUE(std::signbit(*parse_f64("-0.0")));
  // NaN compares unequal to everything, itself included, so it cannot be a row in the table above.
  for (const char* nan : {"nan", "NaN", "-NAN", "+nan"}) {
    SCOPED_TRACE(nan);
    ASSERT_TRUE(parse_f64(nan));
    EXPECT_TRUE(std::isnan(*parse_f64(nan)));
  }
}

// Reads `digits` x 10^(exponent+1-len) back with the parser under test.
double rebuild(const ShortestDigits& d) {
  // The exponent belongs to the first digit, but the digits are written after "0.", hence the 1
  // added. Digits 123456 with exponent 2 become "0.123456e3", which is 123.456.
  std::string s = (d.negative ? "-0." : "0.") + d.digits + "e" + std::to_string(d.exponent + 1);
  return *parse_f64(s);
}

TEST(NumberText, ShortestDigits) {
  struct Case {
    double v;
    const char* digits;
    int exponent;
  };
  // The exponent is the power of ten of the first digit: 123.456 is 1.23456 x 10^2, so it is 2.
  // The sixteen digits of 9007199254740992 likewise give 15.
  const std::vector<Case> cases = {
      {1.0, "1", 0},
      {3.0, "3", 0},
      {0.1, "1", -1},
      {-2.5, "25", 0},
      {1e-5, "1", -5},
      {1.5e-6, "15", -6},
      {1e15, "1", 15},
      {1e16, "1", 16},
      {9007199254740992.0, "9007199254740992", 15},
      {5e-324, "5", -324},
      {1.7976931348623157e308, "17976931348623157", 308},
      {123.456, "123456", 2},
      {0.30000000000000004, "30000000000000004", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    const auto d = shortest_digits(c.v);
    EXPECT_EQ(d.digits, c.digits);
    EXPECT_EQ(d.exponent, c.exponent);
    EXPECT_EQ(d.negative, c.v < 0);
  }
  // Random bit patterns: the digits read back exactly, carry no trailing
  // zero, and one digit fewer (either rounding) never reads back.
  std::mt19937_64 rng(3);
  for (int n = 0; n < 20000; ++n) {
    const std::uint64_t bits = rng();
    double v;
    // Copies the bits, since reading the integer through a double pointer would be undefined
    // behaviour.
    std::memcpy(&v, &bits, sizeof v);
    // NaN would fail the comparison with itself, infinity has no digits, and zero has no nonzero
    // first digit as required below.
    if (!std::isfinite(v) || v == 0) continue;
    const auto d = shortest_digits(v);
    ASSERT_EQ(rebuild(d), v) << d.digits << "e" << d.exponent;
    ASSERT_TRUE(d.digits.size() == 1 || d.digits.back() != '0');
    ASSERT_NE(d.digits[0], '0');
    if (d.digits.size() > 1) {
      // Dropping the last digit rounds toward zero. With the next value up, these are the two
      // nearest candidates with one digit fewer, so if neither reads back as v, no shorter text
      // near it does.
      ShortestDigits down = d;
      down.digits.pop_back();
      ASSERT_NE(rebuild(down), v);
      ShortestDigits up = down;
      // Adds one to the last digit and carries through nines: "199" becomes "200".
      int k = static_cast<int>(up.digits.size()) - 1;
      while (k >= 0 && up.digits[k] == '9') up.digits[k--] = '0';
      if (k >= 0) {
        ++up.digits[k];
      } else {
        // All digits were nines, so the carry needs a new first digit: "99" has become "00" and
        // now turns into "100". The first digit has moved up one place, so the exponent grows with
        // it.
        up.digits.insert(0, "1");
        ++up.exponent;
      }
      ASSERT_NE(rebuild(up), v);
    }
  }
}

TEST(NumberText, FormatFixed) {
  struct Case {
    double v;
    int decimals;
    const char* text;
  };
  // Rounding works on the exact binary value, not on the decimal text in the source. 2.5 and 7.5
  // are stored exactly, so they are true ties and go to the even neighbours 2 and 8. A negative
  // count of decimals acts like zero.
  const std::vector<Case> cases = {
      {1.5, 6, "1.500000"},
      {0.0, 6, "0.000000"},
      {123.4567, 3, "123.457"},
      {2.5, 0, "2"},       // an exact tie goes to even
      {0.125, 2, "0.12"},  // likewise
      {0.375, 2, "0.38"},
      {1e21, 1, "1000000000000000000000.0"},
      {1e-7, 6, "0.000000"},
      {-1.0, 3, "-1.000"},
      {-1e-7, 3, "-0.000"},  // the sign survives rounding to zero
      {7.5, -2, "8"},        // no decimals asked for: no point
      {1.0005, 3, "1.000"},        // stored just below the tie
      {1234.0005, 3, "1234.001"},  // stored just above it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_fixed(c.v, c.decimals), c.text) << c.v;
  }
  // The largest double has 309 digits before the point; the point and six decimals add 7.
  EXPECT_EQ(format_fixed(1.7976931348623157e308, 6).size(), 309u + 7u);
  // printf in the C locale is an independent rounding of the exact value.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> dist(-1e6, 1e6);
  // Ample for a sign, seven integer digits, the point, nine decimals and the final NUL, 19 bytes
  // in all.
  char buf[64];
  for (int n = 0; n < 5000; ++n) {
    const double v = dist(rng);
    const int decimals = static_cast<int>(rng() % 10);
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    ASSERT_EQ(format_fixed(v, decimals), buf);
  }
}

}  // namespace
}  // namespace olnar::text
