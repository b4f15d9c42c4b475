#include "platform/bytes/word_scan.h"

#include "platform/bytes/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define OLNAR_WORD_SCAN_AVX2 1
#endif

namespace olnar::bytes {

namespace {

#ifdef OLNAR_WORD_SCAN_AVX2
// Whole 32-byte blocks: the first byte a quoted string cannot hold as it
// is, or the end of the last whole block when there is none; `stopped` says
// which. A byte above 0x7F anywhere in a block looked at sets `any_high`.
__attribute__((target("avx2"))) std::size_t plain_blocks_avx2(const char* p, std::size_t n,
                                                                bool& stopped, bool& any_high) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i below_space = _mm256_set1_epi8(0x1F);
  __m256i high = _mm256_setzero_si256();
  std::size_t i = 0;
  stopped = false;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    high = _mm256_or_si256(high, v);
    // v <= 0x1F, unsigned: the minimum of the two is v itself.
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, below_space), v);
    const __m256i special = _mm256_or_si256(
        control, _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)));
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(special));
    if (mask != 0) {
      stopped = true;
      i += static_cast<std::size_t>(std::countr_zero(mask));
      break;
    }
  }
  if (_mm256_movemask_epi8(high) != 0) any_high = true;
  return i;
}

#endif

}  // namespace

std::size_t plain_quoted_run_wide(const char* p, std::size_t n, bool& any_high) {
  std::size_t i = 0;
#ifdef OLNAR_WORD_SCAN_AVX2
  if (cpu_has_avx2()) {
    bool stopped = false;
    i = plain_blocks_avx2(p, n, stopped, any_high);
    if (stopped) return i;
  }
#endif
  return plain_quoted_run_from(p, i, n, any_high);
}

}  // namespace olnar::bytes
