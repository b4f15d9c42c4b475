/*
 * Pins the content and order of the provider catalog, then checks the helpers for provider codes
 * with small cases. The catalog test walks the parsed JSON by position, from the three top-level
 * members down to the seven strings of an entry, so a reordering fails just as a changed value
 * does. The helpers differ in strictness: normalizing trims and uppercases, the known-code lookup
 * takes the text exactly as given, and splitting a stem or accepting a bracket code also needs a
 * known code without blanks inside the brackets.
 */
#include "tools/olnar-brelwick/src/providers/providers.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace olnar::brelwick {
namespace {

TEST(ProviderCatalog, HoldsTheThirtySevenEntriesInOrder) {
  const json::JsonValue& catalog = provider_catalog();
  ASSERT_TRUE(catalog.is_object());
  const auto& members = catalog.as_object().members();
  // The size checks that guard indexing are ASSERTs, so a short catalog or entry ends the test
  // before an out-of-range access.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "schemaVersion");
  EXPECT_TRUE(members[0].second.is_unsigned());
  EXPECT_EQ(members[0].second.as_unsigned(), 1u);
  EXPECT_EQ(members[1].first, "researchDate");
  EXPECT_EQ(members[1].second.as_string(), "2026-10-04");
  EXPECT_EQ(members[2].first, "providers");

  const char* codes[] = {"SC",  "SF",  "CB",  "DK",  "SBI", "ZM",  "MRE", "KV",  "KF", "SYB",
                         "PS",  "JT",  "PHM", "THM", "MM",  "LG",  "SGB", "PIO", "PR", "EZK",
                         "ASK", "STS", "CKA", "KKN", "STW", "SKG", "KCD", "SRY", "SIG", "TJ",
                         "KY",  "DAM", "JOY", "MAG", "KMD", "SAT", "BKD"};
  const json::JsonArray& providers = members[2].second.as_array();
  ASSERT_EQ(providers.size(), 37u);
  const char* fields[] = {"code", "name", "kind", "basis", "source", "evidence", "note"};
  std::set<std::string> kinds, bases;
  int empty_notes = 0;
  for (std::size_t i = 0; i < providers.size(); ++i) {
    const auto& entry = providers[i].as_object().members();
    ASSERT_EQ(entry.size(), 7u) << i;
    for (std::size_t f = 0; f < 7; ++f) {
      EXPECT_EQ(entry[f].first, fields[f]) << i;
      EXPECT_TRUE(entry[f].second.is_string()) << i;
    }
    EXPECT_EQ(entry[0].second.as_string(), codes[i]);
    // A search backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(entry[4].second.as_string().rfind("https://", 0), 0u) << i;
    EXPECT_EQ(entry[5].second.as_string().rfind("https://", 0), 0u) << i;
    bool note_empty = entry[6].second.as_string().empty();
    // Index 2 and indexes 11 to 23 have no note, which is 1 + 13 = 14 entries, the total checked
    // after the loop. A new entry placed before any of these shifts the ranges.
    EXPECT_EQ(note_empty, i == 2 || (i >= 11 && i <= 23)) << i;
    empty_notes += note_empty;
    kinds.insert(entry[2].second.as_string());
    bases.insert(entry[3].second.as_string());
  }
  EXPECT_EQ(empty_notes, 14);
  EXPECT_EQ(kinds.size(), 14u);
  EXPECT_EQ(bases, (std::set<std::string>{"Catalog code", "Community code", "Brand initials",
                                           "Brand name", "Pallimer alias"}));
  EXPECT_EQ(providers[9].get("name")->as_string(), "Party Tyme / Sybersound");
  // One parse for the life of the process.
  EXPECT_EQ(&provider_catalog(), &catalog);
}

TEST(ProviderCodes, Normalize) {
  // An empty optional means the text is no code at all. Blanks are dropped at the ends but not
  // inside, so " kf " becomes KF while "s c" is refused.
  struct Case {
    const char* text;
    std::optional<std::string> code;
  } cases[] = {
      {" kf ", "KF"}, {"ABCD", std::nullopt}, {"A-B", std::nullopt}, {"", std::nullopt},
      {"7", "7"},     {"sBi", "SBI"},         {"\u00a0sc\u3000", "SC"},  // Unicode white space
      {"\u00e9", std::nullopt},  // 2 bytes, but not ASCII
      {"s c", std::nullopt},     {"\t\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_provider_code(c.text), c.code) << c.text;
}

TEST(ProviderCodes, KnownCodesAreCaseSensitive) {
  EXPECT_TRUE(is_known_provider_code("SC"));
  EXPECT_TRUE(is_known_provider_code("BKD"));
  EXPECT_FALSE(is_known_provider_code("sc"));
  EXPECT_FALSE(is_known_provider_code("XYZ"));
  EXPECT_FALSE(is_known_provider_code(""));
}

TEST(ProviderCodes, SplitStem) {
  // When no code is taken, the name must come back as the stem was given, brackets included. That
  // holds for an unknown code, for a bracket that is the whole stem, and for brackets at both
  // ends.
  struct Case {
    const char* stem;
    const char* name;
    std::optional<std::string> code;
  } cases[] = {
      {"[SC] Artist - Title", "Artist - Title", "SC"},
      {"Artist - Title [sc]", "Artist - Title", "SC"},
      {"Artist - Title [ SC ]", "Artist - Title [ SC ]", std::nullopt},
      {"Artist [SC] - Title", "Artist [SC] - Title", std::nullopt},
      {"[XYZ] Artist - Title", "[XYZ] Artist - Title", std::nullopt},
      {"[SC]", "[SC]", std::nullopt},
      {"[SC] Artist [Live]", "[SC] Artist [Live]", std::nullopt},
      {"]SC[ Title", "]SC[ Title", std::nullopt},
      {"[SC]Artist", "Artist", "SC"},
      {"A[SC]", "A", "SC"},
      {"  [SC] Artist  ", "Artist", "SC"},
      {"[ZM]", "[ZM]", std::nullopt},
      {"Title [SC] ", "Title", "SC"},
      {"[] Title", "[] Title", std::nullopt},
      {"[SBIX] Title", "[SBIX] Title", std::nullopt},
      {"[sbi]x", "x", "SBI"},
      {"Title]", "Title]", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    ProviderSplit s = split_provider_code(c.stem);
    EXPECT_EQ(s.name, c.name) << c.stem;
    EXPECT_EQ(s.code, c.code) << c.stem;
  }
}

TEST(ProviderCodes, AcceptBracketCodeRefusesSurroundingBlanks) {
  EXPECT_EQ(accept_bracket_code(std::string("SC"), "sc"), "SC");
  EXPECT_EQ(accept_bracket_code(std::string("SC"), " sc"), std::nullopt);
  // Without a code from the catalog side of the call there is nothing to accept, even if the
  // bracket text is a known code. The last case shows that two equal texts are not enough when the
  // code is unknown.
  EXPECT_EQ(accept_bracket_code(std::nullopt, "sc"), std::nullopt);
  EXPECT_EQ(accept_bracket_code(std::string("ZZ"), "ZZ"), std::nullopt);
}

}  // namespace
}  // namespace olnar::brelwick
