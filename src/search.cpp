// Search and bench: edit-distance lookups over the key map.

#include "src/search.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "src/build.h"
#include "src/index_files.h"
#include "src/keys.h"
#include "src/sweeps.h"

namespace olnar::indexer {
namespace {

// Owner-only access, because the directory is made inside the system's temporary folder.
constexpr unsigned kBenchDirMode = 0700;
// Loads of an index root whose pointer moves under the reader; each try
// follows the pointer anew.
constexpr int kLoadAttempts = 3;

double elapsed_ms(std::uint64_t start_ns) { return os::elapsed_ms(start_ns, os::monotonic_ns()); }

// Turns a failed write into a command error, so callers can stop at the first piece of a report
// that does not get out.
CommandStatus emit(std::string_view text) {
  if (auto st = os::write_stdout(text); !st) return std::unexpected(CommandError::os(st.error()));
  return {};
}

// The value goes in as it stands: text must pass through quoted() first, while numbers and true go
// in bare. With last set the comma is dropped, since JSON allows none after the final member.
std::string member(std::string_view name, std::string_view value, bool last = false) {
  std::string line = "  \"";
  line.append(name).append("\": ").append(value);
  line.append(last ? "\n" : ",\n");
  return line;
}

std::string quoted(std::string_view text) {
  std::string out = escape_json_string(text);
  out.insert(out.begin(), '"');
  out.push_back('"');
  return out;
}

// A song row's label, or "track #N" for an ordinal past the last row.
std::string result_label(const LoadedIndex& index, std::uint32_t ordinal) {
  if (ordinal >= index.track_count()) return "track #" + std::to_string(ordinal);
  const TrackRecord row = index.track(ordinal);
  return row.artist + " - " + row.title;
}

// Builds the whole report in memory, so run_search can print it with a single emit after every
// step that may fail. Results follow the order of matches, which run_search sorts by ordinal, so
// the rows listed are the lowest ordinals and not the closest spellings.
std::string search_report(std::string_view query, std::uint32_t distance, double load_ms,
                          double search_ms, const std::vector<std::uint32_t>& matches,
                          const LoadedIndex& index) {
  std::string out = "{\n";
  out += member("name", quoted("olnar_indexer_search"));
  out += member("query", quoted(query));
  out += member("distance", std::to_string(distance));
  out += member("loadMs", format_ms(load_ms));
  out += member("searchMs", format_ms(search_ms));
  out += member("matches", std::to_string(matches.size()));
  out += "  \"results\": [\n";
  const std::size_t listed = std::min(matches.size(), MAX_SEARCH_RESULTS);
  for (std::size_t i = 0; i < listed; ++i) {
    out += "    {\"ordinal\": " + std::to_string(matches[i]) +
           ", \"label\": " + quoted(result_label(index, matches[i])) + "}";
    // Every row but the last listed one gets a comma. With no matches the loop does not run and
    // the array stays empty, which is still valid JSON.
    out += i + 1 < listed ? ",\n" : "\n";
  }
  out += "  ],\n";
  out += member("ok", "true", true);
  out += "}\n";
  return out;
}

// Makes the bench directory with one exclusive mkdir, so an existing entry
// (a planted link, another bench) is never written into or removed.
CommandResult<std::string> make_bench_dir() {
  const std::string temp = os::temp_directory();
  os::OsError last;
  for (int attempt = 0; attempt < BENCH_DIR_ATTEMPTS; ++attempt) {
    std::string dir =
        os::join_path(temp, std::string(BENCH_DIR_PREFIX) + std::to_string(os::wall_clock_ns()));
    auto made = os::create_directory_exclusive(dir, kBenchDirMode);
    if (made) return dir;
    last = made.error();
    // Only a taken name is worth another try with a new timestamp; another error, such as a
    // missing temporary folder, is returned at once.
    if (!os::is_already_exists(last)) break;
  }
  return std::unexpected(CommandError::os(last));
}

// The two counts measure different things: prefix_matches is the number of distinct keys,
// fuzzy_matches the number of distinct posting ids. Neither is a count of tracks.
std::string bench_row(const BenchQuery& q, std::string_view normalized, std::size_t prefix_matches,
                      std::size_t fuzzy_matches, double prefix_ms, double fuzzy_ms, bool last) {
  std::string line = "    {\"name\": " + quoted(q.name) + ", \"query\": " + quoted(normalized) +
                     ", \"distance\": " + std::to_string(q.distance) +
                     ", \"prefixMatches\": " + std::to_string(prefix_matches) +
                     ", \"fuzzyMatches\": " + std::to_string(fuzzy_matches) +
                     ", \"prefixMs\": " + format_ms(prefix_ms) +
                     ", \"fuzzyMs\": " + format_ms(fuzzy_ms) + "}";
  line += last ? "\n" : ",\n";
  return line;
}

// Times one bench row and writes its line.
CommandStatus run_bench_query(const FstMap& map, const BenchQuery& q, bool last) {
  // Normalising happens before either clock starts, so neither time includes it.
  const std::string normalized = normalize_key_text(q.query);
  const std::uint64_t prefix_start = os::monotonic_ns();
  std::vector<std::string> keys;
  for (const std::string& variant : query_variants(normalized)) {
    auto streamed = fst_stream_prefix(map, variant, [&](std::string_view key, std::uint64_t) {
      keys.emplace_back(key);
      return true;
    });
    if (!streamed) return std::unexpected(CommandError::key_map(streamed.error()));
  }
  // A key can begin with more than one variant and is then collected twice. Sorting brings the
  // copies together so that unique can drop them, and this work is part of the prefix time.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const double prefix_ms = elapsed_ms(prefix_start);

  const std::uint64_t fuzzy_start = os::monotonic_ns();
  auto ids = fuzzy_posting_ids(map, normalized, q.distance);
  if (!ids) return std::unexpected(ids.error());
  const double fuzzy_ms = elapsed_ms(fuzzy_start);
  return emit(bench_row(q, normalized, keys.size(), ids->size(), prefix_ms, fuzzy_ms, last));
}

// Loads the index `index_path` names. A sweep may publish a newer
// generation and remove the one just resolved before its files are open;
// the pointer has then moved, and the newer generation is read instead.
CommandResult<LoadedIndex> load_current_index(const std::string& index_path) {
  auto dir = resolve_index_dir(index_path);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // At most three loads are made. The pointer is read again only after the first or second
  // failure, and the third load's result is returned whatever it is.
  for (int attempt = 1;; ++attempt) {
    auto index = load_index(*dir);
    if (index || attempt == kLoadAttempts) return index;
    auto moved = resolve_index_dir(index_path);
    // An unmoved pointer means that no newer generation explains the failure, so trying again
    // would not help. If the pointer itself can no longer be read, the caller still gets the load
    // error, not the pointer's.
    if (!moved || *moved == *dir) return index;
    dir = std::move(moved);
  }
}

}  // namespace

// Builds one automaton per variant and streams the map through it, collecting the value stored
// with each matching key. An error in a later variant discards the ids already gathered, so a
// caller never gets a partial list.
CommandResult<std::vector<std::uint64_t>> fuzzy_posting_ids(const FstMap& map,
                                                            std::string_view normalized_query,
                                                            std::uint32_t distance) {
  std::vector<std::uint64_t> ids;
  for (const std::string& variant : query_variants(normalized_query)) {
    auto dfa = LevenshteinAutomaton::build(variant, distance);
    if (!dfa) return std::unexpected(CommandError::key_map(dfa.error()));
    auto streamed = fst_stream_automaton(map, *dfa, [&](std::string_view, std::uint64_t value) {
      ids.push_back(value);
      return true;
    });
    if (!streamed) return std::unexpected(CommandError::key_map(streamed.error()));
  }
  // One key may lie within reach of several variants, and unique removes only neighbouring
  // repeats, so the sort has to come first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

CommandStatus run_search(const std::string& index_path, std::string_view query,
                         std::uint32_t distance) {
  // The load time covers following the pointer and any repeated loads, not just the final one.
  const std::uint64_t load_start = os::monotonic_ns();
  auto index = load_current_index(index_path);
  if (!index) return std::unexpected(index.error());
  const double load_ms = elapsed_ms(load_start);

  const std::string normalized = normalize_key_text(query);
  const std::uint64_t search_start = os::monotonic_ns();
  auto ids = fuzzy_posting_ids(index->keys, normalized, distance);
  if (!ids) return std::unexpected(ids.error());
  // Posting ids are turned into track ordinals here. If ids 3 and 7 have the lists {1, 4} and {4,
  // 9}, matches becomes 1, 4, 4, 9 and, after the sort and unique below, 1, 4, 9, so a track
  // reached through two keys is reported once.
  std::vector<std::uint32_t> matches;
  for (std::uint64_t id : *ids) {
    // An id past the posting table is passed over, so postings() is asked only for lists within
    // the count.
    if (id >= index->posting_count()) continue;
    auto list = index->postings(static_cast<std::size_t>(id));
    matches.insert(matches.end(), list.begin(), list.end());
  }
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  // The clock stops before the report is built, so looking up labels and printing are left out of
  // the search time.
  const double search_ms = elapsed_ms(search_start);

  return emit(search_report(normalized, distance, load_ms, search_ms, matches, *index));
}

// Works in a fixed order: make the directory, build into it, open the key map, print the head, the
// rows and the tail, then remove the directory. Of the index files only the key map is opened
// here, since the rows count keys and posting ids and need no track data.
CommandStatus run_bench(const std::string& media_root) {
  auto dir = make_bench_dir();
  if (!dir) return std::unexpected(dir.error());
  auto stats = build_index({media_root}, *dir);
  if (!stats) {
    // Nothing of the failed build is worth keeping, and the folder is ours.
    (void)os::remove_tree(*dir);
    return std::unexpected(stats.error());
  }
  // The key file is read whole before any query runs, so its loading is in none of the row times.
  auto bytes = os::read_file(os::join_path(*dir, KEYS_FILE));
  if (!bytes) return std::unexpected(CommandError::os(bytes.error()));
  auto map = fst_map_open(std::move(*bytes));
  if (!map) return std::unexpected(CommandError::key_map(map.error()));

  std::string head = "{\n";
  head += member("name", quoted("olnar_indexer_bench"));
  head += member("tracks", std::to_string(stats->tracks));
  head += member("keys", std::to_string(stats->keys));
  head += member("indexBytes", std::to_string(stats->indexBytes));
  head += member("scanMs", format_ms(stats->scanMs));
  head += member("buildMs", format_ms(stats->buildMs));
  head += "  \"queries\": [\n";
  // Unlike the search report, this one goes out in pieces, each row as soon as it has been timed.
  if (auto st = emit(head); !st) return st;
  const std::size_t rows = std::size(BENCH_QUERIES);
  for (std::size_t i = 0; i < rows; ++i) {
    if (auto st = run_bench_query(*map, BENCH_QUERIES[i], i + 1 == rows); !st) return st;
  }
  // "ok" is written only once every row has succeeded, so its presence marks a complete report.
  if (auto st = emit("  ],\n" + member("ok", "true", true) + "}\n"); !st) return st;
  (void)os::remove_tree(*dir);
  return {};
}

}  // namespace olnar::indexer
