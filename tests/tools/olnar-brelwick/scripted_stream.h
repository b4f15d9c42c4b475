// An in-memory stream behind a StreamCallback, for tests: it logs every
// operation and fails on cue.
//
// Positions below `base` are virtual: they read as pattern_byte(pos) and are
// never stored, so a test can stand for a 4 GiB stream with a few bytes of
// real buffer at its end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick::testing {

inline std::uint8_t pattern_byte(std::uint64_t pos) {
  return static_cast<std::uint8_t>((pos * 2654435761u) >> 13);
}

struct LoggedOp {
  std::int32_t op;
  std::int64_t offset;
  std::uint64_t length;  // or whence
  bool operator==(const LoggedOp&) const = default;
};

inline void PrintTo(const LoggedOp& o, std::ostream* os) {
  *os << "{op " << o.op << ", offset " << o.offset << ", length " << o.length << "}";
}

// A seek of a test stream at `pos` of `length` bytes: the new position, or
// -1 for an unknown whence or a position before the start.
inline std::int64_t seek_stream_position(std::uint64_t& pos, std::uint64_t length, std::int64_t offset,
                                         std::uint64_t whence) {
  const std::int64_t from = whence == SEEK_FROM_START ? 0
                            : whence == SEEK_FROM_END ? static_cast<std::int64_t>(length)
                                                      : static_cast<std::int64_t>(pos);
  if (whence > SEEK_FROM_CURRENT || from + offset < 0) return -1;
  pos = static_cast<std::uint64_t>(from + offset);
  return static_cast<std::int64_t>(pos);
}

enum class Fault {
  Negative,  // answer -1
  Oversize,  // answer one more than requested (nothing beyond it is stored)
  Short,     // answer at most `short_count` (read or write)
  Zero,      // answer 0 (read or write)
  Corrupt,   // store the written bytes with the first one flipped
};

class ScriptedStream {
 public:
  explicit ScriptedStream(std::string bytes = {}, bool writable = true)
      : data(std::move(bytes)), writable_(writable) {}

  std::string data;        // positions [base, base + data.size())
  std::uint64_t base = 0;  // virtual prefix
  std::uint64_t pos = 0;
  std::vector<LoggedOp> log;
  std::uint64_t short_count = 1;

  // The nth call (from 0) of `op` answers with `fault`.
  void inject(std::int32_t op, std::size_t nth, Fault fault) { faults_.push_back({op, nth, fault}); }
  // Every call of `op` answers -1 (a caller that serves only reads).
  void refuse(std::int32_t op) { refused_.push_back(op); }
  // The calls numbered first to last (from 0, counting calls of every
  // operation) answer -1: one failing call, or a caller that fails or
  // cancels from some call on.
  void fail_calls(std::size_t first, std::size_t last = SIZE_MAX) {
    fail_first_ = first;
    fail_last_ = last;
  }

  CallerStream stream() { return CallerStream{&ScriptedStream::callback, this, writable_}; }
  std::uint64_t length() const { return base + data.size(); }

  std::vector<std::int32_t> ops() const {
    std::vector<std::int32_t> out;
    for (const auto& o : log) out.push_back(o.op);
    return out;
  }

  static std::int64_t callback(void* ctx, std::int32_t op, std::int64_t offset,
                               std::uint8_t* buffer, std::uint64_t n) {
    return static_cast<ScriptedStream*>(ctx)->serve(op, offset, buffer, n);
  }

 private:
  struct Cue {
    std::int32_t op;
    std::size_t nth;
    Fault fault;
  };

  std::int64_t serve(std::int32_t op, std::int64_t offset, std::uint8_t* buffer,
                     std::uint64_t n) {
    // The call's ordinal among the logged calls of its kind; counted only
    // when a fault is cued, so long walks stay linear.
    const Fault* fault = nullptr;
    if (!faults_.empty()) {
      const auto nth = static_cast<std::size_t>(
          std::count_if(log.begin(), log.end(), [&](const LoggedOp& o) { return o.op == op; }));
      for (const Cue& c : faults_)
        if (c.op == op && c.nth == nth) fault = &c.fault;
    }
    const std::size_t ordinal = log.size();
    log.push_back({op, offset, n});
    if (ordinal >= fail_first_ && ordinal <= fail_last_) return -1;
    if (std::find(refused_.begin(), refused_.end(), op) != refused_.end()) return -1;
    if (fault && *fault == Fault::Negative) return -1;
    if (fault && *fault == Fault::Oversize) return static_cast<std::int64_t>(n + 1);
    if (fault && *fault == Fault::Zero) return 0;
    if (fault && *fault == Fault::Short) n = std::min(n, short_count);
    switch (op) {
      case STREAM_OP_READ: {
        std::uint64_t len = length();
        std::uint64_t k = pos >= len ? 0 : std::min(n, len - pos);
        std::uint64_t i = 0;
        for (; i < k && pos + i < base; ++i) buffer[i] = pattern_byte(pos + i);
        if (i < k) std::memcpy(buffer + i, data.data() + (pos + i - base), k - i);
        pos += k;
        return static_cast<std::int64_t>(k);
      }
      case STREAM_OP_WRITE: {
        EXPECT_GE(pos, base) << "write into the virtual prefix";
        if (pos < base) return -1;
        std::uint64_t at_data = pos - base;
        if (data.size() < at_data + n) data.resize(at_data + n);
        std::memcpy(data.data() + at_data, buffer, n);
        if (fault && *fault == Fault::Corrupt && n > 0) data[at_data] ^= 0x5A;
        pos += n;
        return static_cast<std::int64_t>(n);
      }
      case STREAM_OP_SEEK:
        return seek_stream_position(pos, length(), offset, n);
      case STREAM_OP_LENGTH:
        return static_cast<std::int64_t>(length());
      case STREAM_OP_SET_LENGTH: {
        auto want = static_cast<std::uint64_t>(offset);
        EXPECT_GE(want, base) << "length cut into the virtual prefix";
        if (want < base) return -1;
        data.resize(want - base);
        return 0;
      }
      case STREAM_OP_FLUSH:
        return 0;
    }
    ADD_FAILURE() << "unknown operation " << op;
    return -1;
  }

  bool writable_;
  std::vector<Cue> faults_;
  std::vector<std::int32_t> refused_;
  std::size_t fail_first_ = SIZE_MAX, fail_last_ = 0;
};

}  // namespace olnar::brelwick::testing
