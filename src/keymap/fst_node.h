// Decoding one node of a key map in place, with every read bounds-checked:
// a damaged file gives a format error, never a read outside the nodes, and
// every target lies strictly below the node that points to it, so any walk
// ends.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "src/keymap/fst.h"

namespace olnar::indexer::fst_node {

struct Transition {
  std::uint64_t output = 0;
  std::uint64_t target = 0;  // 0: the empty final node
  std::uint8_t input = 0;
};

// A decoded node. Address 0 decodes as the empty final node.
struct Node {
  std::uint64_t start = 0;  // address of the node's first byte
  std::uint32_t count = 0;  // transitions
  bool final = false;
  std::uint64_t final_output = 0;
  std::uint8_t kind = 0;  // state byte's top bits; 0 also for the empty node
  // Single and next-node states: the one transition.
  Transition one;
  // Multi-transition states: where the arrays start, and their widths.
  std::uint64_t inputs = 0;   // input bytes, last transition first
  std::uint64_t deltas = 0;   // deltas, last transition first
  std::uint64_t outputs = 0;  // transition outputs, last transition first
  std::uint64_t index = 0;    // 256-byte index when count > 32
  std::uint8_t delta_size = 0;
  std::uint8_t output_size = 0;
};

// Reads nodes of a map: the bytes in [lo, hi) are the only ones a node may
// occupy.
class Reader {
 public:
  explicit Reader(const FstMap& map);

  std::expected<Node, FstError> node(std::uint64_t address) const;
  // The node a transition leads to. Every path of a map ends in a final
  // node, so a non-final node without transitions is damage: refusing it
  // keeps the work of a walk proportional to the keys it yields.
  std::expected<Node, FstError> target(std::uint64_t address) const;
  // Transition `i` (0-based, ascending input) of `n`; REQUIRES: i < n.count.
  std::expected<Transition, FstError> transition(const Node& n, std::uint32_t i) const;
  // Input byte of transition `i` of a multi-transition node.
  std::uint8_t input_at(const Node& n, std::uint32_t i) const {
    return data_[n.inputs + (n.count - 1 - i)];
  }
  // Position of the transition on `input`, or n.count when there is none.
  std::expected<std::uint32_t, FstError> find(const Node& n, std::uint8_t input) const;

 private:
  const unsigned char* data_;
  std::uint64_t lo_;
  std::uint64_t hi_;
};

// The key map's format error for damage found at `address`.
FstError damaged(std::uint64_t address, std::string_view what);

}  // namespace olnar::indexer::fst_node
