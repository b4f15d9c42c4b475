#include "tools/olnar-brelwick/src/media/dispatch.h"

namespace olnar::brelwick {

std::expected<json::JsonValue, std::string> inspect_or_edit_probed(
    const CallerStream&, std::optional<std::string_view>) {
  // No file type can be probed yet.
  return std::unexpected(std::string("failed to parse file"));
}

}  // namespace olnar::brelwick
