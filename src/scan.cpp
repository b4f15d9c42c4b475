/*
 * Walks a media root with a queue instead of recursion, gathering songs and companion names on the
 * way. The counters in scan_root run over the whole walk, so the directory, entry and song limits
 * hold for the root as a total, not for one folder. Companions are lower-cased as they are found
 * and sorted once at the end, which the binary search in may_have_companion depends on. Songs stay
 * in discovery order until a caller passes them to sort_song_paths.
 */
#include "src/scan.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "platform/os/os.h"
#include "platform/text/text.h"

namespace olnar::indexer {

namespace {

// The root itself is listed (and named in messages) as given.
std::string dir_path(const std::string& root, std::string_view rel) {
  return rel.empty() ? root : os::join_path(root, rel);
}

// A child of the root gets its bare name, so a relative path never gains a leading '/'.
std::string join_rel(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + '/' + name;
}

bool is_companion_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 &&
         text::ascii_iequals(name.substr(dot + 1), "cdg");
}

}  // namespace

bool is_song_name(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = file_name.substr(dot + 1);
  // The longest entries in SONG_EXTENSIONS have four bytes, so anything longer cannot match, and
  // what remains fits the fixed buffer below.
  if (ext.empty() || ext.size() > 4 || !text::is_valid_utf8(ext)) return false;
  char lower[4];
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view folded(lower, ext.size());
  return std::find(SONG_EXTENSIONS.begin(), SONG_EXTENSIONS.end(), folded) !=
         SONG_EXTENSIONS.end();
}

// Both sides are lower-cased, so "A/Song.cdg" is found when only "a/song.CDG" was listed. True
// therefore means the name is worth testing on disk, not that this exact spelling exists.
bool ScanResult::may_have_companion(std::string_view rel_cdg_path) const {
  return std::binary_search(companions.begin(), companions.end(),
                            text::ascii_lower(rel_cdg_path));
}

CommandResult<ScanResult> scan_root(const std::string& root, const ScanLimits& limits,
                                    const ScanTick& tick) {
  ScanResult result;
  std::vector<std::string>& songs = result.songs;
  // (path relative to root, depth); the root itself is the empty path.
  std::deque<std::pair<std::string, std::uint32_t>> queue;
  queue.emplace_back(std::string(), 0);
  std::uint64_t directories = 0;
  std::uint64_t entries = 0;
  while (!queue.empty()) {
    // The item is moved out first because pop_front destroys it.
    auto [rel, depth] = std::move(queue.front());
    queue.pop_front();
    const std::string dir = dir_path(root, rel);
    // The root has depth 0, so a max_depth of 64 admits folders 64 levels down. One at level 65
    // fails the whole scan instead of being left out.
    if (depth > limits.max_depth)
      return std::unexpected(CommandError::message(
          "Media folder nesting exceeded the safe depth limit: " + os::path_to_text(dir)));
    if (++directories > limits.max_directories)
      return std::unexpected(
          CommandError::message("Media folder exceeded the safe directory limit"));
    auto listing = os::list_directory(dir);
    if (!listing) return std::unexpected(CommandError::os(listing.error()));
    for (os::DirEntry& entry : *listing) {
      // Links, devices and files that are not songs count here too. The limit itself is allowed;
      // the entry after it fails.
      if (++entries > limits.max_entries)
        return std::unexpected(
            CommandError::message("Media folder exceeded the safe entry limit"));
      if (tick) tick(entries, songs.size());
      switch (entry.kind) {
        case os::EntryKind::Link:  // never followed: the target may lie anywhere
          if (is_companion_name(entry.name))
            result.companions.push_back(text::ascii_lower(join_rel(rel, entry.name)));
          break;
        case os::EntryKind::Other:  // FIFOs, sockets, devices: opening one may block
          break;
        case os::EntryKind::Directory:
          queue.emplace_back(join_rel(rel, entry.name), depth + 1);
          break;
        case os::EntryKind::File:
          // Companions leave the switch here, so they do not count towards the song limit.
          if (is_companion_name(entry.name)) {
            result.companions.push_back(text::ascii_lower(join_rel(rel, entry.name)));
            break;
          }
          if (!is_song_name(entry.name)) break;
          if (songs.size() >= limits.max_songs)
            return std::unexpected(
                CommandError::message("Media folder exceeded the safe song limit"));
          songs.push_back(join_rel(rel, entry.name));
          break;
      }
    }
  }
  std::sort(result.companions.begin(), result.companions.end());
  return result;
}

void sort_song_paths(std::vector<std::string>& paths) {
  // Component order is byte order with '/' below every other byte, since no
  // component holds '/' (or NUL).
  auto rank = [](char c) -> unsigned {
    // Plain byte order would put "a b/x" before "a/x", as a space (32) is below '/' (47). Here '/'
    // ranks 0 and the space 33, so "a/x" comes first and the contents of folder "a" stay together.
    return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u;
  };
  std::stable_sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return rank(a[i]) < rank(b[i]);
    }
    // When one path is the start of the other, the shorter goes first.
    return a.size() < b.size();
  });
}

}  // namespace olnar::indexer
