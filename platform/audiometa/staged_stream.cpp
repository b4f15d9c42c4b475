/*
 * Presents a base stream with edits laid over it in memory. A map of pieces keyed by logical start
 * covers [0, length_) with no gaps and no empty pieces; reads walk it, and edits split pieces at
 * their borders, erase what lies between and insert owned bytes. Each edit also appends to
 * changes_, which replay applies in order to a target. Operations that need the table call load
 * first, since it seeds the table with one piece for the whole base.
 */
#include "platform/audiometa/staged_stream.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace olnar::audiometa {
namespace {

constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint64_t>::max();
// same_as_base compares a piece with the base, and a write what it covers,
// this many bytes at a time, so a large piece costs bounded buffers, not
// copies of itself.
constexpr std::uint64_t kCompareChunk = std::uint64_t{1} << 16;
// How many equal bytes end a run of changed ones within one write.
constexpr std::uint64_t kRunGap = 16;

// Seeks every time, because all pieces share the base's one position and it stays wherever the
// last read ended.
StreamResult<void> read_base(Stream& base, std::uint64_t at, std::uint64_t n, char* out) {
  if (auto p = base.seek(at); !p) return std::unexpected(p.error());
  return read_exact(base, out, n);
}

}  // namespace

StagedStream::StagedStream(Stream& base) : base_(base), spans_(*this) {}

StreamResult<void> StagedStream::load() {
  // base_length_ doubles as the loaded flag. It is set only once length() succeeds, so after a
  // failure the next operation asks again.
  if (base_length_) return {};
  auto n = base_.length();
  if (!n) return std::unexpected(n.error());
  base_length_ = *n;
  length_ = *n;
  if (*n > 0) pieces_.emplace(0, Piece{Piece::Kind::Base, *n, 0, nullptr});
  return {};
}

void StagedStream::split_at(std::uint64_t at) {
  // 0 and the end are already borders. Past this test the table is not empty, so std::prev has a
  // piece to step back to.
  if (at == 0 || at >= length_) return;
  // The last piece starting at or before `at`. With one piece covering 0 to 100, a split at 40
  // leaves 0 to 40 and adds 40 to 100.
  auto it = std::prev(pieces_.upper_bound(at));
  if (it->first == at) return;
  const std::uint64_t head = at - it->first;
  Piece tail = it->second;
  tail.length -= head;
  // A base or owned tail must skip the head's bytes in its source; zeros have no source to
  // advance.
  if (tail.kind != Piece::Kind::Zeros) tail.source += head;
  it->second.length = head;
  pieces_.emplace_hint(std::next(it), at, std::move(tail));
}

void StagedStream::erase_range(std::uint64_t from, std::uint64_t to) {
  // Splitting at both ends makes the lower_bound calls land exactly on the borders. length_ is not
  // touched, so the caller has to fill the gap or shift the later pieces.
  split_at(from);
  split_at(to);
  pieces_.erase(pieces_.lower_bound(from), pieces_.lower_bound(to));
}

void StagedStream::extend_with_zeros(std::uint64_t to) {
  if (to <= length_) return;
  const std::uint64_t added = to - length_;
  if (!pieces_.empty()) {
    Piece& last = std::prev(pieces_.end())->second;
    // Growing a trailing run of zeros keeps repeated extensions from adding a piece each.
    if (last.kind == Piece::Kind::Zeros) {
      last.length += added;
      length_ = to;
      return;
    }
  }
  pieces_.emplace_hint(pieces_.end(), length_, Piece{Piece::Kind::Zeros, added, 0, nullptr});
  length_ = to;
}

StreamResult<void> StagedStream::copy_out(Table::const_iterator it, std::uint64_t skip,
                                          std::uint64_t n, char* out) {
  const Piece& p = it->second;
  switch (p.kind) {
    case Piece::Kind::Base:
      return read_base(base_, p.source + skip, n, out);
    case Piece::Kind::Owned:
      std::memcpy(out, p.owned->data() + p.source + skip, n);
      return {};
    case Piece::Kind::Zeros:
      std::memset(out, 0, n);
      return {};
  }
  return {};
}

StreamResult<std::uint64_t> StagedStream::read(void* buffer, std::uint64_t n) {
  if (n == 0) return 0;
  if (auto r = load(); !r) return std::unexpected(r.error());
  if (pos_ >= length_) return 0;
  const std::uint64_t count = std::min(n, length_ - pos_);
  auto* out = static_cast<char*>(buffer);
  auto it = std::prev(pieces_.upper_bound(pos_));
  // A read may cross pieces: with pieces at 0 and 10, 5 bytes from position 8 take 2 from the
  // first and 3 from the second.
  for (std::uint64_t done = 0; done < count; ++it) {
    const std::uint64_t skip = pos_ + done - it->first;
    const std::uint64_t take = std::min(it->second.length - skip, count - done);
    if (auto r = copy_out(it, skip, take, out + done); !r) return std::unexpected(r.error());
    done += take;
  }
  // Advanced only after every piece was copied, so a failed read leaves the position where it was.
  pos_ += count;
  return count;
}

StreamResult<std::uint64_t> StagedStream::seek(std::uint64_t position) {
  pos_ = position;
  return pos_;
}

StreamResult<std::uint64_t> StagedStream::length() {
  if (auto r = load(); !r) return std::unexpected(r.error());
  return length_;
}

StreamResult<void> StagedStream::write(const void* bytes, std::uint64_t n) {
  if (n == 0) return {};
  if (auto r = load(); !r) return r;
  // Rules out at + n wrapping, which the sums below and in put rely on.
  if (n > kMaxOffset - pos_)
    return std::unexpected(StreamFailure{std::string(kStagedTooLargeText)});
  const char* in = static_cast<const char*>(bytes);
  const std::uint64_t at = pos_;
  // Where the write covers content, only the runs that differ from it are
  // kept: a writer that rewrites a whole window of pages to change a few
  // bytes of each (Ogg renumbering) then costs those bytes, not the window.
  const std::uint64_t overlap = at < length_ ? std::min(n, length_ - at) : 0;
  // Runs are collected during the comparison and applied after it, so a failure midway leaves the
  // table and the log as they were.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // offset in the write, length
  // Joins a run that starts where the previous one ended, as when changed bytes straddle a chunk
  // border or continue past the old end.
  const auto keep = [&runs](std::uint64_t from, std::uint64_t length) {
    if (!runs.empty() && runs.back().first + runs.back().second == from)
      runs.back().second += length;
    else
      runs.emplace_back(from, length);
  };
  std::string current;
  std::uint64_t done = 0;
  while (done < overlap) {
    const std::uint64_t chunk = std::min(overlap - done, kCompareChunk);
    current.resize(static_cast<std::size_t>(chunk));
    // read serves the staged content, earlier edits included, and moves pos_, so pos_ is set for
    // each chunk and put back on failure.
    pos_ = at + done;
    auto got = read(current.data(), chunk);
    if (!got) {
      pos_ = at;
      return std::unexpected(got.error());
    }
    const char* want = in + done;
    std::uint64_t i = 0;
    while (i < chunk) {
      while (i < chunk && want[i] == current[i]) ++i;
      if (i == chunk) break;
      const std::uint64_t from = i;
      // A run ends where kRunGap equal bytes follow, so that a few equal
      // bytes between two changes do not split them into two pieces.
      std::uint64_t equal = 0;
      // i stops after the trailing equal bytes, which the length then leaves out. With changes at
      // 0 and 5 only, i ends at 22 with equal at 16, giving one run of 6 bytes.
      for (; i < chunk && equal < kRunGap; ++i) equal = want[i] == current[i] ? equal + 1 : 0;
      keep(done + from, i - equal - from);
    }
    done += chunk;
  }
  // Bytes past the old end have nothing to be compared with, so they are kept whole, even zeros.
  if (done < n) keep(done, n - done);
  for (const auto& [from, length] : runs) put(at + from, in + from, length);
  pos_ = at + n;
  return {};
}

void StagedStream::put(std::uint64_t at, const char* bytes, std::uint64_t n) {
  auto owned = std::make_shared<const std::string>(bytes, n);
  // Must come first: it brings length_ up to at least `at`, so the new piece leaves no gap before
  // it.
  extend_with_zeros(at);
  const std::uint64_t end = at + n;
  erase_range(at, std::min(end, length_));
  // emplace does nothing when the key is taken, so the old piece at this start has to be erased
  // before.
  pieces_.emplace(at, Piece{Piece::Kind::Owned, n, 0, owned});
  length_ = std::max(length_, end);
  changes_.push_back({StagedChange::Kind::Write, at, 0, std::move(owned)});
}

StreamResult<void> StagedStream::set_length(std::uint64_t length) {
  if (auto r = load(); !r) return r;
  if (length < length_) {
    // The split lets the cut fall on a piece start. A length of 0 needs none and clears the whole
    // table.
    split_at(length);
    pieces_.erase(pieces_.lower_bound(length), pieces_.end());
    length_ = length;
  } else {
    extend_with_zeros(length);
  }
  // Logged even when the length did not change.
  changes_.push_back({StagedChange::Kind::SetLength, length, 0, nullptr});
  return {};
}

StreamResult<void> StagedStream::flush() { return {}; }

SpanReplacer& StagedStream::spans() { return spans_; }

Result<void> StagedStream::Spans::replace(std::uint64_t offset, std::uint64_t old_length,
                                          std::string_view bytes) {
  StagedStream& s = owner_;
  if (auto r = s.load(); !r) return fail(std::move(r.error().message));
  if (offset > s.length_ || old_length > s.length_ - offset) return fail(kSpanPastEndText);
  const std::uint64_t kept = s.length_ - old_length;
  // kept + bytes.size() is the new length, so this also bounds every shifted key below.
  if (bytes.size() > kMaxOffset - kept) return fail(kStagedTooLargeText);

  auto owned = std::make_shared<const std::string>(bytes);
  const std::uint64_t end = offset + old_length;
  s.erase_range(offset, end);
  if (bytes.size() != old_length) {
    // Every later piece moves: taken out in order and put back at the end
    // with its new start, each insertion at the hinted place.
    std::vector<Table::node_type> later;
    // All later nodes leave the map before any returns, so a shifted key cannot collide with a
    // piece still waiting to move. it++ steps on before its node is extracted.
    for (auto it = s.pieces_.lower_bound(end); it != s.pieces_.end();)
      later.push_back(s.pieces_.extract(it++));
    for (Table::node_type& node : later) {
      // The key is at least offset + old_length, so the subtraction cannot wrap. Replacing 4 bytes
      // at 10 with 9 moves a piece from 14 to 19.
      node.key() = node.key() - old_length + bytes.size();
      s.pieces_.insert(s.pieces_.end(), std::move(node));
    }
  }
  // A pure deletion adds no piece, but is still logged with an empty string.
  if (!bytes.empty()) s.pieces_.emplace(offset, Piece{Piece::Kind::Owned, bytes.size(), 0, owned});
  s.length_ = kept + bytes.size();
  s.changes_.push_back({StagedChange::Kind::Replace, offset, old_length, std::move(owned)});
  return {};
}

const std::vector<StagedChange>& StagedStream::changes() const { return changes_; }

StreamResult<bool> StagedStream::same_as_base() {
  if (auto r = load(); !r) return std::unexpected(r.error());
  // Equal lengths also keep the base reads below within the base's length.
  if (length_ != *base_length_) return false;
  std::string staged;
  std::string base;
  for (auto it = pieces_.cbegin(); it != pieces_.cend(); ++it) {
    const auto& [start, piece] = *it;
    if (piece.kind == Piece::Kind::Base && piece.source == start) continue;
    for (std::uint64_t done = 0; done < piece.length;) {
      const std::uint64_t n = std::min(kCompareChunk, piece.length - done);
      staged.resize(n);
      base.resize(n);
      if (auto r = copy_out(it, done, n, staged.data()); !r) return std::unexpected(r.error());
      if (auto r = read_base(base_, start + done, n, base.data()); !r)
        return std::unexpected(r.error());
      if (staged != base) return false;
      done += n;
    }
  }
  return true;
}

// Each offset refers to the content as the earlier changes left it, so the order cannot be
// altered. A failure leaves the changes already made on the target.
Result<void> StagedStream::replay(Stream& target, SpanReplacer& target_spans) const {
  for (const StagedChange& c : changes_) {
    switch (c.kind) {
      case StagedChange::Kind::Write:
        if (auto r = write_at(target, c.offset, *c.bytes); !r)
          return fail(std::move(r.error().message));
        break;
      case StagedChange::Kind::SetLength:
        if (auto r = target.set_length(c.offset); !r) return fail(std::move(r.error().message));
        break;
      case StagedChange::Kind::Replace:
        if (auto r = target_spans.replace(c.offset, c.old_length, *c.bytes); !r) return r;
        break;
    }
  }
  return {};
}

}  // namespace olnar::audiometa
