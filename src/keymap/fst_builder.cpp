// The builder keeps the path of the key inserted last as a stack of pending
// nodes and writes a node as soon as no later key can reach it. A bounded
// cache of recently written nodes shares identical suffixes, so the file is
// small without full minimisation; its exact policy decides the bytes.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/bytes/checksums.h"
#include "platform/bytes/cursor.h"
#include "src/keymap/fst.h"
#include "src/keymap/fst_format.h"

namespace olnar::indexer {
namespace {

using namespace fst_format;

constexpr std::size_t kCacheBuckets = 10000;
constexpr std::size_t kCacheCellsPerBucket = 2;
constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
// Must differ from 0: with 0 here, a first node leading to the empty final node would match
// last_written and be written as kNextNode, which readers resolve to the byte before it.
constexpr std::uint64_t kNoAddress = ~std::uint64_t{0};
// The masked checksum: rotate right by 15, then add this constant.
constexpr std::uint32_t kCrcMaskDelta = 0xA282EAD8u;

struct Transition {
  std::uint64_t output = 0;
  std::uint64_t target = 0;
  std::uint8_t input = 0;

  bool operator==(const Transition&) const = default;
};

// A node of the path that is still open. Its last transition is kept apart from `done` because the
// target's address is unknown until the child has been written.
struct PendingNode {
  std::vector<Transition> done;  // finished transitions, ascending input
  bool final = false;
  std::uint64_t final_output = 0;
  bool has_last = false;
  std::uint8_t last_input = 0;
  std::uint64_t last_output = 0;

  void reset() {
    done.clear();
    final = false;
    final_output = 0;
    has_last = false;
    last_input = 0;
    last_output = 0;
  }
};

struct CacheCell {
  std::uint64_t hash = 0;  // compared first: a mismatch never touches `trans`
  bool used = false;
  bool final = false;
  std::uint64_t final_output = 0;
  std::vector<Transition> trans;
  std::uint64_t address = 0;

  // Compares the whole node after the hash, so two different nodes with equal hashes are never
  // merged.
  bool same_as(const PendingNode& n, std::uint64_t h) const {
    return used && hash == h && final == n.final && final_output == n.final_output && trans == n.done;
  }
};

std::uint64_t fnv_word(std::uint64_t h, std::uint64_t word) { return (h ^ word) * kFnvPrime; }

// The hash picks the cache bucket and so decides which nodes are shared; changing it changes the
// bytes of the file.
std::uint64_t node_hash(const PendingNode& n) {
  std::uint64_t h = kFnvOffsetBasis;
  h = fnv_word(h, n.final ? 1 : 0);
  h = fnv_word(h, n.final_output);
  for (const Transition& t : n.done) {
    h = fnv_word(h, t.input);
    h = fnv_word(h, t.output);
    h = fnv_word(h, t.target);
  }
  return h;
}

}  // namespace

struct FstBuilder::Impl {
  std::string out;
  std::vector<PendingNode> stack;  // [0, depth) are live; the rest keep capacity
  std::size_t depth = 1;
  std::string last_key;
  std::uint64_t count = 0;
  // Address of the node written last, which is the position of its final byte.
  std::uint64_t last_written = kNoAddress;
  std::vector<CacheCell> cache{kCacheBuckets * kCacheCellsPerBucket};
  std::array<std::uint8_t, kIndexSize> index{};

  Impl() {
    out.reserve(kBuilderInitialCapacity);
    bytes::append_u64le(out, kVersion);
    bytes::append_u64le(out, kMapType);
    stack.resize(1);
  }

  std::uint64_t compile(const PendingNode& n);
  std::uint64_t write(const PendingNode& n);
  void write_multi(const PendingNode& n, std::uint64_t start);
  void freeze_below(std::size_t depth_to_keep);
  PendingNode& push();
};

// Gives the address of a node equal to `n`, writing it only when the cache holds none. The
// children must be compiled first: their addresses are part of the comparison, so equal targets
// stand for equal suffixes.
std::uint64_t FstBuilder::Impl::compile(const PendingNode& n) {
  // This node is never written; address 0 stands for it and cannot clash, since the header
  // occupies the first 16 bytes.
  if (n.final && n.done.empty() && n.final_output == 0) return 0;
  const std::uint64_t h = node_hash(n);
  const std::size_t bucket = static_cast<std::size_t>(h % kCacheBuckets);
  CacheCell& c0 = cache[bucket * kCacheCellsPerBucket];
  CacheCell& c1 = cache[bucket * kCacheCellsPerBucket + 1];
  if (c0.same_as(n, h)) return c0.address;
  // A hit in the second cell moves to the front, so the first cell is the one used last.
  if (c1.same_as(n, h)) {
    std::swap(c0, c1);
    return c0.address;
  }
  // On a miss the older cell is overwritten and moved to the front. The references name positions,
  // not contents, so after the swap c0 is the new cell and takes the address.
  c1.hash = h;
  c1.used = true;
  c1.final = n.final;
  c1.final_output = n.final_output;
  c1.trans.assign(n.done.begin(), n.done.end());
  std::swap(c0, c1);
  c0.address = write(n);
  return c0.address;
}

// Lays a node out so that it is read downwards from its address: the state byte goes last and the
// address is that byte's position.
std::uint64_t FstBuilder::Impl::write(const PendingNode& n) {
  const std::uint64_t start = out.size();
  if (!n.final && n.done.size() == 1) {
    const Transition& t = n.done[0];
    const std::uint8_t code = kCodes.code_of[t.input];
    // The target ends right before this node, so neither a delta nor a size byte is stored.
    if (t.output == 0 && t.target == last_written) {
      if (code == 0) out.push_back(static_cast<char>(t.input));
      out.push_back(static_cast<char>(kNextNode | code));
    } else {
      const unsigned o = t.output == 0 ? 0 : byte_size(t.output);
      // Deltas count back from the node's first byte. With start 20 and target 17 the delta is 3,
      // d is 1, and without an output the sizes byte is 1 * 16 + 0 = 16. A written target lies
      // below `start`, so delta 0 is free to mean address 0.
      const std::uint64_t delta = t.target == 0 ? 0 : start - t.target;
      const unsigned d = byte_size(delta);
      if (o > 0) put_le(out, t.output, o);
      put_le(out, delta, d);
      out.push_back(static_cast<char>(d * 16 + o));
      if (code == 0) out.push_back(static_cast<char>(t.input));
      out.push_back(static_cast<char>(kSingle | code));
    }
  } else {
    write_multi(n, start);
  }
  last_written = out.size() - 1;
  return last_written;
}

// Also takes final nodes with one transition or none, and the root of an empty map, which has no
// transition and is not final.
void FstBuilder::Impl::write_multi(const PendingNode& n, std::uint64_t start) {
  const std::size_t count = n.done.size();
  unsigned d = 0;
  unsigned o = 0;
  bool any_output = n.final_output != 0;
  // One width for all deltas and one for all outputs lets a reader find transition i by
  // multiplication.
  for (const Transition& t : n.done) {
    d = std::max(d, byte_size(t.target == 0 ? 0 : start - t.target));
    o = std::max(o, byte_size(t.output));
    any_output = any_output || t.output != 0;
  }
  if (any_output) {
    o = std::max(o, byte_size(n.final_output));
    if (n.final) put_le(out, n.final_output, o);
    // Outputs, deltas and inputs all run from the last transition to the first; Reader::transition
    // mirrors the position to match.
    for (std::size_t i = count; i-- > 0;) put_le(out, n.done[i].output, o);
  } else {
    o = 0;
  }
  for (std::size_t i = count; i-- > 0;) {
    const Transition& t = n.done[i];
    put_le(out, t.target == 0 ? 0 : start - t.target, d);
  }
  for (std::size_t i = count; i-- > 0;) out.push_back(static_cast<char>(n.done[i].input));
  if (count > kIndexThreshold) {
    index.fill(kIndexNone);
    for (std::size_t i = 0; i < count; ++i) index[n.done[i].input] = static_cast<std::uint8_t>(i);
    out.append(reinterpret_cast<const char*>(index.data()), index.size());
  }
  out.push_back(static_cast<char>(d * 16 + o));
  // Counts 1 to 63 fit the state byte's low six bits, where 0 announces a separate count byte. 256
  // does not fit that byte and is written as 1, a value otherwise unused there because a count of
  // 1 goes into the state byte.
  const bool count_in_state = count >= 1 && count <= kLowMask;
  if (!count_in_state) out.push_back(static_cast<char>(count == 256 ? 1 : count));
  const std::uint8_t state =
      static_cast<std::uint8_t>((n.final ? kFinalBit : 0) | (count_in_state ? count : 0));
  out.push_back(static_cast<char>(state));
}

// Writes every pending node at depth `depth_to_keep` or deeper, deepest
// first, turning each parent's pending transition into a finished one.
void FstBuilder::Impl::freeze_below(std::size_t depth_to_keep) {
  // Callers pass at least 1, so the root stays pending and every node frozen here has a parent at
  // depth - 2.
  while (depth > depth_to_keep) {
    PendingNode& child = stack[depth - 1];
    const std::uint64_t address = compile(child);
    PendingNode& parent = stack[depth - 2];
    parent.done.push_back(Transition{parent.last_output, address, parent.last_input});
    parent.has_last = false;
    child.reset();
    --depth;
  }
}

PendingNode& FstBuilder::Impl::push() {
  // Growing the stack invalidates references to its nodes; fst_builder_insert is done with `node`
  // before its first push.
  if (depth == stack.size()) stack.emplace_back();
  PendingNode& n = stack[depth++];
  n.reset();
  return n;
}

FstBuilder::FstBuilder() : impl(std::make_unique<Impl>()) {}
FstBuilder::FstBuilder(FstBuilder&&) noexcept = default;
FstBuilder& FstBuilder::operator=(FstBuilder&&) noexcept = default;
FstBuilder::~FstBuilder() = default;
std::uint64_t FstBuilder::len() const { return impl ? impl->count : 0; }

FstBuilder fst_builder_new() { return FstBuilder(); }

std::expected<void, FstError> fst_builder_insert(FstBuilder& b, std::string_view key,
                                                 std::uint64_t value) {
  FstBuilder::Impl& s = *b.impl;
  // The count is tested because last_key starts out empty: without it an empty first key would be
  // refused as a duplicate.
  if (s.count > 0 && key <= std::string_view(s.last_key)) {
    return std::unexpected(FstError{FstError::Kind::OutOfOrder,
                                    "key map keys must be inserted in strictly ascending order",
                                    "OutOfOrder"});
  }
  // Walk the shared prefix, moving the part of each output that this key
  // does not share down to the node below.
  std::size_t j = 0;
  while (j < key.size() && j + 1 < s.depth && s.stack[j].has_last &&
         s.stack[j].last_input == static_cast<std::uint8_t>(key[j])) {
    PendingNode& node = s.stack[j];
    const std::uint64_t p = node.last_output;
    // Each shared transition keeps the smaller amount. After "ab" with 5, inserting "ac" with 3
    // leaves 3 on 'a' and moves 2 down to 'b', so the sums are 3 + 2 = 5 and 3 + 0 = 3.
    const std::uint64_t m = std::min(p, value);
    node.last_output = m;
    if (p > m) {
      const std::uint64_t rest = p - m;
      PendingNode& next = s.stack[j + 1];
      // The remainder goes to every way out of the next node, its own end included, so the keys
      // already inserted keep their values.
      if (next.final) next.final_output += rest;
      for (Transition& t : next.done) t.output += rest;
      if (next.has_last) next.last_output += rest;
    }
    value -= m;
    ++j;
  }
  // Has to run before the new byte is set: it closes the old pending transition of stack[j], which
  // the code below overwrites.
  s.freeze_below(j + 1);
  if (j == key.size()) {
    // Only the empty key, inserted first, ends on an existing node.
    PendingNode& node = s.stack[j];
    node.final = true;
    node.final_output = value;
  } else {
    PendingNode& node = s.stack[j];
    node.has_last = true;
    node.last_input = static_cast<std::uint8_t>(key[j]);
    // What is left of the value sits on the first new transition. The later ones carry 0, which
    // makes equal suffixes equal nodes that the cache can share.
    node.last_output = value;
    for (std::size_t i = j + 1; i < key.size(); ++i) {
      PendingNode& n = s.push();
      n.has_last = true;
      n.last_input = static_cast<std::uint8_t>(key[i]);
    }
    s.push().final = true;
  }
  s.last_key.assign(key);
  ++s.count;
  return {};
}

// Takes the state out of the builder, which must not be inserted into afterwards; its len() is
// then 0.
std::string fst_builder_finish(FstBuilder&& b) {
  std::unique_ptr<FstBuilder::Impl> s = std::move(b.impl);
  s->freeze_below(1);
  // The root comes last, when all its targets have addresses. A map holding just the empty key
  // with value 0 gets root 0 and no node bytes, 36 bytes in all.
  const std::uint64_t root = s->compile(s->stack[0]);
  bytes::append_u64le(s->out, s->count);
  bytes::append_u64le(s->out, root);
  // The checksum covers the header, the nodes, the key count and the root address.
  const std::uint32_t c = bytes::crc32c(s->out.data(), s->out.size());
  const std::uint32_t masked = ((c >> 15) | (c << 17)) + kCrcMaskDelta;
  bytes::append_u32le(s->out, masked);
  // `out` is a member, not a local, so without the move the whole file would be copied.
  return std::move(s->out);
}

}  // namespace olnar::indexer
