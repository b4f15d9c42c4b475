// The path rules of both systems, tested as text on any build machine.
#include "platform/os/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace olnar::os {
namespace {

constexpr auto kWin = PathStyle::Windows;
constexpr auto kPosix = PathStyle::Posix;

TEST(PathRulesTest, JoinUsesTheSystemSeparatorAndNeverDoublesOne) {
  struct Case {
    PathStyle style;
    std::string_view dir, name, want;
  };
  // An empty directory adds no separator, or a relative name would become a rooted one. Windows
  // does not convert '/' in a path that starts with \\?\, so the slashes inside the name must turn
  // into backslashes here. The directory itself is kept as given: "C:/" already ends in a
  // separator and yields "C:/x".
  const Case cases[] = {
      {kPosix, "/a", "b/c.mp3", "/a/b/c.mp3"},
      {kPosix, "/", "b", "/b"},
      {kPosix, "", "b", "b"},
      {kPosix, "a\\", "b", "a\\/b"},  // '\' is an ordinary byte on POSIX
      {kWin, "\\\\?\\C:\\Music", "Pop/Song.mp3", "\\\\?\\C:\\Music\\Pop\\Song.mp3"},
      {kWin, "\\\\?\\C:\\", "Song.mp3", "\\\\?\\C:\\Song.mp3"},  // drive root
      {kWin, "C:/", "x", "C:/x"},
      {kWin, "\\\\?\\UNC\\srv\\share", "a/b", "\\\\?\\UNC\\srv\\share\\a\\b"},
      {kWin, "", "a/b", "a\\b"},
      {kWin, "rel", "generations/12", "rel\\generations\\12"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(join_path_in(c.style, c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

TEST(PathRulesTest, FileNameAfterTheLastSeparator) {
  EXPECT_EQ(file_name_in(kWin, "C:\\a/b\\c.mp3"), "c.mp3");
  EXPECT_EQ(file_name_in(kWin, "C:\\a\\b/c.mp3"), "c.mp3");
  // On POSIX the backslash belongs to the name, so the cut falls at the last '/'.
  EXPECT_EQ(file_name_in(kPosix, "/a/b\\c.mp3"), "b\\c.mp3");
  EXPECT_EQ(file_name_in(kWin, "c.mp3"), "c.mp3");
  // A path that ends in a separator has an empty name, not the component before it.
  EXPECT_EQ(file_name_in(kWin, "C:\\"), "");
}

TEST(PathRulesTest, RootLengthOfEveryWindowsForm) {
  struct Case {
    std::string_view path;
    std::size_t want;
  };
  const Case cases[] = {
      {"C:\\Music", 3},
      {"c:/Music", 3},
      {"C:", 2},
      {"C:Music", 2},  // drive-relative
      {"\\Music", 1},
      {"Music\\Pop", 0},
      {"\\\\server\\share\\Music", 15},
      {"//server/share", 14},
      {"\\\\?\\C:\\Music", 7},
      {"\\\\?\\C:", 6},
      {"\\\\?\\UNC\\server\\share\\Music", 21},
      {"\\\\?\\UNC\\server\\share", 20},
      {"\\\\?\\Volume{x}\\Music", 14},
  };
  for (const Case& c : cases) EXPECT_EQ(path_root_length(kWin, c.path), c.want) << c.path;
  EXPECT_EQ(path_root_length(kPosix, "/a"), 1u);
  EXPECT_EQ(path_root_length(kPosix, "C:\\a"), 0u);
}

TEST(PathRulesTest, ComponentsTreatBothWindowsSeparatorsAlike) {
  using Parts = std::vector<std::string_view>;
  // The root, with its separator, forms one component of its own. Trailing and doubled separators
  // and "." add none, so different spellings of one path compare equal.
  EXPECT_EQ(path_components_in(kWin, "\\\\?\\C:\\idx\\generations/12\\"),
            (Parts{"\\\\?\\C:\\", "idx", "generations", "12"}));
  EXPECT_EQ(path_components_in(kWin, "idx/./generations//12"),
            (Parts{"idx", "generations", "12"}));
  EXPECT_EQ(path_components_in(kWin, "C:\\idx\\generations\\12"),
            path_components_in(kWin, "C:\\idx/generations/12"));
  // Case matters: the comparison is exact.
  EXPECT_NE(path_components_in(kWin, "C:\\Idx"), path_components_in(kWin, "C:\\idx"));
  EXPECT_EQ(path_components_in(kPosix, "/a//b/./c"), (Parts{"/", "a", "b", "c"}));
  EXPECT_EQ(path_components_in(kPosix, "a\\b"), (Parts{"a\\b"}));
}

TEST(PathRulesTest, ExtendedLengthForms) {
  EXPECT_EQ(extended_length_path("C:\\Music\\Pop"), "\\\\?\\C:\\Music\\Pop");
  EXPECT_EQ(extended_length_path("C:/Music/Pop"), "\\\\?\\C:\\Music\\Pop");
  EXPECT_EQ(extended_length_path("\\\\server\\share\\x"), "\\\\?\\UNC\\server\\share\\x");
  // A path that already has the prefix comes back unchanged, so a second call does not add
  // another.
  EXPECT_EQ(extended_length_path("\\\\?\\C:\\x"), "\\\\?\\C:\\x");
  EXPECT_EQ(extended_length_path("\\\\?\\UNC\\s\\h"), "\\\\?\\UNC\\s\\h");
}

// Every UTF-16 sequence survives the trip to WTF-8 and back, unpaired
// surrogates included; two names that differ only there stay different.
TEST(PathRulesTest, Wtf8RoundTripsEveryCodeUnitSequence) {
  const std::u16string cases[] = {
      u"",
      u"plain.mp3",
      u"Bj\u00F6rk \u2013 \u6B4C.mp3",
      u"\U0001F3A4 emoji",
      std::u16string{u'a', char16_t(0xD800), u'b'},           // lone high
      std::u16string{u'a', char16_t(0xDC00), u'b'},           // lone low
      std::u16string{char16_t(0xDC00), char16_t(0xD800)},     // reversed pair
      std::u16string{char16_t(0xD83C), char16_t(0xDFA4)},     // a real pair
      std::u16string{char16_t(0xD800)},                        // at the end
  };
  for (const std::u16string& units : cases) {
    const std::string wtf8 = utf16_to_wtf8(units);
    EXPECT_EQ(wtf8_to_utf16(wtf8), units);
  }
  // A real pair joins into one code point, 0x10000 + (0x3C << 10) + 0x3A4 = U+1F3A4, and takes
  // four bytes, not two three-byte surrogates.
  EXPECT_EQ(utf16_to_wtf8(std::u16string{char16_t(0xD83C), char16_t(0xDFA4)}), "\xF0\x9F\x8E\xA4");
  EXPECT_EQ(utf16_to_wtf8(std::u16string{char16_t(0xD800)}), "\xED\xA0\x80");
  EXPECT_NE(utf16_to_wtf8(std::u16string{u'x', char16_t(0xD800)}),
            utf16_to_wtf8(std::u16string{u'x', char16_t(0xD801)}));
}

TEST(PathRulesTest, TextFormShowsOneReplacementPerUnpairedSurrogate) {
  const std::string lone = utf16_to_wtf8(std::u16string{u'a', char16_t(0xD800), u'b'});
  // The literal is split because a hex escape would otherwise take the 'b' as one more digit.
  EXPECT_EQ(wtf8_to_text_lossy(lone), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(wtf8_to_text_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  // Bytes that are not WTF-8 at all are replaced one by one.
  EXPECT_EQ(wtf8_to_text_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(wtf8_to_utf16("a\xC0\xAF" "b"), (std::u16string{u'a', 0xFFFD, 0xFFFD, u'b'}));
}

}  // namespace
}  // namespace olnar::os
