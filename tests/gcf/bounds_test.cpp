// The decoder's own bounds: output size against the caller's byte limit,
// nesting depth, and 64-bit counts.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "gcf/src/decode.h"
#include "platform/json/json.h"

namespace {

using olnar::gcf::gcf_decode;
using olnar::gcf::kNoByteLimit;

constexpr const char* kLimitMessage = "Decoded input exceeds byte limit";

// Documents that stand for much more JSON than their own size.
std::string constant_blowup(std::size_t rows, std::size_t constant_len) {
  std::string d = "GCF profile=generic\n## [" + std::to_string(rows) + "]{a,c=" +
                  std::string(constant_len, 'x') + "}\n";
  for (std::size_t i = 0; i < rows; ++i) d += "1\n";
  return d;
}

TEST(ByteLimit, ValuesThatFitAreNeverRefused) {
  // The running count is a lower bound of the compact JSON: a limit of
  // exactly the JSON size passes, one byte less may fail but only with the
  // limit message.
  const char* kDocs[] = {
      "GCF profile=generic",
      "GCF profile=generic\n=\"a\\tb\"",
      "GCF profile=generic\n=1.5",
      "GCF profile=generic\na=1\nb=-2\nc=1e999\nd=x\n## e\n  f=-\n  g[3]: 1,2.5,\"q\"\n## h [0]",
      "GCF profile=generic\n## [3]\n@0 =x\n@1 {}\n  a=1\n@2 [2]: 1,2",
      "GCF profile=generic\n## [2]{id,\"pos>x\",\"pos>y\",b}\n@0 a|1|-|^\n.b {}\n    c=true\n.z>w =3\nb|~|~|~",
      "GCF profile=generic\n## [2:]{name,points,t}\nann|3|-\nbo|5|\"x\"",
      "GCF profile=generic\n## [2]{id,at}\n@0 a|^{x,y,z}\n1|2|3\n@1 b|^\n4|~|6",
      "GCF profile=generic\n## [2]{id,laps}\n@0 r1|^\n.laps [2]{n,t}\n    1|60\n    2|58\n@1 r2|^\n.laps [1]\n    1|61",
      "GCF profile=generic\n## [2]{a,b=1,c=\"long constant\"}\nx\n~",
      "GCF profile=generic\n## p [3]{name,@id,team,active=true} group=team\nteam=red [2]\nAnn|1\nBo|2\nteam=blue [1]\nCy|-3",
      "GCF profile=graph tool=t budget=5\n@1 fn a.b 0.5 p\n@2 ext c inf q\n## edges [1]\n@1<@2 calls ok",
  };
  for (const char* d : kDocs) {
    auto full = gcf_decode(d, kNoByteLimit);
    ASSERT_TRUE(full.has_value()) << d << ": " << full.error();
    const std::size_t size = olnar::json::serialize(*full).size();
    auto exact = gcf_decode(d, size);
    EXPECT_TRUE(exact.has_value()) << d << " at limit " << size << ": "
                                   << (exact ? "" : exact.error());
    for (std::uint64_t smaller : {std::uint64_t{0}, std::uint64_t{size / 2}, std::uint64_t{size - 1}}) {
      auto r = gcf_decode(d, smaller);
      if (!r) {
        EXPECT_EQ(r.error(), kLimitMessage) << d;
      }
    }
  }
}

TEST(ByteLimit, CopiedConstantsAreCharged) {
  // 20,000 rows each carrying a 10 kB constant: about 200 MB of JSON from a
  // 50 kB document. The decoder stops at the limit instead of building it.
  const std::string d = constant_blowup(20000, 10000);
  auto r = gcf_decode(d, 1 << 20);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kLimitMessage);
  EXPECT_TRUE(gcf_decode(constant_blowup(20, 100), 1 << 20).has_value());
}

TEST(ByteLimit, OtherCopyingFormsAreCharged) {
  const struct {
    const char* name;
    std::string doc;
  } kCases[] = {
      {"column names", [] {
         std::string d = "GCF profile=generic\n## [?]{" + std::string(5000, 'k') + "}\n";
         for (int i = 0; i < 2000; ++i) d += "~\n1\n";
         return d;
       }()},
      {"group values", [] {
         std::string d = "GCF profile=generic\n## [?]{@k,g} group=g\ng=" + std::string(5000, 'v') + " [2000]\n";
         for (int i = 0; i < 2000; ++i) d += std::to_string(i) + "\n";
         return d;
       }()},
      {"graph edges copy names", [] {
         std::string d = "GCF profile=graph\n@1 fn " + std::string(5000, 'n') + " 1 p\n## edges\n";
         for (int i = 0; i < 2000; ++i) d += "@1<@1 t\n";
         return d;
       }()},
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(gcf_decode(c.doc, kNoByteLimit).has_value()) << c.name;
    auto r = gcf_decode(c.doc, 1 << 20);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), kLimitMessage) << c.name;
  }
}

std::string indent(std::size_t depth) { return std::string(2 * depth, ' '); }

// Nested objects: each "## k" line opens one more level.
std::string nested_objects(std::size_t levels) {
  std::string d = "GCF profile=generic\n";
  for (std::size_t i = 0; i < levels; ++i) d += indent(i) + "## k\n";
  d += indent(levels) + "v=1\n";
  return d;
}

// Nested item lists: each item holds a one-element list.
std::string nested_items(std::size_t levels) {
  std::string d = "GCF profile=generic\n## [1]\n";
  for (std::size_t i = 0; i < levels; ++i) d += indent(i) + "@0 [1]\n";
  d += indent(levels) + "@0 =1\n";
  return d;
}

// Nested tables through object attachments; `decl` is each table's
// declaration, whose first column "a" carries the attachment.
std::string nested_tables(std::size_t levels, std::string_view decl = "{a}") {
  const std::string header = "[1]" + std::string(decl) + "\n";
  std::string d = "GCF profile=generic\n## " + header;
  for (std::size_t i = 0; i < levels; ++i) {
    d += indent(2 * i) + "@0 ^\n";
    d += indent(2 * i) + ".a {}\n";
    d += indent(2 * i + 2) + "## t " + header;
  }
  d += indent(2 * levels) + "1\n";
  return d;
}

TEST(Nesting, DeepDocumentsDecodeUpToTheBound) {
  // Constant tables put the deepest stack per level.
  auto constants = gcf_decode(nested_tables(250, "{a,c=1}"), kNoByteLimit);
  EXPECT_TRUE(constants.has_value()) << constants.error();
  EXPECT_TRUE(gcf_decode(nested_objects(1000), kNoByteLimit).has_value());
  EXPECT_TRUE(gcf_decode(nested_items(500), kNoByteLimit).has_value());
  auto tables = gcf_decode(nested_tables(250), kNoByteLimit);
  EXPECT_TRUE(tables.has_value()) << tables.error();
}

TEST(Nesting, DeeperDocumentsAreRefused) {
  const std::string kMessage = "nesting_limit: document nests deeper than 1024 levels";
  for (const std::string& d : {nested_objects(1024), nested_objects(3000), nested_items(520),
                               nested_tables(260)}) {
    auto r = gcf_decode(d, kNoByteLimit);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kMessage);
  }
}

TEST(Counts, FullUnsignedRangeIsACountNotOpen) {
  auto r = gcf_decode("GCF profile=generic\nx[18446744073709551615]: a", kNoByteLimit);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "count_mismatch: declared 18446744073709551615, got 1");
  auto t = gcf_decode("GCF profile=generic\n## x [18446744073709551615]{a}\n1", kNoByteLimit);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), "count_mismatch: declared 18446744073709551615, got 1");
}

}  // namespace
