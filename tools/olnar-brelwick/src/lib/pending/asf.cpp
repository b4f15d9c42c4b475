// Placeholder until the Asf handler lands: answers its parse failure.
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick {

HandlerAnswer inspect_or_edit_asf(const CallerStream&, const json::JsonValue*) {
  return std::unexpected(std::string("failed to parse Asf file"));
}

}  // namespace olnar::brelwick
