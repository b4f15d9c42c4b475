#include "platform/text/char_props.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <string>
#include <vector>

namespace olnar::text {
namespace {

TEST(IsUppercase, NamedCases) {
  struct Case {
    char32_t cp;
    bool upper;
  };
  const Case cases[] = {
      {U'A', true},      {U'Z', true},       {U'a', false},     {U'1', false},
      {U' ', false},     {U'\u00C0', true},  {U'\u00DF', false},  // sharp s is lower case
      {U'\u0130', true},                                          // I with dot above
      {U'\u01C5', false},                                         // titlecase Dz
      {U'\u24B6', true},                                          // circled A
      {U'\u24D0', false},                                         // circled a
      {U'\u2160', true},                                          // Roman numeral one
      {U'\u2170', false},                                         // small Roman numeral one
      {U'\u2102', true},                                          // double-struck C
      {U'\U0001D400', true},                                      // mathematical bold A
      {U'\U0001F130', true},                                      // squared A
      {U'\u3042', false},                                         // hiragana a: uncased
      {char32_t{0xD800}, false}, {char32_t{0x110000}, false}, {char32_t{0xFFFFFFFF}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_uppercase(c.cp), c.upper) << std::hex << static_cast<std::uint32_t>(c.cp);
}

// Python's str.isupper on one character is the Uppercase property of its
// own Unicode database; compare every code point that both databases have
// assigned (ICU may know a newer Unicode version).
TEST(IsUppercase, AgreesWithPythonOnEveryAssignedCodePoint) {
  FILE* p = popen(
      "/usr/bin/python3 -c 'import unicodedata as u; print(u.unidata_version); "
      "print(\" \".join(\"%x\" % c for c in range(0x110000) if chr(c).isupper())); "
      "print(\" \".join(\"%x\" % c for c in range(0x110000) if u.category(chr(c)) != \"Cn\"))'"
      " 2>/dev/null",
      "r");
  if (p == nullptr) GTEST_SKIP() << "no python3";
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (pclose(p) != 0 || out.empty()) GTEST_SKIP() << "no python3";

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  auto parse_set = [](const std::string& line) {
    std::vector<bool> set(0x110000);
    for (std::size_t at = 0; at < line.size();) {
      std::size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      set[std::stoul(line.substr(at, end - at), nullptr, 16)] = true;
      at = end + 1;
    }
    return set;
  };
  const std::vector<bool> upper = parse_set(lines[1]);
  const std::vector<bool> assigned = parse_set(lines[2]);
  std::size_t compared = 0, uppercase = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (!assigned[cp] || u_charType(static_cast<UChar32>(cp)) == U_UNASSIGNED) continue;
    ++compared;
    uppercase += upper[cp];
    ASSERT_EQ(is_uppercase(cp), upper[cp])
        << "U+" << std::hex << static_cast<std::uint32_t>(cp) << " (Python Unicode "
        << lines[0] << ")";
  }
  EXPECT_GT(compared, 100000u);
  EXPECT_GT(uppercase, 1800u);
}

}  // namespace
}  // namespace olnar::text
