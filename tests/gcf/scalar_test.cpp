// The scalar layer: the four pattern matchers against Python's re, quoting
// and reading back, number texts, quoted strings, splitting and field lists.

#include "gcf/src/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gcf/src/constant_grouping.h"
#include "platform/json/json.h"

namespace {

using namespace olnar::gcf;
using olnar::json::JsonValue;

// Random strings over characters that sit on the edges of the patterns:
// digits, signs, dots, exponent letters, brackets, colons, ASCII and Unicode
// blanks, U+001C (blank to Python's isspace, not White_Space) and a final
// line feed (where Python's '$' would also match).
std::vector<std::string> tricky_strings(std::size_t count, std::uint32_t seed) {
  // Multi-byte entries are whole UTF-8 sequences, so a string drawn from them is valid UTF-8 and
  // can travel through a JSON file to Python unchanged.
  static const std::vector<std::string> kAlphabet = {
      "a", "Z", "_", "0", "1", "9", "-", "+", ".", "e", "E", "[", "]", ":", " ", "\t",
      "\n", "\xC2\xA0", "\xE2\x80\xA8", "\x1C", "\xC2\x85", "\xE3\x80\x80", "\"", "\xC3\xA9"};
  // The standard fixes the output of mt19937, and taking remainders avoids the library's own
  // distributions, so one seed yields the same strings on any platform and a reported case number
  // can be reproduced.
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string s;
    // The length counts alphabet entries, 0 to 8, not bytes; with three-byte entries a string can
    // reach 24 bytes. Empty strings turn up about once in nine.
    const std::size_t len = rng() % 9;
    for (std::size_t k = 0; k < len; ++k) s += kAlphabet[rng() % kAlphabet.size()];
    out.push_back(std::move(s));
  }
  return out;
}

// Returns what the command prints to standard output. A failed start gives an empty string and the
// exit status is dropped, so callers have to judge success by the output itself.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Patterns, AgreeWithPythonRe) {
  if (std::ifstream("/usr/bin/python3").fail()) GTEST_SKIP() << "no /usr/bin/python3";
  std::vector<std::string> cases = tricky_strings(20000, 7);
  // Hand-picked shapes the random walk may miss.
  for (const char* s : {"-0", "0.5e+7", "1.", ".5", "-.5", "+.5", "00", "01", "a[b]  :",
                        "[]:", "[[]:", "x[1]\n:", "a\n", "1\n", "[a]\xE2\x80\x83:", "[a]\x1C:"})
    cases.emplace_back(s);
  // The cases go to Python in one JSON file, not as arguments, so line feeds, quotes and blanks
  // inside them need no shell quoting.
  olnar::json::JsonArray arr;
  for (const auto& s : cases) arr.emplace_back(s);
  const std::string path = ::testing::TempDir() + "gcf_pattern_cases.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(path) << olnar::json::serialize(JsonValue(std::move(arr)));
  // GCF_TEST_DIR has to be defined as a string literal, because it is joined to its neighbours by
  // literal concatenation.
  const std::string answers =
      run("/usr/bin/python3 " GCF_TEST_DIR "/pattern_oracle.py " + path);
  // The oracle owes five bytes per case: four digits and one byte that is not compared. Stopping
  // here on a short answer, such as the empty one from a failed run, keeps the substr below in
  // range.
  ASSERT_EQ(answers.size(), cases.size() * 5) << "oracle did not answer";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& s = cases[i];
    std::string mine;
    // The four digits have to be appended in the order the oracle prints them: identifier, number,
    // inline list, number prefix.
    mine += identifier_pattern_matches(s) ? '1' : '0';
    mine += number_pattern_matches(s) ? '1' : '0';
    mine += inline_list_pattern_matches(s) ? '1' : '0';
    mine += number_prefix_pattern_matches(s) ? '1' : '0';
    // Case 2, for example, is compared with bytes 10 to 13 of the answers; byte 14 is passed over.
    ASSERT_EQ(mine, answers.substr(i * 5, 4)) << "case " << i << ": " << quote_string(s);
  }
}

TEST(Patterns, LinearOnAdversarialInput) {
  // A backtracking engine takes quadratic time on these; the matchers scan once.
  const std::string brackets(1 << 20, '[');
  EXPECT_FALSE(inline_list_pattern_matches(brackets));
  EXPECT_TRUE(inline_list_pattern_matches(brackets + "]:"));
  EXPECT_FALSE(number_pattern_matches(std::string(1 << 20, '1') + "x"));
}

TEST(NeedsQuoting, Table) {
  // The word null may stay bare because the null value is written "-". "a[1]: b" and "x[] \t:"
  // need quotes since only blanks, if anything, separate the closing bracket from the colon; in
  // "[a]b:" a letter stands between them. Among the invisible characters U+200A and U+FEFF force
  // quotes, while U+200B does not.
  const struct {
    const char* text;
    bool quoted;
  } kCases[] = {
      {"", true},        {"-", true},           {"~", true},          {"^", true},
      {"true", true},    {"false", true},       {"^{a}", true},       {"^{}", true},
      {"12", true},      {"-1.5", true},        {"1e5", true},        {"+1", true},
      {"-.5", true},     {".5", true},          {"05", true},         {" a", true},
      {"a ", true},      {"#x", true},          {".x", true},         {"@x", true},
      {"a[1]: b", true}, {"x[] \t:", true},     {"a,b", true},        {"a|b", true},
      {"a\"b", true},    {"a\\b", true},        {"a\tb", true},       {"a\xC2\x85", true},
      {"a\xC2\xA0", true}, {"a\xE2\x80\xA8", true}, {"\xEF\xBB\xBF", true}, {"\xE2\x80\x8A", true},
      {"null", false},   {"-a", false},         {"a=b", false},       {"{a}", false},
      {"a:b", false},    {"[a]b:", false},      {"\xC3\xA9t\xC3\xA9", false}, {"a\x7F", false},
      {"^a", false},     {"a#", false},         {"1a", false},        {"\xE2\x80\x8B", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(needs_quoting(c.text), c.quoted) << quote_string(c.text);
}

TEST(Scalars, BareAndQuotedStringsReadBack) {
  // Every string survives render_scalar then parse_scalar: bare when
  // needs_quoting allows it, quoted otherwise.
  for (const std::string& s : tricky_strings(20000, 11)) {
    const std::string written = render_scalar(JsonValue(s));
    // Looking at the first byte is enough: a string that contains a quote is itself never written
    // bare, and the empty string is written as two quotes.
    EXPECT_EQ(written[0] == '"', needs_quoting(s)) << quote_string(s);
    // Reading as a table cell is the demanding choice, because there "~" and "^" carry a meaning
    // of their own.
    auto back = parse_scalar(written, true);
    ASSERT_TRUE(back.has_value()) << written;
    ASSERT_EQ(back->kind, ScalarKind::String) << written;
    EXPECT_EQ(back->text, s);
  }
}

TEST(Scalars, QuoteString) {
  // The slash is written as it is, although parse_quoted also accepts it escaped.
  EXPECT_EQ(quote_string("a\"b\\c/d"), "\"a\\\"b\\\\c/d\"");
  // Control characters below U+0020 are escaped, with the short form where there is one and
  // lower-case hex digits otherwise. U+007F passes through raw.
  EXPECT_EQ(quote_string(std::string("\x01\x08\t\n\x0C\r\x1F\x7F", 8)),
            "\"\\u0001\\b\\t\\n\\f\\r\\u001f\x7F\"");
  EXPECT_EQ(quote_string("\xC3\xA9"), "\"\xC3\xA9\"");
  EXPECT_EQ(render_key("abc_1"), "abc_1");
  EXPECT_EQ(render_key("a b"), "\"a b\"");
  // An empty key has to be quoted: parse_field_list refuses a bare empty name but accepts a quoted
  // one.
  EXPECT_EQ(render_key(""), "\"\"");
}

TEST(Scalars, CanonicalNumbers) {
  // The rows pin where the notation changes. 0.000001 is still written out while a tenth of it
  // becomes 1e-7, and 2^53 - 1 is written as an integer while 2^53 gets an exponent. Positive
  // exponents carry a plus sign, and negative zero loses its sign.
  const struct {
    JsonValue value;
    const char* text;
  } kCases[] = {
      {JsonValue(std::uint64_t{9223372036854775807ULL}), "9223372036854775807"},
      {JsonValue(std::int64_t{INT64_MIN}), "-9223372036854775808"},
      {JsonValue(0), "0"},
      {JsonValue(1.0), "1"},
      {JsonValue(-0.0), "0"},
      {JsonValue(0.5), "0.5"},
      {JsonValue(-2.5), "-2.5"},
      {JsonValue(0.000001), "0.000001"},
      {JsonValue(0.0000001), "1e-7"},
      {JsonValue(123.456), "123.456"},
      {JsonValue(9007199254740991.0), "9007199254740991"},
      {JsonValue(9007199254740992.0), "9.007199254740992e+15"},
      {JsonValue(1e300), "1e+300"},
      {JsonValue(1.5e300), "1.5e+300"},
      {JsonValue(-1.25e-10), "-1.25e-10"},
      {JsonValue(5e-324), "5e-324"},
      // Only code can build these; they must not come out as a NUL byte.
      {JsonValue(std::numeric_limits<double>::infinity()), "inf"},
      {JsonValue(-std::numeric_limits<double>::infinity()), "-inf"},
      {JsonValue(std::numeric_limits<double>::quiet_NaN()), "nan"},
  };
  for (const auto& c : kCases) {
    auto t = canonical_number(c.value);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(*t, c.text);
  }
  // 2^63 is one above the largest int64, so the JSON value can hold it as unsigned while the
  // canonical form has no place for it. The error carries the bare digits beside the message.
  auto big = canonical_number(JsonValue(std::uint64_t{9223372036854775808ULL}));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().plain, "9223372036854775808");
  EXPECT_EQ(big.error().message,
            "out_of_range: integer 9223372036854775808 is outside the canonical int64 domain "
            "[-9223372036854775808, 9223372036854775807]; model larger values as strings (SPEC "
            "2.3.2)");
  // render_scalar returns a plain string, so for this value it writes the same digits that the
  // error holds in plain.
  EXPECT_EQ(render_scalar(JsonValue(std::uint64_t{9223372036854775808ULL})), "9223372036854775808");
}

TEST(Scalars, CanonicalFloatsReadBackExactly) {
  // Property: every finite double's text reads back to the same value; an
  // integral one below 2^53 reads back as an integer.
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    double d;
    // Random bits taken as a double spread over the whole exponent range, so tiny, huge and
    // subnormal values all get their turn.
    const std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    // NaN has to be skipped because it never equals itself, and infinity because its text is not a
    // number text.
    if (!std::isfinite(d)) continue;
    // Random bits seldom give a modest integer, so every third round builds one as 0..99999 times
    // 2^-30..2^39. The largest, about 5.5e16, lies above 2^53 (about 9.0e15), so both sides of
    // that limit are reached.
    if (i % 3 == 0) d = std::ldexp(static_cast<double>(rng() % 100000), static_cast<int>(rng() % 70) - 30);
    auto t = canonical_number(JsonValue(d));
    ASSERT_TRUE(t.has_value());
    auto back = parse_scalar(*t, false);
    ASSERT_TRUE(back.has_value()) << *t;
    // The text alone decides the kind: without a dot or exponent it reads as an integer. Below
    // 2^53 the conversion back to double is exact, so plain equality is the right check.
    if (back->kind == ScalarKind::Integer) {
      EXPECT_EQ(static_cast<double>(back->integer), d) << *t;
      EXPECT_LT(std::fabs(d), 9007199254740992.0) << *t;
    } else {
      ASSERT_EQ(back->kind, ScalarKind::Float) << *t;
      EXPECT_EQ(back->number, d) << *t;
    }
  }
}

TEST(Scalars, ParseScalar) {
  // An error is reported as Null here, so this helper can only prove kinds other than Null; the
  // "-" case below therefore calls parse_scalar directly.
  auto kind_of = [](std::string_view s, bool cell) {
    auto r = parse_scalar(s, cell);
    return r ? r->kind : ScalarKind::Null;
  };
  EXPECT_EQ(kind_of("~", true), ScalarKind::Absent);
  EXPECT_EQ(kind_of("^", true), ScalarKind::Attachment);
  EXPECT_EQ(parse_scalar("~", false).error(), "invalid_missing: ~ outside tabular row cell");
  EXPECT_EQ(parse_scalar("^", false).error(),
            "invalid_attachment_marker: ^ outside tabular row cell");
  EXPECT_EQ(parse_scalar("", false)->kind, ScalarKind::String);
  // A leading zero or plus sign makes the text a string on reading, yet needs_quoting still asks
  // for quotes around "05" and "+1" on writing.
  EXPECT_EQ(parse_scalar("007", false)->text, "007");
  EXPECT_EQ(parse_scalar("+1", false)->text, "+1");
  EXPECT_EQ(parse_scalar(" 1", false)->text, " 1");
  EXPECT_EQ(parse_scalar("-0", false)->integer, 0);
  // The magnitude of this value, 2^63, does not fit int64, so a reader that parses the digits
  // first and negates afterwards would refuse it or overflow.
  EXPECT_EQ(parse_scalar("-9223372036854775808", false)->integer, INT64_MIN);
  EXPECT_EQ(parse_scalar("1.0", false)->kind, ScalarKind::Float);
  // Floats out of range saturate to infinity or zero, whereas integers out of range are errors, as
  // the next cases show.
  EXPECT_TRUE(std::isinf(parse_scalar("1e999", false)->number));
  EXPECT_EQ(parse_scalar("1e-999", false)->number, 0.0);
  EXPECT_EQ(parse_scalar("9223372036854775808", false).error(),
            out_of_range_message("9223372036854775808"));
  EXPECT_EQ(parse_scalar("-9223372036854775809", false).error(),
            out_of_range_message("-9223372036854775809"));
  EXPECT_EQ(parse_scalar("true", false)->boolean, true);
  EXPECT_EQ(parse_scalar("-", true)->kind, ScalarKind::Null);
  // Infinite and NaN floats become the unsigned 0.
  EXPECT_EQ(olnar::json::serialize(scalar_to_json(std::move(*parse_scalar("-1e999", false)))), "0");
}

TEST(Scalars, ParseQuoted) {
  // The surrogate pair row works out as 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, which is F0 9F
  // 98 80 in UTF-8. An unknown escape is reported with its whole character, so the two bytes of
  // U+00E9 are not cut apart.
  const struct {
    const char* text;
    const char* result;  // decoded text, or "!" + error
  } kCases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("")", ""},
      {"\"", "!unterminated_quote"},
      {"", "!unterminated_quote"},
      {"abc", "!unterminated_quote"},
      {"\"abc", "!unterminated_quote"},
      {"\"abc\\", "!unterminated_quote"},
      {"\"a\" ", "!trailing_characters: after closing quote"},
      {"\"a\tb\"", "!invalid_escape: unescaped control U+0009"},
      {"\"a\x1F\"", "!invalid_escape: unescaped control U+001f"},
      {R"("\x")", "!invalid_escape: unknown \\x"},
      {"\"\\\xC3\xA9\"", "!invalid_escape: unknown \\\xC3\xA9"},
      {R"("\u12")", "!invalid_escape: incomplete unicode"},
      {R"("\u12zz")", "!invalid_escape: invalid unicode \\u12zz"},
      {R"("\u+123")", "!invalid_escape: invalid unicode \\u+123"},
      {R"("\ud800")", "!invalid_surrogate: isolated high surrogate"},
      {R"("\ud800\u0041")", "!invalid_surrogate: expected low surrogate"},
      {R"("\ud800\uzzzz")", "!invalid_surrogate: invalid low surrogate \\uzzzz"},
      {R"("\ud800x\u0041")", "!invalid_surrogate: isolated high surrogate"},
      {R"("\udc00")", "!invalid_surrogate: isolated low surrogate"},
  };
  for (const auto& c : kCases) {
    auto r = parse_quoted(c.text);
    // The "!" prefix folds both outcomes into one string; this stays unambiguous as long as no
    // decoded text in the table starts with "!".
    const std::string got = r ? *r : "!" + r.error();
    EXPECT_EQ(got, c.result) << c.text;
  }
  // This case cannot sit in the table, where a C string would end at the NUL.
  auto nul = parse_quoted(R"("a\u0000b")");
  ASSERT_TRUE(nul.has_value());
  EXPECT_EQ(*nul, std::string("a\0b", 3));
  // Every string reads back from its quoted form.
  for (const std::string& s : tricky_strings(5000, 5)) EXPECT_EQ(parse_quoted(quote_string(s)), s);
}

TEST(Scalars, SplitUnquotedAndClosingBrace) {
  using V = std::vector<std::string_view>;
  // Empty input gives one empty piece, not none; n separators outside quotes give n + 1 pieces.
  EXPECT_EQ(split_unquoted("", ','), V{""});
  EXPECT_EQ(split_unquoted("a,", ','), (V{"a", ""}));
  // Pieces are views of the input, so a quoted piece keeps its quotes and escapes for a later
  // parse_quoted.
  EXPECT_EQ(split_unquoted(R"(a,"b,c",d)", ','), (V{"a", R"("b,c")", "d"}));
  EXPECT_EQ(split_unquoted(R"("a\",b",c)", ','), (V{R"("a\",b")", "c"}));
  // A backslash escapes only inside quotes; outside them it is an ordinary byte and the comma
  // after it still splits.
  EXPECT_EQ(split_unquoted(R"(a\,b)", ','), (V{R"(a\)", "b"}));
  // The brace at index 4 is inside quotes and is passed over; the one at index 8 closes the list.
  EXPECT_EQ(find_closing_brace(R"({a,"}",b}x)"), 8u);
  EXPECT_EQ(find_closing_brace(R"({"\"}"})"), 6u);
  EXPECT_EQ(find_closing_brace("{a"), std::nullopt);
}

// The splitter reads several bytes at a time; a plain byte-by-byte reading
// of the same rules must agree wherever separators, quotes and backslashes
// fall, unterminated quotes and a final backslash included.
TEST(Scalars, SplitUnquotedAgreesWithByteByByteReading) {
  auto reference = [](std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (quoted) {
        // The extra step passes over the escaped byte. If the backslash is the last byte, the
        // index moves past the end and the loop stops.
        if (s[i] == '\\') ++i;
        else if (s[i] == '"') quoted = false;
      } else if (s[i] == sep) {
        out.push_back(s.substr(start, i - start));
        start = i + 1;
      } else if (s[i] == '"') {
        quoted = true;
      }
    }
    // start never exceeds the size, so substr is valid and gives an empty piece after a final
    // separator. After an unterminated quote this piece holds everything that is left, separators
    // included.
    out.push_back(s.substr(start));
    return out;
  };
  // The byte 0xC3 has its top bit set, which code comparing several bytes in one word has to
  // handle too. It makes the strings invalid UTF-8, which does not matter to a splitter that works
  // on bytes.
  const char kBytes[] = {'a', '|', ',', '"', '\\', '\xC3', ' '};
  std::mt19937 rng(5);
  for (int t = 0; t < 20000; ++t) {
    std::string s(rng() % 40, 'a');
    // Mostly plain bytes, so that runs of eight and more occur.
    for (char& c : s)
      if (rng() % 4 == 0) c = kBytes[rng() % std::size(kBytes)];
    // Splitting the same string both ways also shows that the other separator is treated as a
    // plain byte.
    for (char sep : {'|', ','}) EXPECT_EQ(split_unquoted(s, sep), reference(s, sep)) << s;
  }
}

TEST(Scalars, ParseFieldList) {
  using V = std::vector<std::string>;
  EXPECT_EQ(parse_field_list(R"({a, b ,"c d"})"), (V{"a", "b", "c d"}));
  // Empty braces mean no fields, while a quoted empty name further down counts as one field.
  EXPECT_EQ(parse_field_list("{}"), V{});
  // Text behind the closing brace is ignored, not refused.
  EXPECT_EQ(parse_field_list(R"({"}",a}tail)"), (V{"}", "a"}));
  EXPECT_EQ(parse_field_list(R"({""})"), V{""});
  EXPECT_EQ(parse_field_list("{a,a}").error(), "duplicate_field_name: a");
  // Duplicates are found after decoding, so a bare and a quoted spelling of one name collide.
  EXPECT_EQ(parse_field_list(R"({a,"a"})").error(), "duplicate_field_name: a");
  EXPECT_EQ(parse_field_list("{1a}").error(), "invalid field name: 1a");
  EXPECT_EQ(parse_field_list("{a,,b}").error(), "invalid field name: ");
  EXPECT_EQ(parse_field_list("{a,}").error(), "invalid field name: ");
  EXPECT_EQ(parse_field_list("{a,pos>x}").error(), "invalid field name: pos>x");
  EXPECT_EQ(parse_field_list("a,b}").error(), "invalid field declaration: a,b}");
  EXPECT_EQ(parse_field_list("{a,b").error(), "invalid field declaration: {a,b");
  // The error of a badly quoted name has the wording of parse_quoted, with no prefix for the
  // field.
  EXPECT_EQ(parse_field_list(R"({"a\q"})").error(), "invalid_escape: unknown \\q");
}

TEST(FieldDecls, EntriesAndRefusals) {
  // Blanks around a name are dropped, but a value is kept exactly as it follows the equals sign,
  // hence " 1" for e. An entry without an equals sign has has_value unset, which tells it from an
  // empty value.
  auto decls = parse_field_decls(R"({a, @b , "c d"=x,e= 1,"f"})");
  ASSERT_TRUE(decls.has_value());
  ASSERT_EQ(decls->size(), 5u);
  EXPECT_TRUE((*decls)[1].is_key);
  EXPECT_EQ((*decls)[1].name, "b");
  EXPECT_EQ((*decls)[2].name, "c d");
  EXPECT_EQ((*decls)[2].value, "x");
  EXPECT_EQ((*decls)[3].value, " 1");
  EXPECT_FALSE((*decls)[4].has_value);
  // Unreachable through a document (the declaration's closing brace would be
  // inside the open quote), so checked here.
  EXPECT_EQ(parse_field_decls(R"({"a})").error(), "unterminated_quote: field name");
  EXPECT_EQ(parse_field_decls("{a").error(), "invalid field declaration: {a");
  // A malformed later entry is reported before an earlier duplicate.
  EXPECT_EQ(parse_field_decls("{a,a,=1}").error(), "malformed_header_field: empty field name");
  EXPECT_EQ(parse_group_key("").error(), "empty key");
  // The quoted form has to reach the end of the text; anything behind the closing quote makes the
  // whole key malformed.
  EXPECT_EQ(parse_group_key(R"("a"b)").error(), "malformed quoted key: \"a\"b");
  EXPECT_EQ(parse_group_key(R"("a b")").value(), "a b");
}

}  // namespace
