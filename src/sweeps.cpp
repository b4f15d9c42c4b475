// Index root sweeps: build a generation, publish it, prune the old ones.

#include "src/sweeps.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "platform/fail.h"
#include "platform/os/os.h"
#include "platform/text/text.h"
#include "src/build.h"
#include "src/index_files.h"

namespace olnar::indexer {
namespace {

constexpr std::string_view kPointerPrefix = "generations/";
constexpr std::string_view kTempPointerSuffix = ".tmp";
constexpr std::string_view kInvalidPointerText = "invalid cache pointer";
// The files whose presence makes a generation complete enough to keep.
constexpr std::string_view kLiveGenerationFiles[] = {KEYS_FILE, TRACKS_FILE, MANIFEST_FILE};

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The sweep lines show milliseconds with three decimals.
std::string fixed3(double v) { return text::format_fixed(v, 3); }

std::uint64_t saturating_seconds_to_ns(std::uint64_t seconds) {
  if (seconds > std::numeric_limits<std::uint64_t>::max() / os::NANOS_PER_SECOND) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return seconds * os::NANOS_PER_SECOND;
}

// Reads a pointer file whole as UTF-8 and trims White_Space at both ends.
// A FIFO or device in its place (which would make the read wait forever or
// never end) is refused with `refusal` and never opened; the sweeps only
// ever write a file there.
CommandResult<std::string> read_pointer(const std::string& path, std::string_view refusal) {
  auto file = os::File::open_regular(path);
  if (!file) return std::unexpected(CommandError::os(file.error()));
  if (!*file) return std::unexpected(CommandError::message(std::string(refusal)));
  // A pointer is a few dozen bytes.
  auto bytes = read_bounded(**file, CURRENT_POINTER_FILE, MAX_POINTER_BYTES);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto bad = text::validate_utf8(*bytes)) {
    return std::unexpected(CommandError::message(bad->message()));
  }
  return std::string(text::trim_white_space(*bytes));
}

// "generations/" and one or more ASCII digits: the only pointer a sweep
// writes.
bool is_generation_pointer(std::string_view pointer) {
  return pointer.size() > kPointerPrefix.size() && pointer.starts_with(kPointerPrefix) &&
         all_ascii_digits(pointer.substr(kPointerPrefix.size()));
}

// The generation current.txt names, when it is a pointer a sweep wrote.
std::optional<std::string> pointed_generation(const std::string& index_root) {
  auto pointer = read_pointer(os::join_path(index_root, CURRENT_POINTER_FILE), kInvalidPointerText);
  if (!pointer || !is_generation_pointer(*pointer)) return std::nullopt;
  return os::join_path(index_root, *pointer);
}

// Flushes the new generation to disk before a pointer names it: each index
// file, the generation's folder (the files' names) and the generations
// folder (the generation's name). Without this a power loss soon after the
// rename could leave current.txt naming files that never reached the disk.
CommandStatus flush_generation(const std::string& generations, const std::string& generation) {
  for (std::string_view file : INDEX_FILES) {
    if (auto st = os::sync_path(os::join_path(generation, file)); !st)
      return std::unexpected(CommandError::os(st.error()));
  }
  for (const std::string* folder : {&generation, &generations}) {
    if (auto st = os::sync_path(*folder); !st) return std::unexpected(CommandError::os(st.error()));
  }
  return {};
}

// Waits for the root's sweep lock, an advisory lock on its generations
// directory. Sweeps hold it from the build to the last removal and
// prune-cache for its whole run, so none of them ever meets another
// half-way; searches take no lock.
CommandResult<os::DirectoryLock> lock_generations(const std::string& generations) {
  auto lock = os::DirectoryLock::acquire(generations);
  if (!lock) return std::unexpected(CommandError::os(lock.error()));
  return std::move(*lock);
}

// Puts the root back as it was before the sweep: the new generation and the
// temporary pointer go. The first removal error replaces the sweep's error.
CommandError clean_up(CommandError error, const std::string& generation,
                      const std::string& temp_pointer) {
  if (auto st = remove_if_present(generation, true); !st) return st.error();
  if (auto st = remove_if_present(temp_pointer, false); !st) return st.error();
  return error;
}

void report_failed_sweep(const CommandError& error) {
  (void)os::write_stdout("FAILED\n");
  (void)os::flush_stdout();
  (void)os::write_stderr("olnar-indexer: index sweep failed: " + error.plain + "\n");
}

void report_published_sweep(const BuildStats& stats) {
  const std::string tracks = std::to_string(stats.tracks);
  const std::string keys = std::to_string(stats.keys);
  const std::string bytes = std::to_string(stats.indexBytes);
  (void)os::write_stdout("UPDATED\ttracks=" + tracks + "\tkeys=" + keys + "\tindexBytes=" + bytes +
                         "\tscanMs=" + fixed3(stats.scanMs) + "\tbuildMs=" + fixed3(stats.buildMs) +
                         "\n");
  (void)os::flush_stdout();
  (void)os::write_stderr("olnar-indexer: published " + tracks + " tracks, " + keys + " keys, " +
                         bytes + " bytes in " + fixed3(stats.scanMs + stats.buildMs) + " ms\n");
}

// The sweep from the build to the pruning, in the generation made for it;
// `published` is set once current.txt names it.
CommandResult<BuildStats> build_into(const std::vector<std::string>& media_roots,
                                     const std::string& index_root, const std::string& name,
                                     const std::string& generation, bool& published) {
  const std::string generations = os::join_path(index_root, GENERATIONS_DIR);
  const std::string pointer = os::join_path(index_root, CURRENT_POINTER_FILE);
  const std::string temp_pointer = pointer + std::string(kTempPointerSuffix);
  auto stats = build_index(media_roots, generation);
  if (!stats) return std::unexpected(clean_up(stats.error(), generation, temp_pointer));
  if (auto st = flush_generation(generations, generation); !st)
    return std::unexpected(clean_up(st.error(), generation, temp_pointer));

  report_progress(95, stats->tracks, stats->tracks, "Replacing saved library cache");
  // A search may have read the old pointer just before the rename and not yet
  // opened its files: the generation it names stays until the next sweep.
  std::vector<std::string> keep = {generation};
  if (auto previous = pointed_generation(index_root)) keep.push_back(std::move(*previous));
  // Written to current.txt.tmp, flushed to disk and renamed over current.txt.
  std::string text = std::string(kPointerPrefix) + name + "\n";
  if (auto st = os::replace_file(pointer, text); !st) {
    return std::unexpected(clean_up(CommandError::os(st.error()), generation, temp_pointer));
  }
  published = true;
  report_progress(97, stats->tracks, stats->tracks, "Removing previous cache files");
  if (auto st = prune_generations(index_root, keep); !st) {
    return std::unexpected(st.error());
  }
  return stats;
}

// The sweep up to publication; returns the build's counts or the error that
// failed it (already cleaned up where the root must be restored).
CommandResult<BuildStats> build_and_publish(const std::vector<std::string>& media_roots,
                                            const std::string& index_root) {
  const std::string generations = os::join_path(index_root, GENERATIONS_DIR);
  if (auto st = os::create_directories(generations); !st) {
    return std::unexpected(CommandError::os(st.error()));
  }
  auto lock = lock_generations(generations);
  if (!lock) return std::unexpected(std::move(lock.error()));
  const std::string name = std::to_string(os::wall_clock_ns());
  const std::string generation = os::join_path(generations, name);

  // The generation is made exclusively so that a clean-up never removes a
  // directory this sweep did not create.
  if (auto st = os::create_directory_exclusive(generation, 0777); !st) {
    return std::unexpected(CommandError::os(st.error()));
  }
  bool published = false;
  try {
    return build_into(media_roots, index_root, name, generation, published);
  } catch (const std::exception& e) {
    // Running out of memory fails the sweep like any error: before
    // publication the root goes back to what it was, after it the new
    // generation stays live.
    if (published) return std::unexpected(exception_error(e));
    const std::string temp_pointer =
        os::join_path(index_root, CURRENT_POINTER_FILE) + std::string(kTempPointerSuffix);
    return std::unexpected(clean_up(exception_error(e), generation, temp_pointer));
  }
}

}  // namespace

void sweep_index_root(const std::vector<std::string>& media_roots, const std::string& index_root) {
  CommandResult<BuildStats> stats;
  try {
    stats = build_and_publish(media_roots, index_root);
  } catch (const std::exception& e) {
    // Before the generation exists there is nothing to put back.
    stats = std::unexpected(exception_error(e));
  }
  if (stats) {
    report_published_sweep(*stats);
  } else {
    report_failed_sweep(stats.error());
  }
}

CommandStatus run_index_sweeps(const std::vector<std::string>& media_roots,
                               const std::string& index_root, std::uint64_t interval_seconds,
                               bool once) {
  PROGRESS_ENABLED = true;
  const std::uint64_t interval_ns = saturating_seconds_to_ns(interval_seconds);
  for (;;) {
    const std::uint64_t start = os::monotonic_ns();
    sweep_index_root(media_roots, index_root);
    if (once) return {};
    const std::uint64_t elapsed = os::monotonic_ns() - start;
    if (elapsed < interval_ns) os::sleep_ns(interval_ns - elapsed);
  }
}

CommandStatus prune_generations(const std::string& index_root,
                                const std::vector<std::string>& keep) {
  const std::string generations = os::join_path(index_root, GENERATIONS_DIR);
  auto entries = os::list_directory(generations);
  if (!entries) return std::unexpected(CommandError::os(entries.error()));
  std::vector<std::vector<std::string_view>> keep_parts;
  for (const std::string& path : keep) keep_parts.push_back(os::path_components(path));
  for (const os::DirEntry& entry : *entries) {
    if (!all_ascii_digits(entry.name) || entry.kind != os::EntryKind::Directory) continue;
    const std::string path = os::join_path(generations, entry.name);
    if (std::find(keep_parts.begin(), keep_parts.end(), os::path_components(path)) !=
        keep_parts.end()) {
      continue;
    }
    if (auto st = os::remove_tree(path); !st) return std::unexpected(CommandError::os(st.error()));
  }
  return {};
}

CommandStatus prune_cache(const std::string& index_root) {
  const std::string pointer_path = os::join_path(index_root, CURRENT_POINTER_FILE);
  // Without a generations directory no sweep has begun and there is nothing
  // to lock; the checks below report what is missing.
  const std::string generations = os::join_path(index_root, GENERATIONS_DIR);
  std::optional<os::DirectoryLock> lock;
  if (os::is_directory(generations)) {
    auto locked = lock_generations(generations);
    if (!locked) return std::unexpected(std::move(locked.error()));
    lock = std::move(*locked);
  }
  auto pointer = read_pointer(pointer_path, kInvalidPointerText);
  if (!pointer) return std::unexpected(pointer.error());
  if (!is_generation_pointer(*pointer)) {
    return std::unexpected(CommandError::message(std::string(kInvalidPointerText)));
  }
  const std::string live = os::join_path(index_root, *pointer);
  for (std::string_view file : kLiveGenerationFiles) {
    if (!os::is_regular_file(os::join_path(live, file))) {
      return std::unexpected(
          CommandError::message("current cache is incomplete; preserving generations"));
    }
  }
  if (auto st = prune_generations(index_root, {live}); !st) return st;
  if (auto st = remove_if_present(pointer_path + std::string(kTempPointerSuffix), false); !st) {
    return std::unexpected(std::move(st.error()));
  }
  if (auto st = os::write_stdout(PRUNE_SUCCESS_TEXT); !st) {
    return std::unexpected(CommandError::os(st.error()));
  }
  return {};
}

CommandResult<std::string> resolve_index_dir(const std::string& index_path) {
  const std::string pointer_path = os::join_path(index_path, CURRENT_POINTER_FILE);
  // Nothing there (a broken link included) or a folder: the path itself is
  // the index. A FIFO, device or socket is refused and never opened.
  auto kind = os::target_kind(pointer_path);
  if (!kind || !*kind || **kind == os::EntryKind::Directory) return index_path;
  auto pointer =
      read_pointer(pointer_path, std::string(CURRENT_POINTER_FILE) + " is not a regular file");
  if (!pointer) return std::unexpected(pointer.error());
  // An absolute pointer (on Windows also "C:x" or "\x") would send the
  // search to any folder on the disk; the sweeps only ever write
  // "generations/<digits>".
  const bool absolute = os::path_root_length(os::kNativePathStyle, *pointer) > 0;
  if (pointer->empty() || pointer->find("..") != std::string::npos || absolute) {
    return std::unexpected(CommandError::message("invalid current index pointer"));
  }
  return os::join_path(index_path, *pointer);
}

}  // namespace olnar::indexer
