#include "platform/text/char_props.h"

#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
}  // namespace olnar::text
