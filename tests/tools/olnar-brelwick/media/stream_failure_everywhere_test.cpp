// A failing or cancelling stream callback is never the end of the stream:
// for one real file of every container, each callback of an inspection and
// of an edit is failed in turn (alone, and from it on, as a caller that
// cancels does). An inspection then answers exactly what it answers
// unfailed, or an error: never a partial report. An edit answers an error
// whatever the failed call (the 16-byte container check included: taken for
// a short stream, its failure sent a CAF file to the probe, which typed it
// as MPEG by a frame sync in its audio and wrote an ID3v2 tag into it).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/olnar-brelwick/dsd/dsd_builder.h"
#include "tests/tools/olnar-brelwick/media/edit_matrix_support.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"

namespace olnar::brelwick {
namespace {

using testing::AnswerLog;
using testing::ScratchDir;
using testing::ScriptedStream;

constexpr const char* kEdit = R"({"title":"A title much longer than the one stored"})";

bool is_error(const std::string& answer) { return answer.rfind(R"({"ok":false,)", 0) == 0; }

AnswerLog inspect(ScriptedStream& st) {
  AnswerLog answers;
  run_media_adapter(&ScriptedStream::callback, &st, nullptr, 0, &AnswerLog::callback, &answers);
  return answers;
}

// An ID3v2.4 TIT2 frame with a UTF-8 title.
std::string title_frame(const std::string& title) {
  const std::string body = "\x03" + title;
  std::string frame = "TIT2";
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int shift = 21; shift >= 0; shift -= 7) frame.push_back(static_cast<char>((n >> shift) & 0x7F));
  frame.append(2, '\0');
  return frame + body;
}

class StreamFailureEverywhere : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new std::map<std::string, std::string>;
    testing::DsfSpec dsf;
    dsf.tag = testing::id3v24_tag(title_frame("Dsf Title"));
    (*files_)["dsf"] = testing::build_dsf(dsf);
    (*files_)["dsdiff"] = testing::simple_dff(
        {testing::dff_chunk("ID3 ", testing::id3v24_tag(title_frame("Dff Title")))});
    if (!testing::edit_matrix_tools_present()) {
      skip_ = "a media tool is missing";
      return;
    }
    for (const char* tool : {"speexenc", "wavpack", "mpcenc"})
      if (!testing::tool_on_path(tool)) skip_ = std::string(tool) + " is missing";
    if (!skip_.empty()) return;
    ScratchDir dir;
    const testing::ProgramRun made =
        testing::run_program({"/usr/bin/python3",
                              std::string(BRELWICK_TEST_DIR) + "/media/container_files.py",
                              dir.path().string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::istringstream lines(made.out);
    std::string name, path;
    while (lines >> name >> path) (*files_)[name] = testing::read_bytes(path);
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }

  static inline std::map<std::string, std::string>* files_ = nullptr;
  static inline std::string skip_;
};

TEST_F(StreamFailureEverywhere, InspectionIsCompleteOrAnError) {
  ASSERT_GE(files_->size(), 18u);
  for (const auto& [name, bytes] : *files_) {
    SCOPED_TRACE(name);
    ScriptedStream clean(bytes, false);
    const std::string answer = inspect(clean).only();
    ASSERT_FALSE(is_error(answer)) << answer.substr(0, 300);
    for (std::size_t n = 0; n < clean.log.size(); ++n) {
      for (const bool from_here_on : {false, true}) {
        SCOPED_TRACE("call " + std::to_string(n) + (from_here_on ? " and later" : " alone"));
        ScriptedStream st(bytes, false);
        st.fail_calls(n, from_here_on ? SIZE_MAX : n);
        const std::string got = inspect(st).only();
        if (!is_error(got)) {
          EXPECT_EQ(got, answer);
        }
      }
    }
  }
}

TEST_F(StreamFailureEverywhere, EditAfterAFailedCallIsAnError) {
  const std::string doc = kEdit;
  for (const auto& [name, bytes] : *files_) {
    SCOPED_TRACE(name);
    ScriptedStream clean(bytes, true);
    const std::string answer = testing::run_edit(clean, doc).only();
    ASSERT_FALSE(is_error(answer)) << answer.substr(0, 300);
    for (std::size_t n = 0; n < clean.log.size(); ++n) {
      for (const bool from_here_on : {false, true}) {
        SCOPED_TRACE("call " + std::to_string(n) + " (op " + std::to_string(clean.log[n].op) +
                     (from_here_on ? ") and later" : ") alone"));
        ScriptedStream st(bytes, true);
        st.fail_calls(n, from_here_on ? SIZE_MAX : n);
        const std::string got = testing::run_edit(st, doc).only();
        EXPECT_TRUE(is_error(got)) << got.substr(0, 300);
      }
    }
  }
}

// A flush that fails answers the stream's failure, never the save's refusal
// text ("failed to write Mpeg file"), which would pass a written file for
// an untouched one: after the last flush the file holds the whole edit.
TEST_F(StreamFailureEverywhere, FailedFlushIsNoRefusal) {
  const std::string doc = kEdit;
  for (const char* name : {"mp3_v23_v1", "adts_id3", "wav_info", "aiff", "flac_padding",
                           "ogg_vorbis", "opus", "speex", "m4a", "tak", "caf", "asf", "dsf",
                           "dsdiff"}) {
    SCOPED_TRACE(name);
    const std::string& bytes = files_->at(name);
    ScriptedStream clean(bytes, true);
    const std::string answer = testing::run_edit(clean, doc).only();
    ASSERT_FALSE(is_error(answer)) << answer.substr(0, 300);
    std::size_t flushes = 0;
    for (const testing::LoggedOp& op : clean.log) flushes += op.op == STREAM_OP_FLUSH;
    ASSERT_GT(flushes, 0u);
    for (std::size_t n = 0; n < flushes; ++n) {
      SCOPED_TRACE("flush " + std::to_string(n));
      ScriptedStream st(bytes, true);
      st.inject(STREAM_OP_FLUSH, n, testing::Fault::Negative);
      EXPECT_EQ(testing::run_edit(st, doc).only(),
                testing::error_json("Caller stream operation failed or was cancelled"));
      if (n + 1 == flushes) {
        EXPECT_TRUE(st.data == clean.data);
      }
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick
