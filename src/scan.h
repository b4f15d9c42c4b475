// The folder walk of one media root.
//
// Breadth-first from the root; links (to files or folders) are skipped
// without being followed; only regular files whose extension is one of
// SONG_EXTENSIONS (ASCII letters folded) are songs. Mount points are plain
// directories and are walked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/error.h"

namespace olnar::indexer {

// Per-root safety limits, each with its own message.
inline constexpr std::uint32_t MAX_SCAN_DEPTH = 64;
inline constexpr std::uint64_t MAX_SCAN_DIRECTORIES = 100'000;
inline constexpr std::uint64_t MAX_SCAN_ENTRIES = 1'000'000;
inline constexpr std::uint64_t MAX_SONGS_PER_ROOT = 500'000;

struct ScanLimits {
  std::uint32_t max_depth = MAX_SCAN_DEPTH;
  std::uint64_t max_directories = MAX_SCAN_DIRECTORIES;
  std::uint64_t max_entries = MAX_SCAN_ENTRIES;
  std::uint64_t max_songs = MAX_SONGS_PER_ROOT;
};

inline constexpr std::array<std::string_view, 10> SONG_EXTENSIONS = {
    "mp3", "mp4", "m4a", "wav", "ogg", "mov", "avi", "mkv", "flac", "webm"};

// True when the name's extension (after its last '.', none for a name whose
// only '.' is the first byte) is valid UTF-8 and, ASCII-lower-cased, one of
// SONG_EXTENSIONS.
bool is_song_name(std::string_view file_name);

// Called for every listed entry with the entry count and songs found so far.
using ScanTick = std::function<void(std::uint64_t entries, std::uint64_t songs)>;

struct ScanResult {
  // Paths relative to the root, '/' between components, in discovery order.
  std::vector<std::string> songs;
  // Every listed file or link whose extension is "cdg" in any ASCII letter
  // case, as its relative path with ASCII letters lower-cased, sorted. A
  // song whose companion name is not here has no companion, so the build
  // tests the file system only for names that were listed.
  std::vector<std::string> companions;

  bool may_have_companion(std::string_view rel_cdg_path) const;
};

// Walks `root` (a canonical directory path). Fails with the limit messages
// or the I/O error of a listing.
CommandResult<ScanResult> scan_root(const std::string& root, const ScanLimits& limits,
                                    const ScanTick& tick);

// Sorts relative paths component by component, each by its bytes.
void sort_song_paths(std::vector<std::string>& paths);

}  // namespace olnar::indexer
