/*
 * Tests the walk over an MP4 file's boxes and the decoding of its item list, on bytes put together
 * by the box helpers. scan_mp4 either fails with a fixed text or returns a layout that says where
 * the ilst is and whether the file may be changed. Files that can be read but not rewritten
 * faithfully are expected to be marked read-only, not refused. parse_ilst and render_ilst are
 * checked as a pair, since rendering must give back the parsed bytes. The last test runs the walk
 * and the list reader one after the other on cut and damaged files.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/audiometa/mp4.h"
#include "platform/audiometa/mp4_write.h"
#include "platform/fail.h"
#include "tests/platform/audiometa/mp4_boxes.h"

namespace olnar::audiometa {
namespace {

using namespace testing;

// The source exists only during this call. A test that goes on to read the list from the layout
// has to make its own source, as the damage test does.
Result<Mp4Layout> scan(const std::string& bytes) {
  Mp4MemorySource src(bytes);
  return scan_mp4(src, bytes.size());
}

// Reduces a scan to one string, "ok" or the error text, so success and each kind of failure can be
// compared in the same way.
std::string scan_error(const std::string& bytes) {
  auto r = scan(bytes);
  return r ? "ok" : r.error();
}

TEST(Mp4Scan, WellFormedFileFindsTheIlstAndStaysWritable) {
  const std::string items = text_item("\xA9nam", "Song") + freeform("com.apple.iTunes", "X", "v");
  const std::string bytes = file_with_items(items);
  auto layout = scan(bytes);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_FALSE(layout->read_only);
  ASSERT_TRUE(layout->ilst && layout->moov);
  // The size of the ilst includes its own 8-byte header, not just its items.
  EXPECT_EQ(layout->ilst->size(), 8 + items.size());
  // The path holds the enclosing boxes from the outside in, moov, udta and meta, and leaves out
  // the ilst itself.
  ASSERT_EQ(layout->ilst_path.size(), 3u);
  EXPECT_EQ(layout->ilst_path[2].type, "meta");
  EXPECT_EQ(layout->top_level.size(), 2u);
}

// Each case has one structural fault and names the exact text expected, so a fault reported as
// another kind also fails.
TEST(Mp4Scan, StructuralFaultsFailWithTheirOwnText) {
  const std::string good = file_with_items(text_item("\xA9nam", "x"));
  struct Case {
    const char* what;
    std::string bytes;
    std::string_view text;
  };
  // A 32-bit size of 1 announces a 64-bit size after the type, making the header 16 bytes, so a
  // size of 15 cannot even cover it. An ordinary header takes 8, so 7 fails likewise. The two ilst
  // boxes sit under different parents, which shows that they are counted across the file. The
  // truncated cases stop one byte short: 3 of 4 version bytes, or 7 of the 8 bytes for a data
  // atom's type and locale.
  const Case cases[] = {
      {"stray bytes after the last box", good + "abc", kMp4HeaderBoundsText},
      {"stray bytes inside an item",
       file_with_items(box("\xA9nam", data(1, "x") + "zz")), kMp4HeaderBoundsText},
      {"64-bit size below 16", u32be(1) + "free" + u32be(0) + u32be(15) + std::string(8, 'x'),
       kMp4OutsideParentText},
      {"size below the header", u32be(7) + "free", kMp4OutsideParentText},
      {"box past its parent", box("moov", u32be(100) + "udta"), kMp4OutsideParentText},
      {"two small ilst boxes",
       ftyp() + box("moov", box("ilst", "") + box("udta", box("ilst", ""))), kMp4IlstCountText},
      {"meta shorter than its version", box("moov", box("meta", "abc")), kMp4MetaTruncatedText},
      {"data shorter than its header", file_with_items(box("\xA9nam", box("data", "1234567"))),
       kMp4DataTruncatedText},
      {"name shorter than its version",
       file_with_items(box("----", box("name", "abc"))), kMp4FreeformTruncatedText},
      {"truncated 64-bit size", u32be(1) + "free" + u32be(0), kMp4ShortReadText},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_error(c.bytes), c.text) << c.what;
}

// Rewriting an item would lose any detail that the value model has no place for. Such details must
// leave the scan successful but set read_only.
TEST(Mp4Scan, UnmodelledItemDataMakesTheFileReadOnlyNotUnreadable) {
  struct Case {
    const char* what;
    std::string items;
    bool read_only;
  };
  // A free box between items is harmless, but the same box inside an item makes the file
  // read-only. The type set is the top byte of the type field, so 0x01000001 is type 1 in set 1.
  // That atom is built by hand, with a size of 8 for the header, 8 for type and locale, and 1 for
  // the text.
  const Case cases[] = {
      {"plain text", text_item("\xA9nam", "x"), false},
      {"free item inside ilst is skipped", box("free", box("junk", "")), false},
      {"data with a locale", box("\xA9nam", data(1, "x", 0x656E0000)), true},
      {"data with a type set", box("\xA9nam", u32be(8 + 8 + 1) + "data" + u32be(0x01000001) +
                                                  u32be(0) + "x"),
       true},
      {"name with flags",
       box("----", box("mean", u32be(0) + "m") + box("name", u32be(1) + "n") + data(1, "v")), true},
      {"unmodelled item child", box("\xA9nam", data(1, "x") + box("itif", u32be(0))), true},
      {"free inside an item", box("\xA9nam", data(1, "x") + box("free", "")), true},
  };
  for (const Case& c : cases) {
    auto layout = scan(file_with_items(c.items));
    // Stops the test at a failed scan, because the next line reads the layout.
    ASSERT_TRUE(layout) << c.what << ": " << layout.error();
    EXPECT_EQ(layout->read_only, c.read_only) << c.what;
  }
}

// Only an ilst at moov/udta/meta, with a version in the meta and neither an mdta handler nor a
// keys box, is writable. Elsewhere it can be found and still be read-only.
TEST(Mp4Scan, WhereTheIlstSitsDecidesWhetherItIsWritable) {
  const std::string ilst = box("ilst", text_item("\xA9nam", "x"));
  const std::string vf = u32be(0);
  struct Case {
    const char* what;
    std::string bytes;
    bool seen;
    bool read_only;
  };
  // Counting the top level as 0, the unreached ilst lies below moov, udta, meta and udta, at depth
  // 4. A meta without a version has its first child right after the header, where the others have
  // four zero bytes. Size 0 is valid for a last top-level box and means that it extends to the end
  // of the file.
  const Case cases[] = {
      {"moov/udta/meta", ftyp() + box("moov", box("udta", box("meta", vf + ilst))), true, false},
      {"top level", ilst, true, true},
      {"moov/meta", box("moov", box("meta", vf + ilst)), true, true},
      {"keyed meta with mdta handler",
       box("moov", box("udta", box("meta", vf + box("hdlr", std::string(8, '\0') + "mdta" +
                                                            std::string(12, '\0')) +
                                           ilst))),
       true, true},
      {"meta with a keys box",
       box("moov", box("udta", box("meta", vf + box("keys", u32be(0) + u32be(0)) + ilst))), true,
       true},
      {"QuickTime meta without version",
       box("moov", box("udta", box("meta", hdlr_mdir() + ilst))), true, true},
      {"ilst at depth 4 is never reached",
       box("moov", box("udta", box("meta", vf + box("udta", ilst)))), false, false},
      {"no moov at all", ftyp() + box("mdat", "audio"), false, false},
      {"top-level box of size 0 runs to the end", ftyp() + u32be(0) + "mdat" + "audio", false,
       false},
  };
  for (const Case& c : cases) {
    auto layout = scan(c.bytes);
    ASSERT_TRUE(layout) << c.what << ": " << layout.error();
    EXPECT_EQ(layout->ilst.has_value(), c.seen) << c.what;
    // A file without an ilst is not read-only: nothing found in it stands in the way of writing.
    EXPECT_EQ(layout->read_only, c.read_only) << c.what;
  }
}

// Each empty free box is one header of 8 bytes, so the loop reaches the limit exactly. One more
// box is well formed in itself and fails only because of the count.
TEST(Mp4Scan, HeaderLimitHoldsAtAndOnePastTheBound) {
  std::string at_limit;
  for (std::uint64_t i = 0; i < MAX_MP4_BOX_HEADERS; ++i) at_limit += box("free", "");
  auto ok = scan(at_limit);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->header_count, MAX_MP4_BOX_HEADERS);
  EXPECT_EQ(scan_error(at_limit + box("free", "")), kMp4HeaderBoundsText);
}

TEST(Mp4Scan, IlstSizeLimitHoldsAtAndOnePastTheBound) {
  // An ilst of exactly MAX_ILST_BYTES: its header and one free item.
  auto ilst_of = [](std::uint64_t total) {
    // The 16 bytes taken off are the ilst header and the free header, 8 each, so the finished ilst
    // is exactly as long as asked.
    return box("ilst", box("free", std::string(total - 16, '\0')));
  };
  const std::string vf = u32be(0);
  auto file = [&](std::uint64_t total) {
    return box("moov", box("udta", box("meta", vf + ilst_of(total))));
  };
  EXPECT_EQ(scan_error(file(MAX_ILST_BYTES)), "ok");
  // An oversized ilst is reported with the same text as a second ilst.
  EXPECT_EQ(scan_error(file(MAX_ILST_BYTES + 1)), kMp4IlstCountText);
}

// One list covers each way a payload can be decoded, including payloads that do not fit their
// declared type. Those fall back to plain bytes and do not make the list read-only.
TEST(Mp4Ilst, ValuesDecodeByTheirTypeAndKeepTheirPayload) {
  // Big-endian UTF-16 for S and é: 00 53 and 00 E9. Its text is expected in UTF-8 below, where é
  // becomes C3 A9.
  const std::string utf16 = std::string("\0S\0\xE9", 4);
  const std::string items =
      text_item("\xA9nam", "Song") + box("\xA9" "ART", data(2, utf16)) +
      box("tmpo", data(21, std::string("\x9C\x40", 2))) +
      box("plID", data(22, std::string("\x00\x00\x00\x00\x00\x00\x01\x00", 8))) +
      box("trkn", data(0, std::string("\0\0\0\3\0\x0C\0\0", 8))) +
      box("covr", data(14, "png-bytes") + data(0, "raw")) +
      box("\xA9" "cmt", data(1, "\xFF")) +       // invalid UTF-8 stays bytes
      box("\xA9" "too", data(2, std::string("\xD8\x00", 2))) +  // unpaired surrogate
      box("odd1", data(21, "12345")) +           // no integer of 5 bytes
      freeform("com.apple.iTunes", "KARAOKE_PROVIDER", "SF");
  auto list = parse_ilst(box("ilst", items));
  ASSERT_TRUE(list) << list.error();
  // The covr item has two data atoms but counts as one atom with two values, so the ten items give
  // ten atoms.
  ASSERT_EQ(list->atoms.size(), 10u);
  EXPECT_FALSE(list->read_only);
  const auto& a = list->atoms;
  EXPECT_EQ(a[0].values[0].kind, AtomValueKind::Utf8Text);
  EXPECT_EQ(a[1].values[0].kind, AtomValueKind::Utf16Text);
  EXPECT_EQ(a[1].values[0].text(), "S\xC3\xA9");
  EXPECT_EQ(a[2].values[0].kind, AtomValueKind::SignedInteger);
  EXPECT_EQ(a[2].values[0].signed_value, -25536);  // 0x9C40 as a signed 16-bit number
  EXPECT_EQ(a[3].values[0].kind, AtomValueKind::UnsignedInteger);
  EXPECT_EQ(a[3].values[0].unsigned_value, 256u);
  EXPECT_EQ(a[4].values[0].kind, AtomValueKind::TypedBytes);
  EXPECT_EQ(a[5].values[0].mime, "image/png");
  // Type 0 says nothing about the format, yet inside covr the value is still a picture, only with
  // an empty MIME type.
  EXPECT_EQ(a[5].values[1].kind, AtomValueKind::Picture);
  EXPECT_EQ(a[5].values[1].mime, "");
  EXPECT_EQ(a[6].values[0].kind, AtomValueKind::TypedBytes);
  // The declared type code stays with the undecodable bytes, as rendering needs it to write the
  // same data atom again.
  EXPECT_EQ(a[6].values[0].type_code, 1u);
  EXPECT_EQ(a[7].values[0].kind, AtomValueKind::TypedBytes);
  EXPECT_EQ(a[8].values[0].kind, AtomValueKind::TypedBytes);
  EXPECT_EQ(a[9].identity, AtomIdentity::freeform("com.apple.iTunes", "KARAOKE_PROVIDER"));
  // Rendering the list gives back exactly the bytes it came from.
  EXPECT_EQ(render_ilst(list->atoms), box("ilst", items));
}

// A freeform atom needs one mean, then one name, then its data. Each case breaks that rule or puts
// a mean where it does not belong.
TEST(Mp4Ilst, MalformedFreeformAtomsAreKeptPlainAndReadOnly) {
  const std::string mean = box("mean", u32be(0) + "com.apple.iTunes");
  const std::string name = box("name", u32be(0) + "X");
  const std::string d = data(1, "v");
  const std::string cases[] = {
      box("----", name + d),                                         // no mean
      box("----", mean + d),                                         // no name
      box("----", name + mean + d),                                  // out of order
      box("----", mean + name + name + d),                           // repeated
      box("----", mean + box("name", u32be(0) + "\xC3") + d),        // not UTF-8
      box("\xA9nam", mean + d),                                      // mean in a plain item
  };
  for (const std::string& item : cases) {
    auto list = parse_ilst(box("ilst", item));
    ASSERT_TRUE(list) << list.error();
    EXPECT_TRUE(list->read_only);
    // The broken item is neither dropped nor an error: it remains as one atom under a plain
    // identity.
    ASSERT_EQ(list->atoms.size(), 1u);
    EXPECT_FALSE(list->atoms[0].identity.is_freeform());
  }
}

// The first item uses a 16-byte header where 8 bytes would do. Rendering from the values would
// shorten it, so its original bytes are kept in stored. The ordinary second item needs no such
// copy and leaves stored empty.
TEST(Mp4Ilst, NonCanonicalHeadersKeepTheirStoredBytes) {
  const std::string item = box64("\xA9nam", data(1, "x"));
  auto list = parse_ilst(box("ilst", item + text_item("\xA9" "ART", "y")));
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->atoms[0].stored, item);
  EXPECT_TRUE(list->atoms[1].stored.empty());
  EXPECT_EQ(render_ilst(list->atoms), box("ilst", item + text_item("\xA9" "ART", "y")));
}

TEST(Mp4Ilst, DataTypeNames) {
  EXPECT_EQ(mp4_data_type_name(0), "Reserved");
  EXPECT_EQ(mp4_data_type_name(21), "BeSignedInteger");
  EXPECT_EQ(mp4_data_type_name(79), "AffineTransformF64");
  // A code without a name of its own prints as Other with the number, so it can still be told
  // apart in a report.
  EXPECT_EQ(mp4_data_type_name(99), "Other(99)");
}

TEST(Mp4Ilst, NewValuesHaveTheirStoredLayout) {
  EXPECT_EQ(AtomValue::tempo(120).payload, std::string("\x00\x78", 2));
  EXPECT_EQ(AtomValue::tempo(32767).payload, std::string("\x7F\xFF", 2));
  // Tempo is stored as a signed number, and two bytes hold at most 32767. As 40000 is 0x9C40,
  // which would read as -25536 in two bytes, it takes four.
  EXPECT_EQ(AtomValue::tempo(40000).payload, std::string("\x00\x00\x9C\x40", 4));
  EXPECT_EQ(AtomValue::number_pair(5, 12, false).payload, std::string("\0\0\0\5\0\x0C\0\0", 8));
  // With the last argument true the payload ends after the total, at 6 bytes. With false two zero
  // bytes follow, making 8.
  EXPECT_EQ(AtomValue::number_pair(1, 2, true).payload, std::string("\0\0\0\1\0\2", 6));
  // A tempo of 40000 reads back as 40000, not as a negative number.
  auto v = decode_atom_value(AtomIdentity::fourcc("tmpo"), 21, AtomValue::tempo(40000).payload);
  EXPECT_EQ(v.signed_value, 40000);
}

// Every prefix and a few hundred random damages of a small file: an answer,
// never a crash, and a list only when the walk accepted the file.
TEST(Mp4Scan, TruncationAndDamageAlwaysAnswer) {
  const std::string bytes =
      file_with_items(text_item("\xA9nam", "Song") + freeform("com.apple.iTunes", "K", "SF") +
                      box("covr", data(13, "jpeg")));
  // Runs from the empty file up to and including the whole one, so each possible cut is tried.
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    std::string cut = bytes.substr(0, n);
    Mp4MemorySource src(cut);
    auto layout = scan_mp4(src, cut.size());
    // The result is ignored on purpose: for a cut file either answer will do, as long as the call
    // returns.
    if (layout) (void)read_mp4_ilst(src, *layout);
  }
  // The fixed seed makes each run try the same damages, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    std::string damaged = bytes;
    for (int k = 0; k < 3; ++k)
      damaged[rng() % damaged.size()] = static_cast<char>(rng() & 0xFF);
    Mp4MemorySource src(damaged);
    auto layout = scan_mp4(src, damaged.size());
    if (!layout) continue;
    auto list = read_mp4_ilst(src, *layout);
    // The reader may not be stricter than the walk. This also holds when damage to a box type
    // hides the ilst: the layout is then accepted without one, and the reader must still return a
    // list.
    EXPECT_TRUE(list.has_value()) << "the walk accepted what the reader refuses";
  }
}

}  // namespace
}  // namespace olnar::audiometa
