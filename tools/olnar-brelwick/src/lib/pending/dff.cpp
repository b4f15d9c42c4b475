// Placeholder until the Dff handler lands: answers its parse failure.
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick {

HandlerAnswer inspect_or_edit_dff(const CallerStream&, const json::JsonValue*) {
  return std::unexpected(std::string("failed to parse Dff file"));
}

}  // namespace olnar::brelwick
