// The staged stream against a MemoryStream taking the same operations.
//
// The input is a base stream and a list of operations on it: writes
// (inside, across and past the end, some rewriting the bytes already
// there), length changes, span replacements (some outside the stream),
// and reads. Both streams must answer every operation alike; at the end
// the staged bytes must be the oracle's, same_as_base must say whether
// they equal the base's, and a replay onto a copy of the base must give
// the oracle's bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "tests/platform/audiometa/staged_oracle.h"

namespace {

using olnar::audiometa::testing::StagedOp;
using olnar::audiometa::testing::StagedPair;
using olnar::fuzz::check;

// More operations than this add nothing a shorter input does not reach.
constexpr int kMaxOps = 64;

class Input {
 public:
  explicit Input(std::string_view data) : data_(data) {}
  bool empty() const { return at_ >= data_.size(); }
  std::uint8_t byte() { return empty() ? 0 : static_cast<std::uint8_t>(data_[at_++]); }
  // n bytes of the input, cycled letters once it runs out.
  std::string bytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
      out += empty() ? static_cast<char>('a' + i % 3) : data_[at_++];
    return out;
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// The high bit of an operation's first byte writes back bytes that are
// already there instead of new ones.
StagedOp next_op(Input& in, const std::string& current) {
  const std::uint64_t length = current.size();
  const std::uint8_t head = in.byte();
  const bool same_bytes = (head & 0x80) != 0;
  auto span = [&](std::uint64_t at, std::uint64_t n) {
    return at <= length ? current.substr(at, n) : std::string();
  };
  StagedOp op;
  switch (head % 4) {
    case 0: {
      op.kind = StagedOp::Kind::Write;
      op.position = in.byte() % (length + 16);
      const std::uint8_t n = in.byte() % 24;
      op.bytes = same_bytes ? span(op.position, n) : in.bytes(n);
      break;
    }
    case 1:
      op.kind = StagedOp::Kind::SetLength;
      op.position = in.byte() % (length + 16);
      break;
    case 2: {
      op.kind = StagedOp::Kind::Replace;
      op.position = in.byte() % (length + 3);
      op.count = in.byte() % (length + 3);
      op.bytes = same_bytes ? span(op.position, op.count) : in.bytes(in.byte() % 16);
      break;
    }
    default:
      op.kind = StagedOp::Kind::Read;
      op.position = in.byte() % (length + 8);
      op.count = in.byte() % 32;
      break;
  }
  return op;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(std::string_view(reinterpret_cast<const char*>(data), size));
  StagedPair pair(in.bytes(in.byte() % 48));
  for (int i = 0; i < kMaxOps && !in.empty(); ++i)
    check(pair.apply(next_op(in, pair.expected())).empty());
  check(pair.finish().empty());
  return 0;
}
