// The automation commands: `capabilities` and `data encode|decode|stats`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olnar::automation {

// Offered the raw command-line arguments that follow the program's name.
// Claims the command line only when the first of them is exactly "data" or
// "capabilities", and then returns the exit code (0 or 1); otherwise returns
// nothing and leaves the command line to the indexer.
std::optional<int> run_automation(const std::vector<std::string>& raw_args,
                                  std::string_view tool_name, std::string_view version);

}  // namespace olnar::automation
