/*
 * Checks the MP4 tag report at three levels. Hand-built boxes go through inspect_bytes to pin the
 * report's text, warnings, limits and read-only rules; atoms built in memory go straight to the
 * functions in ilst; and files made by real tools are compared with what mutagen and ffprobe read
 * from them. The real files are made once, before the first fixture test, and shared by the tests
 * of that fixture, which read them and write nothing back. Where the tools are absent the fixture
 * tests skip, while the hand-built ones still run.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base64/base64.h"
#include "platform/json/json.h"
#include "tests/platform/audiometa/mp4_boxes.h"
#include "tests/tools/olnar-brelwick/ilst/mp4_support.h"
#include "tools/olnar-brelwick/src/ilst/mp4_fields.h"
#include "tools/olnar-brelwick/src/ilst/mp4_report.h"
#include "tools/olnar-brelwick/src/lib/validators.h"

namespace olnar::brelwick {
namespace {

using namespace mp4_testing;
using testing::Fault;
using namespace audiometa::testing;

// An ASSERT macro needs a void function, so a failed inspection is recorded with EXPECT and a
// default JsonValue is returned. The caller keeps running after that, and a member lookup on the
// default value has no report behind it; the golden test therefore checks is_object first.
json::JsonValue report_of(const std::string& bytes) {
  auto r = inspect_bytes(bytes);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : json::JsonValue();
}

// A successful inspection gives the word "report", which matches no expected error text, so a
// missing failure shows up as a plain mismatch instead of a read of an absent error.
std::string error_of(const std::string& bytes) {
  auto r = inspect_bytes(bytes);
  return r ? "report" : r.error();
}

// The report of a small hand-made file, member order included. The 80
// reserved names are checked on their own below.
TEST(Mp4Report, GoldenReportPinsMemberOrder) {
  // The track payload holds zero bytes, so its length of 8 is passed explicitly; a plain C string
  // would end at the first byte. Its 16-bit big-endian numbers are 0, 3, 12 and 0, which the
  // report shows as "3/12" under fields but as just "3" under multiple. In the raw list the same
  // atom is "[non-text]" and read only, although track itself is writable.
  const std::string items = text_item("\xA9nam", "Song") +
                            box("trkn", data(0, std::string("\0\0\0\3\0\x0C\0\0", 8))) +
                            freeform("com.apple.iTunes", "KARAOKE_PROVIDER", "SF");
  auto report = report_of(file_with_items(items));
  ASSERT_TRUE(report.is_object());
  // The list is taken out before serializing, so the golden text covers all the other members in
  // their order and the 80 names are checked separately.
  auto reserved = report.as_object().shift_remove("reservedCustomNames");
  ASSERT_TRUE(reserved);
  const std::string golden =
      R"({"ok":true,"format":"Mp4","tagType":"Mp4Ilst",)"
      R"("fields":{"title":"Song","artist":"","album":"","year":"","track":"3/12","genre":"",)"
      R"("comment":"","albumArtist":"","composer":"","conductor":"","lyricist":"","publisher":"",)"
      R"("copyright":"","language":"","disc":"","isrc":"","key":"","bpm":"","grouping":"",)"
      R"("subtitle":"","catalog":"","barcode":""},)"
      R"("multiple":{"title":["Song"],"artist":[],"album":[],"year":[],"track":["3"],"genre":[],)"
      R"("comment":[],"albumArtist":[],"composer":[],"conductor":[],"lyricist":[],"publisher":[],)"
      R"("copyright":[],"language":[],"disc":[],"isrc":[],"key":[],"bpm":[],"grouping":[],)"
      R"("subtitle":[],"catalog":[],"barcode":[]},)"
      R"("writableFields":["title","artist","album","year","track","genre","comment",)"
      R"("albumArtist","composer","conductor","lyricist","copyright","language","disc","isrc",)"
      R"("key","bpm","grouping","subtitle","catalog","barcode"],)"
      R"("multiWritableFields":["title","artist","album","genre","albumArtist","composer",)"
      R"("conductor","lyricist","language","grouping","subtitle"],)"
      R"J("customNameStyle":"mp4","customNameHint":"Name or ----:namespace:name (case sensitive)",)J"
      R"("custom":[{"key":"KARAOKE_PROVIDER","nativeKey":"----:com.apple.iTunes:KARAOKE_PROVIDER",)"
      R"("value":"SF","values":["SF"],"readOnly":false}],"customWritable":true,)"
      R"("customMultiple":true,"artwork":[],"artworkWritable":true,)"
      R"("raw":[{"key":"©nam","values":["Song"],"value":"Song","dataTypes":["Utf8"],)"
      R"("nativeValueCount":1,"readOnly":false},)"
      R"({"key":"trkn","values":[],"value":"[non-text]","dataTypes":["Reserved"],)"
      R"("nativeValueCount":1,"readOnly":true},)"
      R"({"key":"----:com.apple.iTunes:KARAOKE_PROVIDER","values":["SF"],"value":"SF",)"
      R"("dataTypes":["Utf8"],"nativeValueCount":1,"readOnly":false}],"warnings":[]})";
  EXPECT_EQ(json::serialize(report), golden);

  const auto& names = reserved->as_array();
  // The count and four positions, both ends included, pin the list's order without spelling out
  // each name.
  ASSERT_EQ(names.size(), 80u);
  EXPECT_EQ(names[0].as_string(), "----:com.apple.iTunes:DISCSUBTITLE");
  EXPECT_EQ(names[1].as_string(), "DISCSUBTITLE");
  EXPECT_EQ(names[33].as_string(), "Acoustid Id");
  EXPECT_EQ(names[79].as_string(), "SCRIPT");
}

TEST(Mp4Report, FileWithoutIlst) {
  auto report = report_of(ftyp() + box("moov", box("mvhd", std::string(100, '\0'))) +
                          box("mdat", "x"));
  // A moov without any tag boxes is a valid empty report, not an error. All fields but publisher
  // can still be written, which makes 21 of 22, and 11 of those take several values. The
  // sourceReadOnly member is left out altogether rather than set to false.
  EXPECT_EQ(report.get("fields")->get("title")->as_string(), "");
  EXPECT_EQ(report.get("writableFields")->as_array().size(), 21u);
  EXPECT_EQ(report.get("multiWritableFields")->as_array().size(), 11u);
  EXPECT_TRUE(report.get("raw")->as_array().empty());
  EXPECT_TRUE(report.get("warnings")->as_array().empty());
  EXPECT_EQ(report.get("sourceReadOnly"), nullptr);
}

TEST(Mp4Report, UnmodelledAtomsShowAsReadOnlyWithWarnings) {
  const std::string long_text(5000, 'a');
  // The literal "\xA9" "ART" is split because a hex escape takes in every hex digit that follows,
  // and the A would be read as part of it. In "\xA9nam" the n ends the escape by itself.
  const std::string items =
      box("trkn", data(0, std::string("\0\0\0\3\0\x0C", 6))) +              // 6-byte trkn
      box("\xA9" "ART", data(1, "A") + data(1, "B")) +                        // two artists
      freeform("com.apple.iTunes", "LONG", long_text) +                      // over 4,096
      freeform("com.apple.iTunes", "ISRC", "USX") +                          // a known key
      freeform("com.apple.itunes", "lower", "x") +                           // other mean case
      freeform("com.apple.iTunes", "a:b", "x");                               // colon in name
  auto report = report_of(file_with_items(items));
  const auto& warnings = report.get("warnings")->as_array();
  // The warnings follow the order of the fields, not of the file: trkn comes first in the bytes,
  // yet artist is reported before track. Two artists need a warning because fields shows only the
  // first, while the artist field stays usable through its list of values.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].as_string(), "artist: multiple values; use Values to retain every entry");
  EXPECT_EQ(warnings[1].as_string(), "track: unsupported/over-limit native data; read only");
  EXPECT_EQ(report.get("fields")->get("artist")->as_string(), "A");
  EXPECT_EQ(report.get("fields")->get("isrc")->as_string(), "USX");
  const auto& custom = report.get("custom")->as_array();
  // Four freeform items went in, but ISRC belongs to the isrc field, so three remain as custom
  // entries.
  ASSERT_EQ(custom.size(), 3u);
  // A long text is cut twice: to 1,024 bytes in value and to 4,096 in each entry of values. The
  // 5,000-byte original is in neither, so the entry is read only; writing back the shortened text
  // would lose the rest.
  EXPECT_EQ(custom[0].get("value")->as_string().size(), 1024u);
  EXPECT_EQ(custom[0].get("values")->as_array()[0].as_string().size(), 4096u);
  EXPECT_TRUE(custom[0].get("readOnly")->as_bool());
  // The short name stands for the exact mean com.apple.iTunes, so a mean that differs only in case
  // is shown in full. A name with a colon is also shown in full, since a plain name may not hold
  // one; it remains writable.
  EXPECT_EQ(custom[1].get("key")->as_string(), "----:com.apple.itunes:lower");
  EXPECT_EQ(custom[2].get("key")->as_string(), "----:com.apple.iTunes:a:b");
  EXPECT_FALSE(custom[2].get("readOnly")->as_bool());
  for (const auto& f : report.get("writableFields")->as_array())
    EXPECT_NE(f.as_string(), "track");
}

TEST(Mp4Report, FlaggedFileIsReadOnlyButInspectable) {
  // One value whose data box has a non-zero third argument, which the other tests leave at its
  // default, makes the whole file read only and not just its own field. The file still gets a full
  // report instead of an error.
  auto report = report_of(file_with_items(box("\xA9nam", data(1, "x", 0x656E0000))));
  const auto& members = report.as_object().members();
  // sourceReadOnly is appended after warnings, so the order of the members before it is the same
  // as for a writable file.
  EXPECT_EQ(members.back().first, "sourceReadOnly");
  EXPECT_EQ(members[members.size() - 2].first, "warnings");
  EXPECT_EQ(report.get("warnings")->as_array().back().as_string(), ilst::kReadOnlyWarning);
  EXPECT_TRUE(report.get("writableFields")->as_array().empty());
  EXPECT_TRUE(report.get("multiWritableFields")->as_array().empty());
  EXPECT_FALSE(report.get("customWritable")->as_bool());
  EXPECT_FALSE(report.get("artworkWritable")->as_bool());
  // customMultiple stays true: it tells whether custom entries can hold several values, not
  // whether this file can be changed. The members that speak of writing are the ones that turn
  // empty or false.
  EXPECT_TRUE(report.get("customMultiple")->as_bool());
}

TEST(Mp4Report, ArtworkLimitHoldsAtAndOnePastTheBound) {
  std::string pictures;
  for (int i = 0; i < 64; ++i) pictures += data(14, "p");
  // Exactly 64 pictures are listed. With the 65th the whole inspection fails, so a caller never
  // gets a shortened artwork list that could be mistaken for the full one.
  EXPECT_EQ(report_of(file_with_items(box("covr", pictures))).get("artwork")->as_array().size(),
            64u);
  EXPECT_EQ(error_of(file_with_items(box("covr", pictures + data(14, "p")))),
            ilst::kMp4ArtworkBoundsText);
}

// The report writes its artwork as text; the edit compares an echoed list
// against the tree form. Both come from one function and must agree byte
// for byte, and the report must carry exactly that text.
TEST(Mp4Report, ArtworkTextAndTreeFormsAgree) {
  using audiometa::AtomValue;
  // Each of the 64 pictures holds one different byte, from 0 to 63, so a swapped or repeated entry
  // would change the text.
  std::vector<AtomValue> many;
  for (int i = 0; i < 64; ++i) many.push_back(AtomValue::picture(std::string(1, static_cast<char>(i)), "image/jpeg"));
  const std::vector<std::pair<const char*, std::vector<AtomValue>>> cases = {
      {"none", {}},
      {"awkward bytes", {AtomValue::picture("", ""), AtomValue::picture(std::string("\0\x01\"\\\xFF", 5), "image/bmp"),
                         AtomValue::picture("\x89PNG\r\n\x1a\n", "image/png")}},
      {"large", {AtomValue::picture(std::string(3 << 20, '\xAB'), "image/gif")}},
      {"64 pictures", many},
  };
  for (const auto& [name, values] : cases) {
    SCOPED_TRACE(name);
    std::vector<audiometa::Mp4Atom> atoms(1);
    atoms[0].identity = audiometa::AtomIdentity::fourcc("covr");
    atoms[0].values = values;
    auto pictures = ilst::listed_pictures(atoms);
    // listed_pictures can fail, so its result is tested before the size is read. It must list each
    // value, also the picture with no bytes and no type.
    ASSERT_TRUE(pictures);
    ASSERT_EQ(pictures->size(), values.size());
    std::string text;
    {
      // The writer lives in its own block and is gone before text is compared, so nothing is still
      // being written when the string is read.
      json::TextWriter w(text);
      ilst::artwork_listing(w, *pictures);
    }
    const json::JsonValue tree = ilst::artwork_listing(*pictures);
    ASSERT_EQ(json::serialize(tree), text);
    auto report = ilst::build_mp4_report(atoms, false);
    ASSERT_TRUE(report) << report.error();
    // The comma after the text matters: it shows that the list ends there and another member
    // follows, so a report with more pictures than expected would not match.
    EXPECT_NE(report->find("\"artwork\":" + text + ","), std::string::npos);
  }
}

TEST(Mp4Report, ListEstimateLimit) {
  // 4 + 64 + 32 + payload: a covr of 16,777,117 bytes is one byte over.
  std::vector<audiometa::Mp4Atom> atoms(1);
  // The fixed parts come to 100, so a payload of 16,777,116 bytes gives 16,777,216, exactly 16
  // MiB, and passes. The byte appended below makes 16,777,217, which is refused.
  atoms[0].identity = audiometa::AtomIdentity::fourcc("covr");
  atoms[0].values.push_back(audiometa::AtomValue::picture(std::string(16777116, 'p'), "image/png"));
  EXPECT_TRUE(ilst::check_ilst_limits(atoms));
  atoms[0].values[0].payload.push_back('p');
  EXPECT_EQ(ilst::check_ilst_limits(atoms).error(), ilst::kIlstLimitsText);
  // These atoms carry no values, so it is their number that reaches the limit: MAX_ILST_ATOMS
  // passes and one more fails. Both limits answer with the same text, so the error alone does not
  // tell which was hit.
  std::vector<audiometa::Mp4Atom> many(ilst::MAX_ILST_ATOMS);
  for (auto& a : many) a.identity = audiometa::AtomIdentity::fourcc("abcd");
  EXPECT_TRUE(ilst::check_ilst_limits(many));
  many.push_back(many.back());
  EXPECT_EQ(ilst::check_ilst_limits(many).error(), ilst::kIlstLimitsText);
}

TEST(Mp4Report, StreamFailuresKeepTheirText) {
  ScriptedStream s(file_with_items(text_item("\xA9nam", "x")), false);
  // The length request is made to fail, although the bytes behind it are a valid file. The error
  // must be the general stream text, so that a failed read is not reported as a damaged file.
  s.inject(STREAM_OP_LENGTH, 0, Fault::Negative);
  auto r = inspect_or_edit_mp4(s.stream(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kStreamFailedText);
  // An inspection only reads, seeks and asks for the length.
  ScriptedStream t(file_with_items(text_item("\xA9nam", "x")), false);
  // A null edits pointer asks for an inspection. The stream records the operations asked of it, so
  // a write would be seen here even if the answer were right.
  ASSERT_TRUE(inspect_or_edit_mp4(t.stream(), nullptr));
  for (auto op : t.ops()) EXPECT_TRUE(op == STREAM_OP_READ || op == STREAM_OP_SEEK || op == STREAM_OP_LENGTH);
}

TEST(Mp4CustomNames, ParseAndDisplay) {
  struct Case {
    std::string name;
    std::string expect;  // "mean|name" or the error text
  };
  // With the four-dash prefix, the first colon after the namespace splits it from the name, and
  // later colons belong to the name: "----:org.x:a:b" gives org.x and a:b. An empty part is
  // refused with the same text as one with a space at its edge. Three dashes are no prefix, so
  // "---:x:y" is a plain name with forbidden colons. Reserved names are matched without regard to
  // case, in the namespace too, so a field cannot be reached through a custom entry.
  const Case cases[] = {
      {"KARAOKE_PROVIDER", "com.apple.iTunes|KARAOKE_PROVIDER"},
      {"----:com.apple.iTunes:KARAOKE_PROVIDER", "com.apple.iTunes|KARAOKE_PROVIDER"},
      {"----:org.x:a:b", "org.x|a:b"},
      {"----:org.x", std::string(ilst::kFreeformFormText)},
      {"----::name", std::string(ilst::kEdgeSpacesText)},
      {"----:org.x:", std::string(ilst::kEdgeSpacesText)},
      {"----:org.x: name", std::string(ilst::kEdgeSpacesText)},
      {"a:b", std::string(ilst::kPlainNameText)},
      {"---:x:y", std::string(ilst::kPlainNameText)},
      {"ISRC", std::string(ilst::kReservedNameText)},
      {"isrc", std::string(ilst::kReservedNameText)},
      {"----:COM.APPLE.ITUNES:isrc", std::string(ilst::kReservedNameText)},
      {" x", std::string(kCustomNameText)},
      {"", std::string(kCustomNameText)},
  };
  for (const Case& c : cases) {
    auto id = ilst::parse_mp4_custom_name(c.name);
    EXPECT_EQ(id ? id->mean + "|" + id->name : id.error(), c.expect) << c.name;
  }
  using audiometa::AtomIdentity;
  // The display name must parse back to the same atom. "X" alone is read as com.apple.iTunes, so
  // com.apple.ITUNES has to be spelled out; "a:b" alone would be refused, but its full form is
  // accepted.
  EXPECT_EQ(ilst::mp4_custom_display_name(AtomIdentity::freeform("com.apple.iTunes", "X")), "X");
  EXPECT_EQ(ilst::mp4_custom_display_name(AtomIdentity::freeform("com.apple.iTunes", "a:b")),
            "----:com.apple.iTunes:a:b");
  EXPECT_EQ(ilst::mp4_custom_display_name(AtomIdentity::freeform("com.apple.ITUNES", "X")),
            "----:com.apple.ITUNES:X");
}

TEST(Mp4Fields, ModelledAtoms) {
  using audiometa::AtomIdentity;
  using audiometa::AtomValue;
  auto atom = [](std::string_view code, std::vector<AtomValue> values) {
    audiometa::Mp4Atom a;
    a.identity = AtomIdentity::fourcc(code);
    a.values = std::move(values);
    return std::vector<audiometa::Mp4Atom>{a};
  };
  // The result of find_field is dereferenced unchecked, so a case may name only fields that exist.
  auto row = [](std::string_view f) { return *ilst::find_field(f); };
  AtomValue uint;
  uint.kind = audiometa::AtomValueKind::UnsignedInteger;
  std::vector<AtomValue> sixty_five(65, AtomValue::utf8("v"));
  struct Case {
    const char* what;
    std::vector<audiometa::Mp4Atom> atoms;
    std::string_view field;
    bool modeled;
  };
  // Having no atom counts as modelled, which is what lets an absent field be written, except for
  // publisher, which has no atom to write to. A text field takes up to 64 values but not a single
  // empty one; tmpo takes exactly one integer. The last argument of number_pair picks the 6-byte
  // form: disk accepts it, trkn does not, which is why the 6-byte track earlier in this file is
  // read only.
  const Case cases[] = {
      {"no atom", {}, "title", true},
      {"no identity", {}, "publisher", false},
      {"one empty text", atom("\xA9nam", {AtomValue::utf8("")}), "title", false},
      {"64 texts", atom("\xA9nam", std::vector<AtomValue>(64, AtomValue::utf8("v"))), "title", true},
      {"65 texts", atom("\xA9nam", sixty_five), "title", false},
      {"tmpo integer", atom("tmpo", {uint}), "bpm", true},
      {"tmpo two integers", atom("tmpo", {uint, uint}), "bpm", false},
      {"tmpo text", atom("tmpo", {AtomValue::utf8("120")}), "bpm", false},
      {"disk 6 bytes", atom("disk", {AtomValue::number_pair(1, 2, true)}), "disc", true},
      {"trkn 6 bytes", atom("trkn", {AtomValue::number_pair(1, 2, true)}), "track", false},
      {"trkn 8 bytes", atom("trkn", {AtomValue::number_pair(1, 2, false)}), "track", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ilst::is_modeled_field_atom(c.atoms, row(c.field)), c.modeled) << c.what;
  EXPECT_EQ(ilst::atom_identity_text(AtomIdentity::fourcc("\xA9nam")), "\xC2\xA9nam");
}

// ---- Real files ---------------------------------------------------------

class Mp4Fixtures : public ::testing::Test {
 protected:
  // Runs once for the fixture. If a tool is missing it returns before dir_ is set, and that null
  // pointer is what SetUp tests for.
  static void SetUpTestSuite() {
    if (!have_ffmpeg() || !have_mutagen() || !have_atomicparsley()) return;
    dir_ = std::make_unique<ScratchDir>();
    const ScratchDir& d = *dir_;
    // The command ends in a space so that either the output path or more options can follow.
    // Without the faststart option ffmpeg leaves the moov after the audio, so the two files cover
    // both box orders.
    const std::string sine = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac -b:a 64k ";
    run_out(sine + shell_quoted(d / "last.m4a"));
    run_out(sine + "-movflags +faststart " + shell_quoted(d / "first.mp4"));
    run_out("ffmpeg -v error -y -f lavfi -i color=c=red:s=32x24 -frames:v 1 " + shell_quoted(d / "cover.jpg"));
    run_out("ffmpeg -v error -y -f lavfi -i color=c=blue:s=16x16 -frames:v 1 " + shell_quoted(d / "cover.png"));
    // AtomicParsley (it moves the moov to the front).
    run_out("AtomicParsley " + shell_quoted(d / "last.m4a") +
            " --title 'Song \xC3\x84' --artist Band --album LP --year 2001 --tracknum 3/12 "
            "--disk 1/2 --bpm 120 --genre 'Karaoke Pop' --comment hi --artwork " + shell_quoted(d / "cover.jpg") +
            " --rDNSatom SF name=KARAOKE_PROVIDER domain=com.apple.iTunes -o " +
            shell_quoted(d / "ap.m4a") + " >/dev/null");
    // mutagen on the moov-last file and on the faststart file.
    const char* script = R"PY(
import shutil, sys
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
src, dst, png = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.copy(src, dst)
f = MP4(dst)
f["\xa9nam"] = ["Title"]
f["\xa9ART"] = ["A1", "A2"]
f["aART"] = ["Album Artist"]
f["\xa9day"] = ["1999-05-01"]
f["trkn"] = [(5, 0)]
f["disk"] = [(2, 3)]
f["tmpo"] = [128]
f["cprt"] = ["(c) me"]
f["covr"] = [MP4Cover(open(png, "rb").read(), imageformat=MP4Cover.FORMAT_PNG)]
f["----:com.apple.iTunes:KARAOKE_PROVIDER"] = [MP4FreeForm(b"ZZ")]
f["----:com.apple.iTunes:ISRC"] = [MP4FreeForm(b"USX123")]
f["----:org.example:note"] = [MP4FreeForm(b"one"), MP4FreeForm(b"two")]
f.save()
)PY";
    // The same script tags both files, so the two results differ in where the moov lies and not in
    // their tags. It copies the source first, which keeps the untagged files available for the
    // comparison test.
    spit(d / "tag.py", script);
    run_out("/usr/bin/python3 " + shell_quoted(d / "tag.py") + " " + shell_quoted(d / "last.m4a") + " " +
            shell_quoted(d / "mg_last.m4a") + " " + shell_quoted(d / "cover.png"));
    run_out("/usr/bin/python3 " + shell_quoted(d / "tag.py") + " " + shell_quoted(d / "first.mp4") + " " +
            shell_quoted(d / "mg_first.mp4") + " " + shell_quoted(d / "cover.png"));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    // A skip in SetUp keeps the test body from running; the bodies dereference dir_ without a
    // check.
    if (!dir_) GTEST_SKIP() << "ffmpeg, mutagen or AtomicParsley missing";
  }

  static std::unique_ptr<ScratchDir> dir_;
};
std::unique_ptr<ScratchDir> Mp4Fixtures::dir_;

// The report's fields agree with what mutagen and ffprobe read.
TEST_F(Mp4Fixtures, ReportAgreesWithMutagenAndFfprobe) {
  // The last two files were tagged by neither AtomicParsley nor mutagen, so they cover fields that
  // must come out empty.
  const char* files[] = {"ap.m4a", "mg_last.m4a", "mg_first.mp4", "last.m4a", "first.mp4"};
  const std::pair<const char*, const char*> text_fields[] = {
      {"title", "\xC2\xA9nam"}, {"artist", "\xC2\xA9" "ART"}, {"album", "\xC2\xA9" "alb"},
      {"year", "\xC2\xA9" "day"}, {"genre", "\xC2\xA9gen"}, {"comment", "\xC2\xA9" "cmt"},
      {"albumArtist", "aART"}, {"copyright", "cprt"},
      {"isrc", "----:com.apple.iTunes:ISRC"}};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    auto report = report_of(slurp(*dir_ / name));
    auto tags = mutagen_tags(*dir_ / name);
    const json::JsonValue& fields = *report.get("fields");
    // A key mutagen does not have must be an empty field. Where there are several values, the
    // field holds the first: the artists A1 and A2 give "A1".
    for (auto [field, key] : text_fields) {
      const json::JsonValue* m = tags.get(key);
      EXPECT_EQ(fields.get(field)->as_string(), m ? m->as_array()[0].as_string() : "") << field;
    }
    // mutagen_tags prints a pair with both numbers, also when the total is 0, while the report
    // leaves such a total out. The track (5, 0) arrives as "5/0" and is cut to "5"; "3/12" stays
    // whole.
    auto pair_text = [&](const char* key) -> std::string {
      const json::JsonValue* m = tags.get(key);
      if (!m) return "";
      std::string t = m->as_array()[0].as_string();
      return t.ends_with("/0") ? t.substr(0, t.size() - 2) : t;
    };
    EXPECT_EQ(fields.get("track")->as_string(), pair_text("trkn"));
    EXPECT_EQ(fields.get("disc")->as_string(), pair_text("disk"));
    const json::JsonValue* tmpo = tags.get("tmpo");
    EXPECT_EQ(fields.get("bpm")->as_string(),
              tmpo ? std::to_string(tmpo->as_array()[0].as_unsigned()) : "");
    EXPECT_EQ(fields.get("title")->as_string(), ffprobe_tag(*dir_ / name, "title"));
    // Every raw atom is one mutagen reads, in the same number.
    EXPECT_EQ(report.get("raw")->as_array().size(), tags.as_object().size());
    EXPECT_EQ(report.get("sourceReadOnly"), nullptr);
    // Artwork: the first covr picture, of the length mutagen reads.
    const json::JsonValue* covr = tags.get("covr");
    const auto& artwork = report.get("artwork")->as_array();
    // Fatal, because the code below reads artwork[0] whenever there is a covr.
    ASSERT_EQ(artwork.size(), covr ? covr->as_array().size() : 0u);
    if (covr) {
      std::string m = covr->as_array()[0].as_string();
      // The report carries pictures as base64, and mutagen_tags gives just the format and length,
      // so the data is decoded to count its bytes. This proves the type and size of the first
      // picture, not its contents.
      auto bytes = base64::decode(artwork[0].get("data")->as_string());
      ASSERT_TRUE(bytes);
      EXPECT_EQ(m, (artwork[0].get("mime")->as_string() == "image/png" ? "png:" : "jpeg:") +
                       std::to_string(bytes->size()));
      EXPECT_FALSE(artwork[0].get("readOnly")->as_bool());
    }
  }
}

TEST_F(Mp4Fixtures, ProviderAndCustomEntries) {
  auto ap = report_of(slurp(*dir_ / "ap.m4a"));
  const auto& custom = ap.get("custom")->as_array();
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(custom[0].get("key")->as_string(), "KARAOKE_PROVIDER");
  EXPECT_EQ(custom[0].get("value")->as_string(), "SF");

  auto mg = report_of(slurp(*dir_ / "mg_last.m4a"));
  const auto& mc = mg.get("custom")->as_array();
  ASSERT_EQ(mc.size(), 2u);  // ISRC belongs to its field
  EXPECT_EQ(mc[0].get("key")->as_string(), "KARAOKE_PROVIDER");
  EXPECT_EQ(mc[0].get("value")->as_string(), "ZZ");
  // The namespace org.example is not the default one, so the key keeps its full form, and the two
  // values stay separate in their order.
  EXPECT_EQ(mc[1].get("key")->as_string(), "----:org.example:note");
  EXPECT_EQ(json::serialize(*mc[1].get("values")), R"(["one","two"])");
  EXPECT_EQ(json::serialize(*mg.get("multiple")->get("artist")), R"(["A1","A2"])");
}

TEST_F(Mp4Fixtures, TruncatedRealFileAlwaysAnswers) {
  // The faststart file has its moov near the front, so cuts and damage within the first 4,096
  // bytes land in the box structure rather than in the audio.
  const std::string bytes = slurp(*dir_ / "mg_first.mp4");
  // Every cut through the moov (where all the structure is) and a few
  // hundred random damages: an answer, never a crash.
  for (std::size_t n = 0; n < bytes.size() && n < 4096; ++n) (void)inspect_bytes(bytes.substr(0, n));
  // The fixed seed makes each run damage the same places, so a crash can be repeated. Unsigned
  // arithmetic wraps by definition, which the generator relies on.
  std::uint32_t seed = 1;
  for (int i = 0; i < 300; ++i) {
    std::string damaged = bytes;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      // The offset and the new byte come from different bits of one seed. The first step gives
      // 1,103,527,590: shifted by 8 and reduced modulo 4,096 that is offset 1,662, and its top
      // byte is 65. Taking the smaller of the size and 4,096 keeps the offset inside a short file.
      damaged[(seed >> 8) % std::min<std::size_t>(damaged.size(), 4096)] =
          static_cast<char>(seed >> 24);
    }
    (void)inspect_bytes(damaged);
  }
}

}  // namespace
}  // namespace olnar::brelwick
