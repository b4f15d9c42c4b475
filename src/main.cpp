// The program's entry: offers the command line to the automation commands,
// then to the indexer commands.
#include <new>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "src/cli.h"
#include "tools/olnar-brelwick/src/automation/automation.h"

namespace {

int run(int argc, char** argv) {
  {
    std::vector<std::string> raw = olnar::os::command_line_arguments(argc, argv);
    if (!raw.empty()) raw.erase(raw.begin());
    if (auto code = olnar::automation::run_automation(raw, "olnar-indexer", "0.1.0")) {
      (void)olnar::os::flush_stdout();
      return *code;
    }
  }
  std::vector<std::string> all = olnar::os::command_line_arguments(argc, argv);
  auto args = olnar::indexer::text_arguments(all);
  if (!args) {
    (void)olnar::os::write_stderr("Error: " + args.error().diagnostic + "\n");
    return 1;
  }
  return olnar::indexer::run_indexer(*args);
}

}  // namespace

int main(int argc, char** argv) {
  olnar::os::init_process();
  // The commands answer running out of memory themselves; this catches it
  // while the command line is still being read.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    (void)olnar::os::write_stderr("Error: \"out of memory\"\n");
    return 1;
  }
}
