// Placeholder until the Dsf handler lands: answers its parse failure.
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick {

HandlerAnswer inspect_or_edit_dsf(const CallerStream&, const json::JsonValue*) {
  return std::unexpected(std::string("failed to parse Dsf file"));
}

}  // namespace olnar::brelwick
