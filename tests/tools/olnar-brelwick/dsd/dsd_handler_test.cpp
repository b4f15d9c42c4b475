// DSF and DSDIFF handlers end to end: files assembled by the test builder,
// tagged by mutagen, inspected, edited in memory, then read back by mutagen
// and ffprobe from disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/dsd/dsd_builder.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/dff/dff_parse.h"
#include "tools/olnar-brelwick/src/dsf/dsf_parse.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {
namespace {

namespace fs = std::filesystem;
using testing::build_dsf;
using testing::dff_chunk;
using testing::dff_form;
using testing::dff_fver;
using testing::dff_native_text;
using testing::dff_prop;
using testing::DsfSpec;
using testing::ScriptedStream;
using testing::simple_dff;

// Runs a shell command and returns what it prints, or an empty string when the pipe cannot be
// opened. The exit status is not returned, so callers judge by the text. Commands ending in 2>&1
// bring error messages into that text, where a failed comparison can show them.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement. Callers rely
// on that, because they start another program on the file straight afterwards.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Bad JSON is recorded as a test failure, and a default value comes back so that the caller can go
// on.
json::JsonValue parse_json(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::JsonValue();
}

// Looks up a string two levels down. An absent object, an absent member and a value of another
// type all give "<missing>", which keeps them apart from a field that is present but empty.
std::string str(const json::JsonValue& report, std::string_view object, std::string_view name) {
  const json::JsonValue* o = report.get(object);
  const json::JsonValue* v = o != nullptr ? o->get(name) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : "<missing>";
}

// Keeps the order in which the object lists its members, which lets a test check the layout of a
// report as well as its contents.
std::vector<std::string> member_names(const json::JsonValue& v) {
  std::vector<std::string> out;
  for (const auto& [name, value] : v.as_object()) out.push_back(name);
  return out;
}

// A report or the message, for a stream over `bytes`; the stream keeps what
// an edit wrote.
struct Answer {
  // Empty on success. ok() looks only at this text, so a failure has to carry a message.
  std::string error;
  json::JsonValue report;
  bool ok() const { return error.empty(); }
};

Answer run_handler(ScriptedStream& s, const char* edits_json,
                   Result<json::JsonValue> (*handler)(const CallerStream&,
                                                      const json::JsonValue*)) {
  // A null edits_json means inspection and reaches the handler as a null pointer. "{}" is still an
  // edit request, only one without changes. The parsed edits live in this frame and so outlast the
  // handler call.
  json::JsonValue edits;
  if (edits_json != nullptr) edits = parse_json(edits_json);
  auto answer = handler(s.stream(), edits_json != nullptr ? &edits : nullptr);
  if (!answer) return {answer.error(), {}};
  return {"", *answer};
}

// Gives each test a scratch directory and the helpers that put external tools between the handler
// and its checks. mutagen writes the input tags and reads the results back, and ffmpeg and ffprobe
// read the audio, chapters and native texts, so the handlers are not judged only by their own
// parser.
class DsdFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without mutagen every test of this fixture is skipped, including those that build their
    // input without it.
    if (std::system("/usr/bin/python3 -c 'import mutagen.dsf, mutagen.dsdiff' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "mutagen is not installed for /usr/bin/python3";
    }
    // The process id keeps test processes that run side by side out of each other's files. Within
    // one process the directory is removed after each test, so names such as "before.dsf" can be
    // used again.
    dir_ = fs::path(::testing::TempDir()) / ("brelwick-dsd-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `bytes`, runs a mutagen body with `f` opened as DSF or DSDIFF and
  // the ID3 frame classes imported, and returns the tagged file.
  std::string tag_with_mutagen(const std::string& name, const std::string& bytes,
                               const std::string& body) {
    // The suffix of the name matters: the script opens a path ending in .dsf as DSF and anything
    // else as DSDIFF. The file is changed in place, so the body has to call f.save() for the
    // returned bytes to contain the tag.
    const fs::path file = dir_ / name;
    write_file(file, bytes);
    const fs::path script = dir_ / (name + ".py");
    std::ofstream(script) << "import sys\n"
                             "from mutagen.dsf import DSF\nfrom mutagen.dsdiff import DSDIFF\n"
                             "from mutagen.id3 import TIT2, TPE1, TALB, TXXX, COMM, USLT, CHAP, CTOC, CTOCFlags\n"
                             "path = sys.argv[1]\n"
                             "f = DSF(path) if path.endswith('.dsf') else DSDIFF(path)\n"
                          << body;
    const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "'";
    // A script that fails marks the test as failed and prints the command, but the file is still
    // read and returned.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(file);
  }

  // A DSF file whose tag mutagen makes from the given frames (constructor calls).
  std::string dsf_with_frames(const std::string& name, std::initializer_list<std::string_view> frames) {
    std::string body = "f.add_tags()\n";
    for (std::string_view f : frames) body += "f.tags.add(" + std::string(f) + ")\n";
    return tag_with_mutagen(name, build_dsf(DsfSpec{}), body + "f.save()\n");
  }

  // What mutagen reads from `bytes`: one "id=text" line per text frame.
  std::string mutagen_frames(const std::string& name, const std::string& bytes) {
    // Keys are sorted, so the output does not depend on the order of frames in the file. The
    // values of a text frame are joined with "/", which turns the artists One and Two into
    // "TPE1=One/Two"; frames without a text attribute, such as chapters, print their repr. The
    // written file stays in dir_ for later commands.
    const fs::path file = dir_ / name;
    write_file(file, bytes);
    return capture(
        "/usr/bin/python3 -c 'import sys\nfrom mutagen.dsf import DSF\nfrom mutagen.dsdiff import DSDIFF\n"
        "p=sys.argv[1]\nf=DSF(p) if p.endswith(\".dsf\") else DSDIFF(p)\n"
        "for k in sorted(f.tags.keys() if f.tags else []):\n"
        "  v=f.tags[k]\n"
        "  print(k+\"=\"+(\"/\".join(str(x) for x in v.text) if hasattr(v,\"text\") else repr(v)))' '" +
        file.string() + "' 2>&1");
  }

  // The audio as ffmpeg decodes it from `bytes`.
  std::string audio_hash(const std::string& name, const std::string& bytes) {
    // Only audio streams are mapped, and -c copy hashes their packets without decoding them. Equal
    // hashes before and after an edit thus mean that the sound data is the same, wherever it now
    // lies in the file.
    const fs::path file = dir_ / name;
    write_file(file, bytes);
    return capture("ffmpeg -v error -i '" + file.string() + "' -map 0:a -c copy -f hash -hash sha256 - 2>&1");
  }

  // Set by SetUp only when the test is not skipped. The helpers write here under the names they
  // are given, so using a name twice replaces the earlier file.
  fs::path dir_;
};

// Covers the kinds of frame that the reports treat differently: single and repeated text, a custom
// field, a comment, lyrics, two chapters and a table of contents that lists both.
const char* kTagBody =
    "f.add_tags()\n"
    "f.tags.add(TIT2(encoding=3, text=['Title']))\n"
    "f.tags.add(TPE1(encoding=3, text=['One', 'Two']))\n"
    "f.tags.add(TALB(encoding=3, text=['Album']))\n"
    "f.tags.add(TXXX(encoding=3, desc='KARAOKE_PROVIDER', text=['SF']))\n"
    "f.tags.add(COMM(encoding=3, lang='eng', desc='', text=['Note']))\n"
    "f.tags.add(USLT(encoding=3, lang='eng', desc='', text='la la'))\n"
    "f.tags.add(CHAP(element_id='c1', start_time=0, end_time=500, sub_frames=[TIT2(encoding=3, text=['Intro'])]))\n"
    "f.tags.add(CHAP(element_id='c2', start_time=500, end_time=1000, sub_frames=[TIT2(encoding=3, text=['Verse'])]))\n"
    "f.tags.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED, child_element_ids=['c1', 'c2']))\n"
    "f.save()\n";

TEST_F(DsdFiles, DsfInspect) {
  const std::string tagged = tag_with_mutagen("a.dsf", build_dsf(DsfSpec{}), kTagBody);
  ScriptedStream s(tagged, true);
  Answer r = run_handler(s, nullptr, inspect_or_edit_dsf);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(str(r.report, "fields", "title"), "Title");
  EXPECT_EQ(str(r.report, "fields", "album"), "Album");
  EXPECT_EQ(json::serialize(*r.report.get("multiple")->get("artist")), R"(["One","Two"])");
  EXPECT_EQ(json::serialize(*r.report.get("format")), "\"Dsf\"");
  EXPECT_FALSE(r.report.get("sourceReadOnly")->as_bool());
  EXPECT_EQ(r.report.get("audioOffset"), nullptr);
  // Two CHAP frames and the CTOC make three records. The CTOC is given no title, which accounts
  // for the empty string among the sorted titles at the end of this test.
  EXPECT_EQ(r.report.get("chapters")->as_array().size(), 3u);
  // The DSF members close the report; artworkWritable stands where
  // audioOffset stood, right after ok.
  const auto names = member_names(r.report);
  // At least four names must exist before the range that starts four from the end can be formed.
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
            (std::vector<std::string>{"format", "tagType", "sourceReadOnly", "requiresConversion"}));
  const auto ok = std::find(names.begin(), names.end(), "ok");
  ASSERT_NE(ok, names.end());
  EXPECT_EQ(*(ok + 1), "artworkWritable");

  const std::string before_audio = audio_hash("before.dsf", tagged);
  ASSERT_FALSE(before_audio.empty());
  // Screening: an echo of the report changes nothing and writes nothing.
  s.log.clear();
  // The values equal what the tag already holds, so the handler has to recognise an edit without
  // effect. Unchanged bytes alone would not prove it, since rewriting the same tag gives the same
  // data; the log, cleared just before, must therefore hold no write at all.
  Answer echo = run_handler(s, R"({"title":"Title","album":"Album"})", inspect_or_edit_dsf);
  ASSERT_TRUE(echo.ok()) << echo.error;
  EXPECT_EQ(s.data, tagged);
  for (auto op : s.ops()) EXPECT_NE(op, STREAM_OP_WRITE);

  // ffprobe reads the same chapter titles from the file.
  const fs::path file = dir_ / "a.dsf";
  // Reads the file that mutagen tagged, which is still in the scratch directory. The stream over
  // the same bytes is a separate copy.
  const std::string chapters = capture("ffprobe -v error -show_chapters -of compact=p=0:nk=1 '" +
                                       file.string() + "' 2>&1");
  EXPECT_NE(chapters.find("Intro"), std::string::npos) << chapters;
  EXPECT_NE(chapters.find("Verse"), std::string::npos) << chapters;
  std::vector<std::string> titles;
  for (const auto& record : r.report.get("chapters")->as_array()) {
    if (const json::JsonValue* t = record.get("title"); t != nullptr && t->is_string()) {
      titles.push_back(t->as_string());
    }
  }
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"", "Intro", "Verse"}));
}

TEST_F(DsdFiles, DsfScreeningAndReadOnly) {
  // The non-zero reserved field makes the source read only while it can still be inspected, so the
  // cases show which answer comes first when an edit is both malformed and impossible.
  DsfSpec odd;
  odd.reserved = 7;  // unknown reserved data: read-only
  const std::string file = build_dsf(odd);
  struct Case {
    const char* edits;
    const char* error;  // nullptr: the report comes back, nothing written
  };
  // Malformed edits get their own message even though the file cannot be written; only a
  // well-formed edit that asks for a change reaches the read-only refusal. An empty object passes,
  // and so does an empty title, because the file has no title to clear. A null __chapterRepair
  // counts as a change and is refused.
  const Case cases[] = {
      {"[]", "Edits must be an object"},
      {"{}", nullptr},
      {R"({"title":""})", nullptr},
      {R"({"__lyrics":{}})", "Lyrics edits must be an array"},
      {R"({"__chapters":"x"})", "Chapter edits must be an array"},
      {R"({"__values":[]})", "Value edits must be objects"},
      {R"({"__values":{"comment":["a"]}})", "Unknown DSF value field"},
      {R"({"__values":{"title":"a"}})", "Values must be an array"},
      {R"({"__custom":{" x":["a"]}})",
       "Custom names must contain 1\u2013128 characters without surrounding spaces or control characters"},
      {R"({"year":2020})", "Unknown/invalid DSF field edit"},
      {R"({"tempo":"x"})", "Unknown/invalid DSF field edit"},
      {R"({"__chapterRepair":null})", "DSF metadata is read only; unchanged copies preserve exact bytes"},
      {R"({"title":"x"})", "DSF metadata is read only; unchanged copies preserve exact bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edits);
    ScriptedStream s(file, true);
    Answer r = run_handler(s, c.edits, inspect_or_edit_dsf);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error;
    } else {
      EXPECT_EQ(r.error, c.error);
    }
    // Holds for accepted and refused edits alike: no case may touch the bytes.
    EXPECT_EQ(s.data, file);
  }
}

TEST_F(DsdFiles, DffInspect) {
  // A native text is a 32-bit big-endian count followed by its characters. "Title" takes 4 + 5 = 9
  // bytes, an odd size, so the builder adds a pad byte that the stored chunk size leaves out.
  const std::string diin = dff_chunk("DIIN", dff_chunk("DITI", dff_native_text("Title")) +
                                                 dff_chunk("DIAR", dff_native_text("One")));
  const std::string tagged = tag_with_mutagen("a.dff", simple_dff({diin}, 8192), kTagBody);
  ScriptedStream s(tagged, true);
  Answer r = run_handler(s, nullptr, inspect_or_edit_dff);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(str(r.report, "fields", "title"), "Title");
  // With both kinds of metadata in the file, the ID3 tag decides the tag type, and the DIIN texts
  // are reported separately under nativeDff. They hold the single artist One, while the ID3 tag
  // lists two.
  EXPECT_EQ(json::serialize(*r.report.get("tagType")), "\"Id3v2\"");
  EXPECT_EQ(json::serialize(*r.report.get("nativeDff")),
            R"({"fields":{"title":"Title","artist":"One"},"present":true,"hasId3":true,)"
            R"("id3Location":"root","policies":["sync","preserve","remove"]})");
}

TEST_F(DsdFiles, DffNativeOnlyFile) {
  const std::string diin = dff_chunk("DIIN", dff_chunk("DITI", dff_native_text("T")) +
                                                 dff_chunk("DIAR", dff_native_text("A")));
  const std::string file = simple_dff({diin});
  {
    ScriptedStream s(file, true);
    Answer r = run_handler(s, nullptr, inspect_or_edit_dff);
    ASSERT_TRUE(r.ok()) << r.error;
    // Without an ID3 chunk the DIIN texts become the fields themselves, in the single and in the
    // multiple form, and the tag type names them as the source.
    EXPECT_EQ(json::serialize(*r.report.get("tagType")), "\"DffNative\"");
    EXPECT_EQ(str(r.report, "fields", "title"), "T");
    EXPECT_EQ(json::serialize(*r.report.get("multiple")->get("title")), R"(["T"])");
    // The native texts, then every top-level chunk in file order.
    EXPECT_EQ(json::serialize(*r.report.get("raw")),
              R"([{"key":"DIIN/title","values":["T"],"readOnly":false},)"
              R"({"key":"DIIN/artist","values":["A"],"readOnly":false},)"
              R"({"key":"FVER","bytes":4,"readOnly":true},{"key":"PROP","bytes":)" +
                  std::to_string(dff_prop().size() - 12) +
                  R"(,"readOnly":true},{"key":"DSD ","bytes":4096,"readOnly":true},)"
                  R"({"key":"DIIN","bytes":)" + std::to_string(diin.size() - 12) + R"(,"readOnly":true}])");
    // ffprobe reads the native texts the same way.
    const fs::path path = dir_ / "native.dff";
    write_file(path, file);
    const std::string probe = capture("ffprobe -v error -show_entries format_tags=title,artist -of default=nw=1 '" +
                                      path.string() + "' 2>&1");
    EXPECT_NE(probe.find("TAG:title=T"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:artist=A"), std::string::npos) << probe;
  }
}

TEST_F(DsdFiles, DffPolicyMessages) {
  const std::string file = simple_dff();
  // The source is writable here, so each refusal comes from the edit alone. An unknown policy key
  // is refused even beside a valid native action, and action names are matched with their case.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"__dff":[]})", "DFF policy must be an object"},
      {R"({"__dff":{"native":"sync","x":1}})", "Unknown DFF policy key"},
      {R"({"__dff":{"other":"sync"}})", "Unknown DFF policy key"},
      {R"({"__dff":{"native":1}})", "DFF policy needs a native action"},
      {R"({"__dff":{"native":"SYNC"}})", "Unknown DFF native policy"},
      {R"({"__values":{"comment":["a"]}})", "Unknown DFF value field"},
      {R"({"year":1})", "Unknown/invalid DFF field"},
  };
  for (const auto& [edits, error] : cases) {
    SCOPED_TRACE(edits);
    ScriptedStream s(file, true);
    EXPECT_EQ(run_handler(s, edits, inspect_or_edit_dff).error, error);
    EXPECT_EQ(s.data, file);
  }
}

TEST_F(DsdFiles, DsfEditAndReadBack) {
  const std::string tagged = tag_with_mutagen("e.dsf", build_dsf(DsfSpec{}), kTagBody);
  ScriptedStream s(tagged, true);
  const std::string before_audio = audio_hash("before.dsf", tagged);
  // Changes the title and echoes the album in one request. The other frames are not mentioned and
  // must survive, which the mutagen output below confirms for the artists and the custom field.
  Answer edited = run_handler(s, R"({"title":"New title that is longer than the old one","album":"Album"})",
                           inspect_or_edit_dsf);
  ASSERT_TRUE(edited.ok()) << edited.error;
  EXPECT_EQ(str(edited.report, "fields", "title"), "New title that is longer than the old one");
  const std::string frames = mutagen_frames("after.dsf", s.data);
  EXPECT_NE(frames.find("TIT2=New title that is longer than the old one"), std::string::npos) << frames;
  EXPECT_NE(frames.find("TPE1=One/Two"), std::string::npos) << frames;
  EXPECT_NE(frames.find("TXXX:KARAOKE_PROVIDER=SF"), std::string::npos) << frames;
  EXPECT_EQ(audio_hash("after.dsf", s.data), before_audio);
  // The header words follow the new tag.
  ScriptedStream again(s.data, false);
  // Parses the result from a fresh stream, independent of any state the edit left behind. The
  // absence of warnings and the matching length show that the header agrees with the file as it
  // now is.
  auto model = parse_dsf(again.stream());
  ASSERT_TRUE(model) << model.error();
  EXPECT_TRUE(model->warnings.empty());
  EXPECT_EQ(model->length, s.data.size());
}

// The frames of the ID3 tag a DSF file carries (the audio bytes hold no "ID3").
std::vector<Id3Frame> dsf_frames(const std::string& file) {
  // find returns npos when there is no tag. Limiting it to the file size hands the parser an empty
  // view, where substr would otherwise throw.
  auto tag = parse_id3_tag(std::string_view(file).substr(std::min(file.find("ID3"), file.size())));
  EXPECT_TRUE(tag) << tag.error();
  return tag ? tag->frames : std::vector<Id3Frame>{};
}

// The DSF inspection of `bytes`.
Answer inspect_dsf(const std::string& bytes) {
  // Inspection needs no write access, so the stream is opened read only.
  ScriptedStream s(bytes, false);
  return run_handler(s, nullptr, inspect_or_edit_dsf);
}

// Raw frames not of the given ids, in order.
std::vector<std::string> raw_frames_except(const std::vector<Id3Frame>& frames,
                                           std::initializer_list<std::string_view> ids) {
  // Compares frames by their raw bytes, header included, so a frame that was decoded and encoded
  // again with a different result counts as changed.
  std::vector<std::string> out;
  for (const Id3Frame& f : frames)
    if (std::find(ids.begin(), ids.end(), f.id) == ids.end()) out.push_back(f.raw);
  return out;
}

TEST_F(DsdFiles, DsfCommentsShownInFullThenReplaced) {
  // Comments without a description in two languages, and a described one.
  const std::string tagged = dsf_with_frames(
      "c.dsf", {"TIT2(encoding=3, text=['Title'])", "COMM(encoding=3, lang='eng', desc='', text=['One'])",
                "COMM(encoding=1, lang='deu', desc='', text=['Zwei'])",
                "COMM(encoding=3, lang='eng', desc='note', text=['kept'])"});
  const Answer shown = inspect_dsf(tagged);
  ASSERT_TRUE(shown.ok()) << shown.error;
  // Only comments without a description belong to the field, whatever their language or text
  // encoding. The one described as "note" is not listed and must not be replaced either.
  EXPECT_EQ(json::serialize(*shown.report.get("multiple")->get("comment")), R"(["One","Zwei"])");
  const std::string warnings = json::serialize(*shown.report.get("warnings"));
  EXPECT_NE(warnings.find("comment: 2 values; changing this field replaces them"), std::string::npos) << warnings;

  const std::string before_audio = audio_hash("c-before.dsf", tagged);
  ScriptedStream s(tagged, true);
  // One new value takes the place of both plain comments. The warning checked above announces
  // exactly this loss.
  Answer edited = run_handler(s, R"({"comment":"edited"})", inspect_or_edit_dsf);
  ASSERT_TRUE(edited.ok()) << edited.error;
  EXPECT_EQ(json::serialize(*edited.report.get("multiple")->get("comment")), R"(["edited"])");
  EXPECT_EQ(audio_hash("c-after.dsf", s.data), before_audio);
  const std::string frames = mutagen_frames("c-after.dsf", s.data);
  EXPECT_EQ(frames, "COMM::eng=edited\nCOMM:note:eng=kept\nTIT2=Title\n");
  // The title and the described comment are kept as stored.
  const std::vector<Id3Frame> old_frames = dsf_frames(tagged);
  // Everything except the two plain comments should survive byte for byte. Searching the raw frame
  // for "note" works because that comment is stored with encoding 3, UTF-8, where the description
  // appears as plain characters.
  std::vector<std::string> want;
  for (const Id3Frame& f : old_frames)
    if (f.id != "COMM" || f.raw.find("note") != std::string::npos) want.push_back(f.raw);
  const std::vector<Id3Frame> new_frames = dsf_frames(s.data);
  ASSERT_FALSE(new_frames.empty());
  // The new comment is appended behind the kept frames, so the loop below leaves out the last
  // frame and compares the rest with the old ones in order.
  EXPECT_EQ(new_frames.back().id, "COMM");
  std::vector<std::string> kept;
  for (std::size_t i = 0; i + 1 < new_frames.size(); ++i) kept.push_back(new_frames[i].raw);
  EXPECT_EQ(kept, want);
  // The report returned by an edit must equal what a fresh inspection of the written bytes gives,
  // member for member.
  EXPECT_EQ(json::serialize(inspect_dsf(s.data).report), json::serialize(edited.report));
}

TEST_F(DsdFiles, DsfEchoOfUnwritableTextBesideARealEdit) {
  // A comment holding a NUL (two values) and a title over 64 KiB: shown as
  // stored, sent back unchanged beside a new album.
  const std::string tagged = dsf_with_frames(
      "n.dsf", {"TIT2(encoding=3, text=['t' * 70000])", "COMM(encoding=3, lang='eng', desc='', text=['a', 'b'])",
                "TALB(encoding=3, text=['Old'])"});
  const Answer shown = inspect_dsf(tagged);
  ASSERT_TRUE(shown.ok()) << shown.error;
  // Two values of one frame are separated by a NUL, so the expected text needs an explicit length
  // of 3.
  ASSERT_EQ(str(shown.report, "fields", "comment"), std::string("a\0b", 3));
  ASSERT_EQ(str(shown.report, "fields", "title").size(), 70000u);
  // The echoed values are taken from the report itself, which guarantees that title and comment go
  // back exactly as they were shown. Only the album differs from the file.
  json::JsonObject edits;
  edits.insert("title", *shown.report.get("fields")->get("title"));
  edits.insert("comment", *shown.report.get("fields")->get("comment"));
  edits.insert("album", json::JsonValue("New"));
  const std::string edits_json = json::serialize(json::JsonValue(std::move(edits)));

  const std::string before_audio = audio_hash("n-before.dsf", tagged);
  ScriptedStream s(tagged, true);
  Answer edited = run_handler(s, edits_json.c_str(), inspect_or_edit_dsf);
  ASSERT_TRUE(edited.ok()) << edited.error;
  EXPECT_EQ(str(edited.report, "fields", "album"), "New");
  EXPECT_EQ(audio_hash("n-after.dsf", s.data), before_audio);
  // The title and the comment must keep their stored bytes: an echoed value counts as unchanged
  // and its frame is copied, not written anew from the text.
  EXPECT_EQ(raw_frames_except(dsf_frames(s.data), {"TALB"}), raw_frames_except(dsf_frames(tagged), {"TALB"}));
  const std::string frames = mutagen_frames("n-after.dsf", s.data);
  // The frame list contains a title of 70000 characters, so failure messages are cut to the first
  // 200.
  EXPECT_NE(frames.find("COMM::eng=a/b\n"), std::string::npos) << frames.substr(0, 200);
  EXPECT_NE(frames.find("TALB=New\n"), std::string::npos) << frames.substr(0, 200);
  EXPECT_NE(frames.find("TIT2=" + std::string(70000, 't') + "\n"), std::string::npos);
  EXPECT_EQ(json::serialize(inspect_dsf(s.data).report), json::serialize(edited.report));
}

TEST_F(DsdFiles, DsfWithoutTagGainsOne) {
  const std::string bare = build_dsf(DsfSpec{});
  ScriptedStream s(bare, true);
  Answer r = run_handler(s, R"({"title":"Fresh"})", inspect_or_edit_dsf);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(str(r.report, "fields", "title"), "Fresh");
  // The first 92 bytes are headers, which have to change because the file grows and gains a tag
  // pointer. The audio behind them must stay as it was: 40000 samples need 2 blocks of 4096 bytes
  // for each of 2 channels, 16384 bytes, and the tag may only follow after those.
  EXPECT_EQ(s.data.substr(0, bare.size()).substr(92), bare.substr(92));
  const std::string frames = mutagen_frames("fresh.dsf", s.data);
  EXPECT_NE(frames.find("TIT2=Fresh"), std::string::npos) << frames;
}

TEST_F(DsdFiles, DffEditAndReadBack) {
  const std::string diin = dff_chunk("DIIN", dff_chunk("DITI", dff_native_text("Title")) +
                                                 dff_chunk("DIAR", dff_native_text("One")));
  const std::string tagged = tag_with_mutagen("e.dff", simple_dff({diin}, 8192), kTagBody);
  ScriptedStream s(tagged, true);
  const std::string before_audio = audio_hash("before.dff", tagged);

  // A title edit under the default policy rewrites the DIIN title too.
  Answer edited = run_handler(s, R"({"title":"Renamed"})", inspect_or_edit_dff);
  ASSERT_TRUE(edited.ok()) << edited.error;
  EXPECT_EQ(str(edited.report, "fields", "title"), "Renamed");
  // Only the edited field is carried over into the native text. The artist stays One there,
  // although the ID3 tag has two values.
  EXPECT_EQ(json::serialize(*edited.report.get("nativeDff")->get("fields")),
            R"({"title":"Renamed","artist":"One"})");
  const std::string frames = mutagen_frames("after.dff", s.data);
  EXPECT_NE(frames.find("TIT2=Renamed"), std::string::npos) << frames;
  EXPECT_EQ(audio_hash("after.dff", s.data), before_audio);
  // Uses after.dff from the scratch directory, which the two helpers above have just written from
  // the edited stream.
  const std::string probe = capture("ffprobe -v error -show_entries format_tags=title,artist -of default=nw=1 '" +
                                    (dir_ / "after.dff").string() + "'");
  EXPECT_NE(probe.find("Renamed"), std::string::npos) << probe;

  // A Unicode title cannot reach the ASCII native text unless told.
  Answer refused = run_handler(s, R"({"title":"Caf\u00e9"})", inspect_or_edit_dff);
  EXPECT_EQ(refused.error,
            "DFF native title/artist needs one ASCII value; explicitly preserve or remove native text "
            "before using Unicode/lists");
  // With the preserve policy the same title is accepted, because the native text no longer has to
  // hold it. The stream is shared with the earlier edits, so this one starts from the renamed
  // file.
  Answer kept = run_handler(s, R"({"title":"Caf\u00e9","__dff":{"native":"preserve"}})", inspect_or_edit_dff);
  ASSERT_TRUE(kept.ok()) << kept.error;
  EXPECT_EQ(str(kept.report, "fields", "title"), "Caf\u00e9");
}

TEST_F(DsdFiles, DffNativeOnlyEdits) {
  const std::string diin = dff_chunk("DIIN", dff_chunk("DITI", dff_native_text("T")) +
                                                 dff_chunk("DIAR", dff_native_text("A")));
  // The starting file for all three blocks. Each opens its own stream over it, so no edit sees the
  // result of another.
  const std::string file = simple_dff({diin});
  {
    ScriptedStream s(file, true);
    // Only the DIIN chunk changes for a title edit; no ID3 chunk is added.
    Answer edited = run_handler(s, R"({"title":"U"})", inspect_or_edit_dff);
    ASSERT_TRUE(edited.ok()) << edited.error;
    EXPECT_EQ(json::serialize(*edited.report.get("tagType")), "\"DffNative\"");
    EXPECT_EQ(str(edited.report, "fields", "title"), "U");
    // "T" and "U" are both one byte long, so an edit that touches the native title alone leaves
    // the file size as it was. An added ID3 chunk would show here.
    EXPECT_EQ(s.data.size(), file.size());
  }
  {
    // An album edit appends an ID3 chunk seeded with the native texts.
    ScriptedStream s(file, true);
    // The native chunk here holds only a title and an artist, so an album needs an ID3 tag. Title
    // and artist are copied into it, since the reported fields now come from that tag and would
    // otherwise lose both.
    Answer edited = run_handler(s, R"({"album":"V"})", inspect_or_edit_dff);
    ASSERT_TRUE(edited.ok()) << edited.error;
    EXPECT_EQ(json::serialize(*edited.report.get("tagType")), "\"Id3v2\"");
    const std::string frames = mutagen_frames("seeded.dff", s.data);
    EXPECT_NE(frames.find("TIT2=T"), std::string::npos) << frames;
    EXPECT_NE(frames.find("TPE1=A"), std::string::npos) << frames;
    EXPECT_NE(frames.find("TALB=V"), std::string::npos) << frames;
  }
  {
    // remove drops the DIIN chunk whole; its texts move into a new ID3
    // chunk rather than being lost.
    ScriptedStream s(file, true);
    Answer edited = run_handler(s, R"({"__dff":{"native":"remove"}})", inspect_or_edit_dff);
    ASSERT_TRUE(edited.ok()) << edited.error;
    EXPECT_EQ(s.data.find("DIIN"), std::string::npos);
    EXPECT_EQ(json::serialize(*edited.report.get("tagType")), "\"Id3v2\"");
    EXPECT_EQ(str(edited.report, "fields", "title"), "T");
    EXPECT_EQ(str(edited.report, "fields", "artist"), "A");
    EXPECT_EQ(json::serialize(*edited.report.get("nativeDff")->get("present")), "false");
  }
}


// A DST file whose ID3 chunk lies before the sound data: growing the tag
// moves the sound, so the chapter offsets and the DSTI entries follow it.
TEST_F(DsdFiles, DffRelocatesChaptersAndIndex) {
  // The property chunk must name DST as its compression to match the DST sound chunk built next,
  // whose three frames have 5, 6 and 7 data bytes.
  const std::string prop = dff_prop(2822400, 2, "DST ", "DST");
  const std::string sound = testing::dff_dst_sound(3);
  // Builds a tag with a title and two chapters. The four numbers of a chapter are start time, end
  // time, start offset and end offset; the first chapter gets real offsets, while the second has
  // all ones, which ID3 defines as not used.
  auto tag_with = [](std::uint32_t start, std::uint32_t end) {
    std::string frames;
    append_id3_frame(frames, "TIT2", std::string("\x03Old", 4), 4);
    std::string chap("c1\0", 3);
    for (std::uint32_t v : {0u, 1000u, start, end}) bytes::append_u32be(chap, v);
    append_id3_frame(frames, "CHAP", chap, 4);
    std::string chap2("c2\0", 3);
    for (std::uint32_t v : {1000u, 2000u, 0xFFFFFFFFu, 0xFFFFFFFFu}) bytes::append_u32be(chap2, v);
    append_id3_frame(frames, "CHAP", chap2, 4);
    std::string tag = "ID3\x04";
    tag += std::string("\0\0", 2);
    const auto n = static_cast<std::uint32_t>(frames.size());
    // ID3 stores the tag size with 7 bits in each of four bytes, highest first, so that no size
    // byte has its top bit set.
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<char>((n >> shift) & 0x7F));
    return tag + frames;
  };
  // Offsets of the sound chunk with a placeholder tag of the final length.
  const std::string head = dff_fver() + prop;
  // The form starts with 16 bytes: the FRM8 id, its 8-byte size and the "DSD " form type. Offsets
  // take 4 bytes whatever their value, so a tag built with zeros has the final length and the
  // place of the sound can be worked out before the real offsets are known.
  const std::uint64_t id3_chunk = 16 + head.size();
  const std::uint64_t sound_at = id3_chunk + dff_chunk("ID3 ", tag_with(0, 0)).size();
  const std::uint64_t payload = sound_at + 12;
  const std::uint64_t payload_end = payload + (sound.size() - 12);
  // The first chapter starts 12 bytes into the sound payload, behind the header of its first inner
  // chunk, and ends where the payload ends.
  const std::string tag = tag_with(static_cast<std::uint32_t>(payload + 12),
                                   static_cast<std::uint32_t>(payload_end));
  // The DSTI entries of the frames as they lie now.
  std::string probe_file = dff_form({dff_fver(), prop, dff_chunk("ID3 ", tag), sound});
  // Parsed only to learn where the frames lie. The index is added behind the sound, so it moves
  // none of them and the offsets found here stay valid in the final file.
  ScriptedStream probe(probe_file, false);
  auto before = parse_dff(probe.stream());
  ASSERT_TRUE(before) << before.error();
  std::string index;
  // An index entry is 12 bytes, a 64-bit offset followed by a 32-bit size. The order of the frames
  // is the order of the entries.
  for (const auto& f : before->dst_frames) {
    bytes::append_u64be(index, f.data_offset);
    bytes::append_u32be(index, static_cast<std::uint32_t>(f.size));
  }
  const std::string file = dff_form({dff_fver(), prop, dff_chunk("ID3 ", tag), sound, dff_chunk("DSTI", index)});
  ScriptedStream s(file, true);
  Answer r = run_handler(s, nullptr, inspect_or_edit_dff);
  ASSERT_TRUE(r.ok()) << r.error;
  // The index and the chapter offsets must agree with the file before the edit; otherwise the
  // source could be read only and the relocation would not be exercised.
  ASSERT_FALSE(r.report.get("sourceReadOnly")->as_bool()) << json::serialize(*r.report.get("warnings"));

  Answer edited = run_handler(s, R"({"title":"A much longer title than before"})", inspect_or_edit_dff);
  ASSERT_TRUE(edited.ok()) << edited.error;
  // The tag is the only part that changes size, and it lies before the sound. The growth of the
  // whole file is therefore also the distance by which the sound moves, and no assumption about
  // tag padding is needed.
  const std::uint64_t growth = s.data.size() - file.size();
  ASSERT_GT(growth, 0u);
  ScriptedStream after_stream(s.data, false);
  auto after = parse_dff(after_stream.stream());
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->warnings.empty());  // DSTI entries match the moved frames
  ASSERT_EQ(after->dst_frames.size(), before->dst_frames.size());
  for (std::size_t i = 0; i < after->dst_frames.size(); ++i) {
    EXPECT_EQ(after->dst_frames[i].data_offset, before->dst_frames[i].data_offset + growth);
  }
  const auto& chapters = edited.report.get("chapters")->as_array();
  ASSERT_EQ(chapters.size(), 2u);
  // Both offsets of the first chapter move by the growth. The unused offsets of the second must
  // not have it added; they stay unused and are reported as null.
  EXPECT_EQ(chapters[0].get("startOffset")->as_unsigned(), payload + 12 + growth);
  EXPECT_EQ(chapters[0].get("endOffset")->as_unsigned(), payload_end + growth);
  EXPECT_TRUE(chapters[1].get("startOffset")->is_null());
  // The form size follows the file.
  bytes::Cursor form(std::string_view(s.data).substr(4, 8));
  // The stored form size leaves out the id and the size field itself, 12 bytes together. A read
  // that fails gives 0 and cannot match.
  EXPECT_EQ(form.u64be().value_or(0), s.data.size() - 12);
  const std::string frames = mutagen_frames("moved.dff", s.data);
  EXPECT_NE(frames.find("TIT2=A much longer title than before"), std::string::npos) << frames;
}


// The tag region (new tag plus the zero bytes behind the old one) must stay
// readable: an edit that would push it past 16 MiB is refused unwritten.
TEST_F(DsdFiles, DsfRegionBoundRefusedBeforeWriting) {
  // A tag without padding, so that a longer title makes it longer.
  std::string frames;
  append_id3_frame(frames, "TIT2", std::string("\x03T", 2), 4);
  // The single frame has a 10-byte header and 2 bytes of text, so the size 12 fits into the last
  // of the four size bytes and the three before it stay zero. The tag is 22 bytes long.
  std::string tag = std::string("ID3\x04\0\0\0\0\0", 9) + static_cast<char>(frames.size()) + frames;
  DsfSpec spec;
  spec.tag = tag;
  // Zero bytes behind the tag up to exactly the largest readable region.
  spec.after_tag = std::string(MAX_DSF_METADATA - tag.size(), '\0');
  const std::string file = build_dsf(spec);
  ScriptedStream s(file, true);
  Answer r = run_handler(s, nullptr, inspect_or_edit_dsf);
  ASSERT_TRUE(r.ok()) << r.error;
  // A region of exactly the limit is still writable, so the refusal below comes from the growth
  // alone. The new title is 17 bytes longer than "T" and takes the region past the limit by as
  // much.
  ASSERT_FALSE(r.report.get("sourceReadOnly")->as_bool());
  Answer edited = run_handler(s, R"({"title":"Longer than before"})", inspect_or_edit_dsf);
  EXPECT_EQ(edited.error, "DSF metadata exceeds 16 MiB");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two files of more than 16 MiB.
  EXPECT_TRUE(s.data == file);
  // A shorter tag still fits and is written.
  Answer shorter = run_handler(s, R"({"title":""})", inspect_or_edit_dsf);
  EXPECT_TRUE(shorter.ok()) << shorter.error;
}

}  // namespace
}  // namespace olnar::brelwick
