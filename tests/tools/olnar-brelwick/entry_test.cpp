// The entry as a caller sees it: what reaches the result callback, which
// stream operations are issued, and which requests are refused before the
// stream is read.
#include "tools/olnar-brelwick/src/media/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/media/dispatch.h"

namespace olnar::brelwick {
namespace {

using testing::AnswerLog;
using testing::error_json;
using testing::Fault;
using testing::LoggedOp;
using testing::ScriptedStream;

const std::string kUntyped = error_json("failed to parse file");

std::string run(ScriptedStream& st, const std::uint8_t* edits = nullptr,
                std::uint64_t edits_length = 0) {
  AnswerLog answers;
  run_media_adapter(&ScriptedStream::callback, &st, edits, edits_length, &AnswerLog::callback,
                    &answers);
  return answers.only();
}

const std::uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

TEST(MediaAdapterEntry, NullCallbacksCallNothing) {
  ScriptedStream st("0123456789abcdefXYZ");
  AnswerLog answers;
  run_media_adapter(nullptr, &st, nullptr, 0, &AnswerLog::callback, &answers);
  run_media_adapter(&ScriptedStream::callback, &st, nullptr, 0, nullptr, &answers);
  run_media_adapter(nullptr, &st, nullptr, 0, nullptr, &answers);
  EXPECT_TRUE(answers.calls.empty());
  EXPECT_TRUE(st.log.empty());
}

TEST(MediaAdapterEntry, EveryRequestGetsExactlyOneWellFormedAnswer) {
  const std::string edits = "{}";
  struct Case {
    const char* name;
    std::string bytes;
    const std::uint8_t* edits;
    std::uint64_t edits_length;
  } cases[] = {
      {"untyped stream", "0123456789abcdef0123", nullptr, 0},
      {"empty stream", "", nullptr, 0},
      {"bad edit span", "0123456789abcdef", nullptr, 5},
      {"edits on an untyped stream", "0123456789abcdef", bytes_of(edits), edits.size()},
      {"DSF signature", "DSD 0123456789abcdef", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream st(c.bytes);
    AnswerLog answers;
    run_media_adapter(&ScriptedStream::callback, &st, c.edits, c.edits_length,
                      &AnswerLog::callback, &answers);
    ASSERT_EQ(answers.calls.size(), 1u);
    const auto& call = answers.calls.front();
    EXPECT_EQ(call.third, 0u);
    EXPECT_EQ(call.fourth, 0u);
    EXPECT_EQ(call.length, call.text.size());
    EXPECT_EQ(call.text.find('\0'), std::string::npos);
    // Compact JSON: parsing and writing it again gives the same bytes.
    auto parsed = json::parse(call.text);
    ASSERT_TRUE(parsed) << call.text;
    EXPECT_EQ(json::serialize(*parsed), call.text);
  }
}

TEST(MediaAdapterEntry, EditSpanBounds) {
  // Refused before the stream is touched.
  for (std::uint64_t length : {MAX_EDIT_SPAN + 1, std::uint64_t{5}}) {
    ScriptedStream st("0123456789abcdef");
    EXPECT_EQ(run(st, nullptr, length), error_json("Invalid edit span")) << length;
    EXPECT_TRUE(st.log.empty());
  }
  {
    const std::string small = "{}";
    ScriptedStream st("0123456789abcdef");
    EXPECT_EQ(run(st, bytes_of(small), MAX_EDIT_SPAN + 1), error_json("Invalid edit span"));
    EXPECT_TRUE(st.log.empty());
  }
  // A document of exactly the limit passes the span check and the
  // document reader's byte limit, and fails only as JSON.
  {
    const std::string blanks(MAX_EDIT_SPAN, ' ');
    ScriptedStream st("DSD 0123456789abcdef");
    EXPECT_EQ(run(st, bytes_of(blanks), blanks.size()),
              error_json("EOF while parsing a value at line 1 column 33554432"));
  }
  // A pointer with length 0 is an empty document, which the reader refuses.
  {
    const std::string none;
    ScriptedStream st("DSD 0123456789abcdef");
    EXPECT_EQ(run(st, bytes_of(none), 0),
              error_json("EOF while parsing a value at line 1 column 0"));
  }
  // Null with length 0 is an inspection: the stream stays read-only.
  {
    ScriptedStream st("0123456789abcdef");
    EXPECT_EQ(run(st, nullptr, 0), kUntyped);
    for (std::int32_t op : st.ops()) EXPECT_TRUE(op == 0 || op == 2 || op == 3) << op;
  }
}

TEST(MediaAdapterEntry, StreamLengthBoundIsInclusive) {
  ScriptedStream at_bound("0123456789abcdef");
  at_bound.base = MAX_MEDIA_STREAM - at_bound.data.size();
  EXPECT_EQ(run(at_bound), kUntyped);

  ScriptedStream over("0123456789abcdefX");
  over.base = MAX_MEDIA_STREAM - 16;
  EXPECT_EQ(run(over), error_json("Audio stream exceeds 4 GiB"));
  EXPECT_EQ(over.log, (std::vector<LoggedOp>{{STREAM_OP_LENGTH, 0, 0}}));
}

TEST(MediaAdapterEntry, SniffReadsSixteenBytesBetweenTwoRewinds) {
  ScriptedStream st("0123456789abcdefghij");
  EXPECT_EQ(run(st), kUntyped);
  ASSERT_GE(st.log.size(), 4u);
  std::vector<LoggedOp> head(st.log.begin(), st.log.begin() + 4);
  EXPECT_EQ(head, (std::vector<LoggedOp>{{STREAM_OP_LENGTH, 0, 0},
                                         {STREAM_OP_SEEK, 0, SEEK_FROM_START},
                                         {STREAM_OP_READ, 0, 16},
                                         {STREAM_OP_SEEK, 0, SEEK_FROM_START}}));
}

TEST(MediaAdapterEntry, StreamFailures) {
  const std::string failed = error_json("Caller stream operation failed or was cancelled");
  struct Case {
    const char* name;
    std::int32_t op;
    std::size_t nth;
    Fault fault;
    std::string answer;
  } cases[] = {
      {"length", STREAM_OP_LENGTH, 0, Fault::Negative, failed},
      {"first rewind", STREAM_OP_SEEK, 0, Fault::Negative, failed},
      {"second rewind", STREAM_OP_SEEK, 1, Fault::Negative, failed},
      // A failing callback at the sniff is no short stream: taken for one,
      // it would send a DSF file to the probe.
      {"sniff read fails", STREAM_OP_READ, 0, Fault::Negative, failed},
      {"sniff read oversized", STREAM_OP_READ, 0, Fault::Oversize,
       error_json("Invalid read count")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream st("DSD 0123456789abcdefghij");
    st.inject(c.op, c.nth, c.fault);
    EXPECT_EQ(run(st), c.answer);
  }
  // Ten bytes are no error at the sniff: the stream goes on to the probe.
  ScriptedStream ten("0123456789");
  EXPECT_EQ(run(ten), kUntyped);
}

TEST(MediaAdapterEntry, SignaturesChooseTheContainer) {
  auto head_of = [](std::string s) {
    s.resize(16, '\0');
    std::uint8_t h[16];
    std::copy(s.begin(), s.end(), h);
    return sniff_container(h);
  };
  const std::string asf(
      "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  std::string asf_off = asf;
  asf_off[15] = '\x6D';
  struct Case {
    std::string head;
    SniffedContainer want;
  } cases[] = {
      {asf, SniffedContainer::Asf},
      {asf_off, SniffedContainer::None},
      {"caff", SniffedContainer::Caf},
      {"CAFF", SniffedContainer::None},
      {"DSD \x1c", SniffedContainer::Dsf},
      {"DSD", SniffedContainer::None},
      {std::string("FRM8\0\0\0\0\0\0\0\x20" "DSD ", 16), SniffedContainer::Dff},
      {std::string("FRM8\0\0\0\0\0\0\0\x20" "DST ", 16), SniffedContainer::None},
      {std::string("FRM8\0\0\0\0\0\0\0\x20" "AIFF", 16), SniffedContainer::None},
      {"tBaK", SniffedContainer::Tak},
      {"fLaC", SniffedContainer::None},
  };
  for (const Case& c : cases) EXPECT_EQ(head_of(c.head), c.want) << ::testing::PrintToString(c.head);

  // FRM8 without "DSD " is the audio-metadata library's to type.
  ScriptedStream st(std::string("FRM8\0\0\0\0\0\0\0\x20" "AIFFmore bytes", 26));
  EXPECT_EQ(run(st), kUntyped);
}

// A signed container behind a leading ID3v2 tag is no MPEG or AAC file, even
// with a frame sync in its bytes: an edit that drops the ID3v2 tag would make
// it that container. Inspected, it is untyped; edited, it stays as it was.
TEST(MediaAdapterEntry, ASignedContainerBehindAnId3v2TagIsUntyped) {
  const std::string id3("ID3\x04\0\0\0\0\0\x05" "\0\0\0\0\0", 15);
  const std::string adts("\xFF\xF1\x50\x80\x02\x1F\xFC", 7);
  const std::string asf(
      "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  const std::string echo = "{}";
  for (const std::string& head :
       {asf, std::string("caff\0\x01\0\0", 8), std::string("DSD \x1c\0\0\0", 8),
        std::string("FRM8\0\0\0\0\0\0\0\x20" "DSD ", 16), std::string("tBaK")}) {
    const std::string file = id3 + head + std::string(24, '\0') + adts + std::string(9, '\0');
    ScriptedStream read_only(file, false);
    EXPECT_EQ(run(read_only), kUntyped) << ::testing::PrintToString(head);
    ScriptedStream edited(file);
    EXPECT_EQ(run(edited, bytes_of(echo), echo.size()), kUntyped);
    EXPECT_EQ(edited.data, file);
  }
  // Behind the tag without a signature, the same bytes are AAC.
  ScriptedStream aac(id3 + std::string(32, '\0') + adts + std::string(9, '\0'), false);
  EXPECT_NE(run(aac), kUntyped);
}

// A Monkey's Audio, Musepack or WavPack file so short that the ID3v1 tag
// read from its end begins inside its leading ID3v2 tag: a new APEv2 tag
// written before that ID3v1 tag would wipe the signature that types the
// file. Inspected or edited, such a file is refused and left as it was;
// with the ID3v1 tag after the signature, the same file is read and edited.
TEST(MediaAdapterEntry, ClosingTagsThatOverlapTheSignatureAreRefused) {
  // A TIT2 frame whose text holds the bytes an ID3v1 tag starts with.
  const std::string text = std::string("\x03") + "abcde" + "TAG" + std::string(21, 'x');
  const std::string frame = "TIT2" + std::string("\0\0\0", 3) + static_cast<char>(text.size()) +
                            std::string(2, '\0') + text;
  const std::string id3 =
      std::string("ID3\x04\0\0\0\0\0", 9) + static_cast<char>(frame.size()) + frame;
  const std::size_t v1_at = 10 + 10 + 6;  // where "TAG" lies
  const std::string edit = R"({"title":"New"})";
  for (const auto& [signature, type] : {std::pair{std::string("MPCK"), std::string("Mpc")},
                                        std::pair{std::string("MAC "), std::string("Ape")},
                                        std::pair{std::string("wvpk"), std::string("WavPack")}}) {
    SCOPED_TRACE(type);
    const std::string overlapping =
        id3 + signature + std::string(v1_at + 128 - id3.size() - signature.size(), '\x11');
    ScriptedStream read_only(overlapping, false);
    EXPECT_EQ(run(read_only), error_json("failed to parse " + type + " file"));
    ScriptedStream edited(overlapping);
    EXPECT_EQ(run(edited, bytes_of(edit), edit.size()),
              error_json("failed to parse " + type + " file"));
    EXPECT_EQ(edited.data, overlapping);

    // With room for the ID3v1 tag after the signature it is read, and the
    // new APEv2 tag goes in after the signature.
    const std::string roomy = overlapping + std::string(200, '\x11');
    ScriptedStream writable(roomy);
    EXPECT_NE(run(writable, bytes_of(edit), edit.size()).find(R"("ok":true)"), std::string::npos);
    EXPECT_EQ(writable.data.substr(0, id3.size() + 4), id3 + signature);
  }
}

TEST(MediaAdapterEntry, EditsOfASignedContainerAreReadBeforeItsHandler) {
  const std::string broken = "{\"title\":";
  ScriptedStream st("DSD 0123456789abcdefghij");
  EXPECT_EQ(run(st, bytes_of(broken), broken.size()),
            error_json("EOF while parsing a value at line 1 column 9"));
  const std::string notutf8 = "{\"title\":\"\xff\"}";
  ScriptedStream st2("caff0123456789abcdefghij");
  EXPECT_EQ(run(st2, bytes_of(notutf8), notutf8.size()),
            error_json("invalid utf-8 sequence of 1 bytes from index 10"));
}

// A callback that throws from inside the library: the failure stops at the
// entry and becomes the internal-failure answer.
template <typename E>
std::int64_t throwing_callback(void*, std::int32_t op, std::int64_t, std::uint8_t*,
                               std::uint64_t) {
  if (op == STREAM_OP_READ) throw E("thrown inside");
  return op == STREAM_OP_LENGTH ? 64 : 0;
}
template <>
std::int64_t throwing_callback<std::bad_alloc>(void*, std::int32_t op, std::int64_t,
                                               std::uint8_t*, std::uint64_t) {
  if (op == STREAM_OP_READ) throw std::bad_alloc();
  return op == STREAM_OP_LENGTH ? 64 : 0;
}

TEST(MediaAdapterEntry, InternalFailureBecomesOneErrorAnswer) {
  const std::string failed = error_json("Brelwick media adapter failed");
  for (StreamCallback cb : {&throwing_callback<std::bad_alloc>,
                            &throwing_callback<std::runtime_error>}) {
    AnswerLog answers;
    EXPECT_NO_THROW(
        run_media_adapter(cb, nullptr, nullptr, 0, &AnswerLog::callback, &answers));
    EXPECT_EQ(answers.only(), failed);
  }
}

}  // namespace
}  // namespace olnar::brelwick
