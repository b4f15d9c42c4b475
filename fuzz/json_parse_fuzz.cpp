// Parses arbitrary bytes; whatever parses must serialise to text that parses
// back to an equal value and serialises to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = olnar::json::parse(text);
  if (!value) {
    // Every failure points inside the text or at its end.
    if (value.error().message.empty() || value.error().line == 0) std::abort();
    return 0;
  }
  const std::string once = olnar::json::serialize(*value);
  auto again = olnar::json::parse(once);
  if (!again) std::abort();
  // NaN cannot come out of the parser, so equality must hold.
  if (!(*again == *value)) std::abort();
  if (olnar::json::serialize(*again) != once) std::abort();
  return 0;
}
