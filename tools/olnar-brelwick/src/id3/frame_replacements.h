// The change a lyrics or chapter editor asks the tag rebuild to make.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace olnar::brelwick {

struct NewFrame {
  std::string id;    // 4 ASCII characters
  std::string body;  // the bytes after the 10-byte frame header
};

// Source frames (by ordinal over all frames of the tag) to leave out, and
// new frames in writing order. Empty means no change.
struct FrameReplacements {
  std::set<std::uint64_t> dropped;
  std::vector<NewFrame> frames;
};

}  // namespace olnar::brelwick
