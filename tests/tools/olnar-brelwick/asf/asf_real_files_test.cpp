// Reports of WMA files made by ffmpeg and edited by mutagen, checked against
// what mutagen and exiftool read from the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "tests/tools/olnar-brelwick/asf/asf_fixtures.h"
#include "tools/olnar-brelwick/src/asf/asf_values.h"

namespace olnar::brelwick::asf {
namespace {

using namespace testing;

// Python that builds a WM/Picture value: type, u32 length, MIME and
// description in UTF-16LE with terminators, data.
const char* const kPictureHelper =
    "import zlib\n"
    "def png(w, h):\n"
    "  def chunk(t, d):\n"
    "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
    "  raw = b''.join(b'\\x00' + b'\\xff\\x00\\x00' * w for _ in range(h))\n"
    "  return b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')\n"
    "def picture(kind, mime, desc, data):\n"
    "  return struct.pack('<BI', kind, len(data)) + (mime + '\\0').encode('utf-16-le') + (desc + '\\0').encode('utf-16-le') + data\n";

// Builds three files once for the suite; the tests only read them. typed_stale_ is the file as
// mutagen saved it, and typed_ is the same file with its declared size corrected, so the two
// differ in whether the report treats them as editable.
class AsfRealFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An early return leaves dir_ empty, which the teardown checks before it removes anything.
    if (!have_ffmpeg() || !have_mutagen()) return;
    dir_ = fresh_dir("real");
    plain_ = dir_ / "plain.wma";
    ASSERT_TRUE(make_wma(plain_,
                         "-metadata title=Song -metadata artist=Band -metadata album=Record "
                         "-metadata genre=Pop -metadata comment=nice -metadata copyright=Mine "
                         "-metadata track=3 -metadata date=2024"));
    typed_stale_ = dir_ / "typed-stale.wma";
    std::filesystem::copy_file(plain_, typed_stale_);
    // Covers every value type the report has to tell apart, plus one language-scoped and one
    // stream-scoped text, a name with two values and two pictures. The composer takes 80,000 bytes
    // in UTF-16, more than the 16-bit value length of an Extended Content record can state, so it
    // has to be stored as a Metadata Library record.
    RunResult r = mutagen(typed_stale_, std::string(kPictureHelper) +
                                            "f = asf.ASF(path)\n"
                                            "t = f.tags\n"
                                            "t['WM/Year'] = [asf.ASFDWordAttribute(2024)]\n"
                                            "t['WM/Genre'] = [asf.ASFDWordAttribute(7)]\n"
                                            "t['WM/BeatsPerMinute'] = [asf.ASFQWordAttribute(120)]\n"
                                            "t['WM/PartOfSet'] = [asf.ASFWordAttribute(2)]\n"
                                            "t['IsVBR'] = [asf.ASFBoolAttribute(True)]\n"
                                            "t['SomeGuid'] = [asf.ASFGUIDAttribute(b'0123456789abcdef')]\n"
                                            "t['Scoped'] = [asf.ASFUnicodeAttribute('x', language=1)]\n"
                                            "t['Streamed'] = [asf.ASFUnicodeAttribute('y', stream=1)]\n"
                                            "t['Mood'] = ['calm', 'warm']\n"
                                            "t['WM/Composer'] = ['C' * 40000]\n"
                                            "t['WM/Picture'] = [asf.ASFByteArrayAttribute(picture(3, 'image/png', 'front', png(3, 2))),\n"
                                            "                   asf.ASFByteArrayAttribute(picture(4, 'image/png', 'back', png(1, 1)))]\n"
                                            "f.save()\n");
    ASSERT_EQ(r.status, 0) << r.out;
    typed_ = dir_ / "typed.wma";
    // The correction goes into a new file because the read-only test still needs the stale one.
    write_file(typed_, with_true_file_size(read_file(typed_stale_)));
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    if (!have_ffmpeg() || !have_mutagen()) GTEST_SKIP() << "ffmpeg or mutagen is absent";
  }

  // Inspects the file in process, without the command-line entry. A failed inspection is recorded
  // with its error text and gives a default JsonValue.
  static json::JsonValue report(const std::filesystem::path& file) {
    auto r = inspect_bytes(read_file(file));
    // The error is asked for only when there is no result, because the message expression is
    // written for both outcomes.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : json::JsonValue();
  }

  static inline std::filesystem::path dir_, plain_, typed_stale_, typed_;
};

// Null or a non-array gives an empty list. Sorting makes lists from two readers comparable
// whatever order each one stores, and it is also what the binary_search calls below require.
std::vector<std::string> sorted_strings(const json::JsonValue* v) {
  std::vector<std::string> out;
  if (v && v->is_array())
    for (const auto& e : v->as_array()) out.push_back(e.as_string());
  std::sort(out.begin(), out.end());
  return out;
}

// The unscoped text and integer values mutagen reads, as (name, text).
std::vector<std::pair<std::string, std::string>> mutagen_unscoped(const std::filesystem::path& file) {
  // Drops scoped values, empty texts and the Bool, GUID and byte-array types, leaving what a
  // field's value list is expected to hold. Integers pass through str, so a DWORD 2024 arrives as
  // "2024". The output is a list of pairs because a name may occur more than once.
  RunResult r = mutagen(file,
                        "f = asf.ASF(path)\n"
                        "out = []\n"
                        "for k, v in f.tags:\n"
                        "  if v.language or v.stream: continue\n"
                        "  if isinstance(v, (asf.ASFUnicodeAttribute, asf.ASFDWordAttribute, asf.ASFQWordAttribute, asf.ASFWordAttribute)):\n"
                        "    if str(v): out.append([k, str(v)])\n"
                        "print(json.dumps(out))\n");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::pair<std::string, std::string>> out;
  json::JsonValue v = json_of(r.out);
  if (v.is_array())
    for (const auto& e : v.as_array()) out.emplace_back(e.as_array()[0].as_string(), e.as_array()[1].as_string());
  return out;
}

// Every field's values equal what mutagen reads under its name in any
// letter case (ASCII names: a plain case-blind comparison is the oracle).
void expect_fields_match_mutagen(const json::JsonValue& report, const std::filesystem::path& file) {
  // Reads the file once and then filters the pairs for each field. In the plain file "Title" and
  // "title" both match the title row, so two "Song" values are wanted.
  const auto pairs = mutagen_unscoped(file);
  for (const AsfFieldRow& row : kAsfFieldMap) {
    std::vector<std::string> want;
    for (const auto& [name, value] : pairs)
      if (text::ascii_iequals(name, row.asf_name)) want.push_back(value);
    std::sort(want.begin(), want.end());
    // A field without attributes wants an empty list, so a value reported under the wrong field
    // fails here as well. Only the set of values and their repeats are compared, not their order.
    EXPECT_EQ(sorted_strings(report.get("multiple")->get(row.field)), want) << row.field;
  }
}

TEST_F(AsfRealFiles, FfmpegFileShowsWhatMutagenAndExiftoolRead) {
  json::JsonValue r = report(plain_);
  // A file straight from ffmpeg declares its true size and must stay editable without the
  // correction typed_ needs.
  EXPECT_FALSE(r.get("sourceReadOnly")->as_bool());
  expect_fields_match_mutagen(r, plain_);
  // ffmpeg writes a lower-case "title" record and Author twice.
  EXPECT_EQ(sorted_strings(r.get("multiple")->get("title")), (std::vector<std::string>{"Song", "Song"}));
  EXPECT_EQ(sorted_strings(r.get("multiple")->get("artist")), (std::vector<std::string>{"Band", "Band"}));
  EXPECT_EQ(r.get("fields")->get("album")->as_string(), "Record");
  // "date" is no modelled name: a custom entry.
  bool date_seen = false;
  for (const auto& c : r.get("custom")->as_array())
    if (c.get("key")->as_string() == "date") {
      date_seen = true;
      EXPECT_EQ(c.get("value")->as_string(), "2024");
    }
  // Without this flag the loop would pass on a report that has no "date" entry at all.
  EXPECT_TRUE(date_seen);

  // Exiftool is optional: the comparison with mutagen has already run, so the test ends here as
  // passed and is not marked skipped.
  if (!have_exiftool()) return;
  RunResult ex = run("exiftool -j -Title -Author -AlbumTitle -Genre -Description -TrackNumber " + quote(plain_.string()));
  ASSERT_EQ(ex.status, 0) << ex.out;
  json::JsonValue e = json_of(ex.out).as_array().at(0);
  // `fields` holds one text per name, which is what exiftool prints for a tag by default, although
  // title and artist each have two records.
  EXPECT_EQ(e.get("Title")->as_string(), r.get("fields")->get("title")->as_string());
  EXPECT_EQ(e.get("Author")->as_string(), r.get("fields")->get("artist")->as_string());
  EXPECT_EQ(e.get("AlbumTitle")->as_string(), r.get("fields")->get("album")->as_string());
  EXPECT_EQ(e.get("Genre")->as_string(), r.get("fields")->get("genre")->as_string());
  EXPECT_EQ(e.get("Description")->as_string(), r.get("fields")->get("comment")->as_string());
}

TEST_F(AsfRealFiles, MutagenTypedScopedAndPictureAttributes) {
  json::JsonValue r = report(typed_);
  EXPECT_FALSE(r.get("sourceReadOnly")->as_bool());
  expect_fields_match_mutagen(r, typed_);
  const json::JsonValue& fields = *r.get("fields");
  // The four numbers are stored as DWORD, DWORD, QWORD and WORD, and each is shown as its decimal
  // text.
  EXPECT_EQ(fields.get("year")->as_string(), "2024");
  EXPECT_EQ(fields.get("genre")->as_string(), "7");
  EXPECT_EQ(fields.get("bpm")->as_string(), "120");
  EXPECT_EQ(fields.get("disc")->as_string(), "2");
  // Sorted for the binary_search calls that follow.
  std::vector<std::string> writable = sorted_strings(r.get("writableFields"));
  // An integer type does not lock a field by itself: year, bpm and disc stay writable, while a
  // DWORD genre does not.
  for (const char* f : {"year", "bpm", "disc", "title", "artist"})
    EXPECT_TRUE(std::binary_search(writable.begin(), writable.end(), f)) << f;
  // A DWORD genre and a composer of 40,000 characters cannot be edited.
  EXPECT_FALSE(std::binary_search(writable.begin(), writable.end(), "genre"));
  EXPECT_FALSE(std::binary_search(writable.begin(), writable.end(), "composer"));

  std::map<std::string, json::JsonValue> custom;
  // Indexing by key lets each entry be checked without relying on the list's order. A key the
  // report lacks yields a default value below, so the comparison fails without a crash.
  for (const auto& c : r.get("custom")->as_array()) custom[c.get("key")->as_string()] = c;
  // The two "Mood" records are merged into one entry whose `value` is the first of its `values`.
  EXPECT_EQ(json::serialize(custom["Mood"]), R"({"key":"Mood","values":["calm","warm"],"value":"calm","readOnly":false})");
  // A Bool is shown as "1" where mutagen would print "True", and its type makes the entry
  // read-only.
  EXPECT_EQ(json::serialize(custom["IsVBR"]), R"({"key":"IsVBR","values":["1"],"value":"1","readOnly":true})");
  // A GUID has no text form here: `values` stays empty and `value` carries a placeholder.
  EXPECT_EQ(json::serialize(custom["SomeGuid"]), R"({"key":"SomeGuid","values":[],"value":"[non-text]","readOnly":true})");
  // Plain text is still locked when it is bound to a language, as here, or to a stream, as in the
  // next check.
  EXPECT_EQ(json::serialize(custom["Scoped"]), R"({"key":"Scoped","values":["x"],"value":"x","readOnly":true})");
  EXPECT_EQ(json::serialize(custom["Streamed"]), R"({"key":"Streamed","values":["y"],"value":"y","readOnly":true})");

  const auto& art = r.get("artwork")->as_array();
  // Must stop the test on a mismatch, because the lines below index both pictures.
  ASSERT_EQ(art.size(), 2u);
  EXPECT_EQ(art[0].get("type")->as_unsigned(), 3u);
  EXPECT_EQ(art[0].get("description")->as_string(), "front");
  EXPECT_FALSE(art[0].get("readOnly")->as_bool());
  EXPECT_EQ(art[1].get("description")->as_string(), "back");
  EXPECT_TRUE(r.get("artworkWritable")->as_bool());

  // Every attribute mutagen reads is one raw entry.
  RunResult count = mutagen(typed_, "print(len(asf.ASF(path).tags))\n");
  ASSERT_EQ(count.status, 0) << count.out;
  // Python's print ends its output with a newline, so one is added to the number before comparing.
  // Repeated names count separately on both sides: the two "Mood" records are two raw entries.
  EXPECT_EQ(std::to_string(r.get("raw")->as_array().size()) + "\n", count.out);
}

TEST_F(AsfRealFiles, MutagenLeavesTheFileSizeStaleSoTheFileIsReadOnly) {
  json::JsonValue r = report(typed_stale_);
  EXPECT_TRUE(r.get("sourceReadOnly")->as_bool());
  EXPECT_EQ(r.get("warnings")->as_array().at(0).as_string(),
            "ASF declared file size differs from its physical size; read only");
  // The mismatch locks the whole file, including the fields that are writable in typed_, which
  // differs from this file only in the declared size.
  EXPECT_TRUE(r.get("writableFields")->as_array().empty());
}

}  // namespace
}  // namespace olnar::brelwick::asf
