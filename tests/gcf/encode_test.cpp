// The encoder's text for hand-worked values: every form, its indentation and
// its choice rules, the one failure and the byte budget.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gcf/src/encode.h"
#include "platform/json/json.h"

namespace olnar::gcf {
namespace {

// Each successful text must open with exactly this line, newline included. body() cuts off this
// many bytes, so the expected texts in the table start at the second line.
constexpr std::string_view kHeader = "GCF profile=generic\n";

// EXPECT is used because a gtest ASSERT can only return from a void function. Text that does not
// parse records a failure and yields a default JsonValue, so the caller still runs.
json::JsonValue parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::JsonValue();
}

// SIZE_MAX takes the budget out of play. A refusal comes back as "error: ..." text, so in the
// table it shows up as an ordinary string mismatch under the case's name instead of a read of an
// empty result.
std::string body(std::string_view json_text) {
  auto out = gcf_encode(parse(json_text), kEncodeOptions, SIZE_MAX);
  if (!out) return "error: " + out.error().message;
  EXPECT_TRUE(out->starts_with(kHeader));
  return out->substr(kHeader.size());
}

struct Case {
  const char* name;
  const char* json;
  const char* gcf;  // the lines after the header line
};

// Cells keep three states apart: "-" is null, "~" is a member the row lacks, and "^" means the
// value follows below the row on lines starting with ".". Rows get an "@n" prefix once a table has
// such attachments. Text that would be misread is quoted, so the string key 1 becomes "1" in
// quotes while a b stays bare.
TEST(GcfEncode, WritesEachForm) {
  // Many cases sit on either side of a choice. Two rows {a:1,b:2} and {a:1,b:3} lift a into the
  // header as a=1 and leave the rows 2 and 3; when all columns are constant, the last one stays so
  // that each row still has a line. Two scalar members in a nested object give a plain ".o {}"
  // attachment, three give "^{p,q,r}" in the first row that has the object and a bare "^"
  // afterwards. A key column named key gains underscores until no member shares its name.
  const Case cases[] = {
      {"empty object", "{}", ""},
      {"null root", "null", "=-\n"},
      {"scalar roots", "\"a b\"", "=a b\n"},
      {"empty string root is quoted", "\"\"", "=\"\"\n"},
      {"float root", "0.5", "=0.5\n"},
      {"empty array root", "[]", "## [0]\n"},
      {"inline root list", "[1,\"x\",null,true]", "## [4]: 1,x,-,true\n"},
      {"members", R"({"a":1,"b":[1,2],"c":{"d":true}})", "a=1\nb[2]: 1,2\n## c\n  d=true\n"},
      {"empty array member", R"({"e":[]})", "## e [0]\n"},
      {"quoted member name", R"({"a b":1,"k":"x,y"})", "\"a b\"=1\nk=\"x,y\"\n"},
      {"keyed map", R"({"x":{"v":1},"y":{"v":2}})", "## [2:]{key,v}\nx|1\ny|2\n"},
      {"one object member is nested", R"({"x":{"v":1}})", "## x\n  v=1\n"},
      {"key column avoids key", R"({"a":{"key":1},"b":{"key":2}})",
       "## [2:]{_key,key}\na|1\nb|2\n"},
      {"key column avoids key and _key", R"({"a":{"key":1,"_key":2},"b":{"key":3}})",
       "## [2:]{__key,key,_key}\na|1|2\nb|3|~\n"},
      {"keyed map of empty objects is nested", R"({"a":{},"b":{}})", "## a\n## b\n"},
      {"keyed map needs a name without >", R"({"a":{"p>q":1},"b":{"p>q":2}})",
       "## a\n  \"p>q\"=1\n## b\n  \"p>q\"=2\n"},
      {"member keyed map", R"({"m":{"x":{"v":1},"y":{"v":2}}})", "## m [2:]{key,v}\nx|1\ny|2\n"},
      {"item list", R"([1,{"a":1}])", "## [2]\n@0 =1\n@1 {}\n  a=1\n"},
      {"empty objects are items", "[{},{}]", "## [2]\n@0 {}\n@1 {}\n"},
      {"nested arrays are items", "[[],[1,2],[[3]]]",
       "## [3]\n@0 [0]\n@1 [2]: 1,2\n@2 [1]\n  @0 [1]: 3\n"},
      {"constant column at the root", R"([{"a":1,"b":2},{"a":1,"b":3}])", "## [2]{a=1,b}\n2\n3\n"},
      {"no constants inside an item list", R"([[{"a":1,"b":2},{"a":1,"b":3}]])",
       "## [1]\n@0 [2]{a,b}\n  1|2\n  1|3\n"},
      {"one row has no constants", R"([{"a":1}])", "## [1]{a}\n1\n"},
      {"all constant keeps the last column", R"([{"a":1,"b":2},{"a":1,"b":2}])",
       "## [2]{a=1,b}\n2\n2\n"},
      {"null is a constant", R"([{"a":null,"b":1},{"a":null,"b":2}])", "## [2]{a=-,b}\n1\n2\n"},
      {"constant text with a brace is quoted", R"([{"a":"x}","b":1},{"a":"x}","b":2}])",
       "## [2]{a=\"x}\",b}\n1\n2\n"},
      {"absent member is no constant", R"([{"a":1,"b":1},{"b":2}])", "## [2]{a,b}\n1|1\n~|2\n"},
      {"member table indentation", R"({"o":{"t":[{"a":1},{"a":2}]}})",
       "## o\n  ## t [2]{a}\n  1\n  2\n"},
      {"array attachments", R"({"songs":[{"t":"A","tags":["x","y"]},{"t":"B","tags":[]}]})",
       "## songs [2]{t,tags}\n@0 A|^\n.tags [2]: x,y\n@1 B|^\n.tags [0]\n"},
      {"list schema", R"([{"n":1,"l":[{"a":1}]},{"n":2,"l":[{"a":2},{"a":3}]}])",
       "## [2]{n,l}\n@0 1|^\n.l [1]{a}\n    1\n@1 2|^\n.l [2]\n    2\n    3\n"},
      {"list schema with absent cells", R"([{"l":[{"a":1,"b":2}]},{"l":[{"a":3},{"b":4,"a":5}]}])",
       "## [2]{l}\n@0 ^\n.l [1]{a,b}\n    1|2\n@1 ^\n.l [2]\n    3|~\n    5|4\n"},
      {"two scalar members are a plain attachment", R"([{"id":1,"o":{"p":1,"q":2}}])",
       "## [1]{id,o}\n@0 1|^\n.o {}\n    p=1\n    q=2\n"},
      {"three scalar members are an inline schema",
       R"([{"id":1,"o":{"p":1,"q":2,"r":3}},{"id":2,"o":{"p":4,"q":"a|b","r":null}}])",
       "## [2]{id,o}\n@0 1|^{p,q,r}\n1|2|3\n@1 2|^\n4|\"a|b\"|-\n"},
      {"inline schema passes over absent and null", R"([{"o":{"p":1,"q":2,"r":3}},{},{"o":null}])",
       "## [3]{o}\n@0 ^{p,q,r}\n1|2|3\n~\n-\n"},
      {"path-like member is an attachment", R"([{"a":1,"a>b":2}])", "## [1]{a}\n@0 1\n.\"a>b\" =2\n"},
      {"only path-like fields give an item list", R"([{"a>b":1}])", "## [1]\n@0 {}\n  \"a>b\"=1\n"},
      {"attachments in column order, then paths",
       R"([{"x":[1],"p>q":true,"y":{"k":1}}])",
       "## [1]{x,y}\n@0 ^|^\n.x [1]: 1\n.y {}\n    k=1\n.\"p>q\" =true\n"},
      {"keyed map attachment", R"([{"m":{"a":{"v":1},"b":{"v":2}}}])",
       "## [1]{m}\n@0 ^\n.m [2:]{key,v}\n    a|1\n    b|2\n"},
      {"keyed rows quote awkward keys", R"({"a b":{"v":1},"1":{"v":2},"x|y":{"v":3}})",
       "## [3:]{key,v}\na b|1\n\"1\"|2\n\"x|y\"|3\n"},
      {"int64 edges", "[9223372036854775807,-9223372036854775808]",
       "## [2]: 9223372036854775807,-9223372036854775808\n"},
      {"cells quote their delimiters", R"([{"s":"a|b"},{"s":"c,d"}])",
       "## [2]{s}\n\"a|b\"\n\"c,d\"\n"},
      {"floats", "[1.5,1e-7,1.0,-0.0]", "## [4]: 1.5,1e-7,1,0\n"},
  };
  // EXPECT rather than ASSERT lets one run report all failing cases, each labelled by name.
  for (const Case& c : cases) EXPECT_EQ(body(c.json), c.gcf) << c.name;
}

// The encoder has to find such an integer at any depth and refuse the whole document, not clamp it
// or write it as a float.
TEST(GcfEncode, RefusesIntegersAboveInt64) {
  const std::string message =
      "out_of_range: integer 18446744073709551615 is outside the canonical int64 domain "
      "[-9223372036854775808, 9223372036854775807]; model larger values as strings (SPEC 2.3.2)";
  // The documents put the integer at the root, inside an object within an array, and twice in one
  // array. The last one pins that the first offender in document order is the one reported.
  for (const char* doc : {"18446744073709551615", R"({"a":[1,{"b":18446744073709551615}]})",
                          R"([9223372036854775808,18446744073709551615])"}) {
    auto out = gcf_encode(parse(doc), kEncodeOptions, SIZE_MAX);
    // ASSERT, because error() may only be read when there is no value.
    ASSERT_FALSE(out.has_value()) << doc;
    EXPECT_EQ(out.error().kind, EncodeFailure::OutOfRange);
    // 9223372036854775808 is the int64 maximum plus one, the smallest integer refused. Its message
    // names a different number, so only the beginning is compared.
    if (std::string_view(doc).starts_with("[9223372036854775808"))
      EXPECT_TRUE(out.error().message.starts_with("out_of_range: integer 9223372036854775808 "));
    else
      EXPECT_EQ(out.error().message, message) << doc;
  }
  // Here an empty result means success. The int64 maximum itself passes, and 1e300 passes too
  // because the check concerns integers, not floats.
  EXPECT_FALSE(check_integer_range(parse("[9223372036854775807,-1,1e300]")).has_value());
}

TEST(GcfEncode, StopsAtTheByteBudget) {
  // A budget of exactly the text's size passes; one byte less fails.
  json::JsonValue doc = parse(R"({"a":[1,2,3],"b":{"c":"d"}})");
  // The unlimited run supplies the size, header included, so the limits below follow the format if
  // it changes. This document takes 43 bytes: 43 must pass and 42 must fail.
  auto full = gcf_encode(doc, kEncodeOptions, SIZE_MAX);
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(gcf_encode(doc, kEncodeOptions, full->size()).has_value());
  auto short_by_one = gcf_encode(doc, kEncodeOptions, full->size() - 1);
  ASSERT_FALSE(short_by_one.has_value());
  EXPECT_EQ(short_by_one.error().kind, EncodeFailure::OverBudget);
  EXPECT_EQ(short_by_one.error().message, kOverBudgetMessage);

  // A sparse array of objects with distinct names becomes a table whose
  // rows are all "~" cells: quadratic in the input. The JSON is about 100 KB;
  // the GCF would be about 100 MB, and the budget refuses it before the rows.
  std::string sparse = "[", keyed = "{";
  // Each object gets a name of its own, k0 to k4999, so the union of columns grows with the rows:
  // 5000 rows by 5000 columns is 25 million cells. The conditional puts a comma before each item
  // except the first.
  for (int i = 0; i < 5000; ++i) {
    std::string n = std::to_string(i);
    sparse += (i ? ",{\"k" : "{\"k") + n + "\":" + n + "}";
    keyed += (i ? ",\"m" : "\"m") + n + "\":{\"k" + n + "\":" + n + "}";
  }
  sparse += "]";
  keyed += "}";
  // 1 << 20 is 1,048,576 bytes. The column names need only about 29 KB, so it is the cells that
  // exceed the budget.
  auto wide = gcf_encode(parse(sparse), kEncodeOptions, 1 << 20);
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().kind, EncodeFailure::OverBudget);

  // The same shape as a keyed map.
  auto wide_map = gcf_encode(parse(keyed), kEncodeOptions, 1 << 20);
  ASSERT_FALSE(wide_map.has_value());
  EXPECT_EQ(wide_map.error().kind, EncodeFailure::OverBudget);
}

}  // namespace
}  // namespace olnar::gcf
