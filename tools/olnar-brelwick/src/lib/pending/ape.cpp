// Placeholder until the APEv2 handler lands: answers its parse failure.
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick {

HandlerAnswer inspect_or_edit_ape(const CallerStream&, std::string_view file_type,
                                  const json::JsonValue*) {
  return std::unexpected("failed to parse " + std::string(file_type) + " file");
}

}  // namespace olnar::brelwick
