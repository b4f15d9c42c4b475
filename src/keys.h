// Search keys: the normalised texts a track is found under, and the map that
// collects them into posting lists.
//
//   PostingMap map;
//   add_track_keys(map, track);            // for each track, ordinals ascending
//   map.finish();                          // sort, merge, deduplicate
//   for (std::size_t id = 0; id < map.size(); ++id) use(map.key(id), map.postings(id));
//
// A key holds only the bytes a-z, 0-9 and single blanks, with no blank at
// either end. Letters outside ASCII are separators, never case-mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olnar::indexer {

struct TrackRecord;

// Keys shorter than this are never indexed.
inline constexpr std::size_t MIN_KEY_BYTES = 2;
// Pair keys are made only for texts of 2 to this many distinct tokens.
inline constexpr std::size_t MAX_PAIR_TOKENS = 8;

// A-Z lower-cased, a-z and 0-9 copied, every other character (non-ASCII
// included) a separator; a run of separators writes one blank, and none at
// either end. Never longer than the input.
std::string normalize_key_text(std::string_view text);

// The distinct tokens of the normalised text, sorted by bytes, joined by one
// blank.
std::string sorted_token_key(std::string_view text);

// For 2 to MAX_PAIR_TOKENS distinct sorted tokens t0 < t1 < ...: every
// "ta tb" with a < b, in loop order (a outer). Otherwise empty.
std::vector<std::string> token_pair_keys(std::string_view text);

// The keys one query stands for, sorted by bytes, without repeats.
using KeyVariants = std::vector<std::string>;

// The key itself, its sorted-token key and its pair keys, sorted and
// deduplicated. The empty key gives a list holding the empty key.
KeyVariants query_variants(std::string_view key);

// Key -> ascending ordinals. Filling interns each distinct key once (a hash
// table over one byte arena) and records (key id, ordinal) pairs; finish()
// sorts the distinct keys once and distributes the ordinals with a counting
// pass. No allocation per key or pair. The key at position i after finish()
// has posting id i.
class PostingMap {
 public:
  // Drops keys shorter than MIN_KEY_BYTES. REQUIRES: !finished().
  void add(std::string_view key, std::uint32_t ordinal);
  // Sorts keys by bytes (a prefix first) and each list ascending without
  // repeats. Idempotent.
  void finish();
  bool finished() const { return finished_; }

  // The finished maps of consecutive runs of tracks as one map, as if every
  // track had been added to a single map: keys merged in order, the lists
  // of a key joined part after part. REQUIRES: every part finished, and
  // every ordinal of a part below every ordinal of the parts after it.
  static PostingMap merged(const std::vector<PostingMap>& parts);

  // REQUIRES: finished().
  std::size_t size() const { return key_offsets_.empty() ? 0 : key_offsets_.size() - 1; }
  std::string_view key(std::size_t id) const;
  std::span<const std::uint32_t> postings(std::size_t id) const;

 private:
  std::uint32_t intern(std::string_view key);
  void flush_track();
  void grow_table();
  std::string_view pending_key(std::uint32_t id) const;

  // While filling: distinct keys in first-seen order, the open-addressing
  // table of (hash << 32 | key id + 1; 0 is empty) and the pairs.
  std::string pending_bytes_;
  std::vector<std::size_t> pending_offsets_{0};
  std::uint32_t key_count_ = 0;
  std::vector<std::uint64_t> table_;
  std::vector<std::uint32_t> track_keys_;  // key ids of the ordinal being added
  std::uint32_t track_ordinal_ = 0;
  std::vector<std::uint32_t> pair_keys_;
  std::vector<std::uint32_t> pair_ordinals_;
  bool ordinals_ascending_ = true;
  bool finished_ = false;

  // After finish().
  std::string key_bytes_;
  std::vector<std::size_t> key_offsets_;      // size() + 1 entries
  std::vector<std::size_t> posting_offsets_;  // size() + 1 entries
  std::vector<std::uint32_t> ordinals_;
};

// Same as map.add(key, ordinal).
void add_posting(PostingMap& map, std::string_view key, std::uint32_t ordinal);

// Adds every key of one track with its ordinal: the title; the provider code
// and the catalog names for it; artist and title both ways, sorted and in
// pairs; the file stem of the media path, normalised, sorted and in pairs.
void add_track_keys(PostingMap& map, const TrackRecord& track);

}  // namespace olnar::indexer
