/*
 * Checks the JSON parser, serialiser, value tree and the two streaming writers, both against fixed
 * tables of expected results and against references built here or taken from the standard library.
 * The helper display_of folds a parse result into one string, so success and failure can be
 * compared the same way. RandomJson supplies trees to the round trip and writer tests, and
 * write_through replays such a tree as writer calls. The generators run from fixed seeds, so a
 * failing input comes back on the next run. Equality of trees ignores member order and the sign of
 * zero, which is why several tests also compare serialised text or sign bits.
 */
#include "platform/json/json.h"
#include "platform/json/text_writer.h"
#include "platform/json/tree_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace olnar::json {
namespace {

// Folds both outcomes into one string. A text that should fail but parses comes back as "ok: " and
// its serialised value, so the mismatch shows what the parser made of it.
std::string display_of(std::string_view text) {
  auto v = parse(text);
  if (v) return "ok: " + serialize(*v);
  return v.error().display();
}

// ---- Parser messages and positions -----------------------------------------

struct ErrorCase {
  // Held as a string, not a C string, because one input contains a NUL byte and is built with an
  // explicit length of 3.
  std::string text;
  std::string display;
};

TEST(JsonParse, ErrorMessagesAndPositions) {
  const std::vector<ErrorCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[\n", "EOF while parsing a list at line 2 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing an object at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"\xC3", "EOF while parsing a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"falsy", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{[]:2}", "key must be a string at line 1 column 2"},
      {"{x:2}", "expected `\"` at line 1 column 2"},
      {"{\"a\":1,x}", "expected `\"` at line 1 column 8"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\U0041\"", "invalid escape at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"[1.8e308, 2]", "number out of range at line 1 column 8"},
      {"\"\\uDC00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\xC3(\"", "invalid unicode code point at line 1 column 2"},
      {"\"ab\x80\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE0\x9F\xBF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF5\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"\0\"", 3), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\uD800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "lone leading surrogate in hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uDBFF\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\u12G4\"", "unexpected end of hex escape at line 1 column 6"},
      {"\"\\u\"", "unexpected end of hex escape at line 1 column 4"},
      {"\"\\uD800\\u00\"", "unexpected end of hex escape at line 1 column 12"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1, ]", "trailing comma at line 1 column 5"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"a\":1}}", "trailing characters at line 1 column 8"},
      {"1\v", "trailing characters at line 1 column 2"},
      {"null\xC2\xA0", "trailing characters at line 1 column 5"},
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
      {"[1,\r\n x]", "expected value at line 2 column 2"},
      {"\n\n  {\"k\":tx}", "expected ident at line 3 column 9"},
  };
  // EXPECT rather than ASSERT, so one wrong message does not hide the cases after it.
  for (const auto& c : cases) EXPECT_EQ(display_of(c.text), c.display) << "input: " << c.text;
}

TEST(JsonParse, NestingLimit) {
  // A nesting of exactly kMaxParseDepth must pass. With 128 brackets the error sits at column 128,
  // the last opening bracket itself, so 127 open levels are the most the parser accepts.
  const std::string ok = std::string(kMaxParseDepth, '[') + std::string(kMaxParseDepth, ']');
  EXPECT_TRUE(parse(ok));
  EXPECT_EQ(display_of(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
  // Objects and arrays count alike, and closing levels frees them again.
  std::string mixed;
  // Each round adds six bytes and two levels, so 64 rounds make 128 levels in 384 bytes and the
  // last bracket is at column 384. Nothing is closed, so the limit must be reported at that
  // bracket, before the end of the text can be.
  for (int i = 0; i < 64; ++i) mixed += "{\"a\":[";
  EXPECT_EQ(display_of(mixed), "recursion limit exceeded at line 1 column 384");
  std::string siblings = "[";
  // At most 101 levels are open at once here, but 30001 are opened in total. A depth counter that
  // was not lowered on closing would go past the limit within the second sibling. The final 1
  // keeps the list from ending in a comma.
  for (int i = 0; i < 300; ++i) siblings += std::string(100, '[') + std::string(100, ']') + ",";
  siblings += "1]";
  EXPECT_TRUE(parse(siblings));
}

TEST(JsonParse, Scalars) {
  struct Case {
    std::string text;
    JsonValue want;
  };
  // The integer cases sit on the edges of the number kinds. 18446744073709551615 is the largest
  // unsigned value and one more becomes a float; -9223372036854775808 is the smallest signed value
  // and one less becomes a float. "-0" reads as the unsigned integer 0, while "-0.0" stays a float
  // with its sign.
  const std::vector<Case> cases = {
      {"0", JsonValue(std::uint64_t{0})},
      {"-0", JsonValue(std::uint64_t{0})},
      {" \t\r\n7\n", JsonValue(7)},
      {"-1", JsonValue(-1)},
      {"18446744073709551615", JsonValue(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", JsonValue(18446744073709551616.0)},
      {"-9223372036854775808", JsonValue(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", JsonValue(-9223372036854775808.0)},
      {"123456789012345678901234567890", JsonValue(1.2345678901234568e29)},
      {"1.0", JsonValue(1.0)},
      {"-0.0", JsonValue(-0.0)},
      {"1E2", JsonValue(100.0)},
      {"1e+2", JsonValue(100.0)},
      {"25e-1", JsonValue(2.5)},
      {"0.1", JsonValue(0.1)},
      {"1.7976931348623157e308", JsonValue(1.7976931348623157e308)},
      {"4.9e-324", JsonValue(5e-324)},
      {"1e-400", JsonValue(0.0)},
      {"0.00000000000000000000000000000000000000001e-300", JsonValue(0.0)},
      {"true", JsonValue(true)},
      {"false", JsonValue(false)},
      {"null", JsonValue()},
      {"\"\"", JsonValue("")},
      {"\"\\u0000\"", JsonValue(std::string("\0", 1))},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", JsonValue("\"\\/\b\f\n\r\t")},
      {"\"\\u00e9\\u20AC\"", JsonValue("\xC3\xA9\xE2\x82\xAC")},
      {"\"\\uD83D\\uDE00\"", JsonValue("\xF0\x9F\x98\x80")},
      {"\"\\uDBFF\\uDFFF\"", JsonValue("\xF4\x8F\xBF\xBF")},
      {"\"\xF0\x9F\x98\x80\xEF\xBF\xBF\x7F\"", JsonValue("\xF0\x9F\x98\x80\xEF\xBF\xBF\x7F")},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().display();
    EXPECT_EQ(v->kind(), c.want.kind()) << c.text;
    if (c.want.is_number()) {
      EXPECT_EQ(v->number_kind(), c.want.number_kind()) << c.text;
    }
    EXPECT_EQ(*v, c.want) << c.text;
    // Equality holds between 0.0 and -0.0, so a lost minus sign would pass the comparison above.
    // The sign bit has to be looked at by itself.
    if (c.want.is_float()) {
      EXPECT_EQ(std::signbit(v->as_float()), std::signbit(c.want.as_float())) << c.text;
    }
  }
  // A value too small for a double becomes zero and keeps its sign, whereas one too large, such as
  // 1e400, is an error.
  auto tiny = parse("-1e-400");
  ASSERT_TRUE(tiny && tiny->is_float());
  EXPECT_TRUE(std::signbit(tiny->as_float()));
}

// Decimal texts of every shape read to the same bits as std::from_chars,
// the correctly rounded reference.
TEST(JsonParse, FloatsMatchFromChars) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 200000; ++i) {
    std::string text = rng() % 4 == 0 ? "-" : "";
    // Up to 20 whole digits and 21 fraction digits go well past the 17 that identify a double, so
    // rounding is truly tested. The first whole digit is 1 to 9 when there are such digits,
    // because the parser rejects a leading zero as in "01".
    const int int_digits = static_cast<int>(rng() % 21);
    const int frac_digits = static_cast<int>(rng() % 21);
    text += int_digits == 0 ? "0" : std::to_string(1 + rng() % 9);
    for (int k = 1; k < int_digits; ++k) text += static_cast<char>('0' + rng() % 10);
    if (frac_digits > 0 || rng() % 2 == 0) {
      text += '.';
      // The loop includes k equal to frac_digits, so at least one digit follows the point. A bare
      // "1." is not valid JSON.
      for (int k = 0; k <= frac_digits; ++k) text += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 2 == 0) {
      text += "eE"[rng() % 2];
      text += rng() % 2 == 0 ? "-" : (rng() % 2 == 0 ? "+" : "");
      // A third of the exponents reach up to 329, near the limits of a double; the rest stay below
      // 30, where most texts are in range.
      text += std::to_string(rng() % 3 == 0 ? rng() % 330 : rng() % 30);
    }
    double want = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), want);
    if (r.ec != std::errc()) continue;  // out of range: pinned elsewhere
    auto v = parse(text);
    ASSERT_TRUE(v) << text;
    if (!v->is_float()) continue;  // plain integers keep their integer kind
    // Comparing bits rather than values catches an error in the last place and also tells -0.0
    // from 0.0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(v->as_float()), std::bit_cast<std::uint64_t>(want))
        << text;
  }
}

TEST(JsonParse, DuplicateNamesKeepFirstPositionLastValue) {
  auto v = parse(R"({"a":1,"b":2,"a":{"x":3},"c":4,"b":5})");
  ASSERT_TRUE(v);
  // The second "a" replaces the number 1 but stays in front of "b", and "b" takes 5 without moving
  // behind "c".
  EXPECT_EQ(serialize(*v), R"({"a":{"x":3},"b":5,"c":4})");
}

// Every 2-byte sequence, and every 3- and 4-byte sequence over a spread of
// continuation bytes, against a decoder written from the bit layout.
TEST(JsonParse, RawUtf8MatchesBitLayoutOracle) {
  // Decides whether the bytes are exactly one valid sequence. The lead byte gives the length n,
  // and 0x7F >> n keeps its payload bits: 0x1F, 0x0F or 0x07. E2 82 AC gives 2, then 0x82, then
  // 0x20AC, which is accepted.
  auto oracle = [](const std::vector<unsigned char>& s) {
    const unsigned char c = s[0];
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c < 0xC0 || c >= 0xF8 || s.size() != n) return false;
    std::uint32_t cp = c & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
      if ((s[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i] & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n. It rules out overlong forms: C0 AF
    // decodes to 0x2F, below the 0x80 that two bytes require.
    const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    return cp >= min[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  };
  auto check = [&](const std::vector<unsigned char>& s) {
    std::string text = "\"";
    text.append(s.begin(), s.end());
    text += "\"";
    auto v = parse(text);
    // A failed ASSERT leaves this lambda, not the test, so the loops below carry on with the next
    // sequence.
    ASSERT_EQ(bool(v), oracle(s)) << text;
    if (v) {
      EXPECT_EQ(v->as_string(), text.substr(1, text.size() - 2));
    }
  };
  const unsigned char conts[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int a = 0x80; a <= 0xFF; ++a) {
    for (int b = 0x20; b <= 0xFF; ++b) {
      // A quote would end the string and a backslash would start an escape, so the sequence would
      // no longer be read as raw bytes. Control characters are left out by starting at 0x20.
      if (b == '"' || b == '\\') continue;
      check({static_cast<unsigned char>(a), static_cast<unsigned char>(b)});
      if (a < 0xE0) continue;
      for (unsigned char c : conts) {
        if (c < 0x20 || c == '"') continue;
        check({static_cast<unsigned char>(a), static_cast<unsigned char>(b), c});
        // The last byte is a valid continuation byte, so for a four-byte lead the result depends
        // on the three bytes before it. Leads from 0xF8 up are still tried and must be refused.
        if (a >= 0xF0) check({static_cast<unsigned char>(a), static_cast<unsigned char>(b), c, 0x80});
      }
    }
  }
}

// The whole name must be one JSON number. Unlike parse, number_key refuses surrounding spaces, as
// " 1" and "1 " show. A well-formed number that is too large for a double gets a message of its
// own.
TEST(JsonParse, NumberKeys) {
  EXPECT_EQ(number_key("12"), JsonValue(12));
  EXPECT_EQ(number_key("-3"), JsonValue(-3));
  EXPECT_EQ(number_key("2.5"), JsonValue(2.5));
  for (const char* bad : {"", "a", " 1", "1 ", "01", "+1", "1.", "-", "0x10", "nan"})
    EXPECT_EQ(number_key(bad).error(), "invalid value: expected key to be a number in quotes")
        << bad;
  EXPECT_EQ(number_key("1e999").error(), "float key must be finite (got NaN or +/-inf)");
  EXPECT_EQ(number_key("-1e999").error(), "float key must be finite (got NaN or +/-inf)");
}

// ---- Serialiser ---------------------------------------------------------------

TEST(JsonSerialize, FloatLayout) {
  // Plain notation covers 1e-5 up to below 1e16; outside that an exponent is written, with a plus
  // sign when it is positive. Whole floats keep ".0", since "3" would be read back as an integer,
  // which is not equal to 3.0. JSON has no notation for infinity or NaN, so they become null.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {-1.25e-5, "-0.0000125"},
      {1e-6, "1e-6"},
      {1.5e-6, "1.5e-6"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {1e16, "1e+16"},
      {1.2345e20, "1.2345e+20"},
      {-1e100, "-1e+100"},
      {9007199254740992.0, "9007199254740992.0"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& [d, want] : cases) {
    std::string out;
    append_float(d, out);
    EXPECT_EQ(out, want);
    EXPECT_EQ(serialize(JsonValue(d)), want);
  }
}

// Random doubles: the text reads back to the same bits, uses the layout its
// exponent calls for, and has no more significant digits than needed.
TEST(JsonSerialize, FloatTextRoundTripsExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    // Taking any 64-bit pattern as a double spreads the values over the full range of exponents,
    // subnormals included. About one pattern in 2048 is an infinity or NaN and is skipped.
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    std::string text;
    append_float(d, text);
    double back = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << text;
    // log10 can round across a power of ten, so exponents -6, -5, 15 and 16, on either side of the
    // two layout changes, are left unchecked by the branches below. The fixed cases of FloatLayout
    // pin those edges.
    const int exponent = d == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(d))));
    if (exponent > -5 && exponent < 15) {  // away from the rounding edge of log10
      ASSERT_NE(text.find('.'), std::string::npos) << text;
      ASSERT_EQ(text.find('e'), std::string::npos) << text;
    } else if (exponent < -6 || exponent > 16) {
      ASSERT_NE(text.find('e'), std::string::npos) << text;
    }
    // The significant digits are exactly the shortest ones: plain notation
    // only adds zeros around them.
    auto significant = [](std::string_view t) {
      // Collects the digits before the exponent, dropping sign and point, then cuts zeros at both
      // ends. "-0.0000125" and "1.25e-05" both give "125", and "100.0" gives "1". A text without
      // an exponent is taken whole, because find then returns npos.
      std::string digits;
      for (char c : t.substr(0, t.find('e')))
        if (c >= '0' && c <= '9') digits += c;
      const auto first = digits.find_first_not_of('0');
      if (first == std::string::npos) return std::string("0");
      return digits.substr(first, digits.find_last_not_of('0') - first + 1);
    };
    char shortest[32];
    // Without a precision, to_chars writes the fewest digits that still read back to the same
    // double. The longest such text has 24 characters, a sign, 17 digits, a point and "e-308", so
    // 32 bytes are enough.
    const auto s = std::to_chars(shortest, shortest + 32, d, std::chars_format::scientific);
    ASSERT_EQ(significant(text), significant(std::string_view(shortest, s.ptr))) << text;
  }
}

// Escaping against a byte-at-a-time reference, with the special byte at every
// offset so that word-at-a-time scanning is exercised at each alignment.
TEST(JsonSerialize, EscapesMatchReference) {
  auto reference = [](std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  };
  // The length 17 is given because the text ends in a NUL that must be escaped too; without the
  // length the string would stop before it.
  EXPECT_EQ(serialize(JsonValue(std::string("a\"b\\c\b\t\n\f\r\x01\x1f\x7f/\xC3\xA9\0", 17))),
            "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xC3\xA9\\u0000\"");
  for (int special = 0; special < 0x80; ++special) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string s(20, 'x');
      s[at] = static_cast<char>(special);
      // The two positions add up to 19, an odd number, so they are never the same and the high
      // byte cannot overwrite the special one.
      s[19 - at] = '\xC3';  // high bytes pass through unescaped
      std::string quoted;
      append_quoted(s, quoted);
      ASSERT_EQ(quoted, reference(s)) << special << " at " << at;
      // The template form differs only in writing backspace and form feed
      // as \u escapes; it appends to what is there.
      std::string expected = reference(s);
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\b", "\\u0008"}, {"\\f", "\\u000c"}}) {
        // An escaped backslash followed by a plain b also contains the two characters searched
        // for. The check of the preceding byte leaves such a pair alone, and the search resumes
        // after the inserted text.
        for (std::size_t p = expected.find(from); p != std::string::npos; p = expected.find(from, p + to.size()))
          if (p == 0 || expected[p - 1] != '\\') expected.replace(p, from.size(), to);
      }
      std::string templated = "<";
      append_escaped_for_template(s, templated);
      // The template form adds no quotes of its own, so they are cut from the reference. The
      // leading "<" must survive, which shows that the function appends.
      ASSERT_EQ(templated, "<" + expected.substr(1, expected.size() - 2)) << special << " at " << at;
    }
  }
}

TEST(JsonSerialize, CompactStructure) {
  // The names are not in alphabetical order, so a serialiser that sorted members would fail. The
  // two integers are the ends of the unsigned and signed ranges, and empty containers must be
  // written without inner space.
  JsonObject o;
  o.insert("z", JsonValue(1));
  o.insert("a", JsonValue(JsonArray{JsonValue(), JsonValue(true), JsonValue(-5), JsonValue(0.5)}));
  o.insert("e", JsonValue::object());
  o.insert("l", JsonValue::array());
  o.insert("u", JsonValue(std::numeric_limits<std::uint64_t>::max()));
  o.insert("n", JsonValue(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(serialize(JsonValue(std::move(o))),
            R"({"z":1,"a":[null,true,-5,0.5],"e":{},"l":[],"u":18446744073709551615,)"
            R"("n":-9223372036854775808})");
  std::string out = "prefix:";
  serialize_to(JsonValue("s"), out);
  EXPECT_EQ(out, "prefix:\"s\"");
}

// ---- Value model ------------------------------------------------------------

TEST(JsonValueModel, Equality) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Integers and floats never compare equal here, even for the same amount, so 1 differs from 1.0,
  // but 1e2 equals 100.0 because both are floats. Objects ignore member order at each level, while
  // arrays respect it.
  const std::vector<Case> cases = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"-1", "-1.0", false},
      {"0", "-0", true},
      {"0.0", "-0.0", true},
      {"0", "0.0", false},
      {"1e2", "100.0", true},
      {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"a \"", false},
      {"\"\\u0000\"", "\"\"", false},
      {"null", "false", false},
      {"[]", "{}", false},
      {"[1,2]", "[1,2]", true},
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2,3]", false},
      {"{\"a\":1,\"b\":[1,{\"c\":2,\"d\":3}]}", "{\"b\":[1,{\"d\":3,\"c\":2}],\"a\":1}", true},
      {"{\"a\":1,\"b\":2}", "{\"a\":1,\"c\":2}", false},
      {"{\"a\":1,\"b\":2}", "{\"a\":1}", false},
      {"{\"a\":1}", "{\"a\":1.0}", false},
      {"{\"a\":1,\"a\":2}", "{\"a\":2}", true},
  };
  for (const auto& c : cases) {
    auto a = parse(c.a);
    auto b = parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(*a == *b, c.equal) << c.a << " vs " << c.b;
    // Tried both ways round, because a comparison that only looked up the left side's members
    // would accept {"a":1} against an object holding more.
    EXPECT_EQ(*b == *a, c.equal) << c.b << " vs " << c.a;
  }
  const JsonValue nan(std::numeric_limits<double>::quiet_NaN());
  // The same object is on both sides, so a shortcut that compared addresses first would wrongly
  // answer true.
  EXPECT_FALSE(nan == nan);
  // A non-negative int is held as an unsigned number, so it equals the same value given as
  // unsigned and matches what the parser yields for "5".
  EXPECT_EQ(JsonValue(5), JsonValue(std::uint64_t{5}));
  EXPECT_EQ(JsonValue(std::int64_t{-5}).number_kind(), NumberKind::Negative);
}

TEST(JsonValueModel, EqualityOfWideObjectsIgnoresOrder) {
  JsonObject a, b;
  for (int i = 0; i < 5000; ++i) a.insert("k" + std::to_string(i), JsonValue(i));
  // Inserted in reverse, so no member except by name lines up with its partner. With 5000 members
  // a pairwise search would take millions of comparisons.
  for (int i = 4999; i >= 0; --i) b.insert("k" + std::to_string(i), JsonValue(i));
  EXPECT_EQ(JsonValue(a), JsonValue(b));
  // Replaces a value and leaves the names and the size alone, so the difference can be found only
  // by comparing values.
  b.insert("k1234", JsonValue(-1));
  EXPECT_FALSE(JsonValue(a) == JsonValue(b));
}

TEST(JsonValueModel, InsertReplacesInPosition) {
  JsonObject o;
  o.insert("a", JsonValue(1));
  o.insert("b", JsonValue(2));
  // The reference points at the value inside the object, so it is read before the object is
  // changed again.
  JsonValue& stored = o.insert("a", JsonValue("x"));
  EXPECT_EQ(stored, JsonValue("x"));
  EXPECT_EQ(serialize(JsonValue(o)), R"({"a":"x","b":2})");
  const JsonValue whole(o);
  EXPECT_EQ(*whole.get("b"), JsonValue(2));
  EXPECT_EQ(whole.get("c"), nullptr);
  // Asking a value that is not an object for a member gives null, the same answer as a missing
  // name.
  EXPECT_EQ(JsonValue(1).get("b"), nullptr);
}

TEST(JsonValueModel, FromMembersMergesRepeatedNames) {
  // One size stays below the threshold for the name index and one goes past it, so merging is
  // checked with and without the index.
  for (std::size_t n : {std::size_t{3}, kObjectIndexThreshold + 5}) {
    std::vector<JsonObject::Member> members;
    for (std::size_t i = 0; i < n; ++i) members.emplace_back("m" + std::to_string(i), JsonValue(i));
    const JsonObject plain = JsonObject::from_members(members);
    EXPECT_EQ(plain.members().size(), n);
    EXPECT_EQ(*plain.find("m2"), JsonValue(2));
    members.emplace_back("m1", JsonValue("last"));
    // "m1" now appears three times. The merged object must still have n members, with "m1" at
    // position 1 holding the third value.
    members.emplace_back("m1", JsonValue("really last"));
    const JsonObject merged = JsonObject::from_members(members);
    ASSERT_EQ(merged.size(), n);
    EXPECT_EQ(merged.members()[1].first, "m1");
    EXPECT_EQ(merged.members()[1].second, JsonValue("really last"));
    EXPECT_EQ(merged.members()[n - 1].first, "m" + std::to_string(n - 1));
  }
}

TEST(JsonValueModel, FromDistinctMembersFindsTheFirstRepeat) {
  struct RepeatCase {
    std::size_t n;
    std::vector<std::pair<std::size_t, std::size_t>> copies;  // member i takes the name of j
    std::size_t repeat;                                       // n when all distinct
  };
  // The copies below reach member 30, so this size must stay above 30 if the threshold changes.
  const std::size_t big = kObjectIndexThreshold + 20;
  // The expected number is the position of the first member whose name has already appeared. In
  // the case with copies {30, 9} and {20, 25}, member 20 takes the name m25, so member 25 is a
  // repeat and comes before member 30.
  const RepeatCase kCases[] = {
      {0, {}, 0},
      {3, {}, 3},
      {3, {{2, 0}}, 2},
      {5, {{4, 1}, {3, 2}}, 3},
      {big, {}, big},
      {big, {{big - 1, 0}}, big - 1},
      {big, {{30, 9}, {20, 25}}, 25},
      {big, {{1, 0}, {big - 1, 5}}, 1},
  };
  for (const RepeatCase& c : kCases) {
    std::vector<JsonObject::Member> members;
    for (std::size_t i = 0; i < c.n; ++i) members.emplace_back("m" + std::to_string(i), JsonValue(i));
    for (auto [i, j] : c.copies) members[i].first = members[j].first;
    // Copied before the move, so the failing branch can prove that a refused call left the
    // caller's vector as it was.
    const std::vector<JsonObject::Member> given = members;
    auto built = JsonObject::from_distinct_members(std::move(members));
    if (c.repeat == c.n) {
      ASSERT_TRUE(built.has_value()) << c.n;
      EXPECT_EQ(built->members(), given);
      for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(*built->find(given[i].first), JsonValue(i));
      EXPECT_EQ(built->find("absent"), nullptr);
    } else {
      ASSERT_FALSE(built.has_value()) << c.n;
      EXPECT_EQ(built.error(), c.repeat);
      EXPECT_EQ(members, given);  // handed back untouched
    }
  }
}

TEST(JsonValueModel, FromMembersLikeSharesTheNameIndex) {
  for (std::size_t n : {std::size_t{0}, std::size_t{3}, kObjectIndexThreshold, std::size_t{300}}) {
    JsonObject like;
    for (std::size_t i = 0; i < n; ++i) like.insert("c" + std::to_string(i), JsonValue());
    std::vector<JsonObject::Member> members;
    // The values differ from the nulls in `like`, so an object that shared more than the names
    // would be found out.
    for (std::size_t i = 0; i < n; ++i) members.emplace_back("c" + std::to_string(i), JsonValue(i * 7));
    const std::vector<JsonObject::Member> given = members;
    JsonObject o = JsonObject::from_members_like(std::move(members), like);
    EXPECT_EQ(o.members(), given);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(*o.find("c" + std::to_string(i)), JsonValue(i * 7));
    EXPECT_EQ(o.find("c" + std::to_string(n)), nullptr);
    // The object is its own: it grows, replaces and removes without touching `like`.
    o.insert("extra", JsonValue(true));
    o.insert("c0", JsonValue("x"));
    EXPECT_TRUE(o.swap_remove("extra"));
    // For n = 0 the insert of "c0" adds a member, so the size is 1; for larger n it replaces the
    // existing one. "extra" was added and removed again.
    EXPECT_EQ(o.size(), std::max<std::size_t>(n, 1));
    EXPECT_EQ(*o.find("c0"), JsonValue("x"));
    EXPECT_EQ(like.find("extra"), nullptr);
    EXPECT_EQ(like.size(), n);
  }
}

TEST(JsonValueModel, Removals) {
  auto make = [] {
    JsonObject o;
    for (const char* n : {"a", "b", "c", "d"}) o.insert(n, JsonValue(n));
    return o;
  };
  JsonObject swapped = make();
  auto removed = swapped.swap_remove("b");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, JsonValue("b"));
  // The last member, d, moves into the place of b, so the order changes. shift_remove below closes
  // the gap instead and keeps the order.
  EXPECT_EQ(serialize(JsonValue(swapped)), R"({"a":"a","d":"d","c":"c"})");
  EXPECT_EQ(swapped.swap_remove("b"), nullptr);
  EXPECT_TRUE(swapped.swap_remove("c"));  // the last member: nothing moves
  EXPECT_EQ(serialize(JsonValue(swapped)), R"({"a":"a","d":"d"})");

  JsonObject shifted = make();
  removed = shifted.shift_remove("b");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, JsonValue("b"));
  EXPECT_EQ(serialize(JsonValue(shifted)), R"({"a":"a","c":"c","d":"d"})");
  EXPECT_EQ(shifted.shift_remove("zz"), nullptr);
}

// Random inserts, replacements and both removals against a plain vector
// model, across the size where the name index appears and disappears.
TEST(JsonValueModel, ObjectMatchesVectorModel) {
  // With 120 names, half the steps insert and half remove, so both hits and misses are common and
  // the size keeps moving up and down.
  std::mt19937 rng(3);
  JsonObject o;
  std::vector<std::pair<std::string, int>> model;
  auto model_find = [&](const std::string& n) {
    for (std::size_t i = 0; i < model.size(); ++i)
      if (model[i].first == n) return static_cast<std::ptrdiff_t>(i);
    return std::ptrdiff_t{-1};
  };
  for (int step = 0; step < 20000; ++step) {
    const std::string name = "n" + std::to_string(rng() % 120);
    const int op = static_cast<int>(rng() % 10);
    const std::ptrdiff_t at = model_find(name);
    if (op < 5) {
      o.insert(name, JsonValue(step));
      if (at >= 0)
        model[static_cast<std::size_t>(at)].second = step;
      else
        model.emplace_back(name, step);
    } else if (op < 8) {
      auto r = o.swap_remove(name);
      ASSERT_EQ(r != nullptr, at >= 0);
      if (at >= 0) {
        ASSERT_EQ(*r, JsonValue(model[static_cast<std::size_t>(at)].second));
        // Mirrors swap_remove: the last entry takes the freed place. When the removed entry is
        // itself the last, it is assigned to itself and then dropped.
        model[static_cast<std::size_t>(at)] = model.back();
        model.pop_back();
      }
    } else {
      auto r = o.shift_remove(name);
      ASSERT_EQ(r != nullptr, at >= 0);
      if (at >= 0) model.erase(model.begin() + at);
    }
    ASSERT_EQ(o.size(), model.size());
    // A full comparison at each step would be slow, so it runs every 97 steps and whenever the
    // size is exactly at the threshold, where the index is most likely to be wrong.
    if (step % 97 == 0 || o.size() == kObjectIndexThreshold) {
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(o.members()[i].first, model[i].first);
        const JsonValue* v = o.find(model[i].first);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(*v, JsonValue(model[i].second));
      }
      JsonObject copy = o;  // the copied index must answer the same
      for (int k = 0; k < 120; ++k) {
        const std::string n = "n" + std::to_string(k);
        ASSERT_EQ(copy.contains(n), model_find(n) >= 0) << n;
      }
    }
  }
}

TEST(JsonParse, MillionMemberObject) {
  constexpr int kMembers = 1000000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The repeated name closes the object without a trailing comma and must merge into position 5,
  // so the size stays at one million.
  text += "\"k5\":\"again\"}";
  auto v = parse(text);
  ASSERT_TRUE(v);
  const JsonObject& o = v->as_object();
  ASSERT_EQ(o.size(), std::size_t{kMembers});
  EXPECT_EQ(o.members()[5].first, "k5");
  EXPECT_EQ(o.members()[5].second, JsonValue("again"));
  EXPECT_EQ(*v->get("k999999"), JsonValue(999999));
  EXPECT_EQ(v->get("k1000000"), nullptr);
  auto again = parse(serialize(*v));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *v);
  JsonObject& m = v->as_object();
  // Removes the even names. Each removal may move the last member into the hole, so the index has
  // to follow half a million moves for the odd name looked up below to be found.
  for (int i = 0; i < kMembers; i += 2) ASSERT_TRUE(m.swap_remove("k" + std::to_string(i)));
  EXPECT_EQ(m.size(), std::size_t{kMembers / 2});
  EXPECT_EQ(*m.find("k777777"), JsonValue(777777));
}

// ---- Round trip property ----------------------------------------------------

class RandomJson {
 public:
  explicit RandomJson(std::uint64_t seed) : rng_(seed) {}

  JsonValue value(int depth) {
    // At depth 0 the choice is among the first seven cases, which leaves out arrays and objects
    // and so ends the recursion. A start depth of 5 nests at most five containers.
    switch (rng_() % (depth > 0 ? 9 : 7)) {
      case 0: return JsonValue();
      case 1: return JsonValue(rng_() % 2 == 0);
      // The random shift gives integers of all bit lengths; without it nearly all would be close
      // to the top of the range.
      case 2: return JsonValue(static_cast<std::uint64_t>(rng_() >> (rng_() % 64)));
      // Shifting by at least 1 leaves at most 63 bits, so the cast cannot turn negative. The
      // result runs from -1 down to -2^63 without overflow.
      case 3: return JsonValue(std::int64_t{-1} - static_cast<std::int64_t>(rng_() >> (1 + rng_() % 63)));
      case 4: return JsonValue(finite_double());
      case 5:
      case 6: return JsonValue(text());
      case 7: {
        JsonArray a;
        for (std::size_t n = rng_() % 6; n > 0; --n) a.push_back(value(depth - 1));
        return JsonValue(std::move(a));
      }
      default: {
        JsonObject o;
        // Sometimes wide, so the indexed object path is covered too.
        const std::size_t n = rng_() % 8 == 0 ? 40 : rng_() % 6;
        // Names are random and can repeat, above all the empty one, so the object may end up with
        // fewer than n members.
        for (std::size_t i = 0; i < n; ++i) o.insert(text(), value(depth - 1));
        return JsonValue(std::move(o));
      }
    }
  }

 private:
  double finite_double() {
    for (;;) {
      // Half the values are raw bit patterns. The others are multiples of 1/64, such as 96/64 =
      // 1.5, which are short decimals the raw patterns would almost never produce.
      const double d = rng_() % 2 ? std::bit_cast<double>(rng_())
                                  : static_cast<double>(rng_() % 100000) / 64.0;
      if (std::isfinite(d)) return d;
    }
  }

  std::string text() {
    std::string s;
    for (std::size_t n = rng_() % 12; n > 0; --n) {
      const std::uint32_t pick = static_cast<std::uint32_t>(rng_() % 6);
      std::uint32_t cp;
      if (pick == 0) cp = rng_() % 0x20;                 // controls, NUL
      else if (pick == 1) cp = "\"\\/ az"[rng_() % 6];
      else if (pick == 2) cp = 0x80 + rng_() % 0x780;    // 2 bytes
      else if (pick == 3) cp = 0x800 + rng_() % 0xF800;  // 3 bytes
      else if (pick == 4) cp = 0x10000 + rng_() % 0x100000;
      else cp = 0x20 + rng_() % 0x5F;
      // Surrogates have no valid UTF-8 form and the parser would refuse them, so they become
      // U+FFFD.
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
      append(cp, s);
    }
    return s;
  }

  // Writes one code point as UTF-8, six bits in each following byte. 0x1F600 gives F0 9F 98 80.
  // The caller must have removed surrogates and kept the value at or below 0x10FFFF.
  static void append(std::uint32_t cp, std::string& s) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::mt19937_64 rng_;
};

TEST(JsonRoundTrip, RandomValuesSerialiseAndParseBackEqual) {
  RandomJson gen(42);
  for (int i = 0; i < 3000; ++i) {
    const JsonValue v = gen.value(5);
    const std::string text = serialize(v);
    auto back = parse(text);
    ASSERT_TRUE(back) << text << "\n" << back.error().display();
    ASSERT_EQ(*back, v) << text;
    ASSERT_EQ(serialize(*back), text);  // same member order, same number kinds
  }
}

// Writes a tree through a writer, using each of its calls: the text writer
// must write what serialize gives for the same tree, the tree writer build
// the same tree. Strings without escapes sometimes go through plain_string,
// containers at random through raw (their serialised text), and other
// numbers through value.
template <JsonWriter W>
void write_through(W& w, const JsonValue& v, std::mt19937_64& rng) {
  // Random numbers are drawn only for containers and for strings without escapes, so the draws
  // depend on the tree and the generator alone. Two writers given the same tree and seed therefore
  // receive the same calls.
  if ((v.is_array() || v.is_object()) && rng() % 8 == 0) {
    w.raw(serialize(v));
    return;
  }
  switch (v.kind()) {
    case Kind::Bool: w.boolean(v.as_bool()); return;
    case Kind::Number:
      if (v.is_unsigned()) w.number(v.as_unsigned());
      else w.value(v);
      return;
    case Kind::String: {
      const std::string& s = v.as_string();
      // Two bytes more than the string means that just the quotes were added, as an escape always
      // makes the text longer. plain_string is used only for such strings.
      if (serialize(v).size() == s.size() + 2 && rng() % 2 == 0)
        w.plain_string(s.size(), [&](char* at) { std::memcpy(at, s.data(), s.size()); });
      else
        w.string(s);
      return;
    }
    case Kind::Array:
      w.begin_array();
      for (const JsonValue& item : v.as_array()) write_through(w, item, rng);
      w.end_array();
      return;
    case Kind::Object:
      w.begin_object();
      for (const auto& [name, item] : v.as_object()) {
        // The name comes directly before its value, and a nested container counts as that one
        // value.
        w.key(name);
        write_through(w, item, rng);
      }
      w.end_object();
      return;
    case Kind::Null: w.value(v); return;
  }
}

TEST(JsonTextWriter, WritesWhatSerializeWritesForTheSameTree) {
  RandomJson gen(17);
  std::mt19937_64 rng(5);
  for (int i = 0; i < 3000; ++i) {
    const JsonValue v = gen.value(5);
    // Appends after text already in the string, as a report does.
    std::string out = "prefix";
    {
      // The inner block ends the writer's life before `out` is compared.
      TextWriter w(out);
      write_through(w, v, rng);
    }
    ASSERT_EQ(out, "prefix" + serialize(v));
  }
  // A large plain string, as a picture's base64 text, past any first room.
  std::string big(3 << 20, 'A');
  std::string out;
  {
    TextWriter w(out);
    w.begin_array();
    w.number(1);
    w.plain_string(big.size(), [&](char* at) { std::memcpy(at, big.data(), big.size()); });
    w.boolean(false);
    w.end_array();
  }
  EXPECT_EQ(out, "[1,\"" + big + "\",false]");
}

TEST(JsonTreeWriter, BuildsTheTreeTheSameCallsDescribe) {
  RandomJson gen(23);
  std::mt19937_64 rng(9);
  for (int i = 0; i < 3000; ++i) {
    const JsonValue v = gen.value(5);
    std::uint64_t seed = rng();
    // Both generators start from one seed, so the text writer and the tree writer are driven by
    // identical calls and their results can be compared.
    std::mt19937_64 text_rng(seed), tree_rng(seed);
    std::string text;
    {
      TextWriter w(text);
      write_through(w, v, text_rng);
    }
    TreeWriter t;
    write_through(t, v, tree_rng);
    const JsonValue tree = t.take();
    ASSERT_EQ(tree, v) << text;
    ASSERT_EQ(serialize(tree), text);  // same member order, same number kinds
  }
}

TEST(JsonTreeWriter, MatchesATreeMadeByHand) {
  // Nested and empty containers, every call, a repeated name, a top-level
  // scalar, and the writer used again after take.
  auto write_array = [](TreeWriter& t) {
    // Used at the top level and again as a member's value, so the same calls are checked in both
    // places.
    t.begin_array();
    t.number(1);
    t.string("x\"\n\u00e9");
    t.boolean(false);
    t.value(JsonValue(-2));
    // The raw text must end up as real nodes of the tree, equal to the object built by hand below,
    // and not as a string.
    t.raw(R"({"r":[1.5,null]})");
    t.plain_string(3, [](char* at) { std::memcpy(at, "abc", 3); });
    t.begin_object();
    t.end_object();
    t.begin_array();
    t.end_array();
    t.end_array();
  };
  TreeWriter t;
  write_array(t);
  const JsonValue array = t.take();
  JsonObject inner_r;
  inner_r.insert("r", JsonValue(JsonArray{JsonValue(1.5), JsonValue()}));
  const JsonValue array_by_hand(JsonArray{JsonValue(1), JsonValue("x\"\n\u00e9"), JsonValue(false),
                                          JsonValue(-2), JsonValue(std::move(inner_r)),
                                          JsonValue("abc"), JsonValue::object(), JsonValue::array()});
  EXPECT_EQ(array, array_by_hand);
  EXPECT_EQ(serialize(array), R"([1,"x\"\né",false,-2,{"r":[1.5,null]},"abc",{},[]])");

  // The writer is used again after take, so nothing of the first array may remain in it. The array
  // written under "a" is later given up for the number 7.
  t.begin_object();
  t.key("a");
  write_array(t);
  t.key("b");
  t.begin_object();
  t.key("");
  t.string("");
  t.end_object();
  t.key("a");  // written again: first position, last value
  t.number(7);
  t.key("c");
  t.raw("true");
  t.end_object();
  const JsonValue built = t.take();
  JsonObject b;
  b.insert("", JsonValue(""));
  JsonObject top;
  top.insert("a", JsonValue(7));
  top.insert("b", JsonValue(std::move(b)));
  top.insert("c", JsonValue(true));
  EXPECT_EQ(built, JsonValue(std::move(top)));
  EXPECT_EQ(serialize(built), R"({"a":7,"b":{"":""},"c":true})");

  t.string("alone");
  EXPECT_EQ(t.take(), JsonValue("alone"));
  // take also empties the writer, so a second call without new writes gives null and not the
  // previous value.
  EXPECT_TRUE(t.take().is_null());  // nothing written since
}

}  // namespace
}  // namespace olnar::json
