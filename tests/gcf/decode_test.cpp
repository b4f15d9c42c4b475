// Decoding whole documents: every value form, checked against the compact
// JSON text of the value it stands for (member order and number kinds
// included), and every refusal by its exact message.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <random>
#include <utility>
#include <vector>

#include "gcf/src/decode.h"
#include "platform/json/json.h"

namespace {

using olnar::gcf::gcf_decode;
using olnar::gcf::kNoByteLimit;

// The trailing newline is part of the constant, so a body starts on its own line. With an empty
// body the document is the header alone, which the first example expects to decode to an empty
// object.
constexpr std::string_view kHeader = "GCF profile=generic\n";

// Returns a new string. As a temporary argument it lives only until the end of the calling
// statement, so a decoded value kept longer, as in WideRowsFindEveryMemberByName, must not point
// into it.
std::string doc(std::string_view body) { return std::string(kHeader) + std::string(body); }

// The compact text of the decoded value, or "ERROR: " + message.
std::string decode_text(std::string_view text, std::uint64_t limit = kNoByteLimit) {
  // Success and failure fold into one string, so a single EXPECT_EQ covers both outcomes and
  // prints the message when they differ. Compact JSON cannot begin with the letter E, so a decoded
  // value is not mistaken for a refusal.
  auto v = gcf_decode(text, limit);
  if (!v) return "ERROR: " + v.error();
  return olnar::json::serialize(*v);
}

// Canonical compact text of an expected JSON value.
std::string json_text(std::string_view json) {
  // Expected text goes through the same serializer as the decoded value, so spacing in a table
  // entry does not matter and both sides spell numbers alike. What remains to compare is
  // structure, member order and values.
  auto v = olnar::json::parse(json);
  // A typing error in an expected value is reported here with its text. EXPECT is needed because
  // the ASSERT macros return without a value, which a function returning a string cannot do.
  EXPECT_TRUE(v.has_value()) << json;
  // The empty string equals neither compact JSON nor an ERROR text, so the caller's comparison
  // fails as well, without dereferencing a failed parse.
  return v ? olnar::json::serialize(*v) : std::string();
}

// One accepted document. The fields are plain pointers to string literals, so the tables hold no
// allocations and can be read while the tests are being registered.
struct Case {
  // Becomes the test's name once the lambda below has replaced its punctuation. Two entries must
  // therefore differ in more than blanks and signs, because GoogleTest refuses duplicate names
  // within a suite.
  const char* name;
  const char* body;  // lines after the header
  // Any valid JSON spelling of the value, since json_text normalises it. Members must stand in the
  // order the decoder produces: in the entry for an empty path part, "b" comes before "a>"
  // although its column is second.
  const char* json;
};

// The worked examples of the notation, path columns written quoted.
const Case kExamples[] = {
    {"empty document", "", "{}"},
    {"root scalar", "=42", "42"},
    {"root null", "=-", "null"},
    {"root empty string", "=", "\"\""},
    {"root scalar after comment", "=1\n  # note", "1"},
    {"root scalar indented", "  =1", "1"},
    {"mixed object",
     "title=Demo\n## meta\n  version=2\n## players [2]{name,score,pos}\n@0 Ann|10|^\n.pos {}\n"
     "    x=1\n    y=2\nBo|-|~\ntags[2]: red,blue",
     R"({"title":"Demo","meta":{"version":2},"players":[{"name":"Ann","score":10,"pos":{"x":1,"y":2}},{"name":"Bo","score":null}],"tags":["red","blue"]})"},
    {"nameless inline attachments", "## [2]{id,at}\n@0 a|^{x,y,z}\n1|2|3\n@1 b|^\n4|5|6",
     R"([{"id":"a","at":{"x":1,"y":2,"z":3}},{"id":"b","at":{"x":4,"y":5,"z":6}}])"},
    {"keyed map", "## [2:]{name,points}\nann|3\nbo|5", R"({"ann":{"points":3},"bo":{"points":5}})"},
    {"keyed map number key", "## [2:]{name,points}\n7|3\nbo|5",
     R"({"7":{"points":3},"bo":{"points":5}})"},
    {"keyed map float key", "## [1:]{k,v}\n1.5|x", R"({"1.5":{"v":"x"}})"},
    {"path columns", "## [4]{id,\"pos>x\",\"pos>y\"}\na|1|2\nb|~|~\nc|-|-\nd|~|-",
     R"([{"id":"a","pos":{"x":1,"y":2}},{"id":"b"},{"id":"c","pos":null},{"id":"d","pos":{"y":null}}])"},
    {"deep path column", "## [1]{\"a>b>c\",z}\n1|2", R"([{"a":{"b":{"c":1}},"z":2}])"},
    {"longer path first is replaced by shorter", "## [1]{\"a>b>c\",\"a>b\"}\n1|2",
     R"([{"a":{"b":2}}])"},
    {"column with empty path part is literal", "## [1]{\"a>\",b}\n1|2", R"([{"b":2,"a>":1}])"},
    {"list schema", "## [2]{id,laps}\n@0 r1|^\n.laps [2]{n,t}\n    1|60\n    2|58\n@1 r2|^\n.laps [1]\n    1|61",
     R"([{"id":"r1","laps":[{"n":1,"t":60},{"n":2,"t":58}]},{"id":"r2","laps":[{"n":1,"t":61}]}])"},
    {"list schema short form empty", "## [2]{id,laps}\n@0 r1|^\n.laps [1]{n}\n    1\n@1 r2|^\n.laps [0]",
     R"([{"id":"r1","laps":[{"n":1}]},{"id":"r2","laps":[]}])"},
    {"list schema short form item list", "## [2]{id,laps}\n@0 r1|^\n.laps [1]{n}\n    1\n@1 r2|^\n.laps [1]\n    @0 =5",
     R"([{"id":"r1","laps":[{"n":1}]},{"id":"r2","laps":[5]}])"},
    {"item list", "## [3]\n@0 =x\n@1 {}\n  a=1\n@2 [2]: 1,2", R"(["x",{"a":1},[1,2]])"},
    {"item ids that are not numbers are labels", "## [2]\n@0 =a\n@x =b", R"(["a","b"])"},
    {"deferred table with summary", "## [?]{a,b}\n1|2\n3|4\n##! counts=2",
     R"([{"a":1,"b":2},{"a":3,"b":4}])"},
    {"deferred table without summary", "## [?]{a,b}\n1|2\n3|4", R"([{"a":1,"b":2},{"a":3,"b":4}])"},
    {"empty summary counts", "## [?]{a,b}\n1|2\n##! counts=", R"([{"a":1,"b":2}])"},
    {"summary without deferred sections ignored", "a=1\n##! counts=x,y", R"({"a":1})"},
    {"summary leading zeros and plus", "## [?]{a}\n1\n2\n##! counts=+02", R"([{"a":1},{"a":2}])"},
    {"zero count section", "## x [0]\n## y [0]:\n## z [0]{a}", R"({"x":[],"y":[],"z":[]})"},
    {"open empty inline list", "x[?]:\ny[0]: ", R"({"x":[],"y":[]})"},
    {"key with brackets opens object", "## key[2]\n  a=1", R"({"key[2]":{"a":1}})"},
    {"section without tail is an item list", "## key [1]\n@0 =1", R"({"key":[1]})"},
    {"comments and empty lines anywhere",
     "## [1]{a,b}\n\n  # note\n@0 1|^\n  # note\n\n.b =2", R"([{"a":1,"b":2}])"},
    {"row prefix needs digits", "## [1]{a,b}\n@a x|1", R"([{"a":"@a x","b":1}])"},
    {"row prefix digits not checked", "## [1]{a,b}\n@7 x|1", R"([{"a":"x","b":1}])"},
    // The "=" test comes before the "@" test in an object body.
    {"item-shaped line with = is a member", "@0 =1", R"({"@0":1})"},
    {"key trimmed, scalar not", "key = 1", R"({"key":" 1"})"},
    {"quoted keys", "\"a b\"=1\n\"c\"[1]: x\n## \"d e\" [1]: y\n## \"f\"\n  g=2",
     R"({"a b":1,"c":["x"],"d e":["y"],"f":{"g":2}})"},
    {"plus count", "x[+2]: a,b", R"({"x":["a","b"]})"},
    {"number kinds", "a=1\nb=-1\nc=1.0\nd=-0\ne=1e999\nf=007\ng=+1\nh=1e2",
     R"({"a":1,"b":-1,"c":1.0,"d":0,"e":0,"f":"007","g":"+1","h":100.0})"},
    {"inline list items trimmed and quoted", "x[4]:  a , \"b,c\",,-", R"({"x":["a","b,c","",null]})"},
    {"attachment one level deeper", "## [1]{a,b}\n@0 1|^\n  .b =2", R"([{"a":1,"b":2}])"},
    {"object attachment", "## [1]{a,b}\n@0 1|^\n.b {}\n    c=3", R"([{"a":1,"b":{"c":3}}])"},
    {"attachments in any order", "## [1]{a,b}\n@0 ^|^\n.b =2\n.a =1", R"([{"a":1,"b":2}])"},
    {"attachment ~ is null", "## [1]{a,b}\n@0 1|^\n.b =~", R"([{"a":1,"b":null}])"},
    {"attachment with > name", "## [1]{a}\n@0 ^\n.a =1\n.c>d =2", R"([{"a":1,"c>d":2}])"},
    {"prefixed row with only > attachments", "## [1]{a}\n@0 1\n.c>d =2", R"([{"a":1,"c>d":2}])"},
    {"named inline attachment", "## [1]{a,b}\n@0 1|^{x,y}\n.b 1|~", R"([{"a":1,"b":{"x":1}}])"},
    {"inline schema lasts for the table", "## [2]{a,b}\n@0 1|^{x}\n5\n@1 2|^\n6",
     R"([{"a":1,"b":{"x":5}},{"a":2,"b":{"x":6}}])"},
    {"array attachments", "## [1]{a,b,c}\n@0 ^|^|^\n.a [2]: 1,2\n.b [1]\n    @0 =z\n.c [1]{k}\n    v",
     R"([{"a":[1,2],"b":["z"],"c":[{"k":"v"}]}])"},
    {"quoted attachment name", "## [1]{\"a b\",c}\n@0 ^|1\n.\"a b\" =2", R"([{"a b":2,"c":1}])"},
    {"quoted empty attachment name", "## [1]{\"\",c}\n@0 ^|1\n.\"\" =2", R"([{"":2,"c":1}])"},
    {"constant columns", "## [2]{a,b=1,c}\nx|y\n~|~", R"([{"a":"x","b":1,"c":"y"},{"b":1}])"},
    {"constant kinds", "## [1]{a,b= 1,c=-1,d=1.5,e=-,f=\"\",g=1e999,h=true}\nx",
     R"([{"a":"x","b":" 1","c":-1,"d":1.5,"e":null,"f":"","g":0,"h":true}])"},
    {"quoted name with = is a plain column", "## [1]{\"a=b\",\"@c\"}\n1|2", R"([{"a=b":1,"@c":2}])"},
    {"constant table with path columns", "## [1]{k=1,\"p>x\",\"p>y\"}\n1|2", R"([{"k":1,"p":{"x":1,"y":2}}])"},
    {"constant table open count", "## [?]{a,b=1}\nx\ny", R"([{"a":"x","b":1},{"a":"y","b":1}])"},
    {"grouped section",
     "## players [3]{name,@id,team,active=true} group=team\nteam=red [2]\nAnn|1\nBo|2\nteam=blue [1]\nCy|3",
     R"({"players":[{"name":"Ann","id":1,"team":"red","active":true},{"name":"Bo","id":2,"team":"red","active":true},{"name":"Cy","id":3,"team":"blue","active":true}]})"},
    {"grouped section quoted value with brackets",
     "## [1]{@k,g} group=g\ng=\"x [=] y\" [1]\n1", R"([{"k":1,"g":"x [=] y"}])"},
    {"grouped record cells are not trimmed", "## [1]{name,@id,g} group=g\ng=a [1]\nAnn| 1",
     R"([{"name":"Ann","id":" 1","g":"a"}])"},
    {"grouped section zero count", "## [0]{@k,g} group=g", "[]"},
    {"grouped section nested and empty lines", "## s\n  ## x [2]{@k,g} group=g\n  g=1 [2]\n\n  a\n  b\ny=2",
     R"({"s":{"x":[{"k":"a","g":1},{"k":"b","g":1}]},"y":2})"},
};

// Needs no state of its own. It exists to give each table entry a separate test, so entries can be
// run and can fail one by one.
class Examples : public ::testing::TestWithParam<Case> {};

// Comparing serialized text rather than values makes member order count, and lets 1.0 and 1 be
// told apart as long as the serializer writes them differently.
TEST_P(Examples, DecodeToTheirJson) {
  const Case& c = GetParam();
  EXPECT_EQ(decode_text(doc(c.body)), json_text(c.json)) << c.body;
}

// Without the name generator the tests would be numbered, and inserting an entry would shift the
// names of those after it.
INSTANTIATE_TEST_SUITE_P(Gcf, Examples, ::testing::ValuesIn(kExamples),
                         [](const auto& info) {
                           // Works on a copy, because the parameter is const and its name points
                           // to a literal.
                           std::string n = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "attachment ~ is null" becomes "attachment___is_null". The cast
                           // matters because isalnum is undefined for negative char values.
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           // Returned by value as a std::string, the type GoogleTest expects from
                           // a name generator.
                           return n;
                         });

// These documents carry their own first line instead of going through doc(), because the header
// itself is what varies.
TEST(Decode, HeaderForms) {
  // The header line may end the input with no line break at all.
  EXPECT_EQ(decode_text("GCF profile=generic"), "{}");
  // Further name=value fields after the profile are accepted, as are CRLF endings, empty lines and
  // comments. The summary claims one count, yet nothing is checked against it because the document
  // has no deferred section.
  EXPECT_EQ(decode_text("GCF profile=generic mode=fast\r\n\r\n# c\n##! counts=1\n"), "{}");
  // Several blanks or a tab may separate fields, and a field may have an empty value. Only the
  // byte right after GCF must be a space: the error table refuses a tab in that place.
  EXPECT_EQ(decode_text("GCF  profile=generic\t x=\n"), "{}");
  // Both carriage returns before the line feed are dropped, not just one. Were one kept, the value
  // would be the string "1\r" instead of the number 1.
  EXPECT_EQ(decode_text("GCF profile=generic\r\na=1\r\r\n"), R"({"a":1})");
  // A carriage return inside a line is an ordinary character.
  EXPECT_EQ(decode_text("GCF profile=generic\na=x\ry"), "{\"a\":\"x\\ry\"}");
}

// One refused document. Unlike the entries above, the text is a whole document, so faults in the
// header can be listed next to faults in the body.
struct ErrorCase {
  const char* text;  // a whole document; "@" at the start stands for the generic header
  // Compared in full, without the "ERROR: " prefix that decode_text adds. A message that quotes an
  // empty piece of input ends in a blank, and that blank has to stay.
  const char* message;
};

// Expands the shorthand: "@\na=1" becomes the generic header followed by "a=1".
std::string full(const char* text) {
  // Both characters are tested, so just an @ alone on the first line is replaced. For the empty
  // document the first test already fails on the terminating zero, and text[1], which would lie
  // past the literal, is not read.
  if (text[0] == '@' && text[1] == '\n') return doc(text + 2);
  return text;
}

// Every refusal of the generic decoder, by its exact text.
const ErrorCase kErrors[] = {
    // Document and header.
    {"", "missing_header: empty input"},
    {"\r\n\n", "missing_header: empty input"},
    {"GCF", "missing_header: first line does not begin with GCF"},
    {"GCF\tprofile=generic", "missing_header: first line does not begin with GCF"},
    {"gcf profile=generic", "missing_header: first line does not begin with GCF"},
    {"GCF version=1", "missing_profile"},
    {"GCF profile=", "missing_profile"},
    {"GCF ", "missing_profile"},
    {"GCF profile=Generic", "unknown_profile: Generic"},
    {"GCF profile=generic x", "malformed_header_field: x"},
    {"GCF profile=yaml x", "malformed_header_field: x"},
    {"GCF profile=generic profile=generic", "duplicate_header_field: profile"},
    {"@\na=1\n  \tb=2", "tab_indentation: tabs in leading whitespace"},
    {"@\nhello\n\t# comment", "tab_indentation: tabs in leading whitespace"},
    // Summary counts.
    {"@\n## [?]{a}\n1\n##! counts=1,2", "count_mismatch: summary has 2 count entries but 1 deferred sections"},
    {"@\n## [?]{a}\n1\n##! counts=x", "count_mismatch: invalid count value 'x'"},
    {"@\n## [?]{a}\n1\n##! counts=-1", "count_mismatch: invalid count value '-1'"},
    {"@\n## [?]{a,b}\n1|2\n3|4\n##! counts=3", "count_mismatch: section 0 declared 3 in summary, actual 2"},
    {"@\n## x [?]{a}\n@0 ^\n.a =1\n## y [?]: q\n##! counts=2,0",
     "count_mismatch: section 0 declared 2 in summary, actual 1"},
    // Root.
    {"@\n=1\n=2", "trailing_characters: extra lines after root scalar"},
    {"@\n=~", "invalid_missing: ~ outside tabular row cell"},
    {"@\n## [1]{a}\nx\ny", "count_mismatch: declared count is fewer than the rows present"},
    // Object bodies.
    {"@\n a=1", "invalid_indent: indentation increases by more than one level"},
    {"@\n  ", "invalid_indent: indentation increases by more than one level"},
    {"@\n## x\n  ", "invalid_line: unexpected content in object body: "},
    {"@\na=1\n  b=2", "invalid_indent: indentation increases by more than one level"},
    {"@\na=1\na=2", "duplicate_key: a"},
    {"@\na=1\n## a", "duplicate_key: a"},
    {"@\nx|y", "orphan_inline_attachment: x|y"},
    {"@\nhello", "invalid_line: unexpected content in object body: hello"},
    {"@\n@0 {}", "invalid_line: unexpected content in object body: @0 {}"},
    {"@\n##x", "invalid_line: unexpected content in object body: ##x"},
    {"@\n\"", "invalid_line: unexpected content in object body: \""},
    {"@\nx[2] y", "invalid_line: unexpected content in object body: x[2] y"},
    {"@\n\"a\" =1", "invalid_line: unexpected content in object body: \"a\" =1"},
    {"@\n\"a\\q\"=1", "invalid_escape: unknown \\q"},
    // Section headers and counts.
    {"@\n## x [1]\n@0 [2", "invalid_count"},
    {"@\n## x [2", "invalid_count"},
    {"@\n## x [01]", "invalid_count: 01"},
    {"@\n## x [-1]", "invalid_count: -1"},
    {"@\n## x []", "invalid_count: "},
    {"@\n## x [18446744073709551616]", "invalid_count: 18446744073709551616"},
    {"@\n## x [x:]", "keyed_map: missing field declaration"},
    {"@\n## x [0:]{a,b}", "keyed_map: zero count [0:] is invalid (an empty object uses Section 7.7)"},
    {"@\n## x [1:]{k}\na", "keyed_map: header must declare at least two fields"},
    {"@\n## x [2:]{k,v}\na|1\na|2", "keyed_map: duplicate member key a"},
    {"@\n## x [1:]{k,v}\n~|1", "keyed_map: row missing key column k"},
    // Whichever fault comes first in row order is the one reported.
    {"@\n## x [3:]{k,v}\na|1\na|2\n~|3", "keyed_map: duplicate member key a"},
    {"@\n## x [3:]{k,v}\na|1\n~|2\na|3", "keyed_map: row missing key column k"},
    {"@\n## x [2:]{k,v}\n1|1\n\"1\"|2", "keyed_map: duplicate member key 1"},
    {"@\n## x [1:]{k,v} x\na|1", "malformed_header_field: unexpected content after field declaration: x"},
    {"@\n## x [2]: a", "count_mismatch: declared 2, got 1"},
    {"@\nx[2]:", "count_mismatch: declared 2, got 0"},
    {"@\n## x [2]{a,b}\n1|2", "count_mismatch: declared 2, got 1"},
    {"@\n## x [0]{a,b}\n1|2", "count_mismatch: declared 0, got 1"},
    {"@\n## x [2]\n@0 =a", "count_mismatch: declared 2, got 1"},
    {"@\n## x [1]{a} x", "malformed_header_field: unexpected content after field declaration: x"},
    {"@\n## x [1]{a,@b}\n1|2", "invalid field name: @b (an @ key column is valid only in a grouped section)"},
    {"@\n## x [1]{a,b", "invalid field declaration"},
    {"@\n## x [1]{a,pos>x}\n1|2", "invalid field name: pos>x"},
    {"@\n## x [2]\n@0 =a\n@2 =b", "invalid_item_id: expected @1, got @2"},
    {"@\n## x [1]\n@0 =~", "invalid_missing: ~ outside tabular row cell"},
    {"@\nx[1]: ^", "invalid_attachment_marker: ^ outside tabular row cell"},
    // Table rows and attachments.
    {"@\n## [1]{a,b}\n1", "row_width_mismatch: expected 2 fields, got 1"},
    {"@\n## [1]{a,b}\n1|2|3", "row_width_mismatch: expected 2 fields, got 3"},
    {"@\n## [1]{a,b}\n@0 1|^", "missing_attachment: b"},
    {"@\n## [1]{a,b}\n1|^", "missing_attachment: b"},
    {"@\n## [1]{a,b}\n@0 1|2\n.b =3", "orphan_attachment: b"},
    {"@\n## [1]{a}\n@0 ^\n.a =1\n.c =2", "orphan_attachment: c"},
    {"@\n## [1]{a,b}\n@0 1|^\n.b =2\n.b =3", "duplicate_attachment: b"},
    {"@\n## [1]{a,b}\n@0 1|^\n.b =^", "invalid_attachment_marker: ^ in non-tabular context"},
    {"@\n## [1]{a,b}\n@0 1|^\n.b 5", "invalid attachment form: 5"},
    {"@\n## [1]{a,b}\n@0 1|^\n.b", "invalid attachment form: "},
    {"@\n## [1]{a,b}\n@0 1|^\n.b [2", "invalid_count: missing ]"},
    {"@\n## [1]{a,b}\n@0 1|^{x,y}\n1|2|3", "inline_width_mismatch: b expected 2, got 3"},
    {"@\n## [1]{a,b}\n@0 1|^{x,y}\n.b 1", "inline_width_mismatch: b expected 2, got 1"},
    {"@\n## [1]{a,b}\n@0 1|^{x}\n^", "invalid_attachment_marker: ^ in non-tabular context"},
    {"@\n## [1]{a,\"pos>x\"}\n1|^", "invalid_attachment_marker: ^ in non-tabular context"},
    {"@\n## [1]{\"\",b}\n@0 ^|1\n. =1", "invalid attachment"},
    {"@\n## [1]{a,b}\n@0 1|^{x,}", "invalid field name: "},
    {"@\n## [2]{id,laps}\n@0 r1|^\n.laps [1]{n}\n    1\n@1 r2|^\n.laps [2]\n    1",
     "count_mismatch: declared 2, got 1"},
    {"@\n## [2]{id,laps}\n@0 r1|^\n.laps [1]{n}\n    1\n@1 r2|^\n.laps [x]", "invalid_count: x"},
    {"@\n## x [2]{a,b}\n1|2\n  3|4", "count_mismatch: declared 2, got 1"},
    {"@\n## [?]{a,b}\n1|2\n  3|4", "count_mismatch: declared count is fewer than the rows present"},
    {"@\n## x [?]{a,b}\n1|2\n  3|4", "invalid_indent: indentation increases by more than one level"},
    {"@\n## [1]{\"a>b\",\"a>b>c\"}\n1|2", "path_conflict: column a>b>c passes through a member that is not an object"},
    // Constant columns and grouped sections.
    {"@\n## [1]{a=1}\nx", "no_bare_column: every field is constant; a row must carry at least one per-record column"},
    {"@\n## [1]{a=~,b}\nx", "invalid_const_value: absent marker ~ is not valid in a field declaration"},
    {"@\n## [1]{a=,b}\nx", "invalid_const_value: empty constant value (the empty string is always quoted)"},
    {"@\n## [1]{a=^,b}\nx", "invalid_const_value: attachment marker is not a scalar"},
    {"@\n## [1]{a,a=1}\nx", "duplicate_field_name: a"},
    {"@\n## [1]{a,,b=1}\nx", "malformed_header_field: empty field entry"},
    {"@\n## [1]{a,@}\nx", "malformed_header_field: empty field entry"},
    {"@\n## [1]{a,=1}\nx", "malformed_header_field: empty field name"},
    {"@\n## [1]{a,b c=1}\nx", "invalid field name: b c"},
    {"@\n## [1]{a,\"b\"c=1}\nx", "malformed_header_field: unexpected characters after quoted field name"},
    {"@\n## [1]{a,\"b=1}\nx", "invalid field declaration"},
    {"@\n## [3]{a,b=1}\nx\ny", "count_mismatch: declared 3, got 2"},
    {"@\n## [1]{@k,g} grp=g", "malformed_header_field: unexpected content after field declaration: grp=g"},
    {"@\n## [1]{@k,g} group= ", "invalid_group_header: empty key"},
    {"@\n## [1]{@k,g} group=k", "invalid_group_header: group column k is the key column"},
    {"@\n## [1]{@k,g=1} group=g", "invalid_group_header: group column g is a constant column"},
    {"@\n## [1]{@k,g} group=h", "invalid_group_header: group column h is not a declared field"},
    {"@\n## [1]{@k,g} group=\"h", "invalid_group_header: malformed quoted key: \"h"},
    {"@\n## [1]{@k,g} group=1h", "invalid_group_header: invalid key: 1h"},
    {"@\n## [1]{k,g} group=g", "invalid_group_header: a grouped section requires exactly one @ key column"},
    {"@\n## [1]{@k,@j,g} group=g", "invalid_group_header: a grouped section requires exactly one @ key column"},
    {"@\n## [1]{@k,g} group=g\ng=1[1]\na", "invalid_group_header: subheader missing count bracket"},
    {"@\n## [1]{@k,g} group=g\ng=1 [0]\na", "invalid_count: a group names at least one record"},
    {"@\n## [1]{@k,g} group=g\ng=1 [x]\na", "invalid_count: x"},
    {"@\n## [1]{@k,g} group=g\ng1 [1]\na", "invalid_group_header: subheader missing '='"},
    {"@\n## [1]{@k,g} group=g\n=1 [1]\na", "invalid_group_header: empty key"},
    {"@\n## [1]{@k,g} group=g\ng=~ [1]\na", "invalid_const_value: absent marker ~ is not valid in a field declaration"},
    {"@\n## [1]{@k,g} group=g\nh=1 [1]\na", "invalid_group_header: subheader column h does not match group column g"},
    {"@\n## [2]{@k,g} group=g\ng=1 [1]\na\ng=1.0 [1]\nb", "duplicate_group: 1"},
    {"@\n## [2]{@k,g} group=g\ng=1 [1]\na\ng=2 [1]\na", "duplicate_key: a"},
    {"@\n## [2]{@k,g} group=g\ng=1 [2]\na\n## y", "count_mismatch: group 1 declared 2 rows, found fewer"},
    {"@\n## [2]{@k,g} group=g\ng=1 [1]\na\nb", "invalid_group_header: subheader missing count bracket"},
    {"@\n## [1]{@k,v,g} group=g\ng=1 [1]\na", "row_width_mismatch: expected 2 fields, got 1"},
    {"@\n## [1]{@k,v,g} group=g\ng=1 [1]\na|^", "invalid_group_header: grouped records must not carry attachments"},
    {"@\n## [1]{@k,v,g} group=g\ng=1 [1]\na|^{x}", "invalid_group_header: grouped records must not carry attachments"},
    {"@\n## [1]{@k,v,g} group=g\ng=1 [1]\n~|1", "invalid_group_header: record missing key column k"},
    {"@\n## [2]{@k,g} group=g\ng=1 [1]\na", "count_mismatch: declared 2, got 1"},
};

// Entries with two faults also fix the order of the checks. In "hello" followed by a tab-indented
// comment, "hello" alone would be an invalid_line, but tab_indentation is expected, so indentation
// has to be checked before the body is interpreted.
TEST(Decode, RefusesMalformedDocuments) {
  // EXPECT keeps the loop going, so one run lists all entries that differ. A document that decodes
  // by mistake fails too, since its JSON lacks the ERROR prefix.
  for (const ErrorCase& c : kErrors)
    EXPECT_EQ(decode_text(full(c.text)), std::string("ERROR: ") + c.message) << full(c.text);
}

}  // namespace

namespace {

// Rows read on the plain path and on the attachment path must agree: the
// same random table decodes alike with and without "@i " row prefixes (a
// prefixed row with no "^" cell reads no attachment).
TEST(Decode, PrefixedAndPlainRowsAgree) {
  // Each entry is valid as a cell on its own, and some stress the splitter: the quoted "a|b" holds
  // a separator that must not start a new cell. A "^" must not be added, because it would demand
  // an attachment line that the loop does not write.
  const char* kCells[] = {"1", "-7", "0.5", "1e3", "-", "~", "true", "x", "\"a|b\"", "\"\"",
                          "007", " y", "\"q\\\"\"", "-0", "1e999", "\xC3\xA9"};
  // The seed is fixed and the numbers are reduced with %, not with a standard distribution whose
  // results may differ between libraries. The generator's sequence is set by the C++ standard, so
  // a failing table can be reproduced.
  std::mt19937 rng(17);
  for (int t = 0; t < 200; ++t) {
    // One to five columns. A single column matters because its rows contain no separator at all.
    const std::size_t cols = 1 + rng() % 5;
    const std::size_t rows = 1 + rng() % 6;
    // A keyed map needs a second column besides its key, otherwise the decoder refuses the header.
    // About a third of the tables with two or more columns become keyed.
    const bool keyed = cols >= 2 && rng() % 3 == 0;
    // With 2 rows, 3 columns and keyed true, the finished header reads "## [2:]{c0,c1,c2}".
    std::string header = "## [" + std::to_string(rows) + (keyed ? ":]{" : "]{");
    for (std::size_t c = 0; c < cols; ++c) header += (c ? ",c" : "c") + std::to_string(c);
    header += "}\n";
    // Both variants start from the same header, so the row prefix is the only difference between
    // the two documents.
    std::string plain = header;
    std::string prefixed = header;
    for (std::size_t r = 0; r < rows; ++r) {
      // Built once per row and appended to both documents. Drawing cells separately for each would
      // give two unrelated tables.
      std::string line;
      for (std::size_t c = 0; c < cols; ++c) {
        if (c) line += '|';
        std::string cell = kCells[rng() % std::size(kCells)];
        // Random keys could repeat or be "~", and a keyed map refuses both. Using the row number
        // gives k0, k1 and so on, which are distinct and present.
        if (keyed && c == 0) cell = "k" + std::to_string(r);
        if (c == 0 && cell[0] == ' ') cell = "y";  // a plain row may not begin with a blank
        line += cell;
      }
      // The line starts at column zero, so its first cell is read straight after the line break.
      plain += line + "\n";
      // The prefix and the one blank after it are not part of the first cell: "@0 1|x" must yield
      // the same cells as "1|x".
      prefixed += "@" + std::to_string(r) + " " + line + "\n";
    }
    const std::string a = decode_text(doc(plain));
    // On a mismatch the unprefixed document is printed; the other follows from it by adding the
    // prefixes.
    EXPECT_EQ(a, decode_text(doc(prefixed))) << plain;
    // Equality alone would also hold if both variants were refused with the same message, so
    // success is required separately. The search is reliable because none of the cells contains
    // the word ERROR.
    EXPECT_EQ(a.find("ERROR"), std::string::npos) << plain << a;
  }
}

// A keyed map large enough to be indexed by hash reports the first key, in
// row order, that an earlier row already took, and the row that breaks it
// only when no repeat comes before.
TEST(Decode, KeyedMapRepeatsInLargeMaps) {
  // One keyed map, given as a key number per row, with at most one row whose key is absent.
  struct RepeatCase {
    std::vector<std::size_t> keys;  // row -> key number
    std::size_t missing;            // row with key "~", or SIZE_MAX
    std::string message;            // "" for success
  };
  // The base is forty rows with keys k0 to k39, where each row's key number equals its row number.
  // A change to one row thus repeats the key of a row that is easy to name.
  std::vector<std::size_t> distinct(40);
  for (std::size_t r = 0; r < distinct.size(); ++r) distinct[r] = r;
  // Returns a changed copy and leaves the base as it is, so the cases do not affect each other.
  // Each pair is a row and the key number it receives.
  auto with = [&](std::vector<std::pair<std::size_t, std::size_t>> changes) {
    std::vector<std::size_t> keys = distinct;
    for (auto [row, key] : changes) keys[row] = key;
    return keys;
  };
  // The second case repeats k7 at row 30 and k2 at row 35; row 30 comes first, so k7 is reported
  // although k2 was taken earlier. In the third, row 20 takes k25 and the clash shows at row 25,
  // before row 30 repeats k9. The last two place an absent key after and before the repeat at row
  // 30: row 33 comes too late to be reported, row 29 comes first.
  const RepeatCase kCases[] = {
      {distinct, SIZE_MAX, ""},
      {with({{30, 7}, {35, 2}}), SIZE_MAX, "keyed_map: duplicate member key k7"},
      {with({{30, 9}, {20, 25}}), SIZE_MAX, "keyed_map: duplicate member key k25"},
      {with({{39, 0}}), SIZE_MAX, "keyed_map: duplicate member key k0"},
      {with({{30, 7}}), 33, "keyed_map: duplicate member key k7"},
      {with({{30, 7}}), 29, "keyed_map: row missing key column k"},
  };
  for (const RepeatCase& c : kCases) {
    std::string body = "## [" + std::to_string(c.keys.size()) + ":]{k,v}\n";
    // The expected JSON is written by hand in compact form, members in row order, so a hash index
    // must not disturb the order. It is built for failing cases too, but not used there.
    std::string expected = "{";
    for (std::size_t r = 0; r < c.keys.size(); ++r) {
      // The absent row overrides its key number. SIZE_MAX equals no row index, so cases using it
      // keep all their keys.
      const std::string key = r == c.missing ? "~" : "k" + std::to_string(c.keys[r]);
      body += key + "|" + std::to_string(r) + "\n";
      // Row 7 of the base adds "k7":{"v":7}, with a comma before it on all rows but the first. The
      // key column is not repeated inside the value.
      expected += (r ? ",\"" : "\"") + key + "\":{\"v\":" + std::to_string(r) + "}";
    }
    expected += "}";
    // An empty message selects the hand-built JSON; otherwise the refusal text must match exactly.
    EXPECT_EQ(decode_text(doc(body)), c.message.empty() ? expected : "ERROR: " + c.message) << body;
  }
}

// Rows of a wide table share one name index; a row with absent cells
// builds its own. Every member must be found by name in each kind of row,
// plain and keyed, and nothing else.
TEST(Decode, WideRowsFindEveryMemberByName) {
  const std::size_t kCols = 24;
  for (bool keyed : {false, true}) {
    // The std::string comes first so that the later + operators join text; two bare literals could
    // not be added.
    std::string body = std::string("## [4") + (keyed ? ":" : "") + "]{";
    for (std::size_t c = 0; c < kCols; ++c) body += (c ? ",c" : "c") + std::to_string(c);
    body += "}\n";
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t c = 0; c < kCols; ++c) {
        if (c) body += '|';
        // In rows 1 and 3 the columns 3, 8, 13, 18 and 23 are absent, while rows 0 and 2 are
        // complete. One table thus mixes rows of both kinds. Column 0 is always present, which the
        // keyed form needs for its key.
        const bool absent = r % 2 == 1 && c % 5 == 3;
        // Columns stay below 100, so the value identifies its cell: 207 can only be row 2, column
        // 7. A lookup that lands on a neighbouring member or row is therefore noticed.
        body += absent ? "~" : std::to_string(r * 100 + c);
      }
      body += '\n';
    }
    auto v = gcf_decode(doc(body), kNoByteLimit);
    // ASSERT, not EXPECT, because the lines below dereference the value.
    ASSERT_TRUE(v.has_value()) << v.error();
    for (std::size_t r = 0; r < 4; ++r) {
      // In the keyed form column 0 is the member key, so row 2 is found under "200"; in the plain
      // form it is element 2 of the array. Either pointer refers into the decoded value, which
      // outlives the loop.
      const olnar::json::JsonValue* row =
          keyed ? v->get(std::to_string(r * 100)) : &v->as_array()[r];
      ASSERT_NE(row, nullptr) << r;
      // The keyed form skips column 0, which has moved from the row into the key.
      for (std::size_t c = keyed ? 1 : 0; c < kCols; ++c) {
        const olnar::json::JsonValue* m = row->get("c" + std::to_string(c));
        // Must stay the same condition as the one that wrote "~" above. An absent cell means no
        // member at all, so the lookup must give a null pointer and not a JSON null.
        if (r % 2 == 1 && c % 5 == 3) {
          EXPECT_EQ(m, nullptr) << r << " " << c;
        } else {
          // Stops before the comparison below would dereference a null pointer.
          ASSERT_NE(m, nullptr) << r << " " << c;
          EXPECT_EQ(*m, olnar::json::JsonValue(r * 100 + c));
        }
      }
      // Compares addresses, not values: in a plain row the lookup must return the stored first
      // member itself. In a keyed row the key column must not be found, even though the table's
      // header names it.
      EXPECT_EQ(row->get("c0"), keyed ? nullptr : &row->as_object().members()[0].second);
      // The header ends at c23, so c24 must not be found; an index that accepted a near match
      // would fail here.
      EXPECT_EQ(row->get("c" + std::to_string(kCols)), nullptr);
    }
  }
}

}  // namespace
