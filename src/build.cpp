#include "src/build.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "platform/os/os.h"
#include "platform/text/text.h"
#include "src/index_files.h"
#include "src/keys.h"
#include "src/provider_probe.h"
#include "tools/olnar-brelwick/src/providers/providers.h"

namespace olnar::indexer {

namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000;

// REQUIRES: the last component has an extension (every song name has one).
std::string with_extension(std::string_view path, std::string_view ext) {
  std::size_t dot = path.rfind('.');
  std::string out(path.substr(0, dot + 1));
  out += ext;
  return out;
}

std::string counted(std::string_view before, std::uint64_t a, std::string_view middle,
                    std::uint64_t b) {
  std::string out(before);
  out += text::format_u64(a);
  out += middle;
  out += text::format_u64(b);
  return out;
}

// The bytes that name a row's file: what tells two files apart.
std::string_view path_bytes(const TrackRecord& t) {
  return t.media_bytes.empty() ? std::string_view(t.media) : std::string_view(t.media_bytes);
}

// Rows in order of their media text; rows whose texts are equal (only names
// that are not UTF-8 make them so) in order of their path bytes.
bool media_before(const TrackRecord& a, const TrackRecord& b) {
  if (const int c = a.media.compare(b.media); c != 0) return c < 0;
  return path_bytes(a) < path_bytes(b);
}

bool same_file(const TrackRecord& a, const TrackRecord& b) {
  return a.media == b.media && path_bytes(a) == path_bytes(b);
}

// Sorts rows by media_before and merges them into `tracks` (sorted, one row
// per file, as roots may overlap); of two rows for the same file the row
// already there, or the earlier row, stays.
void merge_rows(std::vector<TrackRecord>& tracks, std::vector<TrackRecord>&& rows) {
  std::stable_sort(rows.begin(), rows.end(), media_before);
  rows.erase(std::unique(rows.begin(), rows.end(), same_file), rows.end());
  if (tracks.empty()) {
    tracks = std::move(rows);
    return;
  }
  std::vector<TrackRecord> merged;
  merged.reserve(tracks.size() + rows.size());
  std::size_t i = 0, j = 0;
  while (i < tracks.size() || j < rows.size()) {
    if (j == rows.size() || (i < tracks.size() && !media_before(rows[j], tracks[i]))) {
      if (j < rows.size() && same_file(tracks[i], rows[j])) ++j;
      merged.push_back(std::move(tracks[i++]));
    } else {
      merged.push_back(std::move(rows[j++]));
    }
  }
  tracks = std::move(merged);
}

// One song's row: artist, title and provider from its name and tags, and
// its .cdg companion when there is one. Reads the file (the probe) and the
// folder, nothing else, so rows can be made on several threads at once.
TrackRecord song_row(const std::string& root, const std::string& rel, const ScanResult& scanned,
                     const BuildOptions& options) {
  const std::string path = os::join_path(root, rel);
  // Song names have an extension after a first character (is_song_name).
  std::string_view stem = os::file_stem(rel);
  if (!text::is_valid_utf8(stem)) stem = {};
  brelwick::ProviderSplit split = brelwick::split_provider_code(stem);
  ArtistTitle at = split_artist_title(split.name);

  ProviderProbe probe = options.probe ? options.probe(path) : probe_karaoke_provider(path);
  std::string provider;
  switch (probe.kind) {
    case ProviderProbe::Kind::Absent: provider = split.code.value_or(""); break;
    case ProviderProbe::Kind::Invalid: break;
    case ProviderProbe::Kind::Code: provider = std::move(probe.code); break;
  }

  TrackRecord row;
  row.media = os::path_to_text(path);
  if (row.media != path) row.media_bytes = path;
  if (scanned.may_have_companion(with_extension(rel, "cdg"))) {
    for (std::string_view ext : {std::string_view("cdg"), std::string_view("CDG")}) {
      std::string companion = with_extension(path, ext);
      if (os::is_regular_file(companion)) {
        row.cdg = os::path_to_text(companion);
        break;
      }
    }
  }
  row.artist = std::move(at.artist);
  row.title = std::move(at.title);
  row.provider = std::move(provider);
  return row;
}

// Makes the rows of `songs` on worker threads, at most kMaxThreads, while
// the calling thread takes them in order and calls `taken(j)` after each, as
// a single-threaded loop would: reading a song is mostly waiting for the
// file system, so several reads in flight hide that wait, and the order of
// everything the caller sees (rows, progress) stays the same.
constexpr unsigned kMaxThreads = 8;
constexpr std::size_t kSongsPerReader = 64;

// Threads for `n` items of which each thread should get at least
// `per_thread`: at most the processor's count and kMaxThreads; 0 or 1 means
// the work stays on the calling thread.
std::size_t thread_count(std::size_t n, std::size_t per_thread) {
  return std::min<std::size_t>(
      {std::max(1u, std::thread::hardware_concurrency()), kMaxThreads, n / per_thread});
}

template <typename Taken>
std::vector<TrackRecord> read_song_rows(const std::string& root,
                                        const std::vector<std::string>& songs,
                                        const ScanResult& scanned, const BuildOptions& options,
                                        Taken taken) {
  const std::size_t n = songs.size();
  std::vector<TrackRecord> rows(n);
  const std::size_t readers = thread_count(n, kSongsPerReader);
  if (readers <= 1) {
    for (std::size_t j = 0; j < n; ++j) {
      rows[j] = song_row(root, songs[j], scanned, options);
      taken(j);
    }
    return rows;
  }
  // A reader marks row j ready under `mutex` and wakes the taker, which
  // waits for exactly that row. (Not std::atomic wait/notify: libstdc++ 12
  // without a futex, as on Windows, can lose a wake-up there for good.)
  std::mutex mutex;
  std::condition_variable row_ready;
  std::vector<char> ready(n, 0);
  std::vector<std::exception_ptr> failed(n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    for (;;) {
      const std::size_t j = next.fetch_add(1, std::memory_order_relaxed);
      if (j >= n || stop.load(std::memory_order_relaxed)) return;
      std::exception_ptr error;
      try {
        rows[j] = song_row(root, songs[j], scanned, options);
      } catch (...) {
        // The first failure ends the reading: the songs after it are not
        // taken, so failures (running out of memory above all) do not pile
        // up exceptions that themselves need memory.
        error = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
      }
      {
        std::lock_guard lock(mutex);
        failed[j] = std::move(error);
        ready[j] = 1;
      }
      row_ready.notify_one();
    }
  };
  std::vector<std::jthread> pool;
  // Joins the readers on every way out, a throwing `taken` or a thread that
  // could not be started included.
  struct Finish {
    std::atomic<bool>& stop;
    std::vector<std::jthread>& pool;
    ~Finish() {
      stop.store(true, std::memory_order_relaxed);
      pool.clear();
    }
  } finish{stop, pool};
  pool.reserve(readers);
  for (std::size_t r = 0; r < readers; ++r) pool.emplace_back(work);
  for (std::size_t j = 0; j < n; ++j) {
    std::exception_ptr error;
    {
      std::unique_lock lock(mutex);
      row_ready.wait(lock, [&] { return ready[j] != 0; });
      error = std::move(failed[j]);
    }
    if (error) std::rethrow_exception(error);
    taken(j);
  }
  return rows;
}

// The keys of every track, finished. A large library is cut into runs of
// consecutive tracks whose maps are filled on threads of their own and then
// merged, which gives the same map as one filled track by track. `before(k)`
// is called before track k is added, for every k on the single-threaded
// road and for the first run's tracks, with the count of tracks added by
// every thread so far, on the other.
constexpr std::size_t kTracksPerKeyPart = 8192;

template <typename Before>
PostingMap track_keys(const std::vector<TrackRecord>& tracks, Before before) {
  const std::size_t n = tracks.size();
  const std::size_t parts = thread_count(n, kTracksPerKeyPart);
  if (parts <= 1) {
    PostingMap map;
    for (std::size_t k = 0; k < n; ++k) {
      before(k);
      add_track_keys(map, tracks[k]);
    }
    map.finish();
    return map;
  }
  std::vector<PostingMap> maps(parts);
  std::vector<std::exception_ptr> failed(parts);
  std::atomic<std::uint64_t> added{0};
  auto fill = [&](std::size_t part) {
    try {
      const std::size_t from = n * part / parts;
      const std::size_t to = n * (part + 1) / parts;
      for (std::size_t k = from; k < to; ++k) {
        if (part == 0) before(added.load(std::memory_order_relaxed));
        add_track_keys(maps[part], tracks[k]);
        added.fetch_add(1, std::memory_order_relaxed);
      }
      maps[part].finish();
    } catch (...) {
      failed[part] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(parts - 1);
    for (std::size_t part = 1; part < parts; ++part) pool.emplace_back(fill, part);
    fill(0);
  }
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
  return PostingMap::merged(maps);
}

}  // namespace

std::string progress_line(std::uint64_t percent, std::uint64_t processed, std::uint64_t total,
                          std::string_view status) {
  json::JsonObject obj;
  obj.append_unique("percent", json::JsonValue(std::min<std::uint64_t>(percent, 99)));
  obj.append_unique("processed", json::JsonValue(processed));
  obj.append_unique("total", json::JsonValue(total));
  obj.append_unique("status", json::JsonValue(status));
  std::string line = "PROGRESS\t";
  json::serialize_to(json::JsonValue(std::move(obj)), line);
  line += '\n';
  return line;
}

void report_progress(std::uint64_t percent, std::uint64_t processed, std::uint64_t total,
                     std::string_view status) {
  if (!PROGRESS_ENABLED) return;
  (void)os::write_stdout(progress_line(percent, processed, total, status));
  (void)os::flush_stdout();
}

ArtistTitle split_artist_title(std::string_view name) {
  std::size_t at = name.find(" - ");
  if (at != std::string_view::npos) {
    std::string_view left = text::trim_white_space(name.substr(0, at));
    std::string_view right = text::trim_white_space(name.substr(at + 3));
    if (!left.empty() && !right.empty()) return {std::string(left), std::string(right)};
  }
  return {std::string(), std::string(text::trim_white_space(name))};
}

CommandResult<std::vector<std::string>> canonicalize_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  out.reserve(roots.size());
  for (const std::string& root : roots) {
    auto canonical = os::canonical_path(root);
    if (!canonical) return std::unexpected(CommandError::os(canonical.error()));
    out.push_back(std::move(*canonical));
  }
  return out;
}

CommandResult<BuildStats> build_index(const std::vector<std::string>& media_roots,
                                      const std::string& out) {
  return build_index(media_roots, out, BuildOptions{});
}

CommandResult<BuildStats> build_index(const std::vector<std::string>& media_roots,
                                      const std::string& out, const BuildOptions& options) {
  if (media_roots.empty())
    return std::unexpected(CommandError::message("at least one --media-root is required"));

  auto canonical = canonicalize_roots(media_roots);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  const std::vector<std::string>& roots = *canonical;

  auto now = [&] { return options.clock ? options.clock() : os::monotonic_ns(); };
  auto progress = [&](std::uint64_t percent, std::uint64_t processed, std::uint64_t total,
                      std::string_view status) {
    if (options.progress)
      options.progress(percent, processed, total, status);
    else
      report_progress(percent, processed, total, status);
  };
  const std::uint64_t interval_ns = PROGRESS_INTERVAL_MS * kNsPerMs;

  const std::uint64_t scan_start = now();
  std::vector<TrackRecord> tracks;
  const std::uint64_t n = roots.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string& root = roots[i];
    const std::uint64_t m = tracks.size();
    const std::uint64_t base = (i * 70) / n;
    std::uint64_t interval_start = now();
    progress(base, m, 0,
             counted("Scanning folder ", i + 1, " of ", n) + ": " +
                 os::path_to_text(root));

    const std::string scanning_status = counted("Scanning folder ", i + 1, " of ", n);
    auto scanned = scan_root(root, options.limits, [&](std::uint64_t e, std::uint64_t s) {
      std::uint64_t t = now();
      if (t - interval_start < interval_ns) return;
      progress(base + ((e * 20) / (e + 5000)) / n, m + s, 0,
               scanning_status + " \u00b7 " + text::format_u64(e) + " entries checked");
      interval_start = now();
    });
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    std::vector<std::string>& songs = scanned->songs;
    sort_song_paths(songs);

    const std::uint64_t base2 = base + (n <= 20 ? 20 / n : 0);
    const std::uint64_t s_count = songs.size();
    const std::string reading_status =
        counted("Reading song metadata \u00b7 folder ", i + 1, " of ", n);
    progress(base2, m, m + s_count, reading_status);

    std::vector<TrackRecord> rows =
        read_song_rows(root, songs, *scanned, options, [&](std::uint64_t j) {
          if (now() - interval_start >= interval_ns) {
            progress(base2 + ((j * 50) / std::max<std::uint64_t>(s_count, 1)) / n, m + j,
                     m + s_count, reading_status);
            interval_start = now();
          }
        });
    merge_rows(tracks, std::move(rows));
  }
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    tracks[k].ordinal = static_cast<std::uint32_t>(k);
    tracks[k].media_bytes = {};  // the rows are apart; nothing later reads it
  }
  const double scan_ms = os::elapsed_ms(scan_start, now());

  const std::uint64_t build_start = now();
  const std::uint64_t count = tracks.size();
  progress(70, count, count, "Building search index");
  std::uint64_t interval_start = now();
  PostingMap map = track_keys(tracks, [&](std::uint64_t k) {
    if (now() - interval_start >= interval_ns) {
      progress(70 + (k * 15) / std::max<std::uint64_t>(count, 1), k, count,
               "Building search index");
      interval_start = now();
    }
  });

  progress(85, count, count, "Saving song table");
  if (auto fits = check_manifest_roots(roots); !fits)
    return std::unexpected(std::move(fits.error()));
  if (auto made = os::create_directories(out); !made)
    return std::unexpected(CommandError::os(made.error()));
  // The files are written in place, the manifest last and only once the
  // others are whole: an older index's manifest goes first, so that a build
  // that fails part-way never leaves a set that reads as a whole index.
  if (auto removed = remove_manifest(out); !removed)
    return std::unexpected(std::move(removed.error()));
  if (auto written = write_tracks_file(out, tracks); !written)
    return std::unexpected(std::move(written.error()));
  progress(90, count, count, "Saving search index");
  auto index_bytes = write_postings_and_keys(out, map);
  if (!index_bytes) return std::unexpected(std::move(index_bytes.error()));

  BuildStats stats;
  stats.tracks = count;
  stats.keys = map.size();
  stats.indexBytes = *index_bytes;
  stats.scanMs = scan_ms;
  stats.buildMs = os::elapsed_ms(build_start, now());

  const std::uint64_t wall_ns = options.wall_clock ? options.wall_clock() : os::wall_clock_ns();
  if (auto written = write_manifest(out, roots, stats, wall_ns / os::NANOS_PER_SECOND); !written)
    return std::unexpected(std::move(written.error()));
  return stats;
}

}  // namespace olnar::indexer
