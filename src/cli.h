// The indexer's command line: the argument list, the option rules, the usage
// text, the dispatch table and the build report line.
//
// Options are looked up only by find_option_value and collect_option_values,
// over every adjacent pair of the argument list from element 0 on, so a value
// may look like an option and "--out=x" is just an unrelated argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/build.h"
#include "src/error.h"

namespace olnar::indexer {

inline constexpr std::uint32_t DEFAULT_DISTANCE = 2;
inline constexpr std::uint64_t DEFAULT_INTERVAL_SECONDS = 300;

inline constexpr std::string_view USAGE_TEXT =
    "usage:\n"
    "  olnar-indexer prune-cache --out <index-root>\n"
    "  olnar-indexer rebuild --media-root <dir> [--media-root <dir> ...] --out <index-root>\n"
    "  olnar-indexer build --media-root <dir> [--media-root <dir> ...] --out <index-dir>\n"
    "  olnar-indexer watch --media-root <dir> [--media-root <dir> ...] --out <index-root> "
    "[--interval-seconds <n>]\n"
    "  olnar-indexer search --index <index-dir-or-root> --query <text> [--distance <n>]\n"
    "  olnar-indexer bench --media-root <dir>\n";

// The element after the first element equal to `name` (exact bytes), looking
// at pairs (i, i + 1) from i = 0; nothing when only the last element matches.
std::optional<std::string> find_option_value(const std::vector<std::string>& args,
                                             std::string_view name);
// The second element of every pair whose first equals `name`, in order; pairs
// overlap, so "--media-root --media-root x" gives "--media-root" and "x".
std::vector<std::string> collect_option_values(const std::vector<std::string>& args,
                                               std::string_view name);

// An optional '+' and one or more ASCII digits within the type's range;
// anything else gives the default. An interval of 0 becomes 1.
std::uint32_t parse_distance(const std::optional<std::string>& value);
std::uint64_t parse_interval_seconds(const std::optional<std::string>& value);

// {"name":"olnar_indexer_build","tracks":..,"keys":..,"indexBytes":..,
//  "scanMs":x.xxxxxx,"buildMs":x.xxxxxx,"ok":true} and LF.
std::string build_report_line(const BuildStats& stats);

// Every argument (the program's name first) checked as UTF-8; the first that
// is not gives an error naming its position.
CommandResult<std::vector<std::string>> text_arguments(const std::vector<std::string>& raw);

// Runs one indexer command from the text argument list and returns the exit
// code: 2 after writing USAGE_TEXT for a missing or unknown command, 1 after
// writing the error line "Error: <diagnostic>" for a failed command, else 0.
int run_indexer(const std::vector<std::string>& args);

}  // namespace olnar::indexer
