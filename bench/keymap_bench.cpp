// Key map: build speed and size, and edit-distance search time, over maps of
// karaoke-like keys ("artist title", normalised lower-case ASCII).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "src/keymap/fst.h"

namespace {

using namespace olnar::indexer;

// Pseudo-words from syllables, so keys share prefixes and suffixes the way
// artist and song names do.
std::vector<std::string> make_words(std::mt19937& rng, std::size_t n) {
  static const char* kSyl[] = {"la", "ro", "mi", "ka", "the", "ban", "do", "ne", "ri", "sa",
                               "lo", "ve", "tan", "gor", "el", "qu", "is", "on", "ar", "be",
                               "cy", "den", "fu", "ha", "jo", "ki", "mo", "nu", "pe", "st"};
  std::vector<std::string> words;
  for (std::size_t i = 0; i < n; ++i) {
    std::string w;
    // One to three syllables. Words may repeat, since only 30 different one-syllable words exist;
    // keys() removes duplicates later.
    const unsigned syllables = 1 + rng() % 3;
    for (unsigned s = 0; s < syllables; ++s) w += kSyl[rng() % std::size(kSyl)];
    words.push_back(w);
  }
  return words;
}

// `n` distinct keys, ascending.
const std::vector<std::string>& keys(std::size_t n) {
  // Kept for the whole run, so benchmarks of the same size share one key set. Map nodes don't
  // move, so returned references stay valid when other sizes are added. There is no lock: call it
  // from one thread.
  static std::map<std::size_t, std::vector<std::string>> cache;
  auto& out = cache[n];
  if (!out.empty()) return out;
  // Seeding with the size makes each key set the same on every run.
  std::mt19937 rng(static_cast<unsigned>(n));
  const std::vector<std::string> words = make_words(rng, 20000);
  auto phrase = [&](unsigned max_words) {
    std::string s = words[rng() % words.size()];
    // Gives 0 to max_words - 1 extra words, so phrase(3) has one to three words in total.
    const unsigned more = rng() % max_words;
    for (unsigned i = 0; i < more; ++i) s += " " + words[rng() % words.size()];
    return s;
  };
  std::vector<std::string> artists;
  // About eight keys per artist, which gives the keys long shared prefixes. The + 1 leaves an
  // artist to pick when n is below 8.
  for (std::size_t i = 0; i < n / 8 + 1; ++i) artists.push_back(phrase(3));
  while (out.size() < n) {
    const std::size_t need = n - out.size();
    // Draws an eighth more than needed to cover duplicates: 112500 for the first 100000. If too
    // few survive, the outer loop draws again for the shortfall.
    for (std::size_t i = 0; i < need + need / 8; ++i) {
      out.push_back(artists[rng() % artists.size()] + " " + phrase(4));
    }
    // unique drops only neighbouring duplicates, so the sort must come first. Cutting the tail
    // afterwards keeps the order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.size() > n) out.resize(n);
  }
  return out;
}

std::string build(const std::vector<std::string>& ks) {
  FstBuilder b = fst_builder_new();
  std::uint64_t id = 0;
  // Each key's value is its position in the sorted list.
  for (const std::string& k : ks) (void)fst_builder_insert(b, k, id++);
  return fst_builder_finish(std::move(b));
}

void BM_KeymapBuild(benchmark::State& state) {
  // Fetched before the loop, so generating keys is not timed.
  const auto& ks = keys(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = build(ks);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ks.size()));
  state.counters["bytes_per_key"] = static_cast<double>(bytes) / static_cast<double>(ks.size());
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

const FstMap& map_of(std::size_t n) {
  static std::map<std::size_t, FstMap> cache;
  auto found = cache.find(n);
  // Looked up first, so the costly build and open run once per size.
  if (found == cache.end()) found = cache.emplace(n, *fst_map_open(build(keys(n)))).first;
  return found->second;
}

// A 16-byte query: a key of the map near 16 bytes long, cut or padded to 16
// and with one byte changed, so it has near neighbours in the map.
std::string query_for(std::size_t n) {
  const auto& ks = keys(n);
  // Starts a third of the way in and stops at the last key even if no length fits; the resize
  // below still gives 16 bytes.
  std::size_t i = n / 3;
  while (i + 1 < ks.size() && (ks[i].size() < 15 || ks[i].size() > 17)) ++i;
  std::string q = ks[i];
  q.resize(16, 'a');
  // Switching to 'y' when the byte is already 'x' makes sure it changes. A 16-byte key is then one
  // edit away, while a cut 17-byte or padded 15-byte key can be two away.
  q[5] = q[5] == 'x' ? 'y' : 'x';
  return q;
}

void BM_KeymapSearch(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto d = static_cast<std::uint32_t>(state.range(1));
  const FstMap& map = map_of(n);
  const std::string q = query_for(n);
  std::size_t matches = 0;
  for (auto _ : state) {
    // Reset each round, so the counter reports one search and not the sum.
    matches = 0;
    // Built inside the loop, so search times include it; BM_LevenshteinBuild times that step
    // alone.
    auto dfa = LevenshteinAutomaton::build(q, d);
    (void)fst_stream_automaton(map, *dfa, [&](std::string_view, std::uint64_t) {
      ++matches;
      return true;
    });
  }
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_LevenshteinBuild(benchmark::State& state) {
  const std::string q = "the quick brown fox jumps";
  for (auto _ : state) {
    // Cut to 16 bytes, the length query_for gives, so the two benchmarks compare.
    auto dfa = LevenshteinAutomaton::build(q.substr(0, 16), static_cast<std::uint32_t>(state.range(0)));
    benchmark::DoNotOptimize(dfa);
  }
}

BENCHMARK(BM_KeymapBuild)->Arg(100000)->Arg(1000000)->Arg(3000000)->Unit(benchmark::kMillisecond);
// Three map sizes by two edit distances, six runs in all.
BENCHMARK(BM_KeymapSearch)
    ->ArgsProduct({{100000, 1000000, 3000000}, {1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevenshteinBuild)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
