// Placeholder until the Mp4 handler lands: answers its parse failure.
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick {

HandlerAnswer inspect_or_edit_mp4(const CallerStream&, const json::JsonValue*) {
  return std::unexpected(std::string("failed to parse Mp4 file"));
}

}  // namespace olnar::brelwick
