// The graph profile, through gcf_decode: its fixed JSON form, the alias
// table, sections and distances, and every refusal.

#include <gtest/gtest.h>

#include <string>

#include "gcf/src/decode.h"
#include "gcf/src/graph.h"
#include "platform/json/json.h"

namespace {

using olnar::gcf::gcf_decode;
using olnar::gcf::kNoByteLimit;

// Folds both outcomes into one string, so a single EXPECT_EQ can check a value or a refusal. The
// comparison is on serialized text, which makes member order and number spelling such as 1.0 part
// of what is tested.
std::string decode_text(const std::string& text) {
  auto v = gcf_decode(text, kNoByteLimit);
  if (!v) return "ERROR: " + v.error();
  return olnar::json::serialize(*v);
}

// All six members appear even when the header gives none of them, with empty strings, zeros and
// empty arrays as defaults.
TEST(Graph, HeaderOnly) {
  EXPECT_EQ(decode_text("GCF profile=graph"),
            R"({"tool":"","tokenBudget":0,"tokensUsed":0,"packRoot":"","symbols":[],"edges":[]})");
  // Header fields budget, tokens and pack_root map to tokenBudget, tokensUsed and packRoot. Signs
  // are accepted, so +7 reads as 7; the unknown x=y is ignored, and the carriage return does not
  // end up in a value.
  EXPECT_EQ(decode_text("GCF profile=graph tool=t pack_root=/r budget=-5 tokens=+7 x=y\r\n"),
            R"({"tool":"t","tokenBudget":-5,"tokensUsed":7,"packRoot":"/r","symbols":[],"edges":[]})");
}

TEST(Graph, SymbolsEdgesAndSections) {
  // Sections set a running distance for the symbols after them: 0 at the start and for targets, 1
  // for related, N for distance_N. A suffix that is not a number leaves the old value, hence 7 for
  // the service, while distance_-1 is taken as -1. Lines "# ..." and "##! ..." add nothing.
  const std::string text =
      "GCF profile=graph tool=idx\n"
      "@9 ext lead.sym 1 hint\n"            // before any section: distance 0
      "## targets [2]\n"
      "@1 fn pkg.main 0.5 src extra fields\n"
      "@2 Fn pkg.Other 2 src\n"
      "# a comment\n"
      "##! counts=1\n"
      "## related\n"
      "@3 route r.h inf lib\n"
      "## distance_7\n"
      "@4 pkg p 1e2 x\r\n"
      "## distance_x\n"                      // not a number: distance stays 7
      "@5 svc s -1 y\n"
      "## distance_-1\n"
      "@2 iface shadow 0 z\n"                // same id: later edges name this one
      "## edges [2]\n"
      "@1<@2 calls\n"
      "@2<@3 uses weak ignored\n";
  // Edges read target<source, so "@1<@2" has source 2. Id 2 was bound again, so both edges say
  // shadow, yet pkg.Other stays in the symbol list. An infinite score becomes null because JSON
  // has no infinity, and a missing edge status becomes an empty string.
  EXPECT_EQ(decode_text(text),
            R"({"tool":"idx","tokenBudget":0,"tokensUsed":0,"packRoot":"","symbols":[)"
            R"({"qualifiedName":"lead.sym","kind":"external","score":1.0,"provenance":"hint","distance":0},)"
            R"({"qualifiedName":"pkg.main","kind":"function","score":0.5,"provenance":"src","distance":0},)"
            R"({"qualifiedName":"pkg.Other","kind":"Fn","score":2.0,"provenance":"src","distance":0},)"
            R"({"qualifiedName":"r.h","kind":"route_handler","score":null,"provenance":"lib","distance":1},)"
            R"({"qualifiedName":"p","kind":"package","score":100.0,"provenance":"x","distance":7},)"
            R"({"qualifiedName":"s","kind":"service","score":-1.0,"provenance":"y","distance":7},)"
            R"({"qualifiedName":"shadow","kind":"interface","score":0.0,"provenance":"z","distance":-1}],)"
            R"("edges":[{"source":"shadow","target":"pkg.main","edgeType":"calls","status":""},)"
            R"({"source":"r.h","target":"shadow","edgeType":"uses","status":"weak"}]})");
}

// Lookup is case-sensitive and returns unknown kinds unchanged, which FN and the empty string
// show. A full name such as function also maps to itself.
TEST(Graph, AliasTable) {
  const char* kAliases[][2] = {
      {"fn", "function"},   {"type", "type"},     {"method", "method"},         {"iface", "interface"},
      {"var", "var"},       {"const", "const"},   {"resource", "resource"},     {"table", "table"},
      {"class", "class"},   {"selector", "selector"}, {"field", "field"},       {"route", "route_handler"},
      {"ext", "external"},  {"file", "file"},     {"pkg", "package"},           {"svc", "service"},
      {"FN", "FN"},         {"function", "function"}, {"", ""},
  };
  for (const auto& a : kAliases) EXPECT_EQ(olnar::gcf::normalize_symbol_kind(a[0]), a[1]);
}

TEST(Graph, DeltaDocuments) {
  // With delta=true the section names edges_added and removed are accepted. Neither switches to
  // edge parsing: the lines below them are read as symbols and keep distance 0.
  EXPECT_EQ(decode_text("GCF profile=graph delta=true\n## edges_added\n@1 fn a 1 p\n## removed\n@2 fn b 1 p"),
            R"({"tool":"","tokenBudget":0,"tokensUsed":0,"packRoot":"","symbols":[)"
            R"({"qualifiedName":"a","kind":"function","score":1.0,"provenance":"p","distance":0},)"
            R"({"qualifiedName":"b","kind":"function","score":1.0,"provenance":"p","distance":0}],"edges":[]})");
}

// Each case should fail for one reason only, and the full message is compared, including the
// offending text copied from the input.
TEST(Graph, Refusals) {
  // Declares ids 1 and 2, so edge cases get past the symbol lookup and fail on the fault they are
  // about.
  const char* kSym = "GCF profile=graph\n@1 fn a 1 p\n@2 fn b 1 p\n";
  // The text is a std::string because several cases are joined from kSym at run time. In the case
  // with two edges sections, the later count replaces the earlier one and is checked against the
  // edges of both: declared 1, got 3. The last case lists its symbols after the edge and is still
  // refused, so an id must be defined before an edge uses it.
  const struct {
    std::string text;
    const char* message;
  } kCases[] = {
      {"GCF profile=graph budget=", "gcf: invalid budget "},
      {"GCF profile=graph budget=x", "gcf: invalid budget x"},
      {"GCF profile=graph budget=9223372036854775808", "gcf: invalid budget 9223372036854775808"},
      {"GCF profile=graph tokens=1.5", "gcf: invalid tokens 1.5"},
      {"GCF profile=graph\n## edges []", "gcf: count_mismatch: invalid section count "},
      {"GCF profile=graph\n## edges [+]", "gcf: count_mismatch: invalid section count +"},
      {"GCF profile=graph delta=true\n## edges", "gcf: malformed_delta: invalid delta section edges"},
      {std::string(kSym) + "## edges [2]\n@1<@2 x\n## edges [1]\n@1<@2 y\n@2<@1 z",
       "gcf: count_mismatch: declared 1 edges, got 3"},
      {"GCF profile=graph\nx fn a 1 p", "invalid_node_line: expected symbol line starting with @, got x fn a 1 p"},
      {"GCF profile=graph\n  @1 fn a 1 p", "invalid_node_line: expected symbol line starting with @, got   @1 fn a 1 p"},
      {"GCF profile=graph\n##!x", "invalid_node_line: expected symbol line starting with @, got ##!x"},
      {"GCF profile=graph\n@1 fn a 1", "invalid_node_line: symbol line needs at least 5 fields, got 4 in @1 fn a 1"},
      {"GCF profile=graph\n@ fn a 1 p", "invalid_node_line: invalid_symbol_id: "},
      {"GCF profile=graph\n@-1 fn a 1 p", "invalid_node_line: invalid_symbol_id: -1"},
      {"GCF profile=graph\n@1 fn a x p", "invalid_node_line: invalid_score: x"},
      {std::string(kSym) + "## edges\n@1<@2", "invalid_edge_syntax: edge line needs at least 2 fields, got @1<@2"},
      {std::string(kSym) + "## edges\n@1@2 x", "invalid_edge_syntax: edge line missing '<' separator in @1@2"},
      {std::string(kSym) + "## edges\n@x<@2 t", "invalid_edge_syntax: invalid target id x"},
      {std::string(kSym) + "## edges\n@1<@ t", "invalid_edge_syntax: invalid source id "},
      {std::string(kSym) + "## edges\n@1< t", "invalid_edge_syntax: invalid source id "},
      {std::string(kSym) + "## edges\n<@2 t", "invalid_edge_syntax: invalid target id "},
      {std::string(kSym) + "## edges\n@1<@3 t", "unknown_edge_reference: edge references unknown symbol id(s): target=1 source=3"},
      {"GCF profile=graph\n## edges\n@1<@2 t\n## targets\n@1 fn a 1 p\n@2 fn b 1 p",
       "unknown_edge_reference: edge references unknown symbol id(s): target=1 source=2"},
  };
  // The message column leaves out the "ERROR: " that decode_text puts in front, so it is added
  // here.
  for (const auto& c : kCases) EXPECT_EQ(decode_text(c.text), std::string("ERROR: ") + c.message) << c.text;
}

TEST(Graph, CountsThatSetNothing) {
  // An open or negative edges count declares nothing; edges[3] is a symbol
  // section named "edges[3]".
  EXPECT_NE(decode_text("GCF profile=graph\n@1 fn a 1 p\n## edges [?]\n@1<@1 x").find("\"edgeType\":\"x\""),
            std::string::npos);
  // One edge stands under a count of -2. Were the count enforced, this would be a count_mismatch.
  // The self edge @1<@1 keeps the input down to a single symbol.
  EXPECT_NE(decode_text("GCF profile=graph\n@1 fn a 1 p\n## edges [-2]\n@1<@1 x").find("\"edges\":[{"),
            std::string::npos);
  // The space before the bracket decides. Without it the section is not edges, so the line below
  // is parsed as a symbol instead of being refused for lacking "<".
  EXPECT_NE(decode_text("GCF profile=graph\n## edges[3]\n@1 fn a 1 p").find("\"qualifiedName\":\"a\""),
            std::string::npos);
  // A bracket that is never closed is not a count either, but the section still counts as edges.
  EXPECT_NE(decode_text("GCF profile=graph\n@1 fn a 1 p\n## edges [2\n@1<@1 x").find("\"edges\":[{"),
            std::string::npos);
}

TEST(Graph, ErrorTexts) {
  using olnar::gcf::GraphProfileError;
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma inside the initializer would split the macro argument.
  EXPECT_EQ((GraphProfileError{GraphProfileError::Kind::EmptyInput, ""}.text()), "gcf: empty input");
  // The header is printed as a quoted string with inner quotes escaped, so a"b appears as "a\"b".
  EXPECT_EQ((GraphProfileError{GraphProfileError::Kind::InvalidHeader, "a\"b"}.text()),
            "gcf: invalid header, expected 'GCF ...' got \"a\\\"b\"");
  // Calls the profile decoder directly, because its error is a typed object with text(), while
  // gcf_decode hands back a plain string. These two inputs show which kind each bad start
  // produces.
  EXPECT_EQ(olnar::gcf::decode_graph_profile("", kNoByteLimit).error().text(), "gcf: empty input");
  EXPECT_EQ(olnar::gcf::decode_graph_profile("GCX", kNoByteLimit).error().text(),
            "gcf: invalid header, expected 'GCF ...' got \"GCX\"");
}

}  // namespace
