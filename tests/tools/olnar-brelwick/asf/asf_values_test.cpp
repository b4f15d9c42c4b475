/*
 * Checks how attribute records are turned into text, how their names are compared, and which of
 * them are offered as editable values. Two helpers build records and object lists in memory, so
 * nothing is parsed from a file and a test can combine type, storage, language and stream as it
 * likes. The later tests hand such lists to asf_native_values, which gathers the matches for a
 * name from slots, lists and nested children and returns either the texts or one error.
 */
#include "tools/olnar-brelwick/src/asf/asf_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/olnar-brelwick/asf/asf_fixtures.h"

namespace olnar::brelwick::asf {
namespace {

using namespace testing;

// The defaults give an unscoped Extended Content record. Value and raw hold the same bytes, so a
// test that needs them to differ has to change one afterwards.
AsfAttribute attr(std::string name, std::uint16_t type, std::string value,
                  AsfStorage storage = AsfStorage::ExtendedContent, std::uint16_t language = 0,
                  std::uint16_t stream = 0) {
  AsfAttribute a;
  a.name = std::move(name);
  a.data_type = type;
  a.value = std::move(value);
  // Copied from the member, because the parameter has already been moved from.
  a.raw = a.value;
  a.storage = storage;
  a.language = language;
  a.stream = stream;
  return a;
}

// Keeps the GUID and the storage of the object in step. The storage inside each record is left as
// it came, so callers must pass the same one to attr.
AsfObject list_of(AsfStorage storage, std::vector<AsfAttribute> records) {
  AsfObject o;
  o.guid = storage == AsfStorage::ExtendedContent ? kAsfExtendedContentGuid
           : storage == AsfStorage::Metadata      ? kAsfMetadataGuid
                                                  : kAsfMetadataLibraryGuid;
  o.kind = AsfPayload::AttributeList;
  o.storage = storage;
  o.records = std::move(records);
  return o;
}

TEST(AsfValueText, TurnsTypedValuesIntoText) {
  const auto lib = AsfStorage::MetadataLibrary;
  struct Case {
    AsfAttribute a;
    const char* text;  // or the message
  };
  // Type 2 takes four bytes in Extended Content but two in Metadata and the library, and the other
  // width is an error. 0x01000000 has its only set bit in the last of the four little-endian
  // bytes, so it yields "1" only when the whole word is tested.
  const std::vector<Case> cases = {
      {attr("n", 0, u16z("Song")), "Song"},
      {attr("n", 0, u16("Song")), "Song"},
      {attr("n", 0, "abc"), "Odd ASF UTF-16 length"},
      {attr("n", 2, le32(1)), "1"},
      {attr("n", 2, le32(0)), "0"},
      {attr("n", 2, le32(0x01000000)), "1"},
      {attr("n", 2, le16(1)), "Non-text/invalid typed ASF value"},
      {attr("n", 2, le16(1), lib), "1"},
      {attr("n", 2, le16(0), AsfStorage::Metadata), "0"},
      {attr("n", 2, le32(1), lib), "Non-text/invalid typed ASF value"},
      {attr("n", 3, le32(4294967295u)), "4294967295"},
      {attr("n", 3, le16(5)), "Non-text/invalid typed ASF value"},
      {attr("n", 4, le64(18446744073709551615ull)), "18446744073709551615"},
      {attr("n", 4, le32(5)), "Non-text/invalid typed ASF value"},
      {attr("n", 5, le16(2024)), "2024"},
      {attr("n", 5, le32(2024)), "Non-text/invalid typed ASF value"},
      {attr("n", 1, "bytes"), "Non-text/invalid typed ASF value"},
      {attr("n", 6, std::string(16, 'g')), "Non-text/invalid typed ASF value"},
      {attr("n", 7, "x"), "Non-text/invalid typed ASF value"},
  };
  for (const Case& c : cases) {
    // Result and error message are folded into one string, so a single table column serves both
    // outcomes.
    auto t = asf_value_text(c.a);
    EXPECT_EQ(t ? *t : t.error(), c.text) << c.a.data_type << " " << c.a.value.size();
  }
}

TEST(AsfNames, CompareByFullLowerCase) {
  EXPECT_TRUE(asf_name_eq("wm/year", "WM/Year"));
  // Names are not trimmed: a trailing space makes a different name.
  EXPECT_FALSE(asf_name_eq("WM/Year ", "WM/Year"));
  // U+0130 lower-cases to i + U+0307, which is what a dotted i followed by
  // the combining dot lower-cases to as well; a plain i is different.
  EXPECT_TRUE(asf_name_eq("\xC4\xB0" "D", "i\xCC\x87" "d"));
  // The literal is split because a hex escape takes every hex digit that follows, so \xB0 directly
  // before D would be read as one oversized escape.
  EXPECT_FALSE(asf_name_eq("\xC4\xB0" "D", "id"));
  EXPECT_TRUE(asf_name_eq("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"));
  EXPECT_TRUE(is_modeled_asf_name("wm/picture"));
  EXPECT_TRUE(is_modeled_asf_name("WM/TRACK"));
  EXPECT_TRUE(is_modeled_asf_name("copyright"));
  EXPECT_FALSE(is_modeled_asf_name("WM/Picture "));
  EXPECT_FALSE(is_modeled_asf_name("Rating"));
}

TEST(AsfNativeValues, AcceptOnlyUnscopedTextAndNumericIntegers) {
  AsfObject cd;
  cd.guid = kAsfContentDescriptionGuid;
  cd.kind = AsfPayload::ContentDescription;
  cd.slots[kAsfSlotTitle] = u16z("A");
  AsfObject hx;
  hx.guid = kAsfHeaderExtensionGuid;
  hx.kind = AsfPayload::HeaderExtension;
  hx.children = {list_of(AsfStorage::MetadataLibrary, {attr("TITLE", 0, u16z("B"), AsfStorage::MetadataLibrary)})};
  // The library comes first in the file, the slot first in the answer.
  std::vector<AsfObject> objects = {
      hx,
      list_of(AsfStorage::ExtendedContent,
              {attr("WM/Year", 3, le32(2024)), attr("Title", 0, u16z("")), attr("Custom", 4, le64(9)),
               attr("WM/Genre", 2, le32(1)), attr("title", 0, u16z("C"))}),
      cd,
  };
  using V = std::vector<std::string>;
  // The match ignores case, so "TITLE" and "title" both count. The empty "Title" record adds
  // nothing, which leaves A from the slot, C from Extended Content and B from the library.
  EXPECT_EQ(asf_native_values(objects, "Title", false).value(), (V{"A", "C", "B"}));
  // The last argument admits integers: with true the DWORD 2024 becomes text, with false the same
  // record makes the whole call fail.
  EXPECT_EQ(asf_native_values(objects, "WM/Year", true).value(), (V{"2024"}));
  EXPECT_EQ(asf_native_values(objects, "WM/Year", false).error(), kAsfNotEditableText);
  EXPECT_EQ(asf_native_values(objects, "Custom", false).error(), kAsfNotEditableText);
  // A BOOL is never editable.
  EXPECT_EQ(asf_native_values(objects, "WM/Genre", true).error(), kAsfNotEditableText);
  EXPECT_EQ(asf_native_values(objects, "Absent", false).value(), V{});

  // Stream 1 scopes this record, so even plain text is refused.
  std::vector<AsfObject> scoped = {list_of(
      AsfStorage::MetadataLibrary, {attr("X", 0, u16z("a"), AsfStorage::MetadataLibrary, 0, 1)})};
  EXPECT_EQ(asf_native_values(scoped, "X", false).error(), kAsfNotEditableText);
  EXPECT_TRUE(asf_unscoped_texts(collect_all_asf_attributes(scoped)).empty());

  // 65 records are one more than the limit of 64.
  std::vector<AsfAttribute> many(65, attr("M", 0, u16z("v")));
  // An empty text counts as no value, so "E" gives an empty list and no error.
  many.push_back(attr("E", 0, u16z("")));
  std::vector<AsfObject> crowded = {list_of(AsfStorage::ExtendedContent, many)};
  EXPECT_EQ(asf_native_values(crowded, "M", false).error(), "At most 64 values are supported");
  EXPECT_EQ(asf_native_values(crowded, "E", false).value(), V{});
  // 4097 characters are one over the limit for a single value.
  std::vector<AsfObject> long_text = {
      list_of(AsfStorage::ExtendedContent, {attr("L", 0, u16z(std::string(4097, 'x')))})};
  EXPECT_EQ(asf_native_values(long_text, "L", false).error(),
            "Each value must contain 1\u20134096 characters and no NUL");
}

}  // namespace
}  // namespace olnar::brelwick::asf
