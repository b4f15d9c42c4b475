// Hand-built ID3v2 tags and tags written by mutagen at test time, for the
// tests of the ID3v2 editing model.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/id3/frame_replacements.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick::testing_id3 {

using namespace std::string_literals;

inline std::string syncsafe(std::uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F),
          static_cast<char>((v >> 7) & 0x7F), static_cast<char>(v & 0x7F)};
}

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// One frame as stored in a tag of `version` (3 or 4).
inline std::string frame(int version, std::string_view id, std::string_view body,
                         std::uint8_t status = 0, std::uint8_t format = 0) {
  auto size = static_cast<std::uint32_t>(body.size());
  return std::string(id) + (version == 4 ? syncsafe(size) : be32(size)) +
         static_cast<char>(status) + static_cast<char>(format) + std::string(body);
}

// A whole tag: header, then `body` (frames and any padding).
inline std::string tag(int version, std::string_view body, std::uint8_t flags = 0) {
  return "ID3"s + static_cast<char>(version) + '\0' + static_cast<char>(flags) +
         syncsafe(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

// A Latin-1 text frame body with NUL-separated values.
inline std::string latin1_text(std::initializer_list<std::string_view> values) {
  std::string out(1, '\0');
  bool first = true;
  for (std::string_view v : values) {
    if (!first) out += '\0';
    out += v;
    first = false;
  }
  return out;
}

// A script with every VERSION and ENC replaced by the numbers.
inline std::string with_version(std::string script, int version, int encoding = 0) {
  for (auto [word, number] : {std::pair<std::string_view, int>{"VERSION", version}, {"ENC", encoding}})
    for (std::size_t at; (at = script.find(word)) != std::string::npos;)
      script.replace(at, word.size(), std::to_string(number));
  return script;
}

// "drop 1 2|ID:body|ID:body", or "error: " and the message.
inline std::string describe(const Result<FrameReplacements>& r) {
  if (!r) return "error: " + r.error();
  std::string out = "drop";
  for (auto d : r->dropped) out += " " + std::to_string(d);
  for (const NewFrame& f : r->frames) out += "|" + f.id + ":" + f.body;
  return out;
}

inline Id3Tag parsed(std::string_view bytes) {
  auto t = parse_id3_tag(bytes);
  EXPECT_TRUE(t) << t.error();
  return t ? std::move(*t) : Id3Tag{};
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline json::JsonValue parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error().display();
  return v ? std::move(*v) : json::JsonValue();
}

// Tests that write tags with mutagen. `write_tag` runs a Python body with
// `path` bound to a fresh file of fake audio and `m` the module
// mutagen.id3, and returns the file's bytes; `python` runs a body and
// returns what it prints.
class MutagenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "mutagen is not installed for /usr/bin/python3";
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("id3model-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::filesystem::path file(std::string_view name) const { return dir_ / std::string(name); }

  std::string python(const std::string& body, const std::filesystem::path& path = {}) {
    std::filesystem::path script = dir_ / "script.py";
    std::ofstream(script) << "import sys, json\nimport mutagen.id3 as m\npath = sys.argv[1]\n"
                          << body;
    std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + path.string() + "'";
    std::string out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0) << cmd;
    return out;
  }

  std::string write_tag(const std::string& name, const std::string& body) {
    std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << std::string(32, '\x55');
    python(body, path);
    return read_file(path);
  }

  std::filesystem::path dir_;
};

}  // namespace olnar::brelwick::testing_id3
