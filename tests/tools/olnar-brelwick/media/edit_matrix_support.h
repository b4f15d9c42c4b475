// Fixtures of the generic edit tests, made by edit_matrix.py with
// independent tools (ffmpeg, flac, oggenc, opusenc, mutagen), and edits
// documents built from them.
//
//   ScratchDir dir;
//   std::string path = make_edit_fixture(dir, "flac_padding");
//   const std::string& bytes = edit_fixture_bytes("flac_padding");  // "" when a tool is missing
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/base64/base64.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"

namespace olnar::brelwick::testing {

inline std::string edit_matrix_script() {
  return std::string(BRELWICK_TEST_DIR) + "/media/edit_matrix.py";
}

// True when every tool the fixtures and their readers need is installed.
inline bool edit_matrix_tools_present() {
  for (const char* t : {"ffmpeg", "flac", "metaflac", "oggenc", "opusenc", "ogginfo",
                        "vorbiscomment"})
    if (!tool_on_path(t)) return false;
  return run_program({"/usr/bin/python3", "-c", "import mutagen"}).exit_code == 0;
}

// Makes fixture `name` in `dir` with `script` (edit_matrix.py or another
// script of its `make DIR NAME` form) and returns its path, or "" with a
// test failure when the script fails.
inline std::string make_edit_fixture(const ScratchDir& dir, const std::string& name,
                                     const std::string& script = edit_matrix_script()) {
  ProgramRun made = run_program({"/usr/bin/python3", script, "make", dir.path().string(), name});
  EXPECT_EQ(made.exit_code, 0) << name << ": " << made.err;
  if (made.exit_code != 0) return {};
  std::string path = made.out;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

// The bytes of fixture `name`, made once per test binary; "" when a tool is
// missing.
inline const std::string& edit_fixture_bytes(const std::string& name) {
  static ScratchDir dir;
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string bytes;
  if (edit_matrix_tools_present()) bytes = read_bytes(make_edit_fixture(dir, name));
  return made.emplace(name, std::move(bytes)).first->second;
}

// A PNG that check_picture_image accepts (a valid header of a 1x1 image)
// followed by `total` - 33 bytes of filler: new artwork of any size.
inline std::string png_of_size(std::size_t total) {
  std::string png(
      "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00"
      "\x3a\x7e\x9b\x55",
      33);
  std::string out = png;
  out.reserve(total);
  for (std::size_t i = out.size(); i < total; ++i) out.push_back(static_cast<char>(i * 131));
  return out;
}

inline std::string new_picture_json(const std::string& description, const std::string& data) {
  return R"({"mime":"image/png","type":3,"description":")" + description + R"(","data":")" +
         base64::encode(data) + "\"}";
}

// One request to the entry with `doc` as the edits document over `st`.
inline AnswerLog run_edit(ScriptedStream& st, const std::string& doc) {
  AnswerLog answers;
  run_media_adapter(&ScriptedStream::callback, &st,
                    reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size(),
                    &AnswerLog::callback, &answers);
  return answers;
}

}  // namespace olnar::brelwick::testing
