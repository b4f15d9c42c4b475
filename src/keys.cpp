/*
 * Turns track texts into normalised search keys and builds a sorted map from each key to the
 * ordinals of the tracks that carry it. Text is lower-cased and split into tokens, and whole,
 * sorted and paired forms of it become keys; queries are expanded with the same helpers, so both
 * sides agree on spelling. A map has two phases: adds intern keys and buffer one ordinal's ids at
 * a time, then finish() sorts everything into flat arrays that lookups read. Finished maps of
 * successive track runs can then be merged without sorting again.
 */
#include "src/keys.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/os/os.h"
#include "src/track.h"
#include "tools/olnar-brelwick/src/providers/providers.h"

namespace olnar::indexer {

namespace {

// Distinct tokens of a key, sorted by bytes. The views point into `key`.
void sorted_distinct_tokens(std::string_view key, std::vector<std::string_view>& out) {
  // Relies on normalised input: a doubled or leading blank would yield an empty token. The last
  // token moves `start` past the end, which stops the loop, and an empty key gives no tokens.
  out.clear();
  std::size_t start = 0;
  while (start < key.size()) {
    std::size_t end = key.find(' ', start);
    if (end == std::string_view::npos) end = key.size();
    out.push_back(key.substr(start, end - start));
    start = end + 1;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::string join_tokens(const std::vector<std::string_view>& tokens) {
  std::string out;
  for (std::string_view t : tokens) {
    // An empty `out` marks the first token only because tokens are never empty themselves.
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

template <typename Emit>
void for_each_pair(const std::vector<std::string_view>& tokens, Emit&& emit) {
  std::size_t c = tokens.size();
  // The upper bound caps the quadratic growth: 8 tokens give 28 pairs. As tokens arrive sorted and
  // distinct, each pair comes out once, smaller token first.
  if (c < 2 || c > MAX_PAIR_TOKENS) return;
  for (std::size_t a = 0; a < c; ++a)
    for (std::size_t b = a + 1; b < c; ++b) emit(tokens[a], tokens[b]);
}

// Bytes [from, from + 8) of the key as a big-endian number, zero-padded, so
// numbers compare like the bytes they hold.
std::uint64_t key_prefix(std::string_view key, std::size_t from = 0) {
  unsigned char bytes[8] = {};
  // Without this test `key.size() - from` would wrap round for a key shorter than `from`. "ab"
  // gives 0x6162000000000000.
  if (from < key.size())
    std::memcpy(bytes, key.data() + from, std::min<std::size_t>(key.size() - from, 8));
  std::uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  return v;
}

}  // namespace

std::string normalize_key_text(std::string_view text) {
  std::string out;
  // Each input byte writes at most one output byte, so this size is enough and is trimmed at the
  // end.
  out.resize(text.size());
  std::size_t n = 0;
  bool after_copy = false;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out[n++] = static_cast<char>(c);
      after_copy = true;
    } else if (after_copy) {
      // A non-ASCII character is a run of bytes >= 0x80: one separator.
      out[n++] = ' ';
      // Cleared after a blank is written and false at the start, so leading separators write
      // nothing and a run writes one blank: "  A -- b!" becomes "a b".
      after_copy = false;
    }
  }
  // At most one blank can trail, since a second needs a copied byte in between.
  if (n > 0 && out[n - 1] == ' ') --n;
  out.resize(n);
  return out;
}

std::string sorted_token_key(std::string_view text) {
  std::string key = normalize_key_text(text);
  std::vector<std::string_view> tokens;
  sorted_distinct_tokens(key, tokens);
  return join_tokens(tokens);
}

std::vector<std::string> token_pair_keys(std::string_view text) {
  std::string key = normalize_key_text(text);
  std::vector<std::string_view> tokens;
  sorted_distinct_tokens(key, tokens);
  std::vector<std::string> out;
  for_each_pair(tokens, [&](std::string_view a, std::string_view b) {
    std::string pair;
    pair.reserve(a.size() + 1 + b.size());
    pair += a;
    pair += ' ';
    pair += b;
    out.push_back(std::move(pair));
  });
  return out;
}

KeyVariants query_variants(std::string_view key) {
  KeyVariants out;
  out.emplace_back(key);
  std::string sorted = sorted_token_key(key);
  // A key already in token order is its own sorted form. For "b a" the sorted key and the only
  // pair are both "a b", so the final unique still has work to do and leaves "a b", "b a".
  if (sorted != key) out.push_back(std::move(sorted));
  for (std::string& pair : token_pair_keys(key)) out.push_back(std::move(pair));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- PostingMap -----------------------------------------------------------

namespace {

std::uint32_t hash_key(std::string_view key) {
  // Folds the high half into the low one so the result fits the upper 32 bits of a table cell.
  const std::uint64_t h = std::hash<std::string_view>{}(key);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

std::string_view PostingMap::pending_key(std::uint32_t id) const {
  // The offsets begin with a 0, so key `id` lies between entries id and id + 1. The view is into
  // the arena and may dangle once another key is appended.
  return std::string_view(pending_bytes_)
      .substr(pending_offsets_[id], pending_offsets_[id + 1] - pending_offsets_[id]);
}

void PostingMap::grow_table() {
  // The size stays a power of two, which the mask needs. The stored hash is enough to place a cell
  // again, so no key bytes are read.
  std::vector<std::uint64_t> table(table_.empty() ? 1024 : table_.size() * 2, 0);
  const std::size_t mask = table.size() - 1;
  for (std::uint64_t cell : table_) {
    if (cell == 0) continue;
    std::size_t slot = (cell >> 32) & mask;
    while (table[slot] != 0) slot = (slot + 1) & mask;
    table[slot] = cell;
  }
  table_ = std::move(table);
}

std::uint32_t PostingMap::intern(std::string_view key) {
  // Keep the table at most half full.
  if ((key_count_ + 1) * 2 > table_.size()) grow_table();
  const std::uint64_t h = hash_key(key);
  const std::size_t mask = table_.size() - 1;
  std::size_t slot = h & mask;
  while (table_[slot] != 0) {
    const std::uint64_t cell = table_[slot];
    const auto id = static_cast<std::uint32_t>(cell) - 1;
    // Comparing hashes first avoids touching the arena for most other keys met while probing;
    // equal hashes still need the byte comparison.
    if ((cell >> 32) == h && pending_key(id) == key) return id;
    slot = (slot + 1) & mask;
  }
  const std::uint32_t id = key_count_++;
  // Storing id + 1 keeps the cell of key 0 from reading as empty.
  table_[slot] = (h << 32) | (id + 1);
  pending_bytes_ += key;
  pending_offsets_.push_back(pending_bytes_.size());
  return id;
}

void PostingMap::add(std::string_view key, std::uint32_t ordinal) {
  if (key.size() < MIN_KEY_BYTES) return;
  // The flush must precede the assignment below, as it stores the buffered ids under the old
  // `track_ordinal_`. An ordinal that returns later is accepted; its repeats are dropped in
  // finish().
  if (!track_keys_.empty() && ordinal != track_ordinal_) flush_track();
  track_ordinal_ = ordinal;
  track_keys_.push_back(intern(key));
}

// A track repeats many of its keys (the file stem mostly restates artist and
// title), so its pairs are deduplicated before they are stored.
void PostingMap::flush_track() {
  if (track_keys_.empty()) return;
  std::sort(track_keys_.begin(), track_keys_.end());
  track_keys_.erase(std::unique(track_keys_.begin(), track_keys_.end()), track_keys_.end());
  // Comparing with the last stored ordinal suffices: if no flush steps down, the whole sequence
  // ascends.
  if (!pair_ordinals_.empty() && track_ordinal_ < pair_ordinals_.back())
    ordinals_ascending_ = false;
  for (std::uint32_t id : track_keys_) {
    pair_keys_.push_back(id);
    pair_ordinals_.push_back(track_ordinal_);
  }
  track_keys_.clear();
}

void PostingMap::finish() {
  if (finished_) return;
  // add() flushes only when the ordinal changes, so the last track is still buffered here.
  flush_track();
  finished_ = true;
  const std::size_t n = key_count_;
  std::vector<std::uint64_t>().swap(table_);

  // Sort the distinct keys; most comparisons end in the first sixteen bytes.
  // Zero padding is safe: keys hold no zero byte, so a shorter key that ties
  // on the padded bytes is a prefix of the longer and still sorts first.
  struct Entry {
    std::uint64_t head, next;
    std::uint32_t id;
  };
  std::vector<Entry> order(n);
  for (std::uint32_t id = 0; id < n; ++id) {
    std::string_view k = pending_key(id);
    order[id] = {key_prefix(k), key_prefix(k, 8), id};
  }
  std::sort(order.begin(), order.end(), [this](const Entry& a, const Entry& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    return pending_key(a.id) < pending_key(b.id);
  });
  // Maps an id in first-seen order to its position in sorted order.
  std::vector<std::uint32_t> rank(n);
  key_bytes_.reserve(pending_bytes_.size());
  key_offsets_.assign(1, 0);
  for (std::uint32_t r = 0; r < n; ++r) {
    rank[order[r].id] = r;
    key_bytes_ += pending_key(order[r].id);
    key_offsets_.push_back(key_bytes_.size());
  }
  // The comparator and the copy above read the pending arena, so it can be released only now.
  std::vector<Entry>().swap(order);
  std::string().swap(pending_bytes_);
  std::vector<std::size_t>().swap(pending_offsets_);

  // Counting pass: list r receives its ordinals in the order they were added.
  std::vector<std::size_t> start(n + 1, 0);
  for (std::uint32_t& k : pair_keys_) {
    k = rank[k];
    ++start[k + 1];
  }
  std::vector<std::uint32_t>().swap(rank);
  for (std::size_t r = 0; r < n; ++r) start[r + 1] += start[r];
  std::vector<std::uint32_t> spread(pair_keys_.size());
  {
    // Write cursors are a copy because `start` is still needed for the list bounds below.
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < pair_keys_.size(); ++i)
      spread[next[pair_keys_[i]]++] = pair_ordinals_[i];
  }
  std::vector<std::uint32_t>().swap(pair_keys_);
  std::vector<std::uint32_t>().swap(pair_ordinals_);

  // Sort (only when ordinals came out of order) and drop repeats in place.
  posting_offsets_.assign(1, 0);
  // `out` never passes the read position, so compacting in place overwrites only entries already
  // read.
  std::size_t out = 0;
  for (std::size_t r = 0; r < n; ++r) {
    auto first = spread.begin() + static_cast<std::ptrdiff_t>(start[r]);
    auto last = spread.begin() + static_cast<std::ptrdiff_t>(start[r + 1]);
    if (!ordinals_ascending_) std::sort(first, last);
    for (auto it = first; it != last; ++it) {
      // The first test limits the comparison to the current list; without it the lists 5 | 5, 7
      // would lose the second 5.
      if (out > posting_offsets_.back() && spread[out - 1] == *it) continue;
      spread[out++] = *it;
    }
    posting_offsets_.push_back(out);
  }
  spread.resize(out);
  spread.shrink_to_fit();
  ordinals_ = std::move(spread);
  if (n == 0) {
    key_offsets_.clear();
    posting_offsets_.clear();
  }
}

PostingMap PostingMap::merged(const std::vector<PostingMap>& parts) {
  PostingMap out;
  out.finished_ = true;
  std::size_t bytes = 0;
  std::size_t ordinals = 0;
  for (const PostingMap& part : parts) {
    bytes += part.key_bytes_.size();
    ordinals += part.ordinals_.size();
  }
  out.key_bytes_.reserve(bytes);
  out.ordinals_.reserve(ordinals);
  out.key_offsets_.assign(1, 0);
  out.posting_offsets_.assign(1, 0);
  // A few parts: the least head is found by looking at each.
  std::vector<std::size_t> at(parts.size(), 0);
  for (;;) {
    std::size_t least = parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (at[i] == parts[i].size()) continue;
      // The strict comparison leaves ties with the earliest part, so the loop below can start at
      // `least` and still meet every part holding the key, in part order.
      if (least == parts.size() || parts[i].key(at[i]) < parts[least].key(at[least])) least = i;
    }
    if (least == parts.size()) break;
    const std::string_view key = parts[least].key(at[least]);
    for (std::size_t i = least; i < parts.size(); ++i) {
      if (at[i] == parts[i].size() || parts[i].key(at[i]) != key) continue;
      const std::span<const std::uint32_t> list = parts[i].postings(at[i]);
      // Plain appending keeps the list ascending and free of repeats only because of the required
      // ordinal order between parts.
      out.ordinals_.insert(out.ordinals_.end(), list.begin(), list.end());
      ++at[i];
    }
    out.key_bytes_ += key;
    out.key_offsets_.push_back(out.key_bytes_.size());
    out.posting_offsets_.push_back(out.ordinals_.size());
  }
  return out;
}

std::string_view PostingMap::key(std::size_t id) const {
  return std::string_view(key_bytes_).substr(key_offsets_[id],
                                             key_offsets_[id + 1] - key_offsets_[id]);
}

std::span<const std::uint32_t> PostingMap::postings(std::size_t id) const {
  return {ordinals_.data() + posting_offsets_[id],
          posting_offsets_[id + 1] - posting_offsets_[id]};
}

void add_posting(PostingMap& map, std::string_view key, std::uint32_t ordinal) {
  map.add(key, ordinal);
}

// ---- Keys of a track ------------------------------------------------------

namespace {

// Adds a text's normalised key, its sorted key and its pair keys.
void add_text_keys(PostingMap& map, std::string_view text, std::uint32_t ordinal,
                   std::vector<std::string_view>& tokens, std::string& scratch) {
  std::string key = normalize_key_text(text);
  map.add(key, ordinal);
  // The tokens point into the local `key`, so reusing `scratch` for output does not disturb them,
  // but they are stale once this function returns.
  sorted_distinct_tokens(key, tokens);
  scratch.clear();
  for (std::string_view t : tokens) {
    if (!scratch.empty()) scratch += ' ';
    scratch += t;
  }
  map.add(scratch, ordinal);
  for_each_pair(tokens, [&](std::string_view a, std::string_view b) {
    scratch.assign(a);
    scratch += ' ';
    scratch += b;
    map.add(scratch, ordinal);
  });
}

}  // namespace

void add_track_keys(PostingMap& map, const TrackRecord& track) {
  const std::uint32_t ord = track.ordinal;
  std::vector<std::string_view> tokens;
  std::string scratch;

  map.add(normalize_key_text(track.title), ord);

  if (!track.provider.empty()) {
    map.add(normalize_key_text(track.provider), ord);
    const json::JsonValue* providers = brelwick::provider_catalog().get("providers");
    if (providers != nullptr && providers->is_array()) {
      // The code is compared exactly, before normalising, and the loop does not stop at a match:
      // several entries with the same code each add their name.
      for (const json::JsonValue& entry : providers->as_array()) {
        const json::JsonValue* code = entry.get("code");
        if (code == nullptr || !code->is_string() || code->as_string() != track.provider)
          continue;
        const json::JsonValue* name = entry.get("name");
        if (name != nullptr && name->is_string())
          map.add(normalize_key_text(name->as_string()), ord);
      }
    }
  }

  if (!track.artist.empty()) {
    // The map sorts its pairs, so only the set of keys matters here.
    map.add(normalize_key_text(track.title + ' ' + track.artist), ord);
    // Sorted and pair keys do not depend on word order, so one direction covers both. Artist "Zed"
    // with title "Blue Sky" adds "zed blue sky", "blue sky zed" and the pairs "blue sky", "blue
    // zed", "sky zed".
    add_text_keys(map, track.artist + ' ' + track.title, ord, tokens, scratch);
  }

  add_text_keys(map, os::file_stem(track.media), ord, tokens, scratch);
}

}  // namespace olnar::indexer
