// The key map: an ordered map from byte-string keys to 64-bit values, stored
// as a finite-state transducer whose byte layout is the keys.fst file format.
//
//   FstBuilder b = fst_builder_new();
//   fst_builder_insert(b, "abba", 0);      // keys strictly ascending
//   std::string bytes = fst_builder_finish(std::move(b));
//   auto map = fst_map_open(std::move(bytes));
//   auto dfa = LevenshteinAutomaton::build("abba", 1);
//   fst_stream_automaton(*map, *dfa, [](std::string_view key, uint64_t v) { ... });
//
// The texts the searches see are normalised ASCII, so the automaton works on
// bytes; on ASCII that is exactly the edit distance over characters.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace olnar::indexer {

struct FstError {
  enum class Kind {
    Format,         // a keys.fst that cannot be read
    OutOfOrder,     // a key not greater than the one before it
    TooManyStates,  // a Levenshtein automaton over the state limit
  };
  Kind kind = Kind::Format;
  std::string text;        // plain form, e.g. "Levenshtein automaton exceeds size limit of 10000 states"
  std::string diagnostic;  // diagnostic form, e.g. "TooManyStates(10000)"
};

inline constexpr std::size_t kLevenshteinStateLimit = 10000;

// Builds the bytes of a key map in memory. Move-only; one per build.
class FstBuilder {
 public:
  struct Impl;
  FstBuilder();
  FstBuilder(FstBuilder&&) noexcept;
  FstBuilder& operator=(FstBuilder&&) noexcept;
  ~FstBuilder();
  // Keys inserted so far.
  std::uint64_t len() const;

  std::unique_ptr<Impl> impl;
};

// A key map opened over the whole bytes of a keys.fst; searched in place.
class FstMap {
 public:
  // The key count the footer states (never checked against the nodes).
  std::uint64_t len() const { return len_; }
  // The bytes the map was opened over.
  std::string_view bytes() const { return bytes_; }
  // Address of the root node; 0 is the empty final node.
  std::uint64_t root() const { return root_; }
  // One past the last byte that may belong to a node (the footer starts there).
  std::uint64_t nodes_end() const { return nodes_end_; }

 private:
  friend std::expected<FstMap, FstError> fst_map_open(std::string bytes);
  std::string bytes_;
  std::uint64_t len_ = 0;
  std::uint64_t root_ = 0;
  std::uint64_t nodes_end_ = 0;
};

// Callback of the streams: return false to stop early.
using FstVisitor = std::function<bool(std::string_view key, std::uint64_t value)>;

// A builder that has written the 16-byte header.
FstBuilder fst_builder_new();
// Adds `key` with `value`. Refuses with OutOfOrder, leaving the builder as it
// was, a key not greater (in unsigned byte order) than the one before it.
std::expected<void, FstError> fst_builder_insert(FstBuilder& b, std::string_view key,
                                                 std::uint64_t value);
// Writes the remaining nodes and the footer; returns the whole file. The
// same keys and values always give the same bytes.
std::string fst_builder_finish(FstBuilder&& b);

// Checks size (at least 36 bytes), version (1 to 3) and root (0 only in a
// 36-byte version-3 map); never the checksum, the map type or the key count.
// Reads no node: damage inside the nodes shows up in the streams.
std::expected<FstMap, FstError> fst_map_open(std::string bytes);

// A deterministic automaton accepting every byte string within `distance`
// edits (insertions, deletions, substitutions) of `query`.
class LevenshteinAutomaton {
 public:
  // Refuses with TooManyStates when more than kLevenshteinStateLimit states
  // would be needed (the dead state, where every key has failed, is not
  // counted: the query "" with distance 9999 needs exactly 10000). Any
  // distance is accepted as input; time and memory follow the states built,
  // never the distance.
  static std::expected<LevenshteinAutomaton, FstError> build(std::string_view query,
                                                             std::uint32_t distance);
  // Implementation-defined representation.
  struct Impl;
  std::shared_ptr<const Impl> impl;
};

// The streams walk the nodes in place and check every node they decode: a
// damaged map ends the stream with a Format error (keys visited before it
// stay visited), never a read outside the bytes or an endless walk.

// Every key beginning with `prefix`, ascending (the empty prefix gives all).
std::expected<void, FstError> fst_stream_prefix(const FstMap& map, std::string_view prefix,
                                                const FstVisitor& visit);
// Every key the automaton accepts, ascending.
std::expected<void, FstError> fst_stream_automaton(const FstMap& map,
                                                   const LevenshteinAutomaton& dfa,
                                                   const FstVisitor& visit);

}  // namespace olnar::indexer
