// Stream failures while an edit is written: each gives exactly one answer,
// an error, however far the write had gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tools/olnar-brelwick/media/edit_matrix_support.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick {
namespace {

using testing::AnswerLog;
using testing::error_json;
using testing::Fault;
using testing::new_picture_json;
using testing::png_of_size;
using testing::run_edit;
using testing::ScriptedStream;

// A write that fails at any of its stream calls answers once, with the save
// failure of the type or the stream's own text; a write answered short is
// carried on and ends as the clean edit does.
TEST(GenericEditStreamFailure, AnswersOnceAtEveryFailingCall) {
  const std::string& mp3 = testing::edit_fixture_bytes("mp3_v23_v1");
  const std::string& flac = testing::edit_fixture_bytes("flac_no_padding");
  const std::string& ogg = testing::edit_fixture_bytes("ogg_vorbis");
  if (mp3.empty() || flac.empty() || ogg.empty()) GTEST_SKIP() << "a media tool is missing";
  struct Case {
    const char* name;
    const std::string* bytes;
    std::string doc;
    std::string save_failure;
  } cases[] = {
      {"mp3 title", &mp3, R"({"title":"A new and longer title"})",
       "failed to write Mpeg file"},
      {"flac moved audio", &flac,
       R"({"__artwork":[)" + new_picture_json("x", png_of_size(20000)) + "]}",
       "failed to write Flac file"},
      {"ogg new pages", &ogg,
       R"({"__artwork":[)" + new_picture_json("x", png_of_size(100000)) + "]}",
       "failed to write Vorbis file"},
  };
  const std::string stream_text = "Caller stream operation failed or was cancelled";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream clean(*c.bytes, true);
    const std::string answer = run_edit(clean, c.doc).only();
    ASSERT_NE(answer.find(R"("ok":true)"), std::string::npos) << answer.substr(0, 300);
    std::size_t writes = 0, resizes = 0;
    for (const testing::LoggedOp& op : clean.log) {
      writes += op.op == STREAM_OP_WRITE;
      resizes += op.op == STREAM_OP_SET_LENGTH;
    }
    ASSERT_GT(writes, 0u);
    struct Cue {
      std::int32_t op;
      std::size_t nth;
      Fault fault;
    };
    std::vector<Cue> cues;
    // Every write call of a short walk; spread over a long one.
    const std::size_t step = std::max<std::size_t>(1, writes / 40);
    for (std::size_t n = 0; n < writes; n += step) {
      cues.push_back({STREAM_OP_WRITE, n, Fault::Negative});
      cues.push_back({STREAM_OP_WRITE, n, Fault::Short});
      cues.push_back({STREAM_OP_WRITE, n, Fault::Zero});
      cues.push_back({STREAM_OP_WRITE, n, Fault::Oversize});
    }
    for (std::size_t n = 0; n < resizes; ++n)
      cues.push_back({STREAM_OP_SET_LENGTH, n, Fault::Negative});
    for (const Cue& cue : cues) {
      SCOPED_TRACE("op " + std::to_string(cue.op) + " call " + std::to_string(cue.nth) +
                   " fault " + std::to_string(static_cast<int>(cue.fault)));
      ScriptedStream st(*c.bytes, true);
      st.inject(cue.op, cue.nth, cue.fault);
      AnswerLog answers = run_edit(st, c.doc);
      ASSERT_EQ(answers.calls.size(), 1u);
      const std::string& got = answers.calls[0].text;
      if (cue.fault == Fault::Short) {
        EXPECT_EQ(got, answer);
        EXPECT_TRUE(st.data == clean.data);
        continue;
      }
      EXPECT_TRUE(got == error_json(c.save_failure) || got == error_json(stream_text))
          << got.substr(0, 300);
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick
