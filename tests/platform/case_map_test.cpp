#include "platform/text/case_map.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace olnar::text {
namespace {

TEST(ToLowerFull, MapsByTheFullRootMapping) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"WM/Year", "wm/year"},
      {"already lower 123", "already lower 123"},
      // Full mapping: one code point becomes two (simple mapping gives "i").
      {"\xC4\xB0", "i\xCC\x87"},
      {"W\xC4\xB0N", "wi\xCC\x87n"},
      // Root, not Turkish: a plain I stays a dotted i.
      {"I", "i"},
      // KELVIN SIGN and ANGSTROM SIGN map to Latin letters.
      {"\xE2\x84\xAA", "k"},
      {"\xE2\x84\xAB", "\xC3\xA5"},
      // Final sigma depends on its context.
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},
      // Outside the BMP: DESERET CAPITAL LONG I.
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(ToLowerFull, IgnoresTheProcessLocaleAndKeepsInvalidBytes) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  // Whether or not a Turkish locale is installed, the answer must not move.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  EXPECT_EQ(to_lower_full("TITLE"), "title");
  std::setlocale(LC_ALL, saved.c_str());

  std::string bad = std::string("A\xFF", 2) + "B";
  std::string got = to_lower_full(bad);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], 'a');
  EXPECT_EQ(got[1], '\xFF');
  EXPECT_EQ(got[2], 'b');
}

}  // namespace
}  // namespace olnar::text
