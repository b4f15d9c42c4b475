// The assertion of the fuzz targets: a broken property aborts, which both
// libFuzzer and the replay driver report with the input that caused it.
#pragma once

#include <cstdlib>

namespace olnar::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace olnar::fuzz
