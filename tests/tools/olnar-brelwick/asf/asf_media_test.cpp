// Edits of real WMA files through the library's entry (brelwick-run on the
// file), read back by mutagen and exiftool: the audio and every object the
// edit does not touch stay byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/base64/base64.h"
#include "tests/tools/olnar-brelwick/asf/asf_fixtures.h"
#include "tools/olnar-brelwick/src/asf/asf_header.h"

namespace olnar::brelwick::asf {
namespace {

using namespace testing;

// The top-level header objects as (GUID, bytes), in file order.
std::vector<std::pair<std::string, std::string>> header_objects(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::uint64_t end = rd64(file, 16);
  // The ASF Header Object opens with 30 bytes: a 16-byte GUID, the 8-byte size read above, a
  // 4-byte object count and 2 reserved bytes. The first child object starts right behind them.
  std::uint64_t at = 30;
  while (at + 24 <= end) {
    const std::uint64_t size = rd64(file, at + 16);
    // An object's size includes its own 24-byte head, so a smaller value is malformed, and zero
    // would keep the loop on the same spot forever. A size past the header's end would take in
    // audio. Either one ends the walk with the objects found so far.
    if (size < 24 || size > end - at) break;
    out.emplace_back(file.substr(at, 16), file.substr(at, size));
    at += size;
  }
  return out;
}

// With `edits` the JSON goes into a file beside the media file (title.wma gets
// title.wma.edits.json) and is passed as the second argument; without it the command gets only the
// media file and just reports. The parsed output is returned in both cases.
json::JsonValue run_entry(const std::filesystem::path& file, const std::string* edits = nullptr) {
  std::string command = std::string(BRELWICK_RUN_BIN) + " " + quote(file.string());
  if (edits) {
    const auto edits_path = file.string() + ".edits.json";
    write_file(edits_path, *edits);
    command += " " + quote(edits_path);
  }
  RunResult r = run(command);
  EXPECT_EQ(r.status, 0) << r.out;
  return json_of(r.out);
}

// Holds two source files made once for the suite. Edits go through edited(), which works on a
// copy, so every test starts from the same plain_ and typed_.
class AsfMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves dir_ empty when a tool is absent. TearDownTestSuite relies on that to remove nothing,
    // and SetUp skips each test before it touches the paths.
    if (!have_ffmpeg() || !have_mutagen()) return;
    dir_ = fresh_dir("media");
    plain_ = dir_ / "plain.wma";
    ASSERT_TRUE(make_wma(plain_,
                         "-metadata title=Song -metadata artist=Band -metadata album=Record "
                         "-metadata genre=Pop -metadata date=2024"));
    typed_ = dir_ / "typed.wma";
    std::filesystem::copy_file(plain_, typed_);
    // Turns the text year into a DWORD and adds a language-scoped text and a Bool, so that an edit
    // has typed and scoped neighbours to preserve.
    RunResult r = mutagen(typed_,
                          "f = asf.ASF(path)\n"
                          "f.tags['WM/Year'] = [asf.ASFDWordAttribute(2024)]\n"
                          "f.tags['Scoped'] = [asf.ASFUnicodeAttribute('kept', language=1)]\n"
                          "f.tags['Flag'] = [asf.ASFBoolAttribute(True)]\n"
                          "f.save()\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // Mutagen's save leaves the file size in File Properties stale, which would make the whole
    // file read-only and every edit of it fail.
    write_file(typed_, with_true_file_size(read_file(typed_)));
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    if (!have_ffmpeg() || !have_mutagen()) GTEST_SKIP() << "ffmpeg or mutagen is absent";
  }

  // A copy of `source` edited through the entry; checks what every edit must
  // keep and returns the path of the edited copy.
  static std::filesystem::path edited(const std::filesystem::path& source, const std::string& name,
                                      const std::string& edits, json::JsonValue* answer = nullptr) {
    // `name` must differ from the source's file name when the source also lies in dir_, because
    // copy_file refuses to copy a file onto itself.
    const auto path = dir_ / name;
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    // Bytes and audio hash are taken before the run, since the entry rewrites this path in place.
    const std::string before = read_file(path);
    const std::string audio_before = audio_hash(path);
    json::JsonValue a = run_entry(path, &edits);
    EXPECT_TRUE(a.get("ok") && a.get("ok")->as_bool()) << json::serialize(a);
    const std::string after = read_file(path);
    EXPECT_EQ(audio_hash(path), audio_before);
    // Two empty hashes would be equal as well, so the comparison above proves something only if a
    // hash was really produced.
    EXPECT_FALSE(audio_before.empty());
    // Everything behind the header moved as it was.
    EXPECT_EQ(after.substr(rd64(after, 16)), before.substr(rd64(before, 16)));
    // Objects that hold no metadata are untouched; File Properties differs
    // only in its file size, which is the new length.
    std::map<std::string, std::vector<std::string>> old_objects, new_objects;
    // Grouping by GUID keeps repeated objects of one kind in their order, but the order between
    // different kinds is not compared.
    for (auto& [guid, bytes] : header_objects(before)) old_objects[guid].push_back(bytes);
    for (auto& [guid, bytes] : header_objects(after)) new_objects[guid].push_back(bytes);
    // Erasing a GUID that is not in the map does nothing, so an edit may also create or drop one
    // of these metadata objects without failing the comparison.
    for (const Guid* edited_kind : {&kAsfContentDescriptionGuid, &kAsfExtendedContentGuid,
                                    &kAsfHeaderExtensionGuid, &kAsfFilePropertiesGuid}) {
      old_objects.erase(g(*edited_kind));
      new_objects.erase(g(*edited_kind));
    }
    EXPECT_EQ(old_objects, new_objects);
    std::string props_before, props_after;
    for (auto& [guid, bytes] : header_objects(before))
      if (guid == g(kAsfFilePropertiesGuid)) props_before = bytes;
    for (auto& [guid, bytes] : header_objects(after))
      if (guid == g(kAsfFilePropertiesGuid)) props_after = bytes;
    // The file size field sits at byte 40 of the object: 24 bytes of GUID and size, then the
    // 16-byte File ID.
    EXPECT_EQ(rd64(props_after, 24 + 16), after.size());
    // Putting the old size back into the new copy leaves any other changed byte of the object to
    // show up in the next comparison.
    props_after.replace(24 + 16, 8, props_before.substr(24 + 16, 8));
    EXPECT_EQ(props_after, props_before);
    // The answer is the report of the file as written.
    EXPECT_EQ(a, run_entry(path));
    if (answer) *answer = a;
    return path;
  }

  static inline std::filesystem::path dir_, plain_, typed_;
};

// mutagen's reading: name -> ["Type:text", ...] in its order.
std::map<std::string, std::vector<std::string>> mutagen_typed(const std::filesystem::path& file) {
  // The script shortens class names, so ASFUnicodeAttribute becomes "Unicode", and prints byte
  // values as hex because JSON cannot carry raw bytes. Appending to a list keeps repeated names,
  // which a plain dict assignment would collapse to the last one.
  RunResult r = mutagen(file,
                        "f = asf.ASF(path)\n"
                        "out = {}\n"
                        "for k, v in f.tags:\n"
                        "  t = type(v).__name__.replace('ASF', '').replace('Attribute', '')\n"
                        "  s = v.value.hex() if isinstance(v.value, bytes) else str(v)\n"
                        "  out.setdefault(k, []).append(t + ':' + s)\n"
                        "print(json.dumps(out))\n");
  EXPECT_EQ(r.status, 0) << r.out;
  std::map<std::string, std::vector<std::string>> out;
  json::JsonValue v = json_of(r.out);
  if (v.is_object())
    for (const auto& [k, list] : v.as_object())
      for (const auto& e : list.as_array()) out[k].push_back(e.as_string());
  return out;
}

using Texts = std::vector<std::string>;

TEST_F(AsfMedia, TheEntryReportsWhatTheHandlerReports) {
  // Compares serialized text, so the entry must match the in-process report in key order too, for
  // plain and for typed attributes.
  for (const auto& file : {plain_, typed_}) {
    auto direct = inspect_bytes(read_file(file));
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(json::serialize(run_entry(file)), json::serialize(*direct));
  }
}

TEST_F(AsfMedia, FieldEditsReadBackInMutagenAndExiftool) {
  // Three kinds of edit in one: the title is replaced, the empty album removes WM/AlbumTitle, and
  // the comment is added as Description. Artist and date are not named and must come back
  // unchanged.
  auto path = edited(plain_, "title.wma", R"({"title":"A New Title","album":"","comment":"Hi"})");
  auto tags = mutagen_typed(path);
  EXPECT_EQ(tags["Title"], Texts{"Unicode:A New Title"});
  // The lower-case duplicate ffmpeg wrote is the same name: replaced too.
  EXPECT_EQ(tags.count("title"), 0u);
  EXPECT_EQ(tags.count("WM/AlbumTitle"), 0u);
  EXPECT_EQ(tags["Description"], Texts{"Unicode:Hi"});
  EXPECT_EQ(tags["Author"], (Texts{"Unicode:Band", "Unicode:Band"}));
  EXPECT_EQ(tags["date"], Texts{"Unicode:2024"});
  if (have_exiftool()) {
    RunResult ex = run("exiftool -j -Title -Description -FileLength " + quote(path.string()));
    json::JsonValue e = json_of(ex.out).as_array().at(0);
    EXPECT_EQ(e.get("Title")->as_string(), "A New Title");
    EXPECT_EQ(e.get("Description")->as_string(), "Hi");
    // Exiftool takes FileLength from the header, so this checks the updated size field against the
    // size on disk with an independent reader.
    EXPECT_EQ(e.get("FileLength")->as_unsigned(), std::filesystem::file_size(path));
  }

  // `__values` writes a whole list per field: the two "Band" records give way to X and Y, and the
  // single genre becomes two records.
  path = edited(plain_, "values.wma", R"({"__values":{"artist":["X","Y"],"genre":["Pop","Rock"]}})");
  tags = mutagen_typed(path);
  EXPECT_EQ(tags["Author"], (Texts{"Unicode:X", "Unicode:Y"}));
  EXPECT_EQ(tags["WM/Genre"], (Texts{"Unicode:Pop", "Unicode:Rock"}));

  // A DWORD year becomes text; the scoped and typed neighbours stay.
  json::JsonValue answer;
  path = edited(typed_, "year.wma", R"({"year":"1999"})", &answer);
  tags = mutagen_typed(path);
  EXPECT_EQ(tags["WM/Year"], Texts{"Unicode:1999"});
  EXPECT_EQ(tags["Scoped"], Texts{"Unicode:kept"});
  EXPECT_EQ(tags["Flag"], Texts{"Bool:True"});
  EXPECT_EQ(answer.get("fields")->get("year")->as_string(), "1999");
}

TEST_F(AsfMedia, CustomAndPictureEditsReadBackInMutagen) {
  // A 2 x 3 PNG header: enough for the picture rules.
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x02\0\0\0\x03\x08\x02\0\0\0\0\0\0\0", 33);
  // An empty list under `__custom` removes that name, here the "date" record ffmpeg wrote, while
  // "Mood" is created with two values.
  const std::string edits = R"({"__custom":{"Mood":["calm","warm"],"date":[]},"__artwork":[{"mime":"image/png","type":3,"description":"front","data":")" +
                            base64::encode(png) + R"("}]})";
  auto path = edited(plain_, "custom.wma", edits);
  auto tags = mutagen_typed(path);
  EXPECT_EQ(tags["Mood"], (Texts{"Unicode:calm", "Unicode:warm"}));
  EXPECT_EQ(tags.count("date"), 0u);
  std::string hex;
  // The picture value expected byte for byte: type 3, the data length 33 as a little-endian u32,
  // the MIME type and description as terminated UTF-16LE, then the image. The hex therefore begins
  // with 0321000000.
  const std::string value = std::string(1, '\x03') + le32(png.size()) + u16z("image/png") + u16z("front") + png;
  // The bytes must be unsigned: a signed 0x89 would shift to a negative index into `digits`, while
  // here it gives 8 and 9.
  for (unsigned char c : value) {
    static const char* digits = "0123456789abcdef";
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  EXPECT_EQ(tags["WM/Picture"], Texts{"ByteArray:" + hex});

  // Starts from the copy that already holds a picture and "Mood", so their absence afterwards
  // shows that empty lists delete them.
  path = edited(path, "cleared.wma", R"({"__artwork":[],"__custom":{"Mood":[]}})");
  tags = mutagen_typed(path);
  EXPECT_EQ(tags.count("WM/Picture"), 0u);
  EXPECT_EQ(tags.count("Mood"), 0u);
}

}  // namespace
}  // namespace olnar::brelwick::asf
