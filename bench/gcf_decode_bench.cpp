// Decoding generated GCF documents of tens of MiB, beside parsing the same
// data written as JSON. Reports MB/s of input and the peak heap held during
// one decode (counted by the replaced global allocator below).
//
//   build/bench/bench/gcf_decode_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "gcf/src/decode.h"
#include "platform/json/json.h"

// ---- Heap accounting ---------------------------------------------------------

namespace {
// g_live is the total of bytes now allocated and g_peak the highest total since a benchmark round
// last reset it. Both count what malloc_usable_size reports, not the size asked for, so an
// allocation and its release cancel out exactly.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n) {
  // malloc(0) may return null, which the next line would take for exhausted memory, so an empty
  // request asks for one byte.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  // fetch_add returns the total from before the addition, so the block's size is added once more
  // to get the new one.
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has stored one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  // The size has to be read while the block is still allocated, so this comes before free.
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

// ---- Documents ------------------------------------------------------------------

std::string uniform_table(std::size_t rows, std::size_t cols) {
  std::string d = "GCF profile=generic\n## [" + std::to_string(rows) + "]{";
  for (std::size_t c = 0; c < cols; ++c) {
    d += c ? ",col" : "col";
    d += std::to_string(c);
  }
  d += "}\n";
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      if (c) d += '|';
      // Adding the row to the column shifts the kinds by one each row, so columns hold mixed
      // types: column 0 starts with 0, name_1, 0.375000, true.
      switch ((r + c) % 5) {
        case 0: d += std::to_string(r * 31 + c); break;
        case 1: d += "name_"; d += std::to_string(r % 977); break;
        case 2: d += std::to_string((r % 1000) / 8.0 + 0.125); break;
        case 3: d += (r & 1) ? "true" : "-"; break;
        // The quoted cell contains the cell separator, so a row can't be split on '|' alone.
        default: d += "\"a, b|"; d += std::to_string(c); d += '"'; break;
      }
    }
    d += '\n';
  }
  return d;
}

std::string keyed_map(std::size_t members) {
  // Member 98 becomes the row k98|Title number 98|98|1.5, since 98 % 97 is 1.
  std::string d = "GCF profile=generic\n## [" + std::to_string(members) + ":]{key,title,count,score}\n";
  for (std::size_t i = 0; i < members; ++i) {
    d += 'k';
    d += std::to_string(i);
    d += "|Title number ";
    d += std::to_string(i);
    d += '|';
    d += std::to_string(i % 1000);
    d += '|';
    d += std::to_string(i % 97);
    d += ".5\n";
  }
  return d;
}

std::string long_strings(std::size_t count, std::size_t length) {
  std::string d = "GCF profile=generic\n";
  std::string body;
  // Each escape takes two characters, so the body is somewhat longer than `length`; where both
  // conditions hold, the newline wins.
  for (std::size_t i = 0; i < length; ++i) body += (i % 61 == 60) ? "\\n" : (i % 37 == 0 ? "\\\"" : "x");
  for (std::size_t i = 0; i < count; ++i) {
    d += "text";
    d += std::to_string(i);
    d += "=\"";
    d += body;
    d += "\"\n";
  }
  return d;
}

struct Corpus {
  std::string gcf;
  std::string json;  // the same value as compact JSON
};

const Corpus& corpus(int which) {
  static Corpus docs[4];
  Corpus& c = docs[which];
  // An empty gcf marks a document not built yet. Each is built on first use, before the timed
  // loop, and then shared by both benchmarks.
  if (c.gcf.empty()) {
    switch (which) {
      case 0: c.gcf = uniform_table(200000, 10); break;
      case 1: c.gcf = uniform_table(10000, 300); break;
      case 2: c.gcf = keyed_map(100000); break;
      default: c.gcf = long_strings(2000, 10000); break;
    }
    auto v = olnar::gcf::gcf_decode(c.gcf, olnar::gcf::kNoByteLimit);
    if (!v) std::abort();
    c.json = olnar::json::serialize(*v);
  }
  return c;
}

// Indexed by the benchmark argument, so the order must match the cases in corpus().
const char* const kNames[] = {"uniform_200k_x_10", "wide_10k_x_300", "keyed_100k", "long_strings"};

void report(benchmark::State& state, std::size_t bytes, std::size_t peak) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["input_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.SetLabel(kNames[state.range(0)]);
}

void BM_GcfDecode(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  std::size_t peak = 0;
  for (auto _ : state) {
    // Starting the peak at the current total and subtracting that base leaves out the cached
    // documents and earlier rounds.
    g_peak = g_live.load();
    const std::size_t base = g_live.load();
    auto v = olnar::gcf::gcf_decode(c.gcf, olnar::gcf::kNoByteLimit);
    benchmark::DoNotOptimize(v);
    peak = std::max(peak, g_peak.load() - base);
  }
  report(state, c.gcf.size(), peak);
}

void BM_JsonParse(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  std::size_t peak = 0;
  for (auto _ : state) {
    g_peak = g_live.load();
    const std::size_t base = g_live.load();
    auto v = olnar::json::parse(c.json);
    benchmark::DoNotOptimize(v);
    peak = std::max(peak, g_peak.load() - base);
  }
  report(state, c.json.size(), peak);
}

// DenseRange includes both ends, so 0 to 3 covers the four documents; a new one also needs a
// larger docs array, a case and a name.
BENCHMARK(BM_GcfDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
