/*
 * Runs the caller_* helpers and MediaStream over a ScriptedStream, which logs each callback and
 * gives wrong answers on cue. A test queues faults, calls a helper, then compares the result or
 * error text, the bytes and the log. The log shows whether a bad argument was refused before the
 * callback ran or only after it. Its entries are {operation, offset, length or whence}, with
 * operations 0 read, 1 write, 2 seek, 3 length, 4 set length and 5 flush. A fault's index counts
 * the logged calls of its own operation from 0, so it must allow for calls already made, and
 * clearing the log restarts the count.
 */
#include "tools/olnar-brelwick/src/lib/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/tools/olnar-brelwick/scripted_stream.h"

namespace olnar::brelwick {
namespace {

using testing::Fault;
using testing::LoggedOp;
using testing::ScriptedStream;

// The first value that does not fit in a signed 64-bit offset; one less is the largest that does.
constexpr std::uint64_t k2p63 = std::uint64_t{1} << 63;

// With a std::string on one side, EXPECT_EQ against a literal compares characters and not
// addresses.
std::string text_of(const StreamError& e) { return std::string(e.message); }

TEST(CallerRead, AnswersUpToTheRequestAndRefusesMore) {
  ScriptedStream st("0123456789");
  CallerStream s = st.stream();
  char buf[8] = {};
  auto r = caller_read(s, buf, 4);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");

  // One more byte than wanted: refused, and nothing beyond the request used.
  st.inject(STREAM_OP_READ, 1, Fault::Oversize);
  // Twice the size of the request, so a write past the four requested bytes would change the
  // second half.
  std::string guard(8, '#');
  auto bad = caller_read(s, guard.data(), 4);
  ASSERT_FALSE(bad);
  EXPECT_EQ(text_of(bad.error()), "Invalid read count");
  EXPECT_EQ(bad.error().kind, StreamErrorKind::Other);
  EXPECT_EQ(guard.substr(4), "####");

  // Index 2 because two reads are already logged. The cue for read 1 stays queued but no longer
  // matches.
  st.inject(STREAM_OP_READ, 2, Fault::Negative);
  auto neg = caller_read(s, buf, 4);
  ASSERT_FALSE(neg);
  EXPECT_EQ(text_of(neg.error()), "Caller stream operation failed or was cancelled");
  EXPECT_EQ(neg.error().kind, StreamErrorKind::Other);

  EXPECT_EQ(st.log, (std::vector<LoggedOp>{{0, 0, 4}, {0, 0, 4}, {0, 0, 4}}));
}

// The helper repeats the read for whatever is still missing. A Short fault delivers one byte (the
// default short_count), so a request for 10 is followed by one for 9.
TEST(CallerReadExact, AsksForAllRemainingBytesEachTime) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t want;
    // The order within a row does not matter, since each cue is found by its index; some rows list
    // read 1 before read 0.
    std::vector<std::pair<int, Fault>> faults;  // nth read, fault
    const char* error;                           // nullptr: success
    StreamErrorKind kind;
    std::vector<std::uint64_t> requests;
  };
  // In "end of stream" the first request for 16 yields 10 bytes, the second asks for 6 and gets 0,
  // and that zero becomes UnexpectedEnd. Wanting zero bytes succeeds without a callback.
  const Case cases[] = {
      {"whole", "0123456789", 10, {}, nullptr, {}, {10}},
      {"zero bytes", "0123", 0, {}, nullptr, {}, {}},
      {"short then rest", "0123456789", 10, {{0, Fault::Short}}, nullptr, {}, {10, 9}},
      {"end of stream", "0123456789", 16, {}, "failed to fill whole buffer",
       StreamErrorKind::UnexpectedEnd, {16, 6}},
      {"negative", "0123456789", 10, {{1, Fault::Negative}, {0, Fault::Short}},
       "Caller stream operation failed or was cancelled", StreamErrorKind::Other, {10, 9}},
      {"oversize", "0123456789", 10, {{1, Fault::Oversize}, {0, Fault::Short}},
       "Invalid read count", StreamErrorKind::Other, {10, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream st(c.bytes);
    for (auto [nth, f] : c.faults) st.inject(STREAM_OP_READ, nth, f);
    std::string buf(c.want, '\0');
    auto r = caller_read_exact(st.stream(), buf.data(), c.want);
    std::vector<std::uint64_t> requests;
    for (const auto& o : st.log) requests.push_back(o.length);
    // Compared before the outcome, so the request sizes are reported even when an ASSERT below
    // ends the test.
    EXPECT_EQ(requests, c.requests);
    if (c.error == nullptr) {
      ASSERT_TRUE(r);
      EXPECT_EQ(buf, c.bytes.substr(0, c.want));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(text_of(r.error()), c.error);
      EXPECT_EQ(r.error().kind, c.kind);
    }
  }
}

// An empty write succeeds even on a read-only stream, while a non-empty one is refused with no
// callback. A count of zero ends the call as WriteZero instead of being retried.
TEST(CallerWriteAll, RefusesReadOnlyBeforeAnyCallAndChecksEachCount) {
  struct Case {
    const char* name;
    bool writable;
    std::string bytes;
    std::vector<std::pair<int, Fault>> faults;
    const char* error;
    StreamErrorKind kind;
    std::vector<std::uint64_t> offers;
  };
  // In "oversize" the first write takes 1 of 3 bytes, the second offers 2 and is answered with 3,
  // which is refused.
  const Case cases[] = {
      {"whole", true, "abcdef", {}, nullptr, {}, {6}},
      {"empty on read-only", false, "", {}, nullptr, {}, {}},
      {"read-only", false, "abc", {}, "Read-only stream", StreamErrorKind::Other, {}},
      {"short then rest", true, "abcdef", {{0, Fault::Short}}, nullptr, {}, {6, 5}},
      {"zero", true, "abc", {{0, Fault::Zero}}, "failed to write whole buffer",
       StreamErrorKind::WriteZero, {3}},
      {"negative", true, "abc", {{0, Fault::Negative}},
       "Caller stream operation failed or was cancelled", StreamErrorKind::Other, {3}},
      {"oversize", true, "abc", {{1, Fault::Oversize}, {0, Fault::Short}},
       "Invalid write count", StreamErrorKind::Other, {3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream st("", c.writable);
    for (auto [nth, f] : c.faults) st.inject(STREAM_OP_WRITE, nth, f);
    auto r = caller_write_all(st.stream(), c.bytes.data(), c.bytes.size());
    std::vector<std::uint64_t> offers;
    for (const auto& o : st.log) offers.push_back(o.length);
    EXPECT_EQ(offers, c.offers);
    if (c.error == nullptr) {
      ASSERT_TRUE(r);
      EXPECT_EQ(st.data, c.bytes);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(text_of(r.error()), c.error);
      EXPECT_EQ(r.error().kind, c.kind);
    }
  }
}

TEST(CallerSeek, PassesWhenceAndOffsetAndRefusesPositionsBeyondInt64) {
  ScriptedStream st("0123456789");
  CallerStream s = st.stream();
  // The positions build on each other: 7 from the start, 7 - 5 = 2 from the current position, 10 -
  // 1 = 9 from the end. Asking for the position is a seek by 0 from the current one. In the log,
  // whence is 0 for start, 1 for end and 2 for current.
  EXPECT_EQ(caller_seek_start(s, 7).value(), 7u);
  EXPECT_EQ(caller_seek(s, SEEK_FROM_CURRENT, -5).value(), 2u);
  EXPECT_EQ(caller_seek(s, SEEK_FROM_END, -1).value(), 9u);
  EXPECT_EQ(caller_position(s).value(), 9u);
  EXPECT_TRUE(caller_rewind(s));
  EXPECT_EQ(st.pos, 0u);
  EXPECT_EQ(st.log, (std::vector<LoggedOp>{
                        {2, 7, 0}, {2, -5, 2}, {2, -1, 1}, {2, 0, 2}, {2, 0, 0}}));

  // Clearing also restarts the seek count, which the cue at index 0 further down relies on.
  st.log.clear();
  auto big = caller_seek_start(s, k2p63);
  ASSERT_FALSE(big);
  EXPECT_EQ(text_of(big.error()), "number too large to fit in target type");
  // Only a seek from the start refuses a negative offset up front; the -5 and -1 above were passed
  // on.
  auto negative_start = caller_seek(s, SEEK_FROM_START, -1);
  ASSERT_FALSE(negative_start);
  EXPECT_EQ(text_of(negative_start.error()), "number too large to fit in target type");
  EXPECT_TRUE(st.log.empty());

  // The largest absolute position is handed to the callback, which refuses.
  st.inject(STREAM_OP_SEEK, 0, Fault::Negative);
  // The cue is needed because the scripted stream itself would accept this position.
  auto refused = caller_seek_start(s, k2p63 - 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_of(refused.error()), "Caller stream operation failed or was cancelled");
  EXPECT_EQ(st.log, (std::vector<LoggedOp>{{2, std::numeric_limits<std::int64_t>::max(), 0}}));
}

TEST(CallerLengthAndFlush, OneCallEachAndFlushIsNotGated) {
  ScriptedStream st("abc", /*writable=*/false);
  CallerStream s = st.stream();
  EXPECT_EQ(caller_length(s).value(), 3u);
  EXPECT_TRUE(caller_flush(s));
  EXPECT_EQ(st.log, (std::vector<LoggedOp>{{3, 0, 0}, {5, 0, 0}}));
  // Both cues use index 1, since each operation has been called once already.
  st.inject(STREAM_OP_LENGTH, 1, Fault::Negative);
  st.inject(STREAM_OP_FLUSH, 1, Fault::Negative);
  EXPECT_EQ(text_of(caller_length(s).error()), "Caller stream operation failed or was cancelled");
  EXPECT_EQ(text_of(caller_flush(s).error()), "Caller stream operation failed or was cancelled");
}

TEST(CallerSetLength, ChecksWritableFirstThenRange) {
  struct Case {
    bool writable;
    std::uint64_t length;
    const char* error;
    std::vector<LoggedOp> log;
  };
  // The second row breaks both rules and gets the read-only text, which proves the order of the
  // checks. Neither refusal reaches the callback.
  const Case cases[] = {
      {false, 5, "Read-only stream", {}},
      {false, k2p63, "Read-only stream", {}},
      {true, k2p63, "number too large to fit in target type", {}},
      {true, 5, nullptr, {{4, 5, 0}}},
  };
  for (const Case& c : cases) {
    ScriptedStream st("abc", c.writable);
    auto r = caller_set_length(st.stream(), c.length);
    EXPECT_EQ(st.log, c.log);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(text_of(r.error()), c.error);
    } else {
      EXPECT_TRUE(r);
      // The literal fits the single successful row; another one with a different length would need
      // c.length here.
      EXPECT_EQ(st.data.size(), 5u);
    }
  }
  ScriptedStream st("abc");
  st.inject(STREAM_OP_SET_LENGTH, 0, Fault::Negative);
  EXPECT_EQ(text_of(caller_set_length(st.stream(), 1).error()),
            "Caller stream operation failed or was cancelled");
}

TEST(CallerStreamLen, SeeksToTheEndAndBack) {
  ScriptedStream st("0123456789");
  // A non-zero start tells returning to the old position apart from rewinding to 0.
  st.pos = 4;
  EXPECT_EQ(caller_stream_len(st.stream()).value(), 10u);
  EXPECT_EQ(st.pos, 4u);
  EXPECT_EQ(st.log, (std::vector<LoggedOp>{{2, 0, 2}, {2, 0, 1}, {2, 4, 0}}));

  // Fails the seeks in turn: asking for the position, going to the end, going back. Even when only
  // the last fails, and the length is already known, the call reports the error.
  for (std::size_t failing = 0; failing < 3; ++failing) {
    ScriptedStream f("0123456789");
    f.inject(STREAM_OP_SEEK, failing, Fault::Negative);
    auto r = caller_stream_len(f.stream());
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(r.error()), "Caller stream operation failed or was cancelled");
    EXPECT_EQ(f.log.size(), failing + 1) << "a failure stops the sequence";
  }
}

TEST(MediaStream, ReadingWithoutEditsIssuesOnlyReadSeekAndLength) {
  // A caller that serves reads only refuses everything else.
  ScriptedStream st("0123456789", /*writable=*/false);
  st.refuse(STREAM_OP_WRITE);
  st.refuse(STREAM_OP_SET_LENGTH);
  st.refuse(STREAM_OP_FLUSH);
  MediaStream m(st.stream());
  char buf[16] = {};
  // Lands on 10 - 4 = 6, so the two bytes read are "67" and the position is then 8. It is still 8
  // after the length query.
  ASSERT_TRUE(m.seek(SEEK_FROM_END, -4));
  EXPECT_EQ(m.read(buf + 1, 2).value(), 2u);
  EXPECT_EQ(std::string(buf + 1, 2), "67");
  EXPECT_EQ(m.length().value(), 10u);
  EXPECT_EQ(m.position().value(), 8u);
  ASSERT_TRUE(m.rewind());
  ASSERT_TRUE(m.read_exact(buf, 3));
  // Continues after the three bytes just read, overwriting them in buf, and ends exactly at the
  // end of the stream.
  ASSERT_TRUE(m.read_exact(buf, 7));
  EXPECT_EQ(std::string(buf, 7), "3456789");
  EXPECT_EQ(caller_length(m.caller()).value(), 10u);
  // This text shows that the wrapper stopped the write itself; a refusal by the callback would
  // give the "failed or was cancelled" text.
  EXPECT_EQ(text_of(m.write_all("x", 1).error()), "Read-only stream");
  EXPECT_EQ(text_of(m.set_length(0).error()), "Read-only stream");
  for (std::int32_t op : st.ops())
    EXPECT_TRUE(op == STREAM_OP_READ || op == STREAM_OP_SEEK || op == STREAM_OP_LENGTH) << op;
}

}  // namespace
}  // namespace olnar::brelwick
