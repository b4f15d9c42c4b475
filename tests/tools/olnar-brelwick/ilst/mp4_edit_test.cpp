/*
 * Checks edits of the item list in MP4 files, both on small files built box by box in memory and
 * on real ones made with ffmpeg, AtomicParsley and mutagen. An edit is a JSON object that goes
 * through edit_bytes, which changes the byte string it is given and returns either a report of the
 * new state or an error text. The tests then compare that report with a fresh inspect_bytes, the
 * rendered atoms with the old ones, or the error text with the expected one. The fixture tests
 * also write the result to disk, where other programs read it back and the audio is compared by
 * checksum.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/audiometa/mp4.h"
#include "platform/audiometa/mp4_write.h"
#include "platform/base64/base64.h"
#include "platform/json/json.h"
#include "tests/platform/audiometa/mp4_boxes.h"
#include "tests/tools/olnar-brelwick/ilst/mp4_support.h"
#include "tools/olnar-brelwick/src/ilst/mp4_edit.h"
#include "tools/olnar-brelwick/src/ilst/mp4_fields.h"
#include "tools/olnar-brelwick/src/lib/validators.h"

namespace olnar::brelwick {
namespace {

using namespace mp4_testing;
using testing::Fault;
using namespace audiometa::testing;

// The stored bytes of every atom of a file, in order.
std::vector<std::string> atom_bytes(const std::string& file) {
  // Goes through the library's own reader and renderer instead of slicing the file, so each string
  // is one atom with its size and type in front. If the scan fails, the test is marked failed and
  // the list comes back empty.
  audiometa::Mp4MemorySource src(file);
  auto layout = audiometa::scan_mp4(src, file.size());
  EXPECT_TRUE(layout.has_value());
  std::vector<std::string> out;
  if (!layout) return out;
  auto list = audiometa::read_mp4_ilst(src, *layout);
  EXPECT_TRUE(list.has_value());
  for (const auto& a : list->atoms) {
    std::string b;
    audiometa::render_atom(a, b);
    out.push_back(b);
  }
  return out;
}

// Takes the file by value, so the caller can use one file for many cases while edit_bytes works on
// the copy. An accepted edit returns "ok", which makes a comparison with a refusal text fail
// readably.
std::string edit_error(std::string bytes, const std::string& edits) {
  const std::string before = bytes;
  auto r = edit_bytes(bytes, edits);
  EXPECT_EQ(bytes, before) << "a refused edit changed the stream: " << edits;
  return r ? "ok" : r.error();
}

// The signature is followed by a chunk of 13 bytes: width 1, height 1 and five more bytes. Those
// five contain NULs, so the string needs its explicit length of 5. Zero stands in the checksum
// field.
std::string png_base64() {
  // A 1x1 PNG header is all the image check reads.
  std::string png = "\x89PNG\r\n\x1A\n" + u32be(13) + "IHDR" + u32be(1) + u32be(1) +
                    std::string("\x08\x02\0\0\0", 5) + u32be(0);
  return base64::encode(png);
}

TEST(Mp4Edit, RefusalsLeaveTheStreamUntouched) {
  // The trkn payload reads as track 5 of 12, and its length is given because the literal contains
  // NULs. "\xA9" and "ART" are separate literals because A is a hex digit and would otherwise be
  // taken into the escape. The artist atom holds an empty value, and the artist edits below are
  // refused on this file.
  const std::string file =
      file_with_items(text_item("\xA9nam", "Song") +
                      box("trkn", data(0, std::string("\0\0\0\5\0\x0C\0\0", 8))) +
                      box("\xA9" "ART", data(1, "") ) + box("covr", data(14, "x")));
  const std::string pic = png_base64();
  struct Case {
    std::string edits;
    std::string_view text;
  };
  // The two halves of a track are judged apart: "7/" fails on the total, "/7" on the number. 65536
  // is one more than 16 bits hold. "A" and "----:com.apple.iTunes:A" name the same item, because a
  // bare custom name stands for one under com.apple.iTunes, so giving both is a duplicate. The
  // last two pictures show that type 3 is refused even with an empty description, and a
  // description even with type 0.
  const Case cases[] = {
      {R"([])", kEditsNotObjectText},
      {R"({"nope":"x"})", kUnknownFieldText},
      {R"({"__values":null})", "__values must be an object"},
      {R"({"__values":{},"__custom":[]})", "__custom must be an object"},
      {R"({"title":5})", kFieldsMustBeStringsText},
      {R"({"title":"a\u0000b"})", kInvalidFieldText},
      {R"({"publisher":"x"})", "publisher has unsupported data; original preserved"},
      {R"({"artist":"x"})", "artist has unsupported data; original preserved"},
      {R"({"track":"-7"})", ilst::kNumberText},
      {R"({"track":"7/"})", ilst::kTotalText},
      {R"({"track":"/7"})", ilst::kNumberText},
      {R"({"track":"65536"})", ilst::kNumberText},
      {R"({"track":"99999999999999999999"})", ilst::kNumberText},
      {R"({"track":"1.5"})", ilst::kNumberText},
      {R"({"bpm":"120/4"})", ilst::kBpmTotalText},
      {R"({"__values":{"year":["x"]}})", kUnknownMultiFieldText},
      {R"({"__values":{"title":"x"}})", kValuesNotArrayText},
      {R"({"__values":{"artist":["x"]}})", ilst::kMultiUnsupportedText},
      {R"({"__values":{"publisher":["x"]}})", ilst::kMultiUnsupportedText},
      {R"({"__custom":{"A":["x"],"----:com.apple.iTunes:A":["y"]}})", ilst::kDuplicateCustomText},
      {R"({"__custom":{"ISRC":["x"]}})", ilst::kReservedNameText},
      {R"({"__custom":{"A":[""]}})", kValueTextText},
      {R"({"__artwork":{}})", kArtworkNotArrayText},
      {R"({"__artwork":[{"sourceIndex":0}]})", kPictureMimeText},
      {R"({"__artwork":[{"mime":"image/png","type":3,"description":"","data":")" + pic + R"("}]})",
       ilst::kPictureTypeDescriptionText},
      {R"({"__artwork":[{"mime":"image/png","type":0,"description":"d","data":")" + pic + R"("}]})",
       ilst::kPictureTypeDescriptionText},
  };
  for (const Case& c : cases) EXPECT_EQ(edit_error(file, c.edits), c.text) << c.edits;

  // The names n0 to n128 all differ, so the 129 entries are refused for their count and not as
  // duplicates.
  std::string many = R"({"__custom":{)";
  for (int i = 0; i < 129; ++i) many += (i ? "," : "") + std::string("\"n") + std::to_string(i) + "\":[\"v\"]";
  EXPECT_EQ(edit_error(file, many + "}}"), kTooManyCustomEditsText);
  std::string pictures = R"({"__artwork":[)";
  // The 65 objects are empty and would fail as pictures too; expecting the count text pins down
  // that the count is checked before the content of any picture.
  for (int i = 0; i < 65; ++i) pictures += (i ? "," : "") + std::string("{}");
  EXPECT_EQ(edit_error(file, pictures + "]}"), kTooManyPicturesText);
}

// The result must be a whole number up to 65535 or nothing. The 20-digit case is too large even
// for 64 bits, so a parser that let its sum wrap round could return a false small number.
TEST(Mp4Edit, NumbersSaturateAndAcceptAPlus) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> value;
  };
  // An empty {} means no value. Leading zeros and a single plus are accepted; a sign without
  // digits, a second plus and a trailing space are not.
  const Case cases[] = {{"0000007", 7}, {"+7", 7},     {"65535", 65535},
                        {"65536", {}},  {"", {}},      {"+", {}},
                        {"-", {}},      {"++7", {}},   {"99999999999999999999", {}},
                        {"7 ", {}}};
  for (const Case& c : cases) EXPECT_EQ(ilst::parse_mp4_number(c.text), c.value) << c.text;
}

TEST(Mp4Edit, UnchangedEditsWriteNothing) {
  const std::string file = file_with_items(
      text_item("\xA9nam", "Song") + box("trkn", data(0, std::string("\0\0\0\5\0\x0C\0\0", 8))));
  auto report = inspect_bytes(file);
  ASSERT_TRUE(report);
  // The artwork list from the report is sent back as an edit below, so the report's own form of
  // the pictures must count as no change.
  const std::string artwork = json::serialize(*report->get("artwork"));
  for (std::string edits : {std::string("{}"), std::string(R"({"title":"Song","track":"5/12"})"),
                            R"({"__values":{"title":["Song"]},"__artwork":)" + artwork + "}"}) {
    // Looks at the recorded stream operations rather than the final bytes, since writing the same
    // bytes again would leave the file equal and go unnoticed.
    ScriptedStream s(file, true);
    auto parsed = json::parse(edits);
    auto r = inspect_or_edit_mp4(s.stream(), &*parsed);
    ASSERT_TRUE(r) << r.error();
    for (auto op : s.ops()) EXPECT_NE(op, STREAM_OP_WRITE) << edits;
  }
}

// The title atom differs from those in the other tests by the third argument to data, and the
// report marks the file as sourceReadOnly. Setting the title to "x", the value already stored,
// still succeeds because nothing has to be written.
TEST(Mp4Edit, FlaggedFileRefusesRealChangesOnly) {
  const std::string file = file_with_items(box("\xA9nam", data(1, "x", 0x656E0000)));
  EXPECT_EQ(edit_error(file, R"({"title":"y"})"), ilst::kFlaggedEditText);
  std::string same = file;
  auto r = edit_bytes(same, R"({"title":"x"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->get("sourceReadOnly")->as_bool());
}

TEST(Mp4Edit, DuplicateFreeformAtomsAreWrittenAsTheyStand) {
  // No tool writes two freeform atoms of one name; splice them here.
  const std::string twice = freeform("com.apple.iTunes", "DUP", "a") +
                            freeform("com.apple.iTunes", "DUP", "b");
  std::string file = file_with_items(text_item("\xA9nam", "Song") + twice);
  auto r = edit_bytes(file, R"({"title":"New"})");
  ASSERT_TRUE(r) << r.error();
  const auto& custom = r->get("custom")->as_array();
  ASSERT_EQ(custom.size(), 2u);
  EXPECT_EQ(custom[0].get("value")->as_string(), "a");
  EXPECT_EQ(custom[1].get("value")->as_string(), "b");
  // Searching for both atoms as one string checks their bytes, their order and that nothing came
  // between them.
  EXPECT_NE(file.find(twice), std::string::npos) << "the untouched atoms moved or changed";
}

// The writer has to create the missing boxes down to ilst, and in the second file must do so
// inside a udta that already holds another box. The 100 zero bytes are the payload length of a
// version 0 mvhd.
TEST(Mp4Edit, IlstIsAddedWhereNoneExists) {
  // moov without udta; moov/udta without meta.
  const std::string mvhd = box("mvhd", std::string(100, '\0'));
  for (const std::string& file :
       {ftyp() + box("moov", mvhd), ftyp() + box("moov", mvhd + box("udta", box("name", "x")))}) {
    std::string bytes = file;
    auto r = edit_bytes(bytes, R"({"title":"New","__custom":{"KARAOKE_PROVIDER":["SF"]}})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->get("fields")->get("title")->as_string(), "New");
    EXPECT_EQ(r->get("custom")->as_array()[0].get("value")->as_string(), "SF");
  }
  // No moov: nothing to write into.
  EXPECT_EQ(edit_error(ftyp() + box("mdat", "x"), R"({"title":"New"})"),
            audiometa::kMp4WriteFailedText);
}

TEST(Mp4Edit, ChunkOffsetsMoveWithTheMedia) {
  // moov first, then mdat: growing the moov must move the chunk offset.
  auto moov_with = [](std::uint32_t offset, std::string_view items) {
    // After the version and flags come an entry count of 1 and the single 32-bit chunk offset that
    // the test follows.
    std::string stco = box("stco", u32be(0) + u32be(1) + u32be(offset));
    std::string trak = box("trak", box("mdia", box("minf", box("stbl", stco))));
    std::string meta = box("meta", u32be(0) + hdlr_mdir() + box("ilst", items));
    return box("moov", trak + box("udta", meta));
  };
  const std::string head = ftyp();
  // Built only to measure it: the offset field has a fixed width, so the moov is equally long with
  // 0 or the real offset in it. The 8 added below is the mdat header, which makes media_at the
  // position of the first byte of "AUDIO".
  const std::string small = moov_with(0, text_item("\xA9nam", "x"));
  const std::uint32_t media_at = static_cast<std::uint32_t>(head.size() + small.size() + 8);
  std::string file = head + moov_with(media_at, text_item("\xA9nam", "x")) + box("mdat", "AUDIO");
  // The file has no free box to absorb 3,000 characters, so the moov grows and pushes the mdat
  // back.
  auto r = edit_bytes(file, R"({"title":")" + std::string(3000, 'y') + R"("})");
  ASSERT_TRUE(r) << r.error();
  const std::size_t mdat = file.find("mdatAUDIO");
  ASSERT_NE(mdat, std::string::npos);
  const std::size_t stco = file.find("stco");
  // The search finds the type of the stco box, so 12 bytes further, past the type (4), version and
  // flags (4) and count (4), lies the offset. In the same way mdat + 4 skips the type and gives
  // the new start of the media.
  const auto* p = reinterpret_cast<const unsigned char*>(file.data() + stco + 12);
  const std::uint32_t moved = (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  EXPECT_EQ(moved, mdat + 4);

  // An offset that would pass 32 bits refuses the edit before writing.
  std::string high = head + moov_with(0xFFFFFFF0u, text_item("\xA9nam", "x")) + box("mdat", "A");
  // 0xFFFFFFF0 is only 15 below the largest 32-bit value, while the title alone grows by 2,999
  // bytes.
  EXPECT_EQ(edit_error(high, R"({"title":")" + std::string(3000, 'y') + R"("})"),
            audiometa::kMp4WriteFailedText);
  // Fragments hold offsets the writer does not fix: the file is read only
  // and the edit refused before anything is written.
  std::string frag = head + moov_with(media_at, text_item("\xA9nam", "x")) + box("moof", "") +
                     box("mdat", "A");
  EXPECT_EQ(edit_error(frag, R"({"title":")" + std::string(3000, 'y') + R"("})"),
            ilst::kFragmentedEditText);
}

TEST(Mp4Edit, SecondMoovMakesTheFileReadOnly) {
  // No tool writes two movies; splice them by hand. The item list lies in
  // the second, so rebuilding the first one around it cannot be right.
  const std::string mvhd = box("mvhd", std::string(100, '\0'));
  const std::string with_items = file_with_items(text_item("\xA9nam", "Song"));
  // Cutting off the leading ftyp leaves the moov with the items, which can then be joined to the
  // empty one in either order. In the second file the moov with the items comes first, and the
  // outcome must be the same.
  const std::string second_moov = with_items.substr(ftyp().size());
  for (const std::string& file :
       {ftyp() + box("moov", mvhd) + second_moov + box("mdat", "AUDIO"),
        ftyp() + second_moov + box("moov", mvhd) + box("mdat", "AUDIO")}) {
    auto report = inspect_bytes(file);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->get("fields")->get("title")->as_string(), "Song");
    EXPECT_TRUE(report->get("sourceReadOnly")->as_bool());
    // Too long for the room in place: the edit would need a moov rebuild.
    EXPECT_EQ(edit_error(file, R"({"title":")" + std::string(3000, 'y') + R"("})"),
              ilst::kFlaggedEditText);
    // "Sang" is as long as "Song" and would fit in place, so the refusal does not depend on the
    // size of the edit.
    EXPECT_EQ(edit_error(file, R"({"title":"Sang"})"), ilst::kFlaggedEditText);
  }
}

TEST(Mp4Edit, FieldAtomStoredInAnotherCaseIsReplacedUnderItsName) {
  // The field reads from a freeform atom whatever the letter case of its
  // name; the edit replaces that atom instead of adding the canonical one.
  struct Case {
    const char* mean;
    const char* name;
  };
  for (const Case& c : {Case{"com.apple.iTunes", "isrc"}, Case{"COM.APPLE.ITUNES", "Isrc"}}) {
    SCOPED_TRACE(c.name);
    const std::string keep = freeform("com.apple.iTunes", "KARAOKE_PROVIDER", "SF");
    std::string file =
        file_with_items(text_item("\xA9nam", "Song") + freeform(c.mean, c.name, "OLD") + keep);
    auto before = inspect_bytes(file);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->get("fields")->get("isrc")->as_string(), "OLD");
    auto r = edit_bytes(file, R"({"isrc":"NEW"})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->get("fields")->get("isrc")->as_string(), "NEW");
    EXPECT_EQ(json::serialize(*r->get("multiple")->get("isrc")), R"(["NEW"])");
    EXPECT_TRUE(r->get("warnings")->as_array().empty());
    // The report returned by the edit must match what a new read of the written bytes gives, so it
    // cannot merely echo the request.
    EXPECT_EQ(json::serialize(*inspect_bytes(file)), json::serialize(*r));
    const std::vector<std::string> atoms = atom_bytes(file);
    ASSERT_EQ(atoms.size(), 3u);
    EXPECT_EQ(atoms[0], text_item("\xA9nam", "Song"));
    EXPECT_EQ(atoms[1], keep);
    // The new atom goes to the end, behind the untouched ones, and keeps the stored mean and name
    // in their old letter case. With three atoms in all, no second one was added under the
    // canonical name.
    EXPECT_EQ(atoms[2], freeform(c.mean, c.name, "NEW"));
    // Cleared, the stored atom goes.
    ASSERT_TRUE(edit_bytes(file, R"({"isrc":""})"));
    EXPECT_EQ(atom_bytes(file).size(), 2u);
  }
}

// ---- Real files, read back by independent tools ------------------------

class Mp4EditFixtures : public ::testing::Test {
 protected:
  // Runs once for the whole suite. If a tool is missing, dir_ stays null and SetUp skips each
  // test. Plain ffmpeg output has its moov last and +faststart puts it first, so the four audio
  // files cover both layouts, with and without added tags.
  static void SetUpTestSuite() {
    if (!have_ffmpeg() || !have_mutagen() || !have_atomicparsley()) return;
    dir_ = std::make_unique<ScratchDir>();
    const ScratchDir& d = *dir_;
    const std::string sine =
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac -b:a 64k ";
    run_out(sine + shell_quoted(d / "last.m4a"));
    run_out(sine + "-movflags +faststart " + shell_quoted(d / "first.mp4"));
    run_out("ffmpeg -v error -y -f lavfi -i color=c=red:s=32x24 -frames:v 1 " +
            shell_quoted(d / "cover.jpg"));
    // Tagged by AtomicParsley (moov first, padding left in free) and by
    // mutagen on the moov-last file.
    run_out("AtomicParsley " + shell_quoted(d / "first.mp4") + " --title T --artist A --tracknum 1/9 " +
            "--rDNSatom SF name=KARAOKE_PROVIDER domain=com.apple.iTunes -o " +
            shell_quoted(d / "ap_first.mp4") + " >/dev/null");
    // The raw string passes \xa9 on to Python unchanged, and Python turns it into the character.
    // The script tags a copy, so last.m4a stays as ffmpeg wrote it for the tests that use it
    // directly.
    spit(d / "tag.py", R"PY(
import shutil, sys
from mutagen.mp4 import MP4, MP4FreeForm
shutil.copy(sys.argv[1], sys.argv[2])
f = MP4(sys.argv[2])
f["\xa9nam"] = ["T"]
f["\xa9alb"] = ["Keep me"]
f["----:com.apple.iTunes:KARAOKE_PROVIDER"] = [MP4FreeForm(b"SF")]
f.save()
)PY");
    run_out("/usr/bin/python3 " + shell_quoted(d / "tag.py") + " " + shell_quoted(d / "last.m4a") + " " +
            shell_quoted(d / "mg_last.m4a"));
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "ffmpeg, mutagen or AtomicParsley missing";
  }
  // Static because the suite's setup has no test object, and shared by all tests here. They load
  // the prepared files into memory and write results under new names; a test that changed an input
  // would affect the others.
  static std::unique_ptr<ScratchDir> dir_;
};
std::unique_ptr<ScratchDir> Mp4EditFixtures::dir_;

// Applies five edits to each of four files. Every round loads the file afresh, so edits do not
// build up.
TEST_F(Mp4EditFixtures, EditsReadBackInEveryReaderAndKeepTheAudio) {
  const std::string jpeg = base64::encode(slurp(*dir_ / "cover.jpg"));
  const std::string long_title(5000, 't');
  struct Case {
    const char* what;
    std::string edits;
    // mutagen key -> expected first value (as mutagen_tags prints it)
    std::vector<std::pair<std::string, std::string>> expect;
  };
  const Case cases[] = {
      {"small field edits fit in place",
       R"({"title":"New title","track":"5/12","disc":"1/2","year":"2020"})",
       {{"\xC2\xA9nam", "New title"}, {"trkn", "5/12"}, {"disk", "1/2"}, {"\xC2\xA9" "day", "2020"}}},
      {"bpm above 32767", R"({"bpm":"40000"})", {{"tmpo", "40000"}}},
      {"list values and custom items",
       R"({"__values":{"artist":["A1","A2"]},"__custom":{"KARAOKE_PROVIDER":["ZZ"],"----:org.x:note":["n"]}})",
       {{"\xC2\xA9" "ART", "A1"},
        {"----:com.apple.iTunes:KARAOKE_PROVIDER", "ZZ"},
        {"----:org.x:note", "n"}}},
      {"a cover too big for the padding",
       R"({"__artwork":[{"mime":"image/jpeg","type":0,"description":"","data":")" + jpeg +
           R"("}]})",
       {{"covr", "jpeg:" + std::to_string(slurp(*dir_ / "cover.jpg").size())}}},
      {"a title of 5,000 characters", R"({"title":")" + long_title + R"("})",
       {{"\xC2\xA9nam", long_title}}},
  };
  for (const char* name : {"ap_first.mp4", "mg_last.m4a", "first.mp4", "last.m4a"}) {
    const std::string md5 = audio_md5(*dir_ / name);
    const json::JsonValue old_tags = mutagen_tags(*dir_ / name);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.what);
      const std::filesystem::path out = *dir_ / (std::string("edited_") + name);
      std::string bytes = slurp(*dir_ / name);
      auto before = inspect_bytes(bytes);
      ASSERT_TRUE(before);
      auto r = edit_bytes(bytes, c.edits);
      ASSERT_TRUE(r) << r.error();
      spit(out, bytes);
      EXPECT_EQ(audio_md5(out), md5);
      auto tags = mutagen_tags(out);
      for (const auto& [key, value] : c.expect) {
        const json::JsonValue* v = tags.get(key);
        ASSERT_NE(v, nullptr) << key;
        const json::JsonValue& first = v->as_array()[0];
        // Text arrives as a JSON string but a tempo as a number, so numbers are turned into text
        // before the comparison.
        EXPECT_EQ(first.is_string() ? first.as_string() : std::to_string(first.as_unsigned()),
                  value)
            << key;
      }
      // Items the edit did not name are still there, as mutagen reads them.
      for (const auto& [key, value] : old_tags.as_object()) {
        bool named = false;
        for (const auto& e : c.expect) named = named || e.first == key;
        // Artist, track and title are left out here even when the case does not name them. What
        // remains includes the album "Keep me" in mg_last.m4a, which must have the same value as
        // before.
        if (!named && key != "\xC2\xA9" "ART" && key != "trkn" && key != "\xC2\xA9nam") {
          EXPECT_TRUE(tags.get(key) && *tags.get(key) == value) << key;
        }
      }
      // The handler's own report of the new state is what a fresh read gives.
      auto again = inspect_bytes(bytes);
      ASSERT_TRUE(again);
      EXPECT_EQ(json::serialize(*again), json::serialize(*r));
      const std::string ap = run_out("AtomicParsley " + shell_quoted(out) + " -t");
      if (c.expect[0].first == "\xC2\xA9nam") {
        // Only the first 100 characters of the 5,000 are searched for; a shorter title is searched
        // for whole.
        EXPECT_NE(ap.find(c.expect[0].second.substr(0, 100)), std::string::npos) << ap;
      }
      // ffprobe must agree with mutagen about the title, and must report an empty one where
      // mutagen finds none.
      EXPECT_EQ(ffprobe_tag(out, "title"), tags.get("\xC2\xA9nam")
                                               ? tags.get("\xC2\xA9nam")->as_array()[0].as_string()
                                               : "");
    }
  }
}

TEST_F(Mp4EditFixtures, UntouchedAtomsStayByteIdentical) {
  for (const char* name : {"ap_first.mp4", "mg_last.m4a"}) {
    SCOPED_TRACE(name);
    std::string bytes = slurp(*dir_ / name);
    auto old_atoms = atom_bytes(bytes);
    auto r = edit_bytes(bytes, R"({"title":"Changed"})");
    ASSERT_TRUE(r) << r.error();
    auto new_atoms = atom_bytes(bytes);
    // The title moved to the end; every other atom is unchanged and in order.
    std::vector<std::string> kept;
    // An atom starts with a 4-byte size, so its type is at position 4. Leaving out the old title
    // gives the atoms that must survive, and exactly one more is expected after the edit.
    for (const auto& a : old_atoms)
      if (a.find("\xA9nam") != 4) kept.push_back(a);
    ASSERT_EQ(new_atoms.size(), kept.size() + 1);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(new_atoms[i], kept[i]);
    EXPECT_EQ(new_atoms.back().substr(4, 4), "\xA9nam");
  }
}

TEST_F(Mp4EditFixtures, IsrcStoredInLowerCaseIsReplacedInPlaceOfAdded) {
  const std::filesystem::path in = *dir_ / "lower_isrc.m4a";
  spit(*dir_ / "isrc.py", R"PY(
import shutil, sys
from mutagen.mp4 import MP4, MP4FreeForm
shutil.copy(sys.argv[1], sys.argv[2])
f = MP4(sys.argv[2])
f["\xa9nam"] = ["T"]
f["----:com.apple.iTunes:isrc"] = [MP4FreeForm(b"OLD")]
f.save()
)PY");
  // Tags a copy of last.m4a with the lower-case name, which the edit must find when asked for the
  // isrc field.
  run_out("/usr/bin/python3 " + shell_quoted(*dir_ / "isrc.py") + " " +
          shell_quoted(*dir_ / "last.m4a") + " " + shell_quoted(in));
  std::string bytes = slurp(in);
  const std::vector<std::string> old_atoms = atom_bytes(bytes);
  auto r = edit_bytes(bytes, R"({"isrc":"NEW"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->get("fields")->get("isrc")->as_string(), "NEW");
  EXPECT_EQ(json::serialize(*r->get("multiple")->get("isrc")), R"(["NEW"])");
  EXPECT_EQ(json::serialize(*inspect_bytes(bytes)), json::serialize(*r));
  const std::filesystem::path out = *dir_ / "lower_isrc_edited.m4a";
  spit(out, bytes);
  auto tags = mutagen_tags(out);
  ASSERT_NE(tags.get("----:com.apple.iTunes:isrc"), nullptr);
  EXPECT_EQ(json::serialize(*tags.get("----:com.apple.iTunes:isrc")), R"(["NEW"])");
  // The keys in the parsed tags are case-sensitive, so finding nothing under ISRC shows that no
  // second atom was added beside the lower-case one.
  EXPECT_EQ(tags.get("----:com.apple.iTunes:ISRC"), nullptr);
  EXPECT_EQ(audio_md5(out), audio_md5(in));
  // The other atoms are as they were, in their order.
  const std::vector<std::string> new_atoms = atom_bytes(bytes);
  ASSERT_EQ(new_atoms.size(), old_atoms.size());
  // kept counts through the new atoms while the loop skips the old isrc atom. For old atoms title,
  // isrc, x the expected new order is title, x, isrc.
  std::size_t kept = 0;
  for (const std::string& a : old_atoms) {
    if (a.find("isrc") == std::string::npos) {
      EXPECT_EQ(new_atoms[kept++], a);
    }
  }
  EXPECT_NE(new_atoms.back().find("isrc"), std::string::npos);
}

// An empty string removes a field and an empty list removes a custom item. The album, which the
// edit does not name, must stay, and the audio must be the same.
TEST_F(Mp4EditFixtures, RemovingFieldsAndCover) {
  std::string bytes = slurp(*dir_ / "mg_last.m4a");
  auto r = edit_bytes(bytes, R"({"title":"","__custom":{"KARAOKE_PROVIDER":[]},"__artwork":[]})");
  ASSERT_TRUE(r) << r.error();
  const std::filesystem::path out = *dir_ / "removed.m4a";
  spit(out, bytes);
  auto tags = mutagen_tags(out);
  EXPECT_EQ(tags.get("\xC2\xA9nam"), nullptr);
  EXPECT_EQ(tags.get("----:com.apple.iTunes:KARAOKE_PROVIDER"), nullptr);
  EXPECT_EQ(tags.get("\xC2\xA9" "alb")->as_array()[0].as_string(), "Keep me");
  EXPECT_EQ(audio_md5(out), audio_md5(*dir_ / "mg_last.m4a"));
}

}  // namespace
}  // namespace olnar::brelwick
