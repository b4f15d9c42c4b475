// Placeholder until the Tak handler lands: answers its parse failure.
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick {

HandlerAnswer inspect_or_edit_tak(const CallerStream&, const json::JsonValue*) {
  return std::unexpected(std::string("failed to parse Tak file"));
}

}  // namespace olnar::brelwick
