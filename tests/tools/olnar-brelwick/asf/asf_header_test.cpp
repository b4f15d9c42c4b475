/*
 * Checks the ASF header loader and its UTF-16 and QWORD readers against files assembled in memory.
 * Most tests build a FileSpec, let asf_file compute consistent sizes and counts, damage one chosen
 * part where needed, and pass the bytes through load, which wraps them in a ScriptedStream. A
 * result is either a parsed header, perhaps with warnings that make it read only, or an error
 * whose exact text is compared. The tests therefore pin the wording of messages and the order in
 * which warnings are gathered, as well as the parsed fields. The last test cuts the file at every
 * length and then overwrites random bytes.
 */
#include "tools/olnar-brelwick/src/asf/asf_header.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/fail.h"
#include "tests/tools/olnar-brelwick/asf/asf_fixtures.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"

namespace olnar::brelwick::asf {
namespace {

using namespace testing;
using brelwick::testing::Fault;
using brelwick::testing::ScriptedStream;

// The stream is a local that ends on return, so whatever the tests check afterwards has to be held
// by the returned header itself.
Result<AsfHeader> load(const std::string& bytes) {
  ScriptedStream st(bytes, false);
  return load_asf_header(st.stream());
}

// Folds both outcomes into one string so that a table can compare them directly: a case that
// unexpectedly loads shows up as "loaded" instead of as an access to a missing error.
std::string message_of(const std::string& bytes) {
  auto h = load(bytes);
  return h ? std::string("loaded") : h.error();
}

TEST(AsfHeaderLoad, ReadsTheObjectTreeOfAMinimalFile) {
  FileSpec spec;
  // Each child exercises a different parser: the fixed slots of a Content Description, a plain
  // attribute list, and a list nested in the Header Extension. The nested record has language 1
  // and stream 2, which differ from each other and from the default 0, so swapped or dropped
  // fields would be noticed.
  spec.children = {content_description(u16z("T"), "", "", "", ""),
                   attribute_list(kAsfExtendedContentGuid, {ext_record(u16z("WM/Year"), 3, le32(2024))}),
                   header_extension(attribute_list(kAsfMetadataLibraryGuid,
                                                   {lib_record(u16z("Title"), 0, u16z("B"), 1, 2)}))};
  const std::string file = asf_file(spec);
  auto h = load(file);
  ASSERT_TRUE(h) << h.error();
  EXPECT_FALSE(h->read_only);
  EXPECT_TRUE(h->warnings.empty());
  // The reserved bytes are stored as 01 02 and read as a little-endian word, hence 0x0201.
  EXPECT_EQ(h->reserved, 0x0201);
  // The kept bytes end where the Header object ends; the last 50 bytes of this file are the Data
  // object, which has no packets here.
  EXPECT_EQ(h->bytes, file.substr(0, file.size() - 50));
  // Three children plus the File Properties object that asf_file puts first, so the children of
  // the spec start at index 1.
  ASSERT_EQ(h->objects.size(), 4u);
  EXPECT_EQ(h->objects[0].kind, AsfPayload::Raw);
  // A body excludes the 24-byte object head of GUID and size: the object takes 104 bytes in the
  // file and 80 here.
  EXPECT_EQ(h->objects[0].body.size(), 80u);
  EXPECT_EQ(h->objects[1].kind, AsfPayload::ContentDescription);
  // Slots hold the undecoded UTF-16 bytes, terminator included, so "T" is four bytes. Attribute
  // names below are decoded instead and lose their terminator.
  EXPECT_EQ(h->objects[1].slots[0], u16z("T"));
  ASSERT_EQ(h->objects[2].records.size(), 1u);
  const AsfAttribute& year = h->objects[2].records[0];
  EXPECT_EQ(year.name, "WM/Year");
  EXPECT_EQ(year.data_type, 3);
  EXPECT_EQ(year.value, le32(2024));
  // The raw copy spans the entire record, from its name length to the end of its value, byte for
  // byte as it stood in the file.
  EXPECT_EQ(year.raw, ext_record(u16z("WM/Year"), 3, le32(2024)));
  EXPECT_EQ(year.storage, AsfStorage::ExtendedContent);
  ASSERT_EQ(h->objects[3].kind, AsfPayload::HeaderExtension);
  ASSERT_EQ(h->objects[3].children.size(), 1u);
  const AsfAttribute& scoped = h->objects[3].children[0].records.at(0);
  EXPECT_EQ(scoped.name, "Title");
  EXPECT_EQ(scoped.language, 1);
  EXPECT_EQ(scoped.stream, 2);
  EXPECT_EQ(scoped.storage, AsfStorage::MetadataLibrary);
  EXPECT_EQ(scoped.raw, lib_record(u16z("Title"), 0, u16z("B"), 1, 2));
}

// Replaces the 8 size bytes of the Header object.
std::string with_header_size(std::string file, std::uint64_t size) {
  // The size follows the 16-byte GUID. Only the declared number changes; the file keeps its
  // length, so the declared extent and the real one disagree.
  file.replace(16, 8, le64(size));
  return file;
}

// Each case should trip one particular check. The loader stops at the first error, so the rest of
// the file is kept consistent as far as needed to reach that check.
TEST(AsfHeaderLoad, RefusesMalformedStructureWithItsMessage) {
  const std::string base = asf_file({});
  const std::size_t header_len = base.size() - 50;
  // Wraps broken children in a sound file. The header size, object count and file size are
  // computed from the actual bytes, so the outer checks pass and the error comes from the child.
  auto spec_with = [](std::vector<std::string> children) {
    FileSpec s;
    s.children = std::move(children);
    return asf_file(s);
  };
  std::string bad_reserved = base;
  // Offset 29 is the second reserved byte, after GUID (16), size (8), count (4) and the first
  // reserved byte; it changes from 02 to 03.
  bad_reserved[29] = 0x03;
  std::string bad_count = base;
  // The count sits at offset 24. It now claims two objects while the header holds just File
  // Properties.
  bad_count.replace(24, 4, le32(2));
  FileSpec no_props;
  no_props.omit_properties = true;
  std::string short_props = base;
  {
    // A File Properties body of 79 bytes, sizes adjusted to stay consistent.
    short_props = g(kAsfHeaderGuid) + le64(30 + 24 + 79) + le32(1) + "\x01\x02" +
                  object(kAsfFilePropertiesGuid, file_properties_body(0).substr(0, 79));
    // The Data object is taken over unchanged behind the rebuilt 133-byte header (30 + 24 + 79),
    // so there is still room for it and the refusal concerns the body length alone.
    short_props += base.substr(header_len);
  }
  std::string wrong_packets = base;
  // The packet count lies 40 bytes into the Data object, after GUID (16), size (8) and file ID
  // (16). File Properties says 0 packets, so 7 contradicts it.
  wrong_packets.replace(header_len + 40, 8, le64(7));
  FileSpec second_data;
  second_data.trailing = object(kAsfDataGuid, std::string(26, '\0'));
  FileSpec garbage_tail;
  // Ten bytes cannot hold the 24-byte head of another object, so this fails before a size can be
  // read.
  garbage_tail.trailing = "0123456789";
  FileSpec long_tail;
  // Here the head is complete, but it declares 100 bytes where only 24 are left.
  long_tail.trailing = g(kAsfMarkerGuid) + le64(100);
  FileSpec not_data_first;
  {
    not_data_first.trailing = "";
  }
  // The marker object takes 24 + 30 = 54 bytes, more than the 50 a Data head needs. The room check
  // passes and the wrong GUID is what gets refused.
  std::string index_first = base.substr(0, header_len) + object(kAsfMarkerGuid, std::string(30, 'x'));

  const std::string nested = header_extension(header_extension(header_extension(object(kAsfMarkerGuid, ""))));
  std::string twelve_zero_he = object(kAsfHeaderExtensionGuid, g(kAsfExtensionReservedGuid) + le16(6));
  std::string forty_four_he = object(kAsfHeaderExtensionGuid, g(kAsfExtensionReservedGuid) + le16(6) + "\x00\x00");
  std::string many_records;
  {
    // 65535 is the most a 16-bit record count can state. With the attribute list object and File
    // Properties the total is 65,537. At 8 bytes a record the list stays near 512 KiB, far below
    // the 16 MiB header limit, so the count is what is refused.
    std::vector<std::string> records(65535, ext_record(u16("a"), 0, ""));
    many_records = attribute_list(kAsfExtendedContentGuid, records);
  }

  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // The message tells which read ran short. With 20 bytes left the GUID fits but 4 bytes are too
  // few for the size, giving the QWORD message; with 10 even the GUID fails. A library record of
  // 10 bytes passes its four words and lacks the DWORD, while one of 6 bytes already lacks the
  // fourth word.
  const std::vector<Case> cases = {
      {"shorter than a header head", base.substr(0, 29), "failed to fill whole buffer"},
      {"too little room for a Data object", base.substr(0, header_len + 49),
       "ASF header exceeds bounds or missing Data object"},
      {"header size below 30", with_header_size(base, 29),
       "ASF header exceeds bounds or missing Data object"},
      {"header size beyond 16 MiB", with_header_size(base, 16777217),
       "ASF header exceeds bounds or missing Data object"},
      {"not the header GUID", "X" + base.substr(1), "Invalid ASF header extent"},
      {"reserved bytes", bad_reserved, "Unsupported ASF header reserved bytes"},
      {"object count", bad_count, "ASF header object count mismatch"},
      {"no File Properties", asf_file(no_props), "Missing ASF file properties"},
      {"short File Properties", short_props, "Unsupported ASF file properties length"},
      {"two Extended Content objects",
       spec_with({attribute_list(kAsfExtendedContentGuid, {}), attribute_list(kAsfExtendedContentGuid, {})}),
       "Ambiguous duplicate ASF header object"},
      {"two Content Descriptions",
       spec_with({content_description("", "", "", "", ""), content_description("", "", "", "", "")}),
       "Ambiguous duplicate ASF header object"},
      {"packet count differs", wrong_packets, "ASF Data/File properties identity mismatch"},
      {"second Data object", asf_file(second_data), "Multiple ASF Data objects are unsupported"},
      {"bytes after the Data object", asf_file(garbage_tail), "ASF trailing object bounds exceeded"},
      {"trailing object beyond the end", asf_file(long_tail), "Invalid ASF trailing object extent"},
      {"another object where Data belongs", index_first, "ASF Data must follow Header"},
      {"object size below 24", spec_with({g(kAsfMarkerGuid) + le64(23)}), "Invalid ASF object size"},
      {"object past the header", spec_with({g(kAsfMarkerGuid) + le64(1000)}), "Truncated ASF value"},
      {"20 bytes left", spec_with({std::string(20, 'x')}), "Truncated ASF QWORD"},
      {"10 bytes left", spec_with({std::string(10, 'x')}), "Truncated ASF value"},
      {"extensions three deep", spec_with({nested}), "ASF object bounds exceeded"},
      {"extension of 40 bytes", spec_with({object(kAsfHeaderExtensionGuid, std::string(16, 'g'))}),
       "Truncated ASF header extension"},
      {"extension of 44 bytes", spec_with({forty_four_he}), "Truncated ASF DWORD"},
      {"extension of 42 bytes", spec_with({twelve_zero_he}), "Truncated ASF DWORD"},
      {"extension children length", spec_with({object(kAsfHeaderExtensionGuid,
                                                       g(kAsfExtensionReservedGuid) + le16(6) + le32(1))}),
       "ASF extension extent mismatch"},
      {"content description of 25 bytes", spec_with({object(kAsfContentDescriptionGuid, "x")}),
       "Truncated ASF WORD"},
      {"content description title too long",
       spec_with({object(kAsfContentDescriptionGuid, le16(4) + std::string(11, '\0'))}),
       "Truncated ASF value"},
      {"content description short length words",
       spec_with({object(kAsfContentDescriptionGuid, le16(0) + "abc")}), "Truncated ASF value"},
      {"content description rating too long",
       spec_with({object(kAsfContentDescriptionGuid,
                         le16(0) + le16(0) + le16(0) + le16(0) + le16(4) + "ab")}),
       "Truncated ASF value"},
      {"content description tail",
       spec_with({object(kAsfContentDescriptionGuid, le16(2) + le16(0) + le16(0) + le16(0) + le16(0) + "ab" + "c")}),
       "Unmodeled ASF content description tail"},
      {"attribute list without count", spec_with({object(kAsfExtendedContentGuid, "x")}),
       "Truncated ASF WORD"},
      {"empty attribute name", spec_with({attribute_list(kAsfExtendedContentGuid, {ext_record(u16z(""), 0, "")})}),
       "Empty ASF attribute name"},
      {"attribute trailing bytes",
       spec_with({object(kAsfExtendedContentGuid, le16(1) + ext_record(u16("a"), 0, "") + "z")}),
       "Unmodeled ASF attribute trailing bytes"},
      {"record count beyond the records",
       spec_with({object(kAsfExtendedContentGuid, le16(2) + ext_record(u16("a"), 0, ""))}),
       "Truncated ASF WORD"},
      {"extended record value past the end",
       spec_with({object(kAsfExtendedContentGuid, le16(1) + le16(2) + u16("a") + le16(0) + le16(9) + "abc")}),
       "Truncated ASF value"},
      {"extended record name past the end",
       spec_with({object(kAsfExtendedContentGuid, le16(1) + le16(9) + u16("a"))}), "Truncated ASF value"},
      {"extended record without its type", spec_with({object(kAsfExtendedContentGuid, le16(1) + le16(2) + u16("a") + "\x00")}),
       "Truncated ASF WORD"},
      {"library record of 10 bytes",
       spec_with({object(kAsfMetadataLibraryGuid, le16(1) + std::string(10, '\0'))}), "Truncated ASF DWORD"},
      {"library record of 6 bytes",
       spec_with({object(kAsfMetadataLibraryGuid, le16(1) + std::string(6, '\0'))}), "Truncated ASF WORD"},
      {"library record data past the end",
       spec_with({object(kAsfMetadataGuid, le16(1) + le16(0) + le16(0) + le16(2) + le16(0) + le32(0xFFFFFFFF) + u16("a"))}),
       "Truncated ASF value"},
      {"odd name length", spec_with({attribute_list(kAsfExtendedContentGuid, {ext_record("abc", 0, "")})}),
       "Odd ASF UTF-16 length"},
      {"two terminators", spec_with({attribute_list(kAsfExtendedContentGuid, {ext_record(u16("a") + std::string(4, '\0'), 0, "")})}),
       "Embedded ASF text terminator"},
      {"lone surrogate", spec_with({attribute_list(kAsfExtendedContentGuid, {ext_record(le16(0xD800) + u16("a"), 0, "")})}),
       "Invalid ASF UTF-16"},
      {"65,537 objects and records",
       spec_with({many_records}), "ASF object/attribute count exceeds bounds"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.bytes), c.message) << c.what;
}

// These files load, unlike the malformed ones above, but a warning must also set read_only. Cases
// with an empty warning list guard the other side: harmless extras must leave the file editable.
TEST(AsfHeaderLoad, ModelledButUneditableStructureWarnsAndMarksReadOnly) {
  struct Case {
    const char* what;
    FileSpec spec;
    std::vector<std::string> warnings;
  };
  auto with = [](auto change) {
    FileSpec s;
    change(s);
    return s;
  };
  // In this table flags of 2 pass, while 0, 1 and 3 warn: the seekable bit must be set and the
  // broadcast bit clear.
  const std::string flags_warning = "Broadcast/non-seekable or unmodeled ASF flags are read only";
  const std::string size_warning = "ASF declared file size differs from its physical size; read only";
  const std::vector<Case> cases = {
      {"plain file", FileSpec{}, {}},
      {"broadcast and seekable", with([](FileSpec& s) { s.flags = 3; }), {flags_warning}},
      {"no flags", with([](FileSpec& s) { s.flags = 0; }), {flags_warning}},
      {"size one byte over", with([](FileSpec& s) { s.size_skew = 1; }), {size_warning}},
      {"size one byte under", with([](FileSpec& s) { s.size_skew = -1; }), {size_warning}},
      {"marker in the extension, protection at the top, twice",
       with([](FileSpec& s) {
         // Warnings follow the order of the objects, with the one nested in the extension first,
         // and are not merged: two protection objects give the same text twice.
         s.children = {header_extension(object(kAsfMarkerGuid, "m")),
                       object(kAsfContentEncryptionGuid, ""), object(kAsfDigitalSignatureGuid, "")};
       }),
       {std::string(kAsfMarkerText), std::string(kAsfProtectedText), std::string(kAsfProtectedText)}},
      {"other extension version", with([](FileSpec& s) { s.children = {header_extension("", kAsfMarkerGuid, 6)}; }),
       {"Unmodeled ASF extension version; read only"}},
      {"extension word 5", with([](FileSpec& s) { s.children = {header_extension("", kAsfExtensionReservedGuid, 5)}; }),
       {"Unmodeled ASF extension version; read only"}},
      {"protection and marker behind the Data object",
       with([](FileSpec& s) {
         s.trailing = object(kAsfProtectionIdentifierGuid, "p") + object(kAsfMarkerGuid, "") +
                      object(kAsfExtendedContentEncryptionGuid, "");
       }),
       {std::string(kAsfProtectedText), std::string(kAsfMarkerText), std::string(kAsfProtectedText)}},
      {"header and trailing warnings in that order",
       with([](FileSpec& s) {
         s.flags = 1;
         s.trailing = object(kAsfMarkerGuid, "");
       }),
       {flags_warning, std::string(kAsfMarkerText)}},
      {"an index after the Data object", with([](FileSpec& s) { s.trailing = object(guid_from_text("D6E229D3-35DA-11D1-9034-00A0C90349BE"), "idx"); }), {}},
      {"two Metadata Library objects",
       with([](FileSpec& s) {
         // Repeated Metadata Library objects are accepted without a warning, whereas a second
         // Content Description or Extended Content object is refused as ambiguous.
         s.children = {attribute_list(kAsfMetadataLibraryGuid, {}), attribute_list(kAsfMetadataLibraryGuid, {})};
       }),
       {}},
  };
  for (const Case& c : cases) {
    auto h = load(asf_file(c.spec));
    ASSERT_TRUE(h) << c.what << ": " << h.error();
    EXPECT_EQ(h->warnings, c.warnings) << c.what;
    EXPECT_EQ(h->read_only, !c.warnings.empty()) << c.what;
  }

  // Data reserved word other than 0x0101.
  std::string file = asf_file({});
  // With no packets and nothing trailing, the reserved word is the last two bytes of the file.
  // Clearing its low byte turns 0x0101 into 0x0100 and leaves the length alone, so no size warning
  // joins in.
  file[file.size() - 2] = 0;
  auto h = load(file);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->warnings, std::vector<std::string>{"Unmodeled ASF Data reserved bytes; read only"});
  EXPECT_TRUE(h->read_only);
}

TEST(AsfHeaderLoad, ReadsNoPacketsAndPassesStreamFailuresOn) {
  FileSpec spec;
  // The packet area is far larger than everything else, so reading any of it would clearly show in
  // the sum below.
  spec.packet_bytes = std::string(5000, 'p');
  spec.trailing = object(kAsfMarkerGuid, "");
  const std::string file = asf_file(spec);
  ScriptedStream st(file, false);
  ASSERT_TRUE(load_asf_header(st.stream()));
  // The expected sum is 134 header bytes, 50 for the Data head and 24 for the marker, 208 in a
  // file of 5208.
  std::uint64_t read = 0;
  for (const auto& op : st.log)
    if (op.op == STREAM_OP_READ) read += op.length;
  // Header, Data head, the marker's head: never the packets.
  EXPECT_EQ(read, (file.size() - 50 - 5000 - 24) + 50 + 24);

  // Length, seek and read fail in turn, each on a new stream so that one fault cannot hide
  // another. All three must surface as the same error.
  for (std::int32_t op : {STREAM_OP_LENGTH, STREAM_OP_SEEK, STREAM_OP_READ}) {
    ScriptedStream failing(file, false);
    failing.inject(op, 0, Fault::Negative);
    auto h = load_asf_header(failing.stream());
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error(), "Caller stream operation failed or was cancelled") << op;
  }
}

TEST(AsfUtf16, DecodesStrictlyWithOneOptionalTerminator) {
  struct Case {
    std::string bytes;
    const char* text;  // or the message
    bool ok;
  };
  // One zero unit at the very end is dropped; any zero left after that is an error. So "Song" with
  // four zero bytes fails, and a high surrogate before a single terminator ends up unpaired. The
  // pair D83C DFB5 combines to U+1F3B5, four bytes in UTF-8.
  const std::vector<Case> cases = {
      {"", "", true},
      {std::string(2, '\0'), "", true},
      {u16("Song"), "Song", true},
      {u16z("Song"), "Song", true},
      {u16("Song") + std::string(4, '\0'), "Embedded ASF text terminator", false},
      {u16("a") + std::string(2, '\0') + u16("b"), "Embedded ASF text terminator", false},
      {u16("ab").substr(0, 3), "Odd ASF UTF-16 length", false},
      {le16(0x00E9) + le16(0x20AC), "\xC3\xA9\xE2\x82\xAC", true},
      {le16(0xD83C) + le16(0xDFB5), "\xF0\x9F\x8E\xB5", true},
      {le16(0xDFB5) + le16(0xD83C), "Invalid ASF UTF-16", false},
      {le16(0xD83C) + std::string(2, '\0'), "Invalid ASF UTF-16", false},
      {le16(0xD83C) + le16(0x41), "Invalid ASF UTF-16", false},
      // The terminator test comes before the surrogate test.
      {le16(0xD83C) + std::string(2, '\0') + u16("a"), "Embedded ASF text terminator", false},
  };
  for (const Case& c : cases) {
    auto t = decode_asf_utf16(c.bytes);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
    // The text column serves as the decoded value or as the error message, depending on the
    // outcome.
    EXPECT_EQ(t ? *t : t.error(), c.text);
  }
  EXPECT_EQ(read_asf_qword(le64(0x0102030405060708ull), 0).value(), 0x0102030405060708ull);
  EXPECT_EQ(read_asf_qword("1234567", 0).error(), "Truncated ASF QWORD");
  EXPECT_EQ(read_asf_qword("12345678", 1).error(), "Truncated ASF QWORD");
  // The offset lies beyond the end, where an unsigned size minus offset would wrap to a huge
  // number; the reader must still report truncation.
  EXPECT_EQ(read_asf_qword("12345678", 9).error(), "Truncated ASF QWORD");
}

TEST(AsfHeaderLoad, EveryTruncationAndRandomDamageGetsAnAnswer) {
  FileSpec spec;
  spec.children = {content_description(u16z("Title"), u16z("Me"), "", "", u16z("5")),
                   attribute_list(kAsfExtendedContentGuid,
                                  {ext_record(u16z("WM/Year"), 3, le32(2024)), ext_record(u16z("A"), 0, u16z("b"))}),
                   header_extension(attribute_list(kAsfMetadataLibraryGuid,
                                                   {lib_record(u16z("WM/Picture"), 1, std::string(20, 'x'))}))};
  spec.packet_bytes = "pp";
  spec.trailing = object(kAsfMarkerGuid, "");
  const std::string file = asf_file(spec);
  ASSERT_TRUE(load(file));
  // The uncut file is checked just above, so the lengths here run from 0 to one byte short of it.
  for (std::size_t n = 0; n < file.size(); ++n) {
    auto h = load(file.substr(0, n));
    // Cut right behind the Data object, the file loads without the marker,
    // read-only for its stale size; every other cut breaks a size.
    if (n == file.size() - 24) {
      ASSERT_TRUE(h) << h.error();
      EXPECT_EQ(h->warnings, std::vector<std::string>{
                                 "ASF declared file size differs from its physical size; read only"});
    } else {
      EXPECT_FALSE(h) << n;
    }
  }
  // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
  std::mt19937 rng(17);
  for (int round = 0; round < 400; ++round) {
    std::string damaged = file;
    // One to four bytes are overwritten. Positions may coincide and a new byte may equal the old
    // one, so a round can leave the file intact; loading is therefore allowed, and a refusal needs
    // no particular message.
    const int hits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < hits; ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    auto h = load(damaged);
    if (h) {
      // Whatever loads still has a File Properties object of 80 bytes.
      ASSERT_NE(find_asf_object(h->objects, kAsfFilePropertiesGuid), nullptr);
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick::asf
