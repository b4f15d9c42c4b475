/*
 * Checks that an ASF header can be loaded, edited as a tree of objects and written back without
 * disturbing what was not edited. Most tests load a generated file, change the objects through the
 * store, remove or insert calls, serialize, and compare with bytes put together by hand. Unedited
 * headers must reproduce their own bytes, and the size and count limits are tried on both sides of
 * their edges. The last test checks the comparison of object trees by changing one part at a time.
 */
#include "tools/olnar-brelwick/src/asf/asf_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/olnar-brelwick/asf/asf_fixtures.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/asf/asf_values.h"

namespace olnar::brelwick::asf {
namespace {

using namespace testing;

// A failed load is recorded as a test failure but still returns an empty header, so the caller
// runs on and may report further mismatches that follow from the first.
AsfHeader load(const std::string& file) {
  brelwick::testing::ScriptedStream st(file, false);
  auto h = load_asf_header(st.stream());
  EXPECT_TRUE(h) << (h ? "" : h.error());
  return h ? *h : AsfHeader{};
}

// Like load, it records a failure and returns an empty string, so a comparison after it fails too
// without reading a missing result.
std::string serialized(const AsfHeader& h) {
  auto b = serialize_asf_header(h);
  EXPECT_TRUE(b) << (b ? "" : b.error());
  return b ? *b : std::string();
}

// The header bytes with the object count and size moved as by appending
// `added` at the end of the top-level list.
std::string with_appended(const std::string& header, const std::string& added, int objects) {
  std::string out = header;
  // The header starts with a 16-byte GUID, then its size in 8 bytes and the object count in 4,
  // hence offsets 16 and 24. The size covers the whole header, appended bytes included.
  out.replace(16, 8, le64(header.size() + added.size()));
  out.replace(24, 4, le32(rd32(header, 24) + static_cast<std::uint32_t>(objects)));
  return out + added;
}

// Four shapes that a writer could easily normalise by accident. The first is the default file. The
// others have a text without terminator, scoped and nested records beside objects kept as raw
// bytes, an empty list, and unusual reserved fields and flags.
std::vector<FileSpec> hand_made_fixtures() {
  std::vector<FileSpec> out(4);
  out[1].children = {content_description(u16z("T"), u16("no terminator"), "", u16z("d"), u16z("5"))};
  out[2].children = {
      header_extension(attribute_list(kAsfMetadataGuid, {lib_record(u16z("Lang"), 0, u16z("x"), 3, 0)}) +
                       object(kAsfMarkerGuid, "m") +
                       attribute_list(kAsfMetadataLibraryGuid, {lib_record(u16("odd"), 2, le16(1))})),
      attribute_list(kAsfExtendedContentGuid,
                     {ext_record(u16z("WM/Year"), 3, le32(1)), ext_record(u16z("B"), 1, "bytes")}),
      attribute_list(kAsfMetadataLibraryGuid, {}),
      object(guid_from_text("86D15240-311D-11D0-A3A4-00A0C90348F6"), "codec list")};
  out[3].children = {header_extension("", kAsfMarkerGuid, 1)};
  out[3].flags = 9;
  return out;
}

TEST(AsfHeaderWriter, AnUneditedHeaderWritesBackItsOwnBytes) {
  for (const FileSpec& spec : hand_made_fixtures()) {
    AsfHeader h = load(asf_file(spec));
    EXPECT_EQ(serialized(h), h.bytes);
  }
  // The hand-made files have been checked by now, so a machine without the tools loses just the
  // part below.
  if (!have_ffmpeg() || !have_mutagen()) GTEST_SKIP() << "ffmpeg or mutagen is absent";
  auto dir = fresh_dir("writer");
  auto plain = dir / "plain.wma";
  ASSERT_TRUE(make_wma(plain, "-metadata title=A -metadata artist=B -metadata album=C"));
  auto typed = dir / "typed.wma";
  std::filesystem::copy_file(plain, typed);
  // Adds record kinds that the plain file lacks: a QWORD, one text with a language, one BOOL with
  // a stream, and a text of 80,000 UTF-16 bytes, too long for a 16-bit value length.
  RunResult r = mutagen(typed,
                        "f = asf.ASF(path)\n"
                        "f.tags['WM/Year'] = [asf.ASFQWordAttribute(2024)]\n"
                        "f.tags['Scoped'] = [asf.ASFUnicodeAttribute('x', language=2)]\n"
                        "f.tags['Streamed'] = [asf.ASFBoolAttribute(False, stream=1)]\n"
                        "f.tags['Long'] = ['z' * 40000]\n"
                        "f.save()\n");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const auto& file : {plain, typed}) {
    AsfHeader h = load(read_file(file));
    EXPECT_EQ(serialized(h), h.bytes) << file;
  }
  std::filesystem::remove_all(dir);
}

TEST(AsfHeaderWriter, StoresValuesWhereTheyBelong) {
  // Each case starts from a fresh copy of this header, so its expected bytes are the bare ones
  // plus what that one store call added.
  const AsfHeader bare = load(asf_file({}));

  // One short title: a new Content Description at the end.
  AsfHeader h = bare;
  ASSERT_TRUE(store_asf_field(h.objects, "Title", {"Song"}));
  // 44 is 24 bytes of object header, five 2-byte lengths and 10 bytes of text. The explicit length
  // 10 is needed because the literal contains NULs that would otherwise end the string.
  const std::string cd = g(kAsfContentDescriptionGuid) + le64(44) + le16(10) + le16(0) + le16(0) +
                         le16(0) + le16(0) + std::string("S\0o\0n\0g\0\0\0", 10);
  EXPECT_EQ(serialized(h), with_appended(bare.bytes, cd, 1));

  // Two genres: the first in a new Extended Content Description, the second
  // in a new Metadata Library inside a new Header Extension.
  h = bare;
  ASSERT_TRUE(store_asf_field(h.objects, "WM/Genre", {"Pop", "Rock"}));
  const std::string name = u16z("WM/Genre");  // 18 bytes
  // The sum is object header, record count, name length, name, type with value length, and value:
  // 58 bytes. "Pop" takes 8 bytes as UTF-16 with its terminator.
  const std::string ecd = g(kAsfExtendedContentGuid) + le64(24 + 2 + 2 + 18 + 4 + 8) + le16(1) +
                          le16(18) + name + le16(0) + le16(8) + u16z("Pop");
  // A library record has two more words in front and a 32-bit value length. The name follows after
  // all the fixed fields, not straight after its own length.
  const std::string lib_body = le16(1) + le16(0) + le16(0) + le16(18) + le16(0) + le32(10) + name + u16z("Rock");
  const std::string lib = g(kAsfMetadataLibraryGuid) + le64(24 + lib_body.size()) + lib_body;
  // 46 is the 24-byte object header plus the reserved GUID (16), a word (2) and the length of the
  // nested data (4).
  const std::string hx = g(kAsfHeaderExtensionGuid) + le64(46 + lib.size()) +
                         g(kAsfExtensionReservedGuid) + le16(6) + le32(lib.size()) + lib;
  // Three objects are created but the count rises by 2, because the library is nested and the
  // header counts its top-level objects.
  EXPECT_EQ(serialized(h), with_appended(bare.bytes, ecd + hx, 2));

  // A first value too long for Extended Content goes to the library; the
  // same length in a slot fails only when written.
  const std::string long_text(32768, 'x');  // 65,538 bytes with its terminator
  h = bare;
  ASSERT_TRUE(store_asf_field(h.objects, "Mood", {long_text}));
  // File Properties and the new Header Extension: no empty Extended Content list was left behind.
  ASSERT_EQ(h.objects.size(), 2u);
  EXPECT_EQ(h.objects[1].kind, AsfPayload::HeaderExtension);
  EXPECT_EQ(h.objects[1].children.at(0).records.at(0).storage, AsfStorage::MetadataLibrary);
  h = bare;
  ASSERT_TRUE(store_asf_field(h.objects, "Title", {long_text}));
  EXPECT_EQ(serialize_asf_header(h).error(), "ASF content string exceeds WORD length");
}

// The name is present in a slot, in a nested Metadata record and in Extended Content, each spelt
// differently. All three go, while the description object stays with an empty title, and the
// neighbours "Lang" and "Keep" survive.
TEST(AsfHeaderWriter, RemovingKeepsEverythingElseByteForByte) {
  FileSpec spec;
  spec.children = {
      content_description(u16z("T"), u16z("A"), "", "", ""),
      header_extension(attribute_list(kAsfMetadataGuid, {lib_record(u16z("Lang"), 0, u16z("x"), 3, 0),
                                                         lib_record(u16z("title"), 0, u16z("t2"))})),
      attribute_list(kAsfExtendedContentGuid, {ext_record(u16z("TITLE"), 0, u16z("t3")),
                                               ext_record(u16z("Keep"), 0, u16z("k"))})};
  AsfHeader h = load(asf_file(spec));
  remove_asf_name(h.objects, "Title");
  FileSpec expected = spec;
  expected.children = {
      content_description("", u16z("A"), "", "", ""),
      header_extension(attribute_list(kAsfMetadataGuid, {lib_record(u16z("Lang"), 0, u16z("x"), 3, 0)})),
      attribute_list(kAsfExtendedContentGuid, {ext_record(u16z("Keep"), 0, u16z("k"))})};
  const std::string want = asf_file(expected);
  // The File Properties file size is not the writer's business.
  AsfHeader w = load(want);
  std::string got = serialized(h);
  // Offset 70 is the 30-byte start of the header, the 24-byte header of the File Properties object
  // and the 16 bytes before its file size field.
  got.replace(30 + 24 + 16, 8, want.substr(30 + 24 + 16, 8));
  EXPECT_EQ(got, w.bytes);
}

TEST(AsfHeaderWriter, RefusesWhatItCannotWrite) {
  // 32767 characters make 65,534 bytes, and the terminator brings them to 65,536, one more than a
  // WORD can hold. One character less gives 65,534 and fits.
  EXPECT_EQ(encode_asf_attribute(std::string(32767, 'n'), 0, "", AsfStorage::ExtendedContent).error(),
            "ASF name exceeds WORD length");
  EXPECT_TRUE(encode_asf_attribute(std::string(32766, 'n'), 0, "", AsfStorage::ExtendedContent));
  // The same 65,536 bytes are refused in Extended Content and accepted in the library, whose value
  // length has 32 bits.
  EXPECT_EQ(encode_asf_attribute("n", 1, std::string(65536, 'v'), AsfStorage::ExtendedContent).error(),
            "ASF value needs metadata-library storage");
  EXPECT_TRUE(encode_asf_attribute("n", 1, std::string(65536, 'v'), AsfStorage::MetadataLibrary));

  AsfHeader h = load(asf_file({}));
  AsfAttribute a = encode_asf_attribute("n", 0, "", AsfStorage::ExtendedContent).value();
  // 65535 is the largest record count a WORD can hold, so the list by itself is still within
  // bounds and the first error comes from the total for the header.
  for (int i = 0; i < 65535; ++i) insert_asf_attribute(h.objects, a);
  // File Properties, the new list and its records.
  EXPECT_EQ(count_asf_objects(h.objects), 65537u);
  EXPECT_EQ(serialize_asf_header(h).error(), "ASF object/attribute count exceeds bounds");
  // Pushed directly to reach 65,536 records, and serialized without the header so that the limit
  // of the list itself is reported.
  h.objects.back().records.push_back(a);
  EXPECT_EQ(serialize_asf_objects(h.objects).error(), "Too many ASF attributes");

  AsfHeader big = load(asf_file({}));
  AsfObject raw;
  raw.guid = kAsfMarkerGuid;
  // Fills the header to exactly 16 MiB: 24 bytes are this object's own header, 30 the start of the
  // ASF header and 104 the File Properties object.
  raw.body = std::string(16777216 - 24 - 30 - 104, 'r');
  big.objects.push_back(raw);
  EXPECT_TRUE(serialize_asf_header(big));
  big.objects.back().body.push_back('r');
  EXPECT_EQ(serialize_asf_header(big).error(), "ASF header exceeds 16 MiB");
}

TEST(AsfHeaderWriter, EqualityLooksAtEveryModelledPart) {
  FileSpec spec = hand_made_fixtures()[2];
  spec.children.push_back(content_description(u16z("T"), "", "", "", ""));
  const AsfHeader base = load(asf_file(spec));
  EXPECT_TRUE(asf_objects_equal(base.objects, base.objects));
  // Every entry alters one part and leaves the rest alone. Changing raw without value, and value
  // without raw, shows that both are compared. The flipped GUID belongs to the empty list, where
  // no record could reveal the difference.
  std::vector<void (*)(std::vector<AsfObject>&)> changes = {
      [](std::vector<AsfObject>& o) { o[0].body[3] ^= 1; },
      [](std::vector<AsfObject>& o) { o[1].children[0].records[0].language = 4; },
      [](std::vector<AsfObject>& o) { o[1].children[0].records[0].raw += "x"; },
      [](std::vector<AsfObject>& o) { o[1].reserved_word = 7; },
      [](std::vector<AsfObject>& o) { o[2].records.pop_back(); },
      [](std::vector<AsfObject>& o) { o[2].records[0].value = "v"; },
      [](std::vector<AsfObject>& o) { o.back().slots[4] = "r"; },
      [](std::vector<AsfObject>& o) { o[3].guid[0] ^= 1; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // A fresh copy for each change, so that an earlier difference cannot hide a later one that
    // goes unnoticed.
    std::vector<AsfObject> changed = base.objects;
    changes[i](changed);
    EXPECT_FALSE(asf_objects_equal(base.objects, changed)) << i;
  }
}

}  // namespace
}  // namespace olnar::brelwick::asf
