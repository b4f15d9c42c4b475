#include "src/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "src/index_files.h"
#include "tests/src/indexer_test_support.h"

namespace olnar::indexer {
namespace {

using testing::get_file;
using testing::put_file;
using testing::run_binary;
using testing::TempDir;

TEST(Options, PairsOverlapAndFirstOccurrenceWins) {
  std::vector<std::string> args = {"prog", "build", "--out", "--media-root", "--media-root", "x"};
  EXPECT_EQ(find_option_value(args, "--out"), "--media-root");
  EXPECT_EQ(collect_option_values(args, "--media-root"),
            (std::vector<std::string>{"--media-root", "x"}));

  args = {"prog", "build", "--out", "a", "--out", "b", "--media-root"};
  EXPECT_EQ(find_option_value(args, "--out"), "a");
  EXPECT_TRUE(collect_option_values(args, "--media-root").empty());
  EXPECT_EQ(find_option_value(args, "--media-root"), std::nullopt);
  EXPECT_EQ(find_option_value({"prog", "build", "--out=x"}, "--out"), std::nullopt);
  EXPECT_EQ(find_option_value({"--out", "p", "build"}, "--out"), "p");  // from element 0 on
}

TEST(Options, NumbersFallBackToDefaults) {
  struct Case {
    std::optional<std::string> text;
    std::uint32_t distance;
    std::uint64_t interval;
  } cases[] = {
      {std::nullopt, 2, 300},
      {"3", 3, 3},
      {"+3", 3, 3},
      {"007", 7, 7},
      {"-1", 2, 300},
      {"abc", 2, 300},
      {"", 2, 300},
      {"+", 2, 300},
      {"++3", 2, 300},
      {" 3", 2, 300},
      {"3 ", 2, 300},
      {"5s", 2, 300},
      {"0", 0, 1},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 2, 4294967296u},
      {"18446744073709551615", 2, 18446744073709551615u},
      {"18446744073709551616", 2, 300},
      {"\u0663", 2, 300},  // a non-ASCII digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_distance(c.text), c.distance) << c.text.value_or("(absent)");
    EXPECT_EQ(parse_interval_seconds(c.text), c.interval) << c.text.value_or("(absent)");
  }
}

TEST(BuildReport, SixDecimals) {
  EXPECT_EQ(build_report_line(BuildStats{2, 5, 50, 0.5, 1234.5}),
            "{\"name\":\"olnar_indexer_build\",\"tracks\":2,\"keys\":5,\"indexBytes\":50,"
            "\"scanMs\":0.500000,\"buildMs\":1234.500000,\"ok\":true}\n");
  EXPECT_EQ(build_report_line(BuildStats{0, 0, 39, 0, 1e-7}),
            "{\"name\":\"olnar_indexer_build\",\"tracks\":0,\"keys\":0,\"indexBytes\":39,"
            "\"scanMs\":0.000000,\"buildMs\":0.000000,\"ok\":true}\n");
}

TEST(ErrorForms, DebugQuote) {
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"--out is required", "\"--out is required\""},
      {"C:\\dir \"x\"", "\"C:\\\\dir \\\"x\\\"\""},
      {std::string("a\tb\rc\nd\0e", 9), "\"a\\tb\\rc\\nd\\0e\""},
      {"\x01\x1f\x7f\u0085", "\"\\u{1}\\u{1f}\\u{7f}\\u{85}\""},
      {"e\u0301", "\"e\\u{301}\""},  // a combining mark
      {"\u200b\u2028\ufeff", "\"\\u{200b}\\u{2028}\\u{feff}\""},
      {"Mot\u00f6rhead \u4e2d \U0001F600 \u00a0", "\"Mot\u00f6rhead \u4e2d \U0001F600 \u00a0\""},
      {"bad \xff", "\"bad \ufffd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.text;

  CommandError os_error = CommandError::os(os::make_error(2));
  EXPECT_EQ(os_error.diagnostic,
            "Os { code: 2, message: \"" + testing::no_such_file_text() + "\" }");
  EXPECT_EQ(os_error.plain, testing::no_such_file_text() + " (os error 2)");
}

// Marks of every script, not only the Latin and Arabic ones, fuse with the
// preceding character and are shown escaped; the letters they sit on are not.
// General categories taken from the Unicode Character Database by hand.
TEST(ErrorForms, DebugQuoteMarksAndFormatCharactersOfEveryScript) {
  struct Case {
    char32_t cp;
    bool escaped;
  } cases[] = {
      {0x0711, true},   // SYRIAC LETTER SUPERSCRIPT ALAPH (Mn)
      {0x0981, true},   // BENGALI SIGN CANDRABINDU (Mn)
      {0x0982, true},   // BENGALI SIGN ANUSVARA (Mc)
      {0x09BF, true},   // BENGALI VOWEL SIGN I (Mc)
      {0x0A3C, true},   // GURMUKHI SIGN NUKTA (Mn)
      {0x0BCD, true},   // TAMIL SIGN VIRAMA (Mn)
      {0x0D4D, true},   // MALAYALAM SIGN VIRAMA (Mn)
      {0x0F71, true},   // TIBETAN VOWEL SIGN AA (Mn)
      {0x102D, true},   // MYANMAR VOWEL SIGN I (Mn)
      {0x17B7, true},   // KHMER VOWEL SIGN I (Mn)
      {0xA670, true},   // COMBINING CYRILLIC TEN MILLIONS SIGN (Me)
      {0x1D165, true},  // MUSICAL SYMBOL COMBINING STEM (Mc)
      {0xE0100, true},  // VARIATION SELECTOR-17 (Mn)
      {0x110BD, true},  // KAITHI NUMBER SIGN (Cf)
      {0x1FFFE, true},  // a noncharacter at the end of plane 1
      {0x0985, false},  // BENGALI LETTER A
      {0x0B95, false},  // TAMIL LETTER KA
      {0x0F40, false},  // TIBETAN LETTER KA
      {0x1000, false},  // MYANMAR LETTER KA
      {0x1D11E, false}, // MUSICAL SYMBOL G CLEF
  };
  for (const Case& c : cases) {
    std::string text;
    text::append_utf8(c.cp, text);
    std::string hex;
    for (char32_t v = c.cp; v != 0; v >>= 4) hex.insert(hex.begin(), "0123456789abcdef"[v & 0xF]);
    EXPECT_EQ(debug_quote(text), c.escaped ? "\"\\u{" + hex + "}\"" : "\"" + text + "\"") << hex;
  }
}

// Replaces each number written as digits, '.', exactly six digits by "T".
std::string mask_millis(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  while (i < text.size()) {
    std::size_t j = i;
    while (digit(j)) ++j;
    std::size_t k = j + 1;
    while (j > i && j < text.size() && text[j] == '.' && digit(k)) ++k;
    if (j > i && k - j - 1 == 6 && !digit(k)) {
      out += 'T';
      i = k;
    } else {
      out += text.substr(i, std::max(j, i + 1) - i);
      i = std::max(j, i + 1);
    }
  }
  return out;
}

// ---- The real binary --------------------------------------------------------

TEST(Binary, UsageForMissingOrUnknownCommands) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"BUILD"}, {"Build"}, {"searches"}, {"--out", "x"}, {""}, {"build2"}, {"prune_cache"},
  };
  for (const auto& args : cases) {
    auto run = run_binary(args);
    EXPECT_EQ(run.exit_code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(run.err, USAGE_TEXT);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(std::count(USAGE_TEXT.begin(), USAGE_TEXT.end(), '\n'), 7);
}

TEST(Binary, AutomationCommandsAreNotIndexerUsage) {
  auto run = run_binary({"capabilities"});
  EXPECT_EQ(run.err.find("usage:"), std::string::npos);
  EXPECT_NE(run.exit_code, 2);
}

TEST(Binary, MissingOptionsGiveTheErrorLine) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"build", "--media-root", "m"}, "Error: \"--out is required\"\n"},
      {{"build", "--media-root", "m", "--out=x"}, "Error: \"--out is required\"\n"},
      {{"build", "--out", "o"}, "Error: \"at least one --media-root is required\"\n"},
      {{"build", "--out", "o", "--media-root"}, "Error: \"at least one --media-root is required\"\n"},
      {{"watch", "--media-root", "m"}, "Error: \"--out is required\"\n"},
      {{"rebuild", "--interval-seconds", "5"}, "Error: \"--out is required\"\n"},
      {{"search", "--query", "q"}, "Error: \"--index is required\"\n"},
      {{"search", "--index", "i"}, "Error: \"--query is required\"\n"},
      {{"bench"}, "Error: \"--media-root is required\"\n"},
      {{"prune-cache", "--media-root", "m"}, "Error: \"--out is required\"\n"},
  };
  TempDir cwd;
  for (const Case& c : cases) {
    auto run = run_binary(c.args, cwd.str());
    EXPECT_EQ(run.exit_code, 1) << c.line;
    EXPECT_EQ(run.err, c.line);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(cwd.str()));  // nothing was touched
}

// Linux only: a quote or a tab cannot stand in a Windows file name, and a
// Windows argument is UTF-16, never bytes that are not UTF-8.
#ifndef _WIN32
TEST(Binary, ErrorLineEscapesTheMessage) {
  TempDir media, out;
  const std::string odd = media / "q\"b\\c\td\u0301";
  std::string deep = odd;
  for (int i = 0; i < 65; ++i) deep += "/d";
  std::filesystem::create_directories(deep);
  auto run = run_binary({"build", "--media-root", odd, "--out", out / "idx"});
  EXPECT_EQ(run.exit_code, 1);
  std::string shown = deep.substr(media.str().size());
  shown.replace(0, std::string("/q\"b\\c\td\u0301").size(), "/q\\\"b\\\\c\\td\\u{301}");
  EXPECT_EQ(run.err, "Error: \"Media folder nesting exceeded the safe depth limit: " +
                         media.str() + shown + "\"\n");
  EXPECT_EQ(run.out, "");

  auto missing = run_binary({"build", "--media-root", media / "none", "--out", out / "idx"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Error: Os { code: 2, message: \"No such file or directory\" }\n");
}

TEST(Binary, ArgumentThatIsNotUtf8StopsInOrder) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"build", "--media-root", "m\xff", "--out", "o"},
        std::vector<std::string>{"\xc3"}}) {
    auto run = run_binary(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err.rfind("Error: \"command-line argument ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("is not valid UTF-8"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}
#endif

TEST(Binary, BuildReportLine) {
  TempDir media, out;
  put_file(media / "ab.mp3");
  put_file(media / "cd.mp3");
  auto run = run_binary({"build", "--out", out / "idx", "--media-root", media.str()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(mask_millis(run.out),
            "{\"name\":\"olnar_indexer_build\",\"tracks\":2,\"keys\":2,\"indexBytes\":50,"
            "\"scanMs\":T,\"buildMs\":T,\"ok\":true}\n");
  EXPECT_TRUE(load_index(out / "idx").has_value());
}

TEST(Binary, OverlappingPairsAndRepeatedOptions) {
  // --out --media-root --media-root x: the output is the folder "--media-root",
  // the roots are "--media-root" and x.
  TempDir cwd;
  put_file(cwd / "--media-root/a - one.mp3");
  put_file(cwd / "x/b - two.mp3");
  auto run = run_binary({"build", "--out", "--media-root", "--media-root", "x"}, cwd.str());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto loaded = load_index(cwd / "--media-root");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->track_count(), 2u);
  EXPECT_EQ(loaded->track(0).media, testing::as_written(cwd / "--media-root/a - one.mp3"));
  EXPECT_EQ(loaded->track(1).media, testing::as_written(cwd / "x/b - two.mp3"));

  run = run_binary({"build", "--media-root", "x", "--out", "a", "--out", "b"}, cwd.str());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(cwd / "a/manifest.json"));
  EXPECT_FALSE(std::filesystem::exists(cwd / "b"));
}

}  // namespace
}  // namespace olnar::indexer
