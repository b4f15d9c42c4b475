// The automaton is determinised eagerly: a state is a set of positions
// (offset into the query, errors so far), reduced to the positions no other
// position subsumes, and states are numbered as they are found, so the size
// limit is checked before anything grows past it. Deleting query bytes is
// folded into the step (a match further on at the cost of the skipped
// bytes), so the sets never hold deletion chains.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/keymap/fst.h"
#include "src/keymap/levenshtein.h"

namespace olnar::indexer {
namespace {

using Impl = LevenshteinAutomaton::Impl;

struct Pos {
  std::uint32_t i;  // query bytes consumed
  std::uint32_t e;  // edits spent
};

FstError too_many_states() {
  const std::string limit = std::to_string(kLevenshteinStateLimit);
  return FstError{FstError::Kind::TooManyStates,
                  "Levenshtein automaton exceeds size limit of " + limit + " states",
                  "TooManyStates(" + limit + ")"};
}

// (a.i, a.e) accepts everything (b.i, b.e) accepts when b costs at least as
// many more edits as the offsets differ: |a.i - b.i| <= b.e - a.e, which is
// a.i + a.e <= b.i + b.e and a.i - a.e >= b.i - b.e. So a set reduces to the
// positions that no other one dominates on those two sums.
//
// Drops duplicate and subsumed positions and sorts the rest by offset, so
// equal languages get equal sets.
void normalize(std::vector<Pos>& set) {
  auto sum = [](const Pos& p) { return std::int64_t{p.i} + p.e; };
  auto diff = [](const Pos& p) { return std::int64_t{p.i} - p.e; };
  std::sort(set.begin(), set.end(), [&](const Pos& a, const Pos& b) {
    return sum(a) != sum(b) ? sum(a) < sum(b) : diff(a) > diff(b);
  });
  std::size_t kept = 0;
  std::int64_t best_diff = INT64_MIN;
  for (const Pos& p : set) {
    if (diff(p) > best_diff) {
      best_diff = diff(p);
      set[kept++] = p;
    }
  }
  set.resize(kept);
  std::sort(set.begin(), set.end(),
            [](const Pos& a, const Pos& b) { return a.i != b.i ? a.i < b.i : a.e < b.e; });
}

class Determiniser {
 public:
  Determiniser(std::string_view query, std::uint32_t distance)
      : q_(query), n_(static_cast<std::uint32_t>(query.size())), d_(distance) {}

  std::expected<Impl, FstError> run();

 private:
  std::expected<std::uint32_t, FstError> intern(std::vector<Pos>& set);

  std::string_view q_;
  std::uint32_t n_;
  std::uint32_t d_;
  Impl impl_;
  std::vector<std::vector<Pos>> sets_;
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::string key_;
};

std::expected<std::uint32_t, FstError> Determiniser::intern(std::vector<Pos>& set) {
  normalize(set);
  if (set.empty()) return Impl::kDead;
  key_.resize(set.size() * sizeof(Pos));
  std::memcpy(key_.data(), set.data(), key_.size());
  auto found = ids_.find(key_);
  if (found != ids_.end()) return found->second;
  if (sets_.size() - 1 >= kLevenshteinStateLimit) return std::unexpected(too_many_states());
  const auto id = static_cast<std::uint32_t>(sets_.size());
  ids_.emplace(key_, id);
  bool accepting = false;
  for (const Pos& p : set) accepting = accepting || (n_ - p.i) + std::uint64_t{p.e} <= d_;
  impl_.accepting.push_back(accepting ? 1 : 0);
  sets_.push_back(set);
  return id;
}

std::expected<Impl, FstError> Determiniser::run() {
  // Class 0: every byte absent from the query; then one class per distinct
  // query byte.
  std::vector<std::uint16_t> class_of_query(n_);
  for (std::uint32_t j = 0; j < n_; ++j) {
    auto& c = impl_.byte_class[static_cast<std::uint8_t>(q_[j])];
    if (c == 0) c = static_cast<std::uint16_t>(impl_.classes++);
    class_of_query[j] = c;
  }
  const std::uint32_t classes = impl_.classes;
  sets_.emplace_back();  // the dead state
  impl_.accepting.push_back(0);

  std::vector<Pos> set{{0, 0}};
  auto start = intern(set);
  if (!start) return std::unexpected(start.error());
  impl_.start = *start;
  impl_.next.assign(classes, Impl::kDead);

  // Per class, the positions a byte of that class reaches by matching;
  // every class also reaches `common` (insertion and substitution).
  std::vector<std::vector<Pos>> matched(classes);
  std::vector<std::uint16_t> touched;
  std::vector<Pos> common;
  std::vector<std::uint64_t> seen_at(classes, 0);
  std::uint64_t stamp = 0;
  for (std::uint32_t s = 1; s < sets_.size(); ++s) {
    common.clear();
    touched.clear();
    for (const Pos p : sets_[s]) {
      if (p.e < d_) {
        common.push_back({p.i, p.e + 1});
        if (p.i < n_) common.push_back({p.i + 1, p.e + 1});
      }
      // Skipping j - i query bytes, then matching byte j. Only the first
      // byte of each class counts: a later one costs more skips than it
      // moves on, so the earlier match subsumes it.
      const std::uint32_t last = std::min<std::uint64_t>(n_, std::uint64_t{p.i} + (d_ - p.e) + 1);
      ++stamp;
      std::uint32_t seen = 0;
      for (std::uint32_t j = p.i; j < last && seen < classes - 1; ++j) {
        const std::uint16_t c = class_of_query[j];
        if (seen_at[c] == stamp) continue;
        seen_at[c] = stamp;
        ++seen;
        auto& bucket = matched[c];
        if (bucket.empty()) touched.push_back(c);
        bucket.push_back({j + 1, p.e + (j - p.i)});
      }
    }
    const std::size_t row = impl_.next.size();
    impl_.next.resize(row + classes);
    set = common;
    auto other = intern(set);
    if (!other) return std::unexpected(other.error());
    std::fill(impl_.next.begin() + static_cast<std::ptrdiff_t>(row), impl_.next.end(), *other);
    for (const std::uint16_t c : touched) {
      set = common;
      set.insert(set.end(), matched[c].begin(), matched[c].end());
      matched[c].clear();
      auto target = intern(set);
      if (!target) return std::unexpected(target.error());
      impl_.next[row + c] = *target;
    }
  }
  return std::move(impl_);
}

}  // namespace

std::expected<LevenshteinAutomaton, FstError> LevenshteinAutomaton::build(std::string_view query,
                                                                          std::uint32_t distance) {
  // Any automaton for this query needs a state per offset and per error.
  if (std::uint64_t{query.size()} + distance + 1 > kLevenshteinStateLimit) {
    return std::unexpected(too_many_states());
  }
  auto impl = Determiniser(query, distance).run();
  if (!impl) return std::unexpected(impl.error());
  LevenshteinAutomaton a;
  a.impl = std::make_shared<const Impl>(std::move(*impl));
  return a;
}

}  // namespace olnar::indexer
