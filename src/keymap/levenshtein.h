// The representation of a built Levenshtein automaton, shared by its
// builder and the stream that runs it over a key map.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "src/keymap/fst.h"

namespace olnar::indexer {

// A complete DFA over bytes. Bytes are grouped into classes that behave the
// same everywhere (each byte of the query has its own class, all others
// share one), so a row holds one target per class.
struct LevenshteinAutomaton::Impl {
  static constexpr std::uint32_t kDead = 0;  // the state no key leaves

  std::array<std::uint16_t, 256> byte_class{};
  std::uint32_t classes = 1;
  std::uint32_t start = kDead;
  std::vector<std::uint32_t> next;  // [state * classes + class]
  std::vector<std::uint8_t> accepting;

  std::uint32_t step(std::uint32_t state, std::uint8_t byte) const {
    return next[state * classes + byte_class[byte]];
  }
  // Live states (the dead state is not counted).
  std::uint32_t states() const { return static_cast<std::uint32_t>(accepting.size()) - 1; }
};

}  // namespace olnar::indexer
