// The live heap bytes of a benchmark program and their peak: replaces the
// global operator new and delete with ones that count malloc's usable size.
// Include it in exactly one source file of a program.
//
//   const auto mark = olnar::bench::heap_mark();   // starts a new peak
//   ... work ...
//   double kib = olnar::bench::heap_peak_since(mark) / 1024.0;
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace olnar::bench {

inline std::atomic<std::int64_t> g_live_heap{0};
inline std::atomic<std::int64_t> g_peak_heap{0};

inline void note_alloc(void* p) {
  if (!p) return;
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t now = g_live_heap.fetch_add(size) + size;
  std::int64_t peak = g_peak_heap.load();
  while (now > peak && !g_peak_heap.compare_exchange_weak(peak, now)) {
  }
}

// The live bytes now; the peak starts again from them.
inline std::int64_t heap_mark() {
  const std::int64_t now = g_live_heap.load();
  g_peak_heap.store(now);
  return now;
}

// The highest live bytes since `mark`, above it.
inline std::int64_t heap_peak_since(std::int64_t mark) { return g_peak_heap.load() - mark; }

}  // namespace olnar::bench

// GCC sees the free() below inlined into deletes of memory that came from
// the operator new below and takes it for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  olnar::bench::note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p) olnar::bench::g_live_heap.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
