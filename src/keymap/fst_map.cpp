// Opening a key map and walking it in place: the prefix and automaton
// streams share one depth-first walk with an explicit stack (a path is as
// long as its key, which a hostile file can make as long as the file).
#include <string>
#include <vector>

#include "platform/bytes/cursor.h"
#include "src/keymap/fst.h"
#include "src/keymap/fst_format.h"
#include "src/keymap/fst_node.h"
#include "src/keymap/levenshtein.h"

namespace olnar::indexer {

using namespace fst_format;
using fst_node::Node;
using fst_node::Reader;
using fst_node::Transition;

namespace {

FstError format_error(std::string text) {
  std::string diagnostic = "Format(\"" + text + "\")";
  return FstError{FstError::Kind::Format, std::move(text), std::move(diagnostic)};
}

// Node fields are read after the node's whole extent was checked.
std::uint64_t le_at(const unsigned char* p, unsigned n) {
  return bytes::load_le(reinterpret_cast<const char*>(p), n);
}

}  // namespace

namespace fst_node {

FstError damaged(std::uint64_t address, std::string_view what) {
  return format_error("key map is damaged: " + std::string(what) + " at node address " +
                      std::to_string(address));
}

// Borrows the map's bytes, so the map must outlive the reader.
Reader::Reader(const FstMap& map)
    : data_(reinterpret_cast<const unsigned char*>(map.bytes().data())),
      lo_(kHeaderSize),
      hi_(map.nodes_end()) {}

// Decodes the node whose state byte is at `address`, moving down through its fields in the reverse
// of the order the builder wrote them. It records where each array starts; single transitions are
// read out at once.
std::expected<Node, FstError> Reader::node(std::uint64_t address) const {
  Node n;
  // The empty final node has no bytes in the file, so it is answered before the range check.
  if (address == 0) {
    n.final = true;
    return n;
  }
  if (address < lo_ || address >= hi_) return std::unexpected(damaged(address, "address outside the nodes"));
  std::uint64_t pos = address;
  const std::uint8_t state = data_[pos];
  // Each step moves `pos` down over bytes that must still be node bytes.
  auto take = [&](std::uint64_t bytes) -> bool {
    // `pos` never falls below lo_, so this subtraction cannot wrap, whereas computing pos - bytes
    // first could.
    if (pos - lo_ < bytes) return false;
    pos -= bytes;
    return true;
  };
  auto take_sizes = [&]() -> const char* {
    if (!take(1)) return "node runs before the first node";
    const unsigned d = data_[pos] >> 4;
    const unsigned o = data_[pos] & 0x0F;
    // Each half of the byte can say up to 15, but the values are loaded into 64 bits.
    if (d > kMaxSizeBytes || o > kMaxSizeBytes) return "number wider than 8 bytes";
    n.delta_size = static_cast<std::uint8_t>(d);
    n.output_size = static_cast<std::uint8_t>(o);
    return nullptr;
  };
  const auto too_short = [&] { return std::unexpected(damaged(address, "node runs before the first node")); };
  n.kind = state & kKindMask;
  if (n.kind == kNextNode || n.kind == kSingle) {
    n.count = 1;
    const std::uint8_t code = state & kLowMask;
    if (code != 0) {
      n.one.input = kCodes.input_of[code];
    } else {
      if (!take(1)) return too_short();
      n.one.input = data_[pos];
    }
    if (n.kind == kNextNode) {
      n.start = pos;
      // For a node at the very start of the node bytes this is 15, inside the header; node()
      // refuses it once the target is read.
      n.one.target = pos - 1;
      return n;
    }
    if (const char* bad = take_sizes()) return std::unexpected(damaged(address, bad));
    // The output lies below the delta, so after both are taken `pos` is at the output.
    if (!take(n.delta_size + n.output_size)) return too_short();
    n.start = pos;
    n.one.output = le_at(data_ + pos, n.output_size);
    const std::uint64_t delta = le_at(data_ + pos + n.output_size, n.delta_size);
    // Keeps the subtraction below from wrapping. A nonzero delta puts the target strictly below
    // this node, so following transitions cannot loop.
    if (delta > n.start) return std::unexpected(damaged(address, "target before the file"));
    n.one.target = delta == 0 ? 0 : n.start - delta;
    return n;
  }
  n.kind = 0;  // multi-transition, final or not
  n.final = (state & kFinalBit) != 0;
  std::uint32_t count = state & kLowMask;
  // A zero in the low bits means that the count has its own byte, where 1 stands for 256 and 0 is
  // a node without transitions.
  if (count == 0) {
    if (!take(1)) return too_short();
    count = data_[pos];
    if (count == 1) count = 256;
  }
  n.count = count;
  if (const char* bad = take_sizes()) return std::unexpected(damaged(address, bad));
  const std::uint64_t d = n.delta_size;
  const std::uint64_t o = n.output_size;
  if (count > kIndexThreshold) {
    if (!take(kIndexSize)) return too_short();
    n.index = pos;
  }
  // From n.start upwards lie the final output, the outputs, the deltas and the inputs. A final
  // node with two transitions and one-byte numbers has them at start, start + 1, start + 3 and
  // start + 5, with the sizes byte at start + 7.
  if (!take(count) || !take(count * d) || !take(count * o + (n.final ? o : 0))) return too_short();
  n.start = pos;
  n.outputs = pos + (n.final ? o : 0);
  n.deltas = n.outputs + count * o;
  n.inputs = n.deltas + count * d;
  if (n.final && o > 0) n.final_output = le_at(data_ + pos, n.output_size);
  return n;
}

// For nodes reached through a transition, where a node that neither ends a key nor leads on is
// damage. The root is read with node() instead, because an empty map's root is just such a node.
std::expected<Node, FstError> Reader::target(std::uint64_t address) const {
  auto n = node(address);
  if (n && !n->final && n->count == 0) return std::unexpected(damaged(address, "dead-end node"));
  return n;
}

// Needs i < n.count. Position 0 in the arrays is the last transition: with three transitions, i =
// 0 is read from position 2.
std::expected<Transition, FstError> Reader::transition(const Node& n, std::uint32_t i) const {
  if (n.kind != 0) return n.one;
  const std::uint64_t back = n.count - 1 - i;
  Transition t;
  t.input = data_[n.inputs + back];
  t.output = le_at(data_ + n.outputs + back * n.output_size, n.output_size);
  const std::uint64_t delta = le_at(data_ + n.deltas + back * n.delta_size, n.delta_size);
  if (delta > n.start) return std::unexpected(damaged(n.start, "target before the file"));
  t.target = delta == 0 ? 0 : n.start - delta;
  return t;
}

// Gives n.count when no transition has this input; for a single-transition node that is 1.
std::expected<std::uint32_t, FstError> Reader::find(const Node& n, std::uint8_t input) const {
  if (n.kind != 0) return n.one.input == input ? 0u : 1u;
  if (n.count > kIndexThreshold) {
    std::uint32_t i = data_[n.index + input];
    // 255 marks an absent input, but in a node with 256 transitions it is the real number of the
    // last one, and there no input is absent.
    if (i == kIndexNone && n.count != 256) return n.count;
    // The index byte comes from the file, so it is checked against the count before use and then
    // against the input stored for that transition.
    if (i >= n.count || input_at(n, i) != input) {
      return std::unexpected(damaged(n.start, "index names the wrong transition"));
    }
    return i;
  }
  for (std::uint32_t i = 0; i < n.count; ++i) {
    if (input_at(n, i) == input) return i;
  }
  return n.count;
}

}  // namespace fst_node

std::expected<FstMap, FstError> fst_map_open(std::string bytes) {
  const std::size_t size = bytes.size();
  if (size < kMinFileSize) {
    return std::unexpected(format_error("key map is too short: " + std::to_string(size) +
                                        " bytes (at least " +
                                        std::to_string(kMinFileSize) + ")"));
  }
  bytes::Cursor c(bytes);
  const std::uint64_t version = *c.u64le();  // the size check covers it
  if (version < 1 || version > kVersion) {
    return std::unexpected(format_error("key map version " + std::to_string(version) +
                                        " is not supported (expected 1, 2 or 3)"));
  }
  // Versions 1 and 2 end without a checksum, so their nodes reach four bytes further towards the
  // end of the file.
  const std::size_t footer = version == kVersion ? kFooterSize : kOldFooterSize;
  const std::uint64_t nodes_end = size - footer;
  c.seek(nodes_end);
  const std::uint64_t count = *c.u64le();
  const std::uint64_t root = *c.u64le();
  // Root 0 means that the empty key with value 0 is the sole entry, which needs no node bytes. Any
  // other root is taken as it is; Reader::node checks its range when a stream starts.
  if (root == 0 && !(version == kVersion && size == kMinFileSize)) {
    return std::unexpected(format_error("key map has root address 0 in a file of " +
                                        std::to_string(size) + " bytes"));
  }
  FstMap map;
  map.len_ = count;
  map.root_ = root;
  map.nodes_end_ = nodes_end;
  map.bytes_ = std::move(bytes);
  return map;
}

namespace {

// Every key below a node.
struct AllKeys {
  // Any nonzero state will do: it never prunes, and fst_stream_prefix starts the walk in the same
  // state 1.
  std::uint32_t step(std::uint32_t, std::uint8_t) const { return 1; }
  bool accepts(std::uint32_t) const { return true; }
};

// The keys an automaton accepts; a dead state prunes the whole subtree.
struct Accepted {
  const LevenshteinAutomaton::Impl& dfa;
  std::uint32_t step(std::uint32_t s, std::uint8_t b) const { return dfa.step(s, b); }
  bool accepts(std::uint32_t s) const { return dfa.accepting[s] != 0; }
};

// One node on the current path: the sum of the outputs up to it, the transition to try next and
// the policy's state on arrival. Every frame but the bottom one owns the last byte that `key` had
// when it was pushed.
struct Frame {
  Node node;
  std::uint64_t output = 0;
  std::uint32_t next = 0;
  std::uint32_t state = 0;
};

// Visits, in ascending order, every key below `from` (reached with `key`
// and `output`) whose state, starting at `state`, is accepting. State 0 is
// dead and prunes.
template <typename Policy>
std::expected<void, FstError> walk(const Reader& r, Node from, std::string key,
                                   std::uint64_t output, std::uint32_t state,
                                   const Policy& policy, const FstVisitor& visit) {
  // A key that ends here comes before its extensions, so it is visited first. A visitor that stops
  // the walk yields success, not an error.
  if (from.final && policy.accepts(state) && !visit(key, output + from.final_output)) return {};
  if (from.count == 0) return {};
  std::vector<Frame> stack;
  stack.push_back(Frame{from, output, 0, state});
  const std::size_t base = key.size();
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node.count) {
      stack.pop_back();
      // The bottom frame owns no byte of `key`, so popping it must leave the starting prefix
      // alone.
      if (key.size() > base) key.pop_back();
      continue;
    }
    // `next` advances before any `continue`, so a pruned transition is not tried again.
    const std::uint32_t i = top.next++;
    std::uint8_t input;
    if (top.node.kind == 0) {
      input = r.input_at(top.node, i);
      // Inputs must rise, or one key could have many paths and a walk
      // could take time exponential in the size of the file.
      if (i > 0 && input <= r.input_at(top.node, i - 1)) {
        return std::unexpected(fst_node::damaged(top.node.start, "transitions out of order"));
      }
    } else {
      input = top.node.one.input;
    }
    const std::uint32_t next_state = policy.step(top.state, input);
    // Pruning comes before the transition and child are decoded, so damage in a subtree that is
    // cut off goes unreported.
    if (next_state == 0) continue;
    auto t = r.transition(top.node, i);
    if (!t) return std::unexpected(t.error());
    auto child = r.target(t->target);
    if (!child) return std::unexpected(child.error());
    const std::uint64_t out = top.output + t->output;
    key.push_back(static_cast<char>(input));
    if (child->final && policy.accepts(next_state) && !visit(key, out + child->final_output)) {
      return {};
    }
    // A leaf gets no frame that would later remove its byte, so the byte is taken back here.
    if (child->count == 0) {
      key.pop_back();
      continue;
    }
    stack.push_back(Frame{*child, out, 0, next_state});  // `top` is invalid from here
  }
  return {};
}

}  // namespace

std::expected<void, FstError> fst_stream_prefix(const FstMap& map, std::string_view prefix,
                                                const FstVisitor& visit) {
  const Reader r(map);
  auto node = r.node(map.root());
  if (!node) return std::unexpected(node.error());
  std::uint64_t output = 0;
  // Follows the prefix byte by byte, adding up the outputs on the way, since a key's value is the
  // sum over its whole path.
  for (const char c : prefix) {
    auto i = r.find(*node, static_cast<std::uint8_t>(c));
    if (!i) return std::unexpected(i.error());
    // No key begins with the prefix; that is an empty result, not an error.
    if (*i == node->count) return {};
    auto t = r.transition(*node, *i);
    if (!t) return std::unexpected(t.error());
    output += t->output;
    node = r.target(t->target);
    if (!node) return std::unexpected(node.error());
  }
  // The walk starts with the prefix already in its key and its outputs in the sum, so the visitor
  // gets whole keys and full values.
  return walk(r, *node, std::string(prefix), output, 1, AllKeys{}, visit);
}

std::expected<void, FstError> fst_stream_automaton(const FstMap& map,
                                                   const LevenshteinAutomaton& dfa,
                                                   const FstVisitor& visit) {
  const Reader r(map);
  // Read before the automaton is looked at, so a damaged root is reported even when no key could
  // match.
  auto node = r.node(map.root());
  if (!node) return std::unexpected(node.error());
  const LevenshteinAutomaton::Impl& impl = *dfa.impl;
  // walk() prunes on the states it steps to, not on the one it starts in, so a dead start is
  // caught here.
  if (impl.start == LevenshteinAutomaton::Impl::kDead) return {};
  return walk(r, *node, std::string(), 0, impl.start, Accepted{impl}, visit);
}

}  // namespace olnar::indexer
