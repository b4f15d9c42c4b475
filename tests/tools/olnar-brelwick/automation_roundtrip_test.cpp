// Property: any JSON document without integral floats or integers above
// int64 is written as GCF, read back to an equal value, and written again to
// the very same bytes. Documents are random but seeded, built as JSON text
// from awkward pieces: names and strings that need quoting, number edges,
// uniform and ragged tables, inline and list schemas, keyed maps and nesting
// up to the parser's depth limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gcf/src/decode.h"
#include "gcf/src/encode.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/automation/structured.h"

namespace olnar::automation {
namespace {

// Many of these would read as something else if written bare: a number, a literal, a marker, a
// comment or a list head. Others carry separators, control characters or Unicode blanks at an
// edge, where a missing quote would lose them.
const std::vector<std::string> kAwkwardTexts = {
    "", " ", "a b", " lead", "trail ", "-", "~", "^", "^{x}", "true", "false", "null", "1",
    "-1", "1.5", "1e5", "007", "+1", "-.5", ".5", "#c", ".dot", "@at", "x[2]: y", "[]:", "a,b",
    "a|b", "q\"q", "back\\slash", "tab\there", "line\nfeed", "cr\r", "\x01", "\x1f", "del\x7f",
    "nbsp\u00a0", "\u2028", "\u3000x", "\ufeff", "\u0085", "caf\u00e9", "\U0001F600", "key",
    "_key", "a=b", "{x}", "a:b", "x}", "slash/", "k", "name", "id", "v"};

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so an integer that passed through one
// would come back changed. 9007199254740992.0 is integral but not below 2^53, and so still
// round-trips.
const std::vector<std::string> kNumbers = {
    "0", "1", "-1", "42", "9223372036854775807", "-9223372036854775808", "9007199254740992",
    "9007199254740993", "-9007199254740993", "0.5", "-2.5", "1e-7", "1.5e300", "5e-324",
    "9007199254740992.0", "1e20", "-1e300", "0.1", "-0.000001", "123.456", "2.5e-5"};

// Builds JSON text by recursive random choices. Containers keep their member names unique, and
// number() yields no integral float below 2^53, so each document is one that GCF is able to carry.
class DocumentMaker {
 public:
  // The seed fixes the whole sequence of documents. Adding or removing a single draw anywhere
  // changes every document after it.
  explicit DocumentMaker(unsigned seed) : rng_(seed) {}

  std::string document() {
    // One document in eight is a deep array, one in eight a chain of objects, and the other six
    // are general values.
    switch (pick(8)) {
      // Gives 1 to 127 levels; the parser refuses the 128th.
      case 0: return deep_arrays(1 + pick(127));
      case 1: return deep_objects(1 + pick(126));
      default: return value(0);
    }
  }

 private:
  // Returns 0 to n - 1. n must be at least 1, since n - 1 would wrap around at 0.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  static std::string quoted(const std::string& s) {
    std::string out;
    json::append_quoted(s, out);
    return out;
  }

  std::string text() {
    // Two texts in three come from the table, the rest are up to five characters from an alphabet
    // of separators and markers.
    if (pick(3) > 0) return quoted(kAwkwardTexts[pick(kAwkwardTexts.size())]);
    std::string s;
    const char alphabet[] = "ab |,\"\\:[]{}^~-.#@>=\t x";
    // sizeof counts the terminating NUL of the array, and the subtraction keeps it from being
    // drawn.
    for (std::size_t n = pick(6); n > 0; --n) s += alphabet[pick(sizeof alphabet - 1)];
    return quoted(s);
  }

  std::string name() {
    if (pick(4) == 0) return text();
    const char* plain[] = {"a", "b", "c", "id", "title", "key", "_key", "n"};
    // The short list makes names repeat between objects, which gives rows with common columns.
    return quoted(plain[pick(8)]);
  }

  std::string number() {
    if (pick(3) == 0) {
      // A random non-integral float.
      double d = std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
      // An integral float would be refused by GCF, so it is moved off the whole number. Within a
      // million either way the cast cannot overflow and the added 0.25 is not lost to rounding.
      if (d == static_cast<double>(static_cast<long long>(d))) d += 0.25;
      std::string out;
      json::append_float(d, out);
      return out;
    }
    return kNumbers[pick(kNumbers.size())];
  }

  std::string scalar() {
    switch (pick(5)) {
      case 0: return "null";
      case 1: return pick(2) ? "true" : "false";
      case 2: return number();
      default: return text();
    }
  }

  std::string value(int depth) {
    // Ends the recursion: from depth 6 on there are just scalars. Every container that nests
    // further passes depth + 1.
    if (depth > 5) return scalar();
    switch (pick(10)) {
      case 0: case 1: return scalar();
      case 2: return scalar_array();
      case 3: return table(depth);
      case 4: return keyed_map(depth);
      case 5: return item_list(depth);
      default: return object(depth);
    }
  }

  std::string scalar_array() {
    std::string out = "[";
    // n counts down, so the last element is the one with n equal to 1 and gets no comma. A draw of
    // 0 gives an empty array.
    for (std::size_t n = pick(5); n > 0; --n) out += scalar() + (n > 1 ? "," : "");
    return out + "]";
  }

  std::string item_list(int depth) {
    std::string out = "[";
    for (std::size_t n = 1 + pick(4); n > 0; --n) out += value(depth + 1) + (n > 1 ? "," : "");
    return out + "]";
  }

  std::string object(int depth) {
    std::string out = "{";
    std::vector<std::string> used;
    for (std::size_t n = pick(5); n > 0; --n) {
      std::string k = name();
      // A repeated name is dropped and not drawn again, so an object can have fewer members than
      // n. The names are compared in quoted form.
      if (std::find(used.begin(), used.end(), k) != used.end()) continue;
      used.push_back(k);
      // A length of 1 means that only the brace has been written, so no comma is due yet.
      out += (out.size() > 1 ? "," : "") + k + ":" + value(depth + 1);
    }
    return out + "}";
  }

  // Three scalar members in one fixed order: an inline schema candidate.
  std::string small_record() {
    return "{\"x\":" + scalar() + ",\"y\":" + scalar() + ",\"z\":" + scalar() + "}";
  }

  std::string table(int depth) {
    // The two drawn names may equal each other or "id". The check in the row loop drops such a
    // column.
    std::vector<std::string> fields = {"\"id\"", name(), name(), "\"a>b\""};
    // These three choices hold for the whole table, so its rows share a general shape, while the
    // gaps of a ragged table are drawn per cell.
    const bool ragged = pick(3) == 0;
    const bool records = pick(2) == 0;
    const bool lists = pick(2) == 0;
    std::string shared = scalar();  // a constant column when every row has it
    std::string out = "[";
    for (std::size_t r = 0, rows = 1 + pick(5); r < rows; ++r) {
      std::string row = "{\"id\":" + (pick(2) ? shared : scalar());
      for (std::size_t f = 1; f < fields.size(); ++f) {
        if (ragged && pick(2) == 0) continue;
        // Every member is written as its name and a colon, so this search finds a duplicate. It
        // can also hit the same text inside a nested value, which merely costs the row one column.
        if (row.find(fields[f] + ":") != std::string::npos) continue;
        // The first drawn column alone may hold a nested value, one time in four. The other
        // columns stay scalar.
        row += "," + fields[f] + ":" + (f == 1 && pick(4) == 0 ? value(depth + 1) : scalar());
      }
      // An occasional null among the records breaks the uniform shape that an inline schema would
      // rely on.
      if (records) row += ",\"rec\":" + (pick(5) == 0 ? std::string("null") : small_record());
      if (lists) {
        row += ",\"list\":[";
        // One to three elements, of which about a third lack "q", so the lists hold both equal and
        // differing shapes.
        for (std::size_t e = 1 + pick(3); e > 0; --e)
          row += "{\"p\":" + scalar() + (pick(3) ? ",\"q\":" + scalar() : "") + "}" + (e > 1 ? "," : "");
        row += "]";
      }
      out += row + "}" + (r + 1 < rows ? "," : "");
    }
    return out + "]";
  }

  // An object whose members are themselves similar objects, each starting with "v". Its names come
  // from text(), so awkward ones are far more frequent than in object().
  std::string keyed_map(int depth) {
    std::string out = "{";
    std::vector<std::string> used;
    for (std::size_t n = 2 + pick(4); n > 0; --n) {
      std::string k = text();
      if (std::find(used.begin(), used.end(), k) != used.end()) continue;
      used.push_back(k);
      std::string v = "{\"v\":" + scalar() + (pick(2) ? ",\"key\":" + scalar() : "") +
                      (pick(4) == 0 ? ",\"w\":" + value(depth + 1) : "") + "}";
      out += (out.size() > 1 ? "," : "") + k + ":" + v;
    }
    return out + "}";
  }

  std::string deep_arrays(std::size_t levels) {
    return std::string(levels, '[') + scalar() + std::string(levels, ']');
  }

  std::string deep_objects(std::size_t levels) {
    std::string out;
    // Each level opens one brace and one name, and the same number of braces closes them after the
    // innermost scalar.
    for (std::size_t i = 0; i < levels; ++i) out += "{" + name() + ":";
    out += scalar();
    return out + std::string(levels, '}');
  }

  std::mt19937 rng_;
};

TEST(GcfRoundTrip, RandomDocumentsComeBackEqualAndReencodeIdentically) {
  // A fixed seed, so a failing document turns up again at the same place in the next run.
  DocumentMaker maker(20261217);
  for (int i = 0; i < 400; ++i) {
    const std::string doc = maker.document();
    auto value = json::parse(doc);
    // Checks the generator itself: a document that does not parse would say nothing about GCF.
    ASSERT_TRUE(value.has_value()) << doc;
    auto gcf = render_structured_output(*value, static_cast<unsigned>(StructuredFormat::gcf));
    ASSERT_TRUE(gcf.has_value()) << gcf.error() << "\n" << doc;
    // A caller that gives the value up gets the same text.
    auto given_up = render_structured_output(json::JsonValue(*value),
                                             static_cast<unsigned>(StructuredFormat::gcf));
    EXPECT_EQ(given_up, gcf) << doc;
    auto back = parse_structured_input(*gcf, MAX_STRUCTURED_BYTES);
    ASSERT_TRUE(back.has_value()) << back.error().display() << "\n" << *gcf;
    // The JSON text kept from reading GCF is the value's own JSON text.
    auto read = read_structured_document(*gcf, MAX_STRUCTURED_BYTES);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->json_text, json::serialize(*back)) << doc;
    EXPECT_TRUE(json::json_equal(*back, *value)) << doc << "\n" << *gcf;
    // Called with the encoder's options directly, not through the rendering function, so both
    // routes have to agree on the bytes.
    auto again = gcf::gcf_encode(*back, gcf::kEncodeOptions, MAX_STRUCTURED_BYTES);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *gcf) << doc;
  }
}

TEST(GcfRoundTrip, IntegralFloatsAndHugeIntegersAreRefused) {
  const std::string huge =
      "out_of_range: integer 18446744073709551615 is outside the canonical int64 domain "
      "[-9223372036854775808, 9223372036854775807]; model larger values as strings (SPEC 2.3.2)";
  // The last case holds both kinds of trouble and reports the integer, although 1.0 comes first.
  // 9007199254740991.0 is 2^53 - 1, the largest integral float below the bound.
  struct Case {
    const char* json;
    std::string gcf_error;
  } cases[] = {
      {"1.0", "GCF output cannot round-trip exactly"},
      {"[0.0]", "GCF output cannot round-trip exactly"},
      {R"({"a":{"b":[1,-3.0]}})", "GCF output cannot round-trip exactly"},
      {"[{\"t\":9007199254740991.0},{\"t\":1}]", "GCF output cannot round-trip exactly"},
      {"18446744073709551615", huge},
      {R"({"a":1.0,"b":18446744073709551615})", huge},
  };
  for (const Case& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value.has_value()) << c.json;
    auto gcf = render_structured_output(*value, static_cast<unsigned>(StructuredFormat::gcf));
    ASSERT_FALSE(gcf.has_value()) << c.json;
    EXPECT_EQ(gcf.error(), c.gcf_error) << c.json;
    // auto falls back to the JSON text.
    auto best = render_structured_output(*value, static_cast<unsigned>(StructuredFormat::auto_));
    ASSERT_TRUE(best.has_value()) << c.json;
    // Both refused kinds survive in the JSON text, since it is compared with the serialized form
    // of the value as parsed.
    EXPECT_EQ(*best, json::serialize(*value));
  }
}

}  // namespace
}  // namespace olnar::automation
