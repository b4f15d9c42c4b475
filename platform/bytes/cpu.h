// What the processor offers beyond the build's baseline, asked once.
#pragma once

namespace olnar::bytes {

// True when the processor runs AVX2 code (functions built with
// __attribute__((target("avx2"))) may then be called).
inline bool cpu_has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}

}  // namespace olnar::bytes
