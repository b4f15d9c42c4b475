#include "tools/olnar-brelwick/src/lib/span_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/olnar-brelwick/scripted_stream.h"

namespace olnar::brelwick {
namespace {

using testing::Fault;
using testing::LoggedOp;
using testing::ScriptedStream;

constexpr std::uint64_t MiB = 1048576;

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t word = rng();
    std::memcpy(s.data() + i, &word, std::min<std::size_t>(8, n - i));
  }
  return s;
}

std::string splice(const std::string& data, std::uint64_t offset, std::uint64_t old_length,
                   const std::string& new_bytes) {
  return data.substr(0, offset) + new_bytes + data.substr(offset + old_length);
}

// Offsets of the SEEK_FROM_START seeks of the log, in order.
std::vector<std::int64_t> seeks(const ScriptedStream& st) {
  std::vector<std::int64_t> out;
  for (const LoggedOp& o : st.log)
    if (o.op == STREAM_OP_SEEK) out.push_back(o.offset);
  return out;
}

TEST(ReplaceStreamSpan, MatchesAReferenceSplice) {
  std::mt19937_64 rng(20261217);
  // Spans at the start, the middle and the end, growing, shrinking and
  // equal, over streams whose tails cross the 1 MiB move steps.
  const std::uint64_t sizes[] = {0, 1, 100, MiB - 1, MiB + 1, 2 * MiB + MiB / 2};
  for (int round = 0; round < 60; ++round) {
    std::uint64_t length = sizes[round % 6] + rng() % 3;
    std::string data = random_bytes(rng, length);
    std::uint64_t offset = 0;
    switch (round % 3) {
      case 0: offset = 0; break;
      case 1: offset = length == 0 ? 0 : rng() % length; break;
      case 2: offset = length; break;
    }
    std::uint64_t room = length - offset;
    std::uint64_t old_length = room == 0 ? 0 : (rng() % 2 ? rng() % (room + 1) : std::min<std::uint64_t>(room, rng() % 70));
    std::uint64_t new_length = 0;
    switch ((round / 3) % 3) {
      case 0: new_length = old_length + 1 + rng() % 300; break;                        // grow
      case 1: new_length = old_length == 0 ? 0 : rng() % old_length; break;           // shrink
      case 2: new_length = old_length; break;                                          // equal
    }
    if ((round / 9) % 2) new_length = std::min<std::uint64_t>(new_length + MiB + 7, kMaxStagedSpan);
    std::string new_bytes = random_bytes(rng, new_length);
    SCOPED_TRACE(::testing::Message() << "round " << round << " L=" << length << " offset="
                                      << offset << " old=" << old_length << " new=" << new_length);

    ScriptedStream st(data);
    st.short_count = 4096;  // partial answers must not change the outcome
    st.inject(STREAM_OP_READ, 1, Fault::Short);
    st.inject(STREAM_OP_WRITE, 1, Fault::Short);
    auto r = replace_stream_span(st.stream(), offset, old_length, new_bytes);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(st.data == splice(data, offset, old_length, new_bytes));
    EXPECT_EQ(st.pos, offset + new_length);
    auto ops = st.ops();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), STREAM_OP_FLUSH), 1);
    EXPECT_LE(std::count(ops.begin(), ops.end(), STREAM_OP_SET_LENGTH),
              new_length == old_length ? 0 : 1);
    for (const LoggedOp& o : st.log)
      if (o.op == STREAM_OP_READ || o.op == STREAM_OP_WRITE) {
        EXPECT_LE(o.length, std::max<std::uint64_t>(MiB, new_length));
      }
  }
}

TEST(ReplaceStreamSpan, MovesATwoAndAHalfMiBTailInThreeChunksInTheSafeOrder) {
  const std::uint64_t tail = 2 * MiB + MiB / 2;
  std::mt19937_64 rng(7);
  std::string data = random_bytes(rng, 10 + tail);

  // Growing moves the last chunk first: sources at 10+1.5 MiB, 10+0.5 MiB, 10.
  ScriptedStream grow(data);
  ASSERT_TRUE(replace_stream_span(grow.stream(), 5, 5, "0123456789"));
  EXPECT_EQ(grow.log.front(), (LoggedOp{3, 0, 0}));
  EXPECT_EQ(grow.log[1], (LoggedOp{4, static_cast<std::int64_t>(data.size() + 5), 0}));
  const std::int64_t a = 10 + MiB + MiB / 2, b = 10 + MiB / 2;
  EXPECT_EQ(seeks(grow), (std::vector<std::int64_t>{a, a + 5, b, b + 5, 10, 15, 5, 5}));
  EXPECT_EQ(grow.data, splice(data, 5, 5, "0123456789"));

  // Shrinking moves the first chunk first and cuts the length last.
  ScriptedStream shrink(data);
  ASSERT_TRUE(replace_stream_span(shrink.stream(), 5, 5, "x"));
  const std::int64_t m1 = 10 + MiB, m2 = 10 + 2 * MiB;
  EXPECT_EQ(seeks(shrink), (std::vector<std::int64_t>{10, 6, m1, m1 - 4, m2, m2 - 4, 5, 5}));
  auto ops = shrink.ops();
  EXPECT_EQ(ops[ops.size() - 6], STREAM_OP_SET_LENGTH);
  EXPECT_EQ(shrink.data, splice(data, 5, 5, "x"));
}

// A span edit of "0123456789" and the operations it issues.
struct SpanCase {
  const char* name;
  std::uint64_t offset, old_length;
  std::string new_bytes;
  std::vector<std::int32_t> ops;
};

TEST(ReplaceStreamSpan, SpansAtTheEnd) {
  // Nothing behind the span: growing only lengthens first, shrinking only
  // cuts after the empty move, offset = L appends.
  const SpanCase cases[] = {
      {"grow", 6, 4, "abcdef", {3, 4, 2, 1, 5, 2, 0}},
      {"shrink", 6, 4, "ab", {3, 4, 2, 1, 5, 2, 0}},
      {"append", 10, 0, "xyz", {3, 4, 2, 1, 5, 2, 0}},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream st("0123456789");
    ASSERT_TRUE(replace_stream_span(st.stream(), c.offset, c.old_length, c.new_bytes));
    EXPECT_EQ(st.ops(), c.ops);
    EXPECT_EQ(st.data, splice("0123456789", c.offset, c.old_length, c.new_bytes));
  }
  // After success the next read starts right behind the new span.
  ScriptedStream st("0123456789");
  CallerStream s = st.stream();
  ASSERT_TRUE(replace_stream_span(s, 2, 3, "AB"));
  char c = 0;
  ASSERT_TRUE(caller_read_exact(s, &c, 1));
  EXPECT_EQ(c, '5');
}

TEST(ReplaceStreamSpan, RefusesBeforeChangingAnything) {
  const std::uint64_t G4 = MAX_MEDIA_STREAM;
  struct Case {
    const char* name;
    std::uint64_t base;  // virtual bytes in front of "0123456789"
    std::uint64_t offset, old_length, new_length;
    bool writable;
    const char* error;
  };
  const Case cases[] = {
      {"offset beyond the end", 0, 11, 0, 1, true, "Replacement span exceeds staging bounds"},
      {"span beyond the end", 0, 4, 7, 1, true, "Replacement span exceeds staging bounds"},
      {"huge old length", 0, 4, UINT64_MAX, 1, true, "Replacement span exceeds staging bounds"},
      {"new bytes above 16 MiB", 0, 0, 0, kMaxStagedSpan + 1, true,
       "Replacement span exceeds staging bounds"},
      {"stream above 4 GiB", G4 - 9, 0, 0, 0, true, "Replacement span exceeds staging bounds"},
      {"edit above 4 GiB", G4 - 10, G4, 0, 1, true, "Edited stream exceeds 4 GiB"},
      {"longer span read-only", 0, 2, 1, 2, false, "Read-only stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream st("0123456789", c.writable);
    st.base = c.base;
    std::string new_bytes(c.new_length, 'n');
    auto r = replace_stream_span(st.stream(), c.offset, c.old_length, new_bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(st.log, (std::vector<LoggedOp>{{3, 0, 0}}));
    EXPECT_EQ(st.data, "0123456789");
  }
  ScriptedStream failing("0123456789");
  failing.inject(STREAM_OP_LENGTH, 0, Fault::Negative);
  EXPECT_EQ(replace_stream_span(failing.stream(), 0, 0, "x").error(),
            "Caller stream operation failed or was cancelled");
}

TEST(ReplaceStreamSpan, AcceptsTheBoundsExactly) {
  // A stream of exactly 4 GiB, and an edit that makes one exactly 4 GiB long;
  // the real bytes are only the last ten.
  {
    ScriptedStream st("0123456789");
    st.base = MAX_MEDIA_STREAM - 10;
    ASSERT_TRUE(replace_stream_span(st.stream(), MAX_MEDIA_STREAM - 6, 2, "ab"));
    EXPECT_EQ(st.data, "0123ab6789");
  }
  {
    ScriptedStream st("0123456789");
    st.base = MAX_MEDIA_STREAM - 12;
    ASSERT_TRUE(replace_stream_span(st.stream(), MAX_MEDIA_STREAM - 4, 1, "abc"));
    EXPECT_EQ(st.length(), MAX_MEDIA_STREAM);
    EXPECT_EQ(st.data, "01234567abc9");
  }
  {
    std::string big(kMaxStagedSpan, 'q');
    big[kMaxStagedSpan - 1] = 'z';
    ScriptedStream st("0123456789");
    ASSERT_TRUE(replace_stream_span(st.stream(), 3, 4, big));
    EXPECT_EQ(st.data.size(), 6 + kMaxStagedSpan);
    EXPECT_TRUE(st.data == "012" + big + "789");
  }
}

TEST(ReplaceStreamSpan, ReadOnlyStreams) {
  // Equal lengths with no new bytes: nothing written, the flush and both
  // seeks still issued, the empty read-back matches.
  ScriptedStream empty("0123456789", /*writable=*/false);
  ASSERT_TRUE(replace_stream_span(empty.stream(), 4, 0, ""));
  EXPECT_EQ(empty.log, (std::vector<LoggedOp>{{3, 0, 0}, {2, 4, 0}, {5, 0, 0}, {2, 4, 0}}));

  const SpanCase cases[] = {
      {"equal with bytes", 2, 2, "ab", {3, 2}},
      {"shorter moves first", 2, 2, "a", {3, 2, 0, 2}},
      {"shorter at the end cuts the length", 8, 2, "a", {3}},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream st("0123456789", /*writable=*/false);
    auto r = replace_stream_span(st.stream(), c.offset, c.old_length, c.new_bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Read-only stream");
    EXPECT_EQ(st.ops(), c.ops);
    EXPECT_EQ(st.data, "0123456789");
  }
}

TEST(ReplaceStreamSpan, StepFailuresEndTheCallWithTheirText) {
  // A growing edit over a 3-byte tail: length, set length, seek, read, seek,
  // write, seek, write, flush, seek, read.
  struct Case {
    std::int32_t op;
    std::size_t nth;
    Fault fault;
    const char* error;
  };
  const Case cases[] = {
      {STREAM_OP_SET_LENGTH, 0, Fault::Negative, "Caller stream operation failed or was cancelled"},
      {STREAM_OP_SEEK, 0, Fault::Negative, "Caller stream operation failed or was cancelled"},
      {STREAM_OP_READ, 0, Fault::Oversize, "Invalid read count"},
      {STREAM_OP_READ, 0, Fault::Zero, "failed to fill whole buffer"},
      {STREAM_OP_WRITE, 0, Fault::Oversize, "Invalid write count"},
      {STREAM_OP_WRITE, 1, Fault::Zero, "failed to write whole buffer"},
      {STREAM_OP_FLUSH, 0, Fault::Negative, "Caller stream operation failed or was cancelled"},
      {STREAM_OP_SEEK, 3, Fault::Negative, "Caller stream operation failed or was cancelled"},
      {STREAM_OP_READ, 1, Fault::Negative, "Caller stream operation failed or was cancelled"},
      {STREAM_OP_WRITE, 1, Fault::Corrupt, "Exact staged span readback failed"},
      {STREAM_OP_WRITE, 0, Fault::Corrupt, nullptr},  // a moved byte, not the span
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "op " << c.op << " #" << c.nth);
    ScriptedStream st("0123456789");
    st.inject(c.op, c.nth, c.fault);
    auto r = replace_stream_span(st.stream(), 5, 2, "abcd");
    if (c.error == nullptr) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // No step runs after the failing one (the read-back is the last step).
    if (c.fault != Fault::Corrupt) {
      EXPECT_EQ(st.log.back().op, c.op);
    }
  }
}

TEST(ReplaceLargeStreamSpan, GrowsOnceThenWritesPiecesThatReadBack) {
  // 40 MiB in place of 2 bytes of a 2.5 MiB stream, and 17 MiB in place of
  // 30 MiB (a shrink): the result is the splice, and the stream's length
  // changes once, before any new byte is written.
  constexpr std::uint64_t MiB = 1048576;
  auto bytes_of = [](std::uint64_t n, std::uint64_t seed) {
    std::string out(n, '\0');
    for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed) >> 3);
    return out;
  };
  struct Case {
    std::uint64_t stream, offset, old_length, new_length;
  };
  for (const Case& c :
       {Case{5 * MiB / 2, MiB, 2, 40 * MiB + 3}, Case{32 * MiB, 7, 30 * MiB, 17 * MiB}}) {
    SCOPED_TRACE(c.new_length);
    const std::string original = bytes_of(c.stream, 1);
    const std::string span = bytes_of(c.new_length, 2);
    ScriptedStream st(original);
    ASSERT_TRUE(replace_large_stream_span(st.stream(), c.offset, c.old_length, span));
    EXPECT_TRUE(st.data ==
                original.substr(0, c.offset) + span + original.substr(c.offset + c.old_length));
    std::size_t set_lengths = 0, writes_before = 0;
    bool grown = false;
    for (const LoggedOp& op : st.log) {
      if (op.op == STREAM_OP_SET_LENGTH) ++set_lengths, grown = true;
      if (op.op == STREAM_OP_WRITE && !grown) ++writes_before;
    }
    EXPECT_EQ(set_lengths, 1u);
    if (c.new_length > c.old_length) {
      EXPECT_EQ(writes_before, 0u);
    }
  }

  // A stream that cannot grow (a full disk) is left exactly as it was; so is
  // one whose edited length would pass 4 GiB.
  ScriptedStream full(bytes_of(3 * MiB, 3));
  const std::string before = full.data;
  full.inject(STREAM_OP_SET_LENGTH, 0, Fault::Negative);
  auto r = replace_large_stream_span(full.stream(), MiB, 0, bytes_of(20 * MiB, 4));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Caller stream operation failed or was cancelled");
  EXPECT_TRUE(full.data == before);

  ScriptedStream huge("0123456789");
  huge.base = MAX_MEDIA_STREAM - 10 * MiB;
  r = replace_large_stream_span(huge.stream(), huge.length() - 5, 0, bytes_of(20 * MiB, 5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kEditedStreamTooLargeText);
  EXPECT_EQ(huge.data, "0123456789");
  for (const LoggedOp& op : huge.log) EXPECT_NE(op.op, STREAM_OP_WRITE);
}

}  // namespace
}  // namespace olnar::brelwick
