// The edit distance written out as plain dynamic programming over bytes: the
// oracle that the Levenshtein automaton and the search are checked against.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace olnar::indexer::testing {

// Insertions, deletions and substitutions of single bytes, each costing one.
inline std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace olnar::indexer::testing
