#include "tools/olnar-brelwick/src/rich/id3_common.h"

namespace olnar::brelwick::id3model {

std::string_view cut_chars(std::string_view utf8, std::size_t n) {
  if (utf8.size() <= n) return utf8;  // never more characters than bytes
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < utf8.size(); ++count) {
    // Skip the continuation bytes of the current code point.
    ++pos;
    while (pos < utf8.size() && (static_cast<unsigned char>(utf8[pos]) & 0xC0) == 0x80) ++pos;
  }
  return utf8.substr(0, pos);
}

}  // namespace olnar::brelwick::id3model
