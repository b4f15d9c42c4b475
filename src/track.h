// The rows an index build produces and the counts it reports, shared by the
// build, the key gathering and the index files.
#pragma once

#include <cstdint>
#include <string>

namespace olnar::indexer {

// One song row.
struct TrackRecord {
  std::string media;     // absolute path text of the song file
  std::string cdg;       // absolute path text of its cdg companion, or empty
  std::string artist;    // possibly empty
  std::string title;
  std::string provider;  // an upper-case provider code, or empty
  std::uint32_t ordinal = 0;  // rank of `media` among all tracks, by bytes
  // The path bytes when they are not UTF-8, so that `media` shows them with
  // replacement characters and two files can share its text; empty
  // otherwise. Only the build uses it; it is not stored.
  std::string media_bytes = {};
};

struct BuildStats {
  std::uint64_t tracks = 0;
  std::uint64_t keys = 0;
  std::uint64_t indexBytes = 0;  // size of keys.fst
  double scanMs = 0;
  double buildMs = 0;
};

}  // namespace olnar::indexer
