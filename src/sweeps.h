// Index roots: numbered generations of an IndexDir published through the
// pointer file current.txt.
//
//   <root>/generations/<decimal ns>/   one complete IndexDir per sweep
//   <root>/current.txt                 "generations/<name>\n", the live one
//   <root>/current.txt.tmp             the pointer while it is replaced
//
// A sweep builds a new generation, replaces current.txt atomically (write
// the .tmp, flush it to disk, rename), then removes the generations older
// than the one the old pointer named. A reader that follows current.txt
// therefore always finds either the old pointer or one naming a complete
// generation, and the old one outlives the sweep that replaced it.
//
// Sweeps and prune-cache on one root exclude each other through an advisory
// lock on its generations directory (the kernel's, so a crashed sweep leaves
// it free, and no file is added to the root); a second one waits. Searches
// take no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/error.h"

namespace olnar::indexer {

inline constexpr std::string_view GENERATIONS_DIR = "generations";
inline constexpr std::string_view CURRENT_POINTER_FILE = "current.txt";
// The most bytes a pointer file may hold: "generations/" and a number are a
// few dozen; a larger current.txt is refused at once, unread.
inline constexpr std::uint64_t MAX_POINTER_BYTES = 4096;
inline constexpr std::string_view PRUNE_SUCCESS_TEXT =
    "Current media cache retained; obsolete generations removed\n";

// Enables PROGRESS lines, then sweeps `index_root` from `media_roots`; with
// `once` (rebuild) it returns success after one sweep whatever its outcome,
// otherwise (watch) it sweeps forever, waiting out the rest of
// `interval_seconds` (at least 1; huge values saturate) after each sweep.
CommandStatus run_index_sweeps(const std::vector<std::string>& media_roots,
                               const std::string& index_root, std::uint64_t interval_seconds,
                               bool once);

// One sweep, under the root's lock. Reports its outcome on the console
// (UPDATED and the published line, or FAILED and the failure message) and
// never fails to its caller. A failure before publication removes the new
// generation and the temporary pointer, so the root is as it was. After
// publication it keeps the new generation and the one the old pointer named.
void sweep_index_root(const std::vector<std::string>& media_roots, const std::string& index_root);

// Removes every generation directory of `index_root` except those in `keep`
// (paths compared component by component); files, links and names that are
// not all digits are left alone. Links inside a removed generation are
// removed as links. Stops at the first error.
CommandStatus prune_generations(const std::string& index_root,
                                const std::vector<std::string>& keep);

// Under the root's lock: checks that current.txt names a complete
// generation, removes every other generation and a stale current.txt.tmp,
// then prints the success sentence.
CommandStatus prune_cache(const std::string& index_root);

// The IndexDir that `--index` names: `index_path` joined with the pointer in
// its current.txt when that is a regular file, else `index_path` itself.
// Refuses an empty pointer, one containing "..", and an absolute one with
// "invalid current index pointer", and a current.txt larger than
// MAX_POINTER_BYTES ("current.txt is larger than 4096 bytes") unread.
CommandResult<std::string> resolve_index_dir(const std::string& index_path);

}  // namespace olnar::indexer
