// The reader's and writer's limits and choices that the command line cannot
// reach: a caller's own limit (the tag library's edits documents), the
// format index, the output limit and the auto tie.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/automation/structured.h"

namespace olnar::automation {
namespace {

std::string read_error(std::string_view bytes, std::size_t limit) {
  auto v = parse_edit_document(bytes, limit);
  return v ? "ok: " + json::serialize(*v) : v.error().display();
}

TEST(StructuredInput, HonoursTheCallersLimit) {
  const std::string gcf = "GCF profile=generic\n## [3]{c=xxxxxxxxxx,n}\n1\n2\n3\n";
  struct Case {
    std::string bytes;
    std::size_t limit;
    std::string result;
  } cases[] = {
      {"[1]  ", 5, "ok: [1]"},
      {"[1]   ", 5, "Structured input exceeds byte limit"},
      // Not UTF-8 but over the limit: the limit is checked first.
      {"\xff\xff\xff", 2, "Structured input exceeds byte limit"},
      {"{\"a\":", 100, "EOF while parsing a value at line 1 column 5"},
      // 49 bytes of GCF stand for 76 bytes of JSON: the decoded size counts.
      {gcf, 76, "ok: [{\"c\":\"xxxxxxxxxx\",\"n\":1},{\"c\":\"xxxxxxxxxx\",\"n\":2},{\"c\":\"xxxxxxxxxx\",\"n\":3}]"},
      {gcf, 75, "Decoded input exceeds byte limit"},
      {" \t\nGCF  profile=generic \r\n=5\n", 100, "ok: 5"},
      // An edits document may be any value; its shape is the caller's concern.
      {"\"text\"", MAX_EDIT_DOCUMENT_BYTES, "ok: \"text\""},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.bytes, c.limit), c.result) << c.bytes;
}

TEST(StructuredOutput, FormatIndexLimitAndTies) {
  json::JsonValue v = *json::parse("[1,2]");
  auto unknown = render_structured_output(v, 3);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Unknown structured format");
  EXPECT_EQ(render_structured_output(v, 0).value(), "[1,2]");
  EXPECT_EQ(render_structured_output(v, 1).value(), "GCF profile=generic\n## [2]: 1,2\n");

  // Fourteen one-letter strings are 57 bytes in both notations: auto keeps JSON.
  std::string tie = "[";
  for (int i = 0; i < 14; ++i) tie += i ? ",\"a\"" : "\"a\"";
  tie += "]";
  json::JsonValue t = *json::parse(tie);
  ASSERT_EQ(render_structured_output(t, 1).value().size(), tie.size());
  EXPECT_EQ(render_structured_output(t, 2).value(), tie);

  // A row's path-like member comes back after its columns: the decoded value
  // is equal with its members in another order.
  json::JsonValue reordered = *json::parse(R"([{"a>b":1,"a":{"c":1}}])");
  const std::string reordered_gcf = "GCF profile=generic\n## [1]{a}\n@0 ^\n.a {}\n    c=1\n.\"a>b\" =1\n";
  EXPECT_EQ(render_structured_output(reordered, 1).value(), reordered_gcf);
  EXPECT_EQ(render_structured_output(json::JsonValue(reordered), 1).value(), reordered_gcf);
  // auto: the JSON text is the shorter.
  EXPECT_EQ(render_structured_output(json::JsonValue(reordered), 2).value(), R"([{"a>b":1,"a":{"c":1}}])");
  auto integral = render_structured_output(*json::parse(R"({"b":[1.0]})"), 1);
  ASSERT_FALSE(integral.has_value());
  EXPECT_EQ(integral.error(), "GCF output cannot round-trip exactly");

  // A JSON text of exactly the limit is written; one byte more fails in
  // every format.
  json::JsonValue at_limit(std::string(MAX_STRUCTURED_BYTES - 2, 'a'));
  auto ok = render_structured_output(at_limit, 0);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), MAX_STRUCTURED_BYTES);
  json::JsonValue over(std::string(MAX_STRUCTURED_BYTES - 1, 'a'));
  for (unsigned format : {0u, 1u, 2u}) {
    auto r = render_structured_output(over, format);
    ASSERT_FALSE(r.has_value()) << format;
    EXPECT_EQ(r.error(), "Structured output exceeds byte limit");
  }
}

TEST(StructuredOutput, GcfTextLimit) {
  // A root string of n letters is "GCF profile=generic\n=" + letters + "\n",
  // n + 22 bytes, and n + 2 bytes of JSON. A GCF text of exactly the limit is
  // written; one byte more cannot pass the round trip: gcf fails, auto keeps
  // the JSON text. Both the kept and the given-up value take the same road.
  const std::string no_round_trip = "GCF output cannot round-trip exactly";
  const std::size_t fits = MAX_STRUCTURED_BYTES - 22;
  for (const std::size_t n : {fits, fits + 1}) {
    const json::JsonValue v(std::string(n, 'a'));
    for (const bool given_up : {false, true}) {
      auto gcf = given_up ? render_structured_output(json::JsonValue(v), 1)
                          : render_structured_output(v, 1);
      if (n == fits) {
        ASSERT_TRUE(gcf.has_value()) << given_up;
        EXPECT_EQ(gcf->size(), MAX_STRUCTURED_BYTES);
        EXPECT_TRUE(gcf->starts_with("GCF profile=generic\n=aaa")) << given_up;
      } else {
        ASSERT_FALSE(gcf.has_value()) << given_up;
        EXPECT_EQ(gcf.error(), no_round_trip);
      }
      auto chosen = given_up ? render_structured_output(json::JsonValue(v), 2)
                             : render_structured_output(v, 2);
      ASSERT_TRUE(chosen.has_value()) << given_up;
      EXPECT_EQ(chosen->size(), n + 2);
      EXPECT_EQ(chosen->front(), '"');
    }
  }
}

}  // namespace
}  // namespace olnar::automation
