// The index build: media roots in, one index directory out.
//
//   auto stats = build_index({"/music", "/more"}, "/idx");
//   if (!stats) print(stats.error().diagnostic);
//
// The walk skips links of every kind and counts only regular files as songs,
// so a FIFO or device named like a song never blocks it. Per root it refuses
// more than the limits of ScanLimits (see scan.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/error.h"
#include "src/scan.h"
#include "src/track.h"
#include "tools/olnar-brelwick/src/providers/provider_tag.h"

namespace olnar::indexer {

// What a song file's own tags say about its provider.
using ProviderProbe = brelwick::ProviderProbe;

// Least time between two progress reports inside a phase.
inline constexpr std::uint64_t PROGRESS_INTERVAL_MS = 200;

// When false (the start), report_progress prints nothing. The index sweeps
// set it before their first sweep; nothing clears it.
inline bool PROGRESS_ENABLED = false;

// "PROGRESS", TAB, compact {"percent":min(percent,99),"processed":..,
// "total":..,"status":".."}, LF.
std::string progress_line(std::uint64_t percent, std::uint64_t processed, std::uint64_t total,
                          std::string_view status);
// Writes progress_line to standard output and flushes, when PROGRESS_ENABLED.
// A write or flush failure is ignored.
void report_progress(std::uint64_t percent, std::uint64_t processed, std::uint64_t total,
                     std::string_view status);

// Seams for tests; the defaults are the real ones.
struct BuildOptions {
  ScanLimits limits;
  // Monotonic nanoseconds; default os::monotonic_ns.
  std::function<std::uint64_t()> clock;
  // Receives every progress report; default report_progress.
  std::function<void(std::uint64_t percent, std::uint64_t processed, std::uint64_t total,
                     std::string_view status)>
      progress;
  // The provider a song's tags name; default: probe_karaoke_provider.
  // Songs are read on several threads: it may be called for several paths
  // at once.
  std::function<ProviderProbe(const std::string& path)> probe;
  // Wall-clock nanoseconds since the epoch for createdUnix; default os::wall_clock_ns.
  std::function<std::uint64_t()> wall_clock;
};

// Walks every root, makes one row per song, derives the keys and writes
// tracks.tsv, postings.tsv, keys.fst and manifest.json into `out` (created
// with its parents). Refuses an empty root list with "at least one
// --media-root is required" before touching anything. The manifest of an
// index already in `out` is removed before the first file is written, and
// the new one is written last: a failure after writing began leaves the
// files written so far without a manifest, which no search takes for a
// whole index.
CommandResult<BuildStats> build_index(const std::vector<std::string>& media_roots,
                                      const std::string& out);
CommandResult<BuildStats> build_index(const std::vector<std::string>& media_roots,
                                      const std::string& out, const BuildOptions& options);

// Each root's canonical absolute path (links resolved), in list order; the
// first failure ends the step and the roots after it are not touched.
CommandResult<std::vector<std::string>> canonicalize_roots(const std::vector<std::string>& roots);

// Artist and title from a file stem without its provider code: split at the
// first " - " when both trimmed sides are non-empty; otherwise no artist and
// the whole trimmed text as title.
struct ArtistTitle {
  std::string artist;
  std::string title;
};
ArtistTitle split_artist_title(std::string_view name);

}  // namespace olnar::indexer
