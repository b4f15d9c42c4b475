// The Unicode services checked against ICU, on every code point: the
// program carries its own tables so that every build gives the same answers
// without a Unicode library at run time, and ICU is the reference they must
// equal. Linux only (the Windows build has no ICU).
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/case_data.h"
#include "platform/text/case_map.h"
#include "platform/text/char_props.h"
#include "platform/text/text.h"

namespace olnar::text {
namespace {

// ICU's root (language-independent) full lower-case mapping of UTF-8 text.
std::string icu_lower(std::string_view utf8) {
  struct Closer {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  static const std::unique_ptr<UCaseMap, Closer> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    return std::unique_ptr<UCaseMap, Closer>(U_FAILURE(status) ? nullptr : m);
  }();
  std::string out(utf8.size() * 3 + 8, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                         utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  EXPECT_FALSE(U_FAILURE(status)) << u_errorName(status);
  out.resize(U_FAILURE(status) ? 0 : static_cast<std::size_t>(n));
  return out;
}

// The UTF-8 form of any value up to U+10FFFF, surrogates included (three
// bytes that are not UTF-8, which both sides must keep as they are).
std::string utf8_of(char32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF)
    return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
  std::string s;
  append_utf8(cp, s);
  return s;
}

std::string hex(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

TEST(CaseTables, ComeFromTheUnicodeVersionOfIcu) {
  // A newer ICU needs the tables generated again (scripts/gen_case_data.py).
  const std::string version = case_data::kUnicodeVersion;
  EXPECT_EQ(version.substr(0, version.rfind('.')), U_UNICODE_VERSION);
}

TEST(IsUppercase, EqualsIcuOnEveryCodePoint) {
  std::size_t uppercase = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool icu = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE) != 0;
    ASSERT_EQ(is_uppercase(cp), icu) << hex(cp);
    uppercase += icu;
  }
  EXPECT_GT(uppercase, 1800u);
}

// Every code point alone, and in the contexts that decide between the two
// lower-case forms of capital sigma: a cased letter before it, after it, or
// beyond the code point when the code point is case-ignorable.
TEST(ToLowerFull, EqualsIcuOnEveryCodePointAloneAndAroundSigma) {
  const std::string sigma = "\xCE\xA3";
  std::size_t changed = 0, longer = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const std::string u = utf8_of(cp);
    const std::string alone = to_lower_full(u);
    ASSERT_EQ(alone, icu_lower(u)) << hex(cp);
    changed += alone != u;
    longer += count_code_points(alone) > 1;
    for (const std::string& s : {"A" + u + sigma, u + sigma, "A" + sigma + u, "A" + sigma + u + "a"})
      ASSERT_EQ(to_lower_full(s), icu_lower(s)) << hex(cp) << " in " << testing::PrintToString(s);
  }
  EXPECT_GT(changed, 1400u);
  EXPECT_EQ(longer, 1u);  // U+0130 alone in this Unicode version
}

// Random texts built from pieces that matter to the mapping: letters with
// and without case, case-ignorable marks (some also cased), the sigmas,
// the one-to-many mapping, and bytes that are not UTF-8 (which end a
// sigma's context like the ends of the text do).
TEST(ToLowerFull, EqualsIcuOnRandomTextsAroundSigma) {
  const std::vector<std::string> pieces = {
      "\xCE\xA3", "\xCE\xA3", "\xCF\x83", "\xCF\x82", "A", "z", "1", " ", "'", ".",
      "\xCC\x81",          // COMBINING ACUTE ACCENT: case-ignorable
      "\xC2\xAD",          // SOFT HYPHEN: case-ignorable
      "\xCA\xB0",          // MODIFIER LETTER SMALL H: cased and case-ignorable
      "\xCD\x85",          // COMBINING GREEK YPOGEGRAMMENI: cased and case-ignorable
      "\xE3\x81\x82",      // HIRAGANA A: neither
      "\xC4\xB0",          // U+0130
      "\xF0\x90\x90\x80",  // DESERET CAPITAL LONG I
      "\xF0\x9D\x90\x80",  // MATHEMATICAL BOLD CAPITAL A: cased, no mapping
      "\xFF", "\x80", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80",
  };
  std::mt19937 rng(26);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(0, 10);
  for (int i = 0; i < 300000; ++i) {
    std::string s;
    for (std::size_t n = length(rng); n > 0; --n) s += pieces[pick(rng)];
    ASSERT_EQ(to_lower_full(s), icu_lower(s)) << testing::PrintToString(s);
  }
}

TEST(WhiteSpace, MatchesIcuOnEveryCodePoint) {
  int count = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool icu = u_isUWhiteSpace(static_cast<UChar32>(cp));
    ASSERT_EQ(is_white_space(cp), icu) << std::hex << static_cast<std::uint32_t>(cp);
    count += icu;
  }
  EXPECT_EQ(count, 25);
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
