// Helpers for the APEv2 and TAK handler tests: hand-made tag bytes, a run of
// the APE handler over bytes in memory, and mutagen as the independent
// reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick::testing {

inline std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

inline std::string ape_item(std::uint32_t flags, std::string_view key, std::string_view value) {
  return le32(static_cast<std::uint32_t>(value.size())) + le32(flags) + std::string(key) +
         std::string(1, '\0') + std::string(value);
}

// A tag with header and footer around `body` of `count` items.
inline std::string ape_tag(const std::string& body, std::uint32_t count, bool read_only = false) {
  const auto size = static_cast<std::uint32_t>(body.size() + 32);
  auto frame = [&](std::uint32_t flags) {
    return "APETAGEX" + le32(2000) + le32(size) + le32(count) +
           le32(flags | (read_only ? 1u : 0u)) + std::string(8, '\0');
  };
  return frame(0xE0000000u) + body + frame(0xC0000000u);
}

// Lower-case hex, as Python's bytes.hex() gives it.
inline std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string id3v1_bytes() {
  std::string t = "TAG";
  t.resize(128, 'v');
  return t;
}

// A PNG header of the given size: enough for the picture check.
inline std::string png_bytes(std::uint32_t w = 2, std::uint32_t h = 3) {
  auto be = [](std::uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
  };
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + be(w) + be(h) +
         std::string("\x08\x02\0\0\0", 5);
}

struct ApeRun {
  Result<json::JsonValue> answer;
  std::string bytes;  // the stream afterwards
};

// The APE handler over `bytes`; with edits (JSON text) the stream is
// writable.
inline ApeRun run_ape(std::string bytes, std::string_view type,
                      const char* edits_json = nullptr) {
  ScriptedStream s(std::move(bytes), edits_json != nullptr);
  std::optional<json::JsonValue> edits;
  if (edits_json) {
    auto parsed = json::parse(edits_json);
    EXPECT_TRUE(parsed.has_value()) << edits_json;
    if (parsed) edits = std::move(*parsed);
  }
  auto answer = type == "Tak" ? inspect_or_edit_tak(s.stream(), edits ? &*edits : nullptr)
                              : inspect_or_edit_ape(s.stream(), type, edits ? &*edits : nullptr);
  return {std::move(answer), std::move(s.data)};
}

inline std::string error_of(const ApeRun& r) { return r.answer ? "(ok)" : r.answer.error(); }

inline const json::JsonValue& member(const ApeRun& r, std::string_view name) {
  static const json::JsonValue missing;
  if (!r.answer) return missing;
  const json::JsonValue* v = r.answer->get(name);
  return v ? *v : missing;
}

inline std::vector<std::string> member_names(const json::JsonValue& v) {
  std::vector<std::string> out;
  for (const auto& m : v.as_object()) out.push_back(m.first);
  return out;
}

inline bool have_mutagen() {
  return run_program({"/usr/bin/python3", "-c", "import mutagen.apev2"}).exit_code == 0;
}

// The APEv2 items mutagen reads, sorted by key: key, kind, and the value as
// text (Text items, NUL separated values kept) or hex (Binary).
inline std::string mutagen_items(const std::string& path) {
  auto run = run_program({"/usr/bin/python3", "-c",
                          "import sys, mutagen.apev2 as a\n"
                          "t = a.APEv2(sys.argv[1])\n"
                          "for k in sorted(t.keys(), key=str.lower):\n"
                          "  v = t[k]\n"
                          "  s = v.value.hex() if v.kind == a.BINARY else v.value\n"
                          "  print(k, v.kind, repr(s))\n",
                          path});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// A test whose files come from the encoders: skipped when ffmpeg, wavpack,
// mpcenc or mutagen is missing; `wav_` is a short stereo sine to encode.
class ApeToolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "wavpack", "mpcenc"})
      if (!tool_on_path(tool)) GTEST_SKIP() << tool << " is not installed";
    if (!have_mutagen()) GTEST_SKIP() << "mutagen is not installed";
    wav_ = dir_ / "s.wav";
    ASSERT_EQ(run_program({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=0.2", "-ac", "2", "-ar", "44100", wav_})
                  .exit_code,
              0);
  }
  ScratchDir dir_;
  std::string wav_;
};

}  // namespace olnar::brelwick::testing
