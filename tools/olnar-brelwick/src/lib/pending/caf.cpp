// Placeholder until the Caf handler lands: answers its parse failure.
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick {

HandlerAnswer inspect_or_edit_caf(const CallerStream&, const json::JsonValue*) {
  return std::unexpected(std::string("failed to parse Caf file"));
}

}  // namespace olnar::brelwick
