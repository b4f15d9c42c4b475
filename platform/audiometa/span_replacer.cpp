
/*
 * Splices new bytes over a span of a memory stream's string, shifting the tail in place.
 */
#include "platform/audiometa/span_replacer.h"

#include "platform/fail.h"

namespace olnar::audiometa {

Result<void> MemorySpanReplacer::replace(std::uint64_t offset, std::uint64_t old_length,
                                         std::string_view bytes) {
  std::string& b = s_.bytes();
  // With offset checked first the subtraction cannot wrap, whereas offset + old_length could.
  if (offset > b.size() || old_length > b.size() - offset)
    return fail(kSpanPastEndText);
  b.replace(static_cast<std::size_t>(offset), static_cast<std::size_t>(old_length), bytes);
  ++replaced_;
  return {};
}

}  // namespace olnar::audiometa
