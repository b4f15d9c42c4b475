#include "tools/olnar-brelwick/src/automation/automation.h"

namespace olnar::automation {

std::optional<int> run_automation(const std::vector<std::string>& /*raw_args*/,
                                  std::string_view /*tool_name*/, std::string_view /*version*/) {
  return std::nullopt;
}

}  // namespace olnar::automation
