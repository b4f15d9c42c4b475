// Typo-tolerant search over an index directory, and the bench that times the
// built-in queries against a freshly built one.
//
//   auto st = run_search("/srv/karaoke-index", "bohemian rapsody", 2);
//   // prints the search report on standard output, or returns the error and
//   // prints nothing
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/error.h"
#include "src/keymap/fst.h"

namespace olnar::indexer {

// Result lines printed by `search`; `matches` still counts every match.
inline constexpr std::size_t MAX_SEARCH_RESULTS = 25;
// The bench directory is the temporary folder joined with this prefix and
// the wall-clock nanoseconds since the Unix epoch.
inline constexpr std::string_view BENCH_DIR_PREFIX = "olnar-indexer-bench-";
// How many fresh timestamps the bench tries when its directory name is taken.
inline constexpr int BENCH_DIR_ATTEMPTS = 8;

struct BenchQuery {
  std::string_view name;
  std::string_view query;
  std::uint32_t distance;
};

// The five bench rows, in report order.
inline constexpr BenchQuery BENCH_QUERIES[] = {
    {"typo", "bohemian rapsody", 2},
    {"reordered", "rhapsody queen", 1},
    {"prefix", "catalog artist 42 venue standard 4242", 1},
    {"title_artist", "venue standard 4242 catalog artist 42", 1},
    {"miss", "zzzz nonexistent karaoke", 2},
};

// Loads the index that `index_path` names (an IndexDir, or an IndexRoot
// through its current.txt), looks the normalised query up within `distance`
// edits and prints the search report. Any failure returns before anything is
// printed; an automaton over the state limit is the TooManyStates error.
CommandStatus run_search(const std::string& index_path, std::string_view query,
                         std::uint32_t distance);

// Builds a temporary IndexDir from `media_root`, times the five bench queries
// and prints the bench report. The directory is created exclusively (mode
// 0700) and removed, links as links, after a complete report; a failure
// after the build leaves it in place.
CommandStatus run_bench(const std::string& media_root);

// The ascending posting ids, without repeats, of every key within `distance`
// edits of one of the query variants of `normalized_query`. Refuses with
// TooManyStates as soon as one variant's automaton is too large.
CommandResult<std::vector<std::uint64_t>> fuzzy_posting_ids(const FstMap& map,
                                                            std::string_view normalized_query,
                                                            std::uint32_t distance);

}  // namespace olnar::indexer
