#include "src/keys.h"

#include <algorithm>
#include <cstring>

#include "src/build.h"
#include "tools/olnar-brelwick/src/providers/providers.h"

namespace olnar::indexer {

namespace {

// Distinct tokens of a key, sorted by bytes. The views point into `key`.
void sorted_distinct_tokens(std::string_view key, std::vector<std::string_view>& out) {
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
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

template <typename Emit>
void for_each_pair(const std::vector<std::string_view>& tokens, Emit&& emit) {
  std::size_t c = tokens.size();
  if (c < 2 || c > MAX_PAIR_TOKENS) return;
  for (std::size_t a = 0; a < c; ++a)
    for (std::size_t b = a + 1; b < c; ++b) emit(tokens[a], tokens[b]);
}

std::uint64_t key_prefix(std::string_view key) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, key.data(), std::min<std::size_t>(key.size(), 8));
  std::uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  return v;
}

}  // namespace

std::string normalize_key_text(std::string_view text) {
  std::string out;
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
      after_copy = false;
    }
  }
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
  if (sorted != key) out.push_back(std::move(sorted));
  for (std::string& pair : token_pair_keys(key)) out.push_back(std::move(pair));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- PostingMap -----------------------------------------------------------

void PostingMap::add(std::string_view key, std::uint32_t ordinal) {
  if (key.size() < MIN_KEY_BYTES) return;
  pending_.push_back(Pair{key_prefix(key), pending_bytes_.size(),
                          static_cast<std::uint32_t>(key.size()), ordinal});
  pending_bytes_ += key;
}

void PostingMap::finish() {
  if (finished_) return;
  finished_ = true;
  const char* bytes = pending_bytes_.data();
  auto key_of = [bytes](const Pair& p) { return std::string_view(bytes + p.offset, p.length); };
  std::sort(pending_.begin(), pending_.end(), [&](const Pair& a, const Pair& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    int c = key_of(a).compare(key_of(b));
    if (c != 0) return c < 0;
    return a.ordinal < b.ordinal;
  });

  key_offsets_.assign(1, 0);
  posting_offsets_.assign(1, 0);
  ordinals_.clear();
  ordinals_.reserve(pending_.size());
  std::string_view last_key;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    std::string_view k = key_of(pending_[i]);
    if (i == 0 || k != last_key) {
      if (i != 0) {
        key_offsets_.push_back(key_bytes_.size());
        posting_offsets_.push_back(ordinals_.size());
      }
      key_bytes_ += k;
      last_key = k;
    } else if (ordinals_.back() == pending_[i].ordinal) {
      continue;
    }
    ordinals_.push_back(pending_[i].ordinal);
  }
  if (!pending_.empty()) {
    key_offsets_.push_back(key_bytes_.size());
    posting_offsets_.push_back(ordinals_.size());
  } else {
    key_offsets_.clear();
    posting_offsets_.clear();
  }
  std::vector<Pair>().swap(pending_);
  std::string().swap(pending_bytes_);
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

// The last path component without its last extension.
std::string_view file_stem(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Adds a text's normalised key, its sorted key and its pair keys.
void add_text_keys(PostingMap& map, std::string_view text, std::uint32_t ordinal,
                   std::vector<std::string_view>& tokens, std::string& scratch) {
  std::string key = normalize_key_text(text);
  map.add(key, ordinal);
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
    add_text_keys(map, track.artist + ' ' + track.title, ord, tokens, scratch);
  }

  add_text_keys(map, file_stem(track.media), ord, tokens, scratch);
}

}  // namespace olnar::indexer
