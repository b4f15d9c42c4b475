/*
 * Turns the argument list into one command run and an exit code. run_indexer matches the second
 * argument against kCommands, and the chosen function looks up its own options, checks them and
 * hands over to the build, sweep, search, bench or prune code. Failures travel back as
 * CommandError values, and run_indexer alone writes them out. Options a command does not look up
 * are ignored without a message.
 */
#include "src/cli.h"

#include <exception>
#include <limits>

#include "platform/os/os.h"
#include "platform/text/text.h"
#include "src/index_files.h"
#include "src/search.h"
#include "src/sweeps.h"

namespace olnar::indexer {

namespace {

// Absent, malformed and too large all give the same empty result, so the callers can only fall
// back to a default, not report why. With a max of 4294967295, "+7" gives 7 and "4294967296" gives
// nothing.
std::optional<std::uint64_t> parse_unsigned(const std::optional<std::string>& value,
                                            std::uint64_t max) {
  if (!value) return std::nullopt;
  auto v = text::parse_u64(*value, text::NumberOptions{.allow_plus = true});
  if (!v || *v > max) return std::nullopt;
  return *v;
}

// An option that is the last argument counts as missing, as no value follows it. An empty value
// passes here, which is why path options also go through not_empty.
CommandResult<std::string> required(const std::vector<std::string>& args,
                                    std::string_view name) {
  auto v = find_option_value(args, name);
  if (!v) return std::unexpected(CommandError::message(std::string(name) + " is required"));
  return std::move(*v);
}

// An empty path would quietly mean the working folder to the file system:
// it is refused before anything is read or written.
CommandStatus not_empty(std::string_view name, const std::string& path) {
  if (path.empty())
    return std::unexpected(CommandError::message(std::string(name) + " must not be empty"));
  return {};
}

// The media roots (every occurrence) and the index root or folder of
// build, watch and rebuild, each path checked.
struct RootsAndOut {
  std::vector<std::string> roots;
  std::string out;
};
// Having no --media-root is not an error here: the list stays empty, and for a build it is
// build_index that refuses it. A missing --out is reported ahead of an empty root.
CommandResult<RootsAndOut> roots_and_out(const std::vector<std::string>& args) {
  RootsAndOut r{collect_option_values(args, "--media-root"), {}};
  auto out = required(args, "--out");
  if (!out) return std::unexpected(std::move(out.error()));
  r.out = std::move(*out);
  for (const std::string& root : r.roots) {
    if (auto st = not_empty("--media-root", root); !st)
      return std::unexpected(std::move(st.error()));
  }
  if (auto st = not_empty("--out", r.out); !st) return std::unexpected(std::move(st.error()));
  return r;
}

CommandStatus run_build(const std::vector<std::string>& args) {
  auto paths = roots_and_out(args);
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto stats = build_index(paths->roots, paths->out);
  // Leaving here keeps the report line, which says "ok":true, off standard output when the build
  // failed.
  if (!stats) return std::unexpected(std::move(stats.error()));
  (void)os::write_stdout(build_report_line(*stats));
  return {};
}

CommandStatus run_sweeps(const std::vector<std::string>& args, bool once) {
  auto paths = roots_and_out(args);
  if (!paths) return std::unexpected(std::move(paths.error()));
  // A bad interval never stops the command: "abc" gives 300 and "0" gives 1.
  std::uint64_t interval = parse_interval_seconds(find_option_value(args, "--interval-seconds"));
  return run_index_sweeps(paths->roots, paths->out, interval, once);
}

CommandStatus run_search_command(const std::vector<std::string>& args) {
  auto index = required(args, "--index");
  if (!index) return std::unexpected(std::move(index.error()));
  auto query = required(args, "--query");
  if (!query) return std::unexpected(std::move(query.error()));
  // Checked after both lookups, so a missing --query is reported before an empty --index. The
  // query itself may be empty and is passed on as it is.
  if (auto st = not_empty("--index", *index); !st) return st;
  return run_search(*index, *query, parse_distance(find_option_value(args, "--distance")));
}

// Takes one root: only the first --media-root counts, and later ones are ignored.
CommandStatus run_bench_command(const std::vector<std::string>& args) {
  auto root = required(args, "--media-root");
  if (!root) return std::unexpected(std::move(root.error()));
  if (auto st = not_empty("--media-root", *root); !st) return st;
  return run_bench(*root);
}

CommandStatus run_prune_command(const std::vector<std::string>& args) {
  auto out = required(args, "--out");
  if (!out) return std::unexpected(std::move(out.error()));
  if (auto st = not_empty("--out", *out); !st) return st;
  return prune_cache(*out);
}

struct Command {
  std::string_view word;
  // A plain function pointer, so the table can be constexpr; the lambdas in it convert because
  // they capture nothing.
  CommandStatus (*run)(const std::vector<std::string>& args);
};

constexpr Command kCommands[] = {
    {"build", run_build},
    {"watch", [](const std::vector<std::string>& a) { return run_sweeps(a, false); }},
    {"rebuild", [](const std::vector<std::string>& a) { return run_sweeps(a, true); }},
    {"search", run_search_command},
    {"bench", run_bench_command},
    {"prune-cache", run_prune_command},
};

// The command's outcome; running out of memory is a failure like any other,
// reported on the error line, not an abort.
CommandStatus run_guarded(const Command& command, const std::vector<std::string>& args) {
  // Exceptions from the build's worker threads arrive here too, as build_index rethrows them on
  // the calling thread.
  try {
    return command.run(args);
  } catch (const std::exception& e) {
    return std::unexpected(exception_error(e));
  }
}

}  // namespace

std::optional<std::string> find_option_value(const std::vector<std::string>& args,
                                             std::string_view name) {
  // Written as i + 1 < size because size - 1 would wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return std::nullopt;
}

std::vector<std::string> collect_option_values(const std::vector<std::string>& args,
                                               std::string_view name) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) out.push_back(args[i + 1]);
  return out;
}

std::uint32_t parse_distance(const std::optional<std::string>& value) {
  auto v = parse_unsigned(value, std::numeric_limits<std::uint32_t>::max());
  // The cast loses nothing, since parse_unsigned has refused values above the 32-bit maximum.
  return v ? static_cast<std::uint32_t>(*v) : DEFAULT_DISTANCE;
}

std::uint64_t parse_interval_seconds(const std::optional<std::string>& value) {
  std::uint64_t v = parse_unsigned(value, std::numeric_limits<std::uint64_t>::max())
                        .value_or(DEFAULT_INTERVAL_SECONDS);
  return v == 0 ? 1 : v;
}

// The values are all numbers, so the JSON is joined by hand without escaping.
std::string build_report_line(const BuildStats& stats) {
  std::string out = "{\"name\":\"olnar_indexer_build\",\"tracks\":";
  out += text::format_u64(stats.tracks);
  out += ",\"keys\":" + text::format_u64(stats.keys);
  out += ",\"indexBytes\":" + text::format_u64(stats.indexBytes);
  out += ",\"scanMs\":" + format_ms(stats.scanMs);
  out += ",\"buildMs\":" + format_ms(stats.buildMs);
  out += ",\"ok\":true}\n";
  return out;
}

// Positions count from 0, the program's name. The bad argument is decoded lossily so that the
// message stays printable text.
CommandResult<std::vector<std::string>> text_arguments(const std::vector<std::string>& raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (!text::is_valid_utf8(raw[i]))
      return std::unexpected(CommandError::message(
          "command-line argument " + text::format_u64(i) + " is not valid UTF-8: " +
          text::decode_utf8_lossy(raw[i])));
  }
  return raw;
}

int run_indexer(const std::vector<std::string>& args) {
  const Command* command = nullptr;
  if (args.size() >= 2) {
    for (const Command& c : kCommands)
      if (args[1] == c.word) command = &c;
  }
  if (command == nullptr) {
    (void)os::write_stderr(USAGE_TEXT);
    return 2;
  }
  // Standard output is flushed after success and failure alike, and before the error line is
  // written.
  CommandStatus status = run_guarded(*command, args);
  (void)os::flush_stdout();
  if (!status) {
    (void)os::write_stderr("Error: " + status.error().diagnostic + "\n");
    return 1;
  }
  return 0;
}

}  // namespace olnar::indexer
