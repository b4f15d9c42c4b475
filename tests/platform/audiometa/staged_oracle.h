// A StagedStream over a read-only MemoryStream, run side by side with a plain
// MemoryStream that starts with the same bytes and takes every operation
// directly: the brute-force oracle of the staged stream's tests and of its
// fuzz target.
//
//   StagedPair pair("base bytes");
//   for (const StagedOp& op : ops)
//     if (std::string diff = pair.apply(op); !diff.empty()) FAIL() << diff;
//   if (std::string diff = pair.finish(); !diff.empty()) FAIL() << diff;
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/audiometa/span_replacer.h"
#include "platform/audiometa/staged_stream.h"
#include "platform/audiometa/stream.h"

namespace olnar::audiometa::testing {

struct StagedOp {
  enum class Kind : std::uint8_t { Write, SetLength, Replace, Read };
  Kind kind = Kind::Read;
  std::uint64_t position = 0;  // Write, Read: where; SetLength: the length; Replace: span start
  std::uint64_t count = 0;     // Read: bytes asked; Replace: the span's old length
  std::string bytes;           // Write, Replace
};

class StagedPair {
 public:
  explicit StagedPair(std::string base)
      : base_(base, /*writable=*/false),
        watched_(base_),
        staged_(watched_),
        oracle_(std::move(base)),
        spans_(oracle_) {}

  StagedStream& staged() { return staged_; }
  const std::string& expected() const { return oracle_.bytes(); }

  // Applies `op` to both streams: the empty text when they answered alike
  // and hold the same length, else what differed.
  std::string apply(const StagedOp& op) {
    switch (op.kind) {
      case StagedOp::Kind::Write: {
        (void)staged_.seek(op.position);
        (void)oracle_.seek(op.position);
        const bool a = staged_.write(op.bytes.data(), op.bytes.size()).has_value();
        const bool b = oracle_.write(op.bytes.data(), op.bytes.size()).has_value();
        if (a != b) return "write at " + std::to_string(op.position) + " answered differently";
        break;
      }
      case StagedOp::Kind::SetLength:
        if (staged_.set_length(op.position).has_value() !=
            oracle_.set_length(op.position).has_value())
          return "set_length " + std::to_string(op.position) + " answered differently";
        break;
      case StagedOp::Kind::Replace: {
        auto a = staged_.spans().replace(op.position, op.count, op.bytes);
        auto b = spans_.replace(op.position, op.count, op.bytes);
        if (a != b)
          return "replace " + std::to_string(op.position) + "+" + std::to_string(op.count) +
                 " answered " + (a ? "ok" : a.error()) + ", expected " + (b ? "ok" : b.error());
        break;
      }
      case StagedOp::Kind::Read: {
        (void)staged_.seek(op.position);
        (void)oracle_.seek(op.position);
        std::string a(op.count, '?');
        std::string b(op.count, '?');
        auto got = staged_.read(a.data(), op.count);
        auto want = oracle_.read(b.data(), op.count);
        if (!got) return "read failed: " + got.error().message;
        if (*got != *want || a.substr(0, *got) != b.substr(0, *want))
          return "read of " + std::to_string(op.count) + " at " + std::to_string(op.position) +
                 " differs";
        break;
      }
    }
    auto n = staged_.length();
    if (!n || *n != oracle_.bytes().size()) return "length differs";
    return {};
  }

  // After the operations: the whole content equal, the base never
  // written, same_as_base as the bytes say, and a replay onto a
  // copy of the base giving the oracle's bytes.
  std::string finish() {
    auto all = read_up_to(staged_, 0, oracle_.bytes().size() + 1);
    if (!all) return "reading everything failed: " + all.error().message;
    if (*all != oracle_.bytes()) return "content differs";
    // The base is read-only: a write or length change would have failed.
    if (watched_.first_failure()) return "the base failed: " + *watched_.first_failure();
    auto same = staged_.same_as_base();
    if (!same) return "same_as_base failed: " + same.error().message;
    if (*same != (oracle_.bytes() == base_.bytes())) return "same_as_base is wrong";
    MemoryStream pristine(base_.bytes());
    MemorySpanReplacer pristine_spans(pristine);
    if (auto r = staged_.replay(pristine, pristine_spans); !r) return "replay failed: " + r.error();
    if (pristine.bytes() != oracle_.bytes()) return "the replay differs";
    return {};
  }

 private:
  MemoryStream base_;
  WatchedStream watched_;
  StagedStream staged_;
  MemoryStream oracle_;
  MemorySpanReplacer spans_;
};

}  // namespace olnar::audiometa::testing
