// Reading the provider out of an inspection answer.
#include "tools/olnar-brelwick/src/providers/provider_tag.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.h"

namespace olnar::brelwick {
namespace {

using Kind = ProviderProbe::Kind;

// Each row parses one report and looks the provider up in it. Code needs one matching key with one
// usable string, which comes back trimmed and upper-cased: " zz " gives "ZZ". Two values, a second
// matching key, "ABCD" or the number 7 give Invalid. A lone match without a values array is
// Absent, yet the same entry still counts as a second match. The style decides which key spelling
// matches, so the long mp4 key is Absent under vorbis.
TEST(ProviderFromReport, Table) {
  struct Case {
    const char* report;
    Kind kind;
    // Empty for the Absent and Invalid rows, so they also check that a rejected value such as
    // "ABCD" is not handed back in the code.
    const char* code;
  } cases[] = {
      {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"karaoke_provider","values":["kv"]}]})",
       Kind::Code, "KV"},
      {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"Other","values":["x"]},{"key":"KARAOKE_PROVIDER","values":[" zz "]}]})",
       Kind::Code, "ZZ"},
      {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"karaoke_provider","values":["SC","CB"]}]})",
       Kind::Invalid, ""},
      {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"KARAOKE_PROVIDER","values":["SC"]},{"key":"karaoke_provider","values":["SC"]}]})",
       Kind::Invalid, ""},
      {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"karaoke_provider","values":["ABCD"]}]})",
       Kind::Invalid, ""},
      {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"karaoke_provider","values":[7]}]})",
       Kind::Invalid, ""},
      {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"karaoke_provider","value":"SC"}]})",
       Kind::Absent, ""},
      {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"karaoke_provider","values":"SC"}]})",
       Kind::Absent, ""},
      // A later match still makes it Invalid, even after a bad first one.
      {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"karaoke_provider","values":["x","y"]},{"key":"KARAOKE_PROVIDER"}]})",
       Kind::Invalid, ""},
      {R"({"ok":true,"customNameStyle":"mp4","custom":[{"key":"----:com.apple.iTunes:KARAOKE_PROVIDER","values":["cb"]}]})",
       Kind::Code, "CB"},
      {R"({"ok":true,"customNameStyle":"mp4","custom":[{"key":"karaoke_provider","values":["cb"]}]})",
       Kind::Absent, ""},
      {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"----:com.apple.iTunes:KARAOKE_PROVIDER","values":["cb"]}]})",
       Kind::Absent, ""},
      {R"({"ok":true,"customNameStyle":"id3","custom":[{"key":"karaoke_provider","values":["cb"]}]})",
       Kind::Absent, ""},
      {R"({"ok":true,"customNameStyle":"caf","custom":[{"key":"KARAOKE_PROVIDER","values":["cb"]}]})",
       Kind::Code, "CB"},
      // No style: the case-blind comparison.
      {R"({"ok":true,"custom":[{"key":"Karaoke_Provider","values":["cb"]}]})", Kind::Code, "CB"},
      {R"({"ok":true,"customNameStyle":5,"custom":[{"key":"Karaoke_Provider","values":["cb"]}]})",
       Kind::Code, "CB"},
      {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":7,"values":["cb"]}]})", Kind::Absent,
       ""},
      {R"({"ok":true,"customNameStyle":"vorbis","custom":[]})", Kind::Absent, ""},
      {R"({"ok":true,"customNameStyle":"vorbis","custom":{}})", Kind::Absent, ""},
      {R"({"ok":"true","custom":[{"key":"karaoke_provider","values":["cb"]}]})", Kind::Absent, ""},
      {R"({"ok":false,"error":"failed to parse file"})", Kind::Absent, ""},
      {R"([1,2])", Kind::Absent, ""},
  };
  for (const Case& c : cases) {
    auto report = json::parse(c.report);
    // Every report must be valid JSON, even the ones that hold no provider. A row that fails to
    // parse ends the whole test here, because the next step dereferences the result.
    ASSERT_TRUE(report) << c.report;
    ProviderProbe p = provider_from_report(*report);
    // The casts make a mismatch print as two plain numbers. EXPECT lets later rows run, and the
    // report text tells which row failed.
    EXPECT_EQ(static_cast<int>(p.kind), static_cast<int>(c.kind)) << c.report;
    EXPECT_EQ(p.code, c.code) << c.report;
  }
}

// The whole key must match. Values are trimmed in the table above, but a key with a trailing space
// is a different key.
TEST(ProviderFromReport, KeyComparisonIgnoresAsciiCaseOnly) {
  EXPECT_TRUE(is_karaoke_provider_key("KARAOKE_PROVIDER"));
  EXPECT_TRUE(is_karaoke_provider_key("karaoke_PROVIDER"));
  EXPECT_FALSE(is_karaoke_provider_key("karaoke-provider"));
  EXPECT_FALSE(is_karaoke_provider_key("karaoke_provider "));
  // The last letter is Cyrillic and takes two bytes in UTF-8, so this key has 17 bytes against 16
  // and no ASCII case folding can make it match.
  EXPECT_FALSE(is_karaoke_provider_key("KARAOKE_PROVIDEЯ"));
  EXPECT_FALSE(is_karaoke_provider_key(""));
}

}  // namespace
}  // namespace olnar::brelwick
