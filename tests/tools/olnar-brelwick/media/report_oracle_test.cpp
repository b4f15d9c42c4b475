// Reports of files made by independent tools agree, field for field, with
// what mutagen and ffprobe read from the same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media/media_fixtures.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"

namespace olnar::brelwick {
namespace {

using testing::AnswerLog;
using testing::media_fixtures;
using testing::read_bytes;
using testing::run_program;
using testing::ScriptedStream;

// The report format each ffprobe container (and codec, for Ogg) stands for.
std::string expected_format(const std::string& container, const std::string& codec) {
  if (container == "flac") return "Flac";
  // Only Ogg needs the codec, since one container name covers several report formats: "ogg" with
  // "opus" gives "Opus", and with any codec but "opus" or "speex" gives "Vorbis".
  if (container == "ogg") return codec == "opus" ? "Opus" : codec == "speex" ? "Speex" : "Vorbis";
  if (container == "mp3") return "Mpeg";
  if (container == "wav") return "Wav";
  if (container == "aiff") return "Aiff";
  if (container == "aac") return "Aac";
  // A container without a mapping keeps its name behind a question mark, so the failed comparison
  // shows which one it was.
  return "?" + container;
}

TEST(ReportOracle, AgreesWithMutagenAndFfprobe) {
  if (!testing::tool_on_path("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  const std::string script = std::string(BRELWICK_TEST_DIR) + "/media/read_tags.py";
  for (const auto& f : media_fixtures().all()) {
    SCOPED_TRACE(f.name);
    auto oracle_run = run_program({"/usr/bin/python3", script, f.path});
    ASSERT_EQ(oracle_run.exit_code, 0) << oracle_run.err;
    auto oracle = json::parse(oracle_run.out);
    ASSERT_TRUE(oracle) << oracle_run.out;

    // The adapter reads through a callback, not from the path; the stream and the log are passed
    // by address and must outlive the call.
    ScriptedStream st(read_bytes(f.path), false);
    AnswerLog answers;
    run_media_adapter(&ScriptedStream::callback, &st, nullptr, 0, &AnswerLog::callback,
                      &answers);
    auto report = json::parse(answers.only());
    // Stop at a refusal: the checks below dereference members of the report without testing for
    // null.
    ASSERT_TRUE(report && report->get("ok") && report->get("ok")->as_bool()) << answers.only();

    EXPECT_EQ(report->get("format")->as_string(),
              expected_format(oracle->get("format")->as_string(),
                              oracle->get("codec")->as_string()));
    // Comparing serialized text makes the number and order of values count too: ["A","B"] does not
    // match ["B","A"].
    const json::JsonValue& multiple = *report->get("multiple");
    const json::JsonValue& fields = *report->get("fields");
    for (const char* field : {"title", "artist", "album", "genre"})
      EXPECT_EQ(json::serialize(*multiple.get(field)), json::serialize(*oracle->get(field)))
          << field;
    // The year is held against the first date alone, as whole text: dates ["2001","1999"] want
    // "2001", and an empty list wants "".
    const json::JsonArray& dates = oracle->get("date")->as_array();
    const std::string year = fields.get("year") ? fields.get("year")->as_string() : "";
    EXPECT_EQ(year, dates.empty() ? "" : dates[0].as_string());
    // An absent track counts as "", so it agrees only with an empty track from the script.
    const std::string track = fields.get("track") ? fields.get("track")->as_string() : "";
    EXPECT_EQ(track, oracle->get("track")->as_string());
  }
}

}  // namespace
}  // namespace olnar::brelwick
