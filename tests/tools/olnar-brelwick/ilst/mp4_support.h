// Real MP4 files made at test time by ffmpeg and tagged by AtomicParsley
// and mutagen, and the independent readers that check what the handler
// reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick::mp4_testing {

using testing::ScratchDir;
using testing::ScriptedStream;

inline bool have_ffmpeg() { return testing::tool_on_path("ffmpeg") && testing::tool_on_path("ffprobe"); }
inline bool have_atomicparsley() { return testing::tool_on_path("AtomicParsley"); }
inline bool have_mutagen() {
  return std::system("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1") == 0;
}

// Runs a shell command and returns its standard output; fails the test on
// a non-zero exit.
inline std::string run_out(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  EXPECT_EQ(status, 0) << cmd << "\n" << out;
  return out;
}

inline std::string slurp(const std::filesystem::path& p) { return testing::read_bytes(p.string()); }
inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  testing::write_bytes(p.string(), bytes);
}

inline std::string shell_quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The handler's report text read back as a tree, or its error text.
inline Result<json::JsonValue> as_tree(Result<std::string> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto tree = json::parse(*answer);
  EXPECT_TRUE(tree.has_value()) << *answer;
  if (!tree) return std::unexpected(tree.error().display());
  return std::move(*tree);
}

// The answer of the handler for these bytes: a report or an error text.
inline Result<json::JsonValue> inspect_bytes(const std::string& bytes) {
  ScriptedStream s(bytes, /*writable=*/false);
  return as_tree(inspect_or_edit_mp4(s.stream(), nullptr));
}

// Edits the bytes in place (they become what the stream holds afterwards).
inline Result<json::JsonValue> edit_bytes(std::string& bytes, const std::string& edits_json) {
  auto edits = json::parse(edits_json);
  EXPECT_TRUE(edits.has_value()) << edits_json;
  ScriptedStream s(bytes, /*writable=*/true);
  auto answer = as_tree(inspect_or_edit_mp4(s.stream(), &*edits));
  bytes = s.data;
  return answer;
}

// What mutagen reads: {"key": [values]}, trkn/disk as "N/T", covr as
// "<format>:<length>", freeform values decoded, tmpo as numbers.
inline json::JsonValue mutagen_tags(const std::filesystem::path& file) {
  const char* script = R"PY(
import json, sys
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
f = MP4(sys.argv[1])
out = {}
for k, vs in (f.tags or {}).items():
    vals = []
    for v in vs:
        if isinstance(v, MP4Cover):
            vals.append("%s:%d" % ("png" if v.imageformat == MP4Cover.FORMAT_PNG else "jpeg", len(v)))
        elif isinstance(v, MP4FreeForm):
            vals.append(bytes(v).decode("utf-8"))
        elif isinstance(v, tuple):
            vals.append("%d/%d" % v)
        else:
            vals.append(v)
    out[k] = vals
print(json.dumps(out))
)PY";
  std::filesystem::path py = file.string() + ".py";
  spit(py, script);
  auto text = run_out("/usr/bin/python3 " + shell_quoted(py) + " " + shell_quoted(file));
  std::filesystem::remove(py);
  auto v = json::parse(text.substr(0, text.find_last_not_of('\n') + 1));
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::JsonValue();
}

// The md5 of the decoded audio.
inline std::string audio_md5(const std::filesystem::path& file) {
  return run_out("ffmpeg -v error -i " + shell_quoted(file) + " -map 0:a -f md5 -");
}

// One ffprobe format tag, or "".
inline std::string ffprobe_tag(const std::filesystem::path& file, const std::string& tag) {
  auto out = run_out("ffprobe -v error -show_entries format_tags=" + tag +
                     " -of default=nw=1:nk=1 " + shell_quoted(file));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace olnar::brelwick::mp4_testing
