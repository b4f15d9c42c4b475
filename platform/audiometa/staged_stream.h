// A stream that stages every change in memory over a base stream that it
// only reads, so the saves of one edit can be made, read back and checked
// before the real file changes, then replayed onto it in the same order.
//
//   StagedStream staged(file);                    // `file` is only read
//   auto saved = save_tag(staged, staged.spans(), type, tag);
//   if (!saved) return saved.error().message;    // the file is untouched
//   // ... read `staged` back and check it ...
//   if (auto r = staged.replay(file, file_spans); !r) return r.error();
//
// The staged content behaves as a MemoryStream holding the base's bytes
// would: seeks past the end are allowed, reads there answer 0, writes past
// the end first extend with zeros, set_length cuts or extends with zeros.
// It is kept as a table of pieces (ranges of the base, of bytes written, or
// of zeros), so a write costs a lookup plus the pieces it covers, and the
// bytes of a write are held once, shared by the table and the change log.
// A write is compared with what it covers and keeps only the bytes that
// differ, so memory grows with what changes, not with what is rewritten.
// Reads of the base's own bytes go to the base, for exactly the bytes asked;
// a base failure is passed on with its own text (end_of_stream set when the
// base ended before the length it gave). The base's length is asked at the
// first operation that needs it and kept; the base must not change while
// this stream is in use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiometa/span_replacer.h"
#include "platform/audiometa/stream.h"
#include "platform/fail.h"

namespace olnar::audiometa {

// One change made to a StagedStream, in the order it was made.
struct StagedChange {
  enum class Kind : std::uint8_t { Write, SetLength, Replace };
  Kind kind = Kind::Write;
  std::uint64_t offset = 0;      // Write: position; SetLength: the new length; Replace: span start
  std::uint64_t old_length = 0;  // Replace only
  std::shared_ptr<const std::string> bytes;  // Write and Replace: the new bytes (never null there)
};

// A write or replacement whose end would not fit in 64 bits.
inline constexpr std::string_view kStagedTooLargeText = "staged stream too large";

class StagedStream final : public Stream {
 public:
  // `base` is only ever read (seek, read, length), never written.
  explicit StagedStream(Stream& base);
  StagedStream(const StagedStream&) = delete;
  StagedStream& operator=(const StagedStream&) = delete;

  StreamResult<std::uint64_t> read(void* buffer, std::uint64_t n) override;
  StreamResult<std::uint64_t> seek(std::uint64_t position) override;
  StreamResult<std::uint64_t> length() override;
  // Where it covers content, a write keeps (and records) only the runs of
  // bytes that differ from it; a write of 0 bytes, or of the bytes already
  // there, changes nothing and is not recorded. A base failure while it
  // reads what the write covers fails the write, which then changed nothing.
  StreamResult<void> write(const void* bytes, std::uint64_t n) override;
  StreamResult<void> set_length(std::uint64_t length) override;
  StreamResult<void> flush() override;  // nothing to do; recorded nowhere

  // The replacer writers use for size-changing edits of this stream. A span
  // that does not lie within the stream is refused with
  // kSpanPastEndText and changes nothing; the position is left where it was.
  SpanReplacer& spans();

  // The changes so far, in order.
  const std::vector<StagedChange>& changes() const;
  // True when the staged bytes equal the base's bytes (same length, same
  // content), whatever changes were made: a writer that rewrote bytes with
  // the same bytes changed nothing. Reads the base only where a piece of
  // the staged stream is not the base's own bytes at their own offset.
  StreamResult<bool> same_as_base();
  // Makes the same changes, in the same order, on `target` (Write: seek +
  // write; SetLength: set_length; Replace: target_spans.replace), up to
  // the first failure, whose text it returns. Nothing else is written.
  Result<void> replay(Stream& target, SpanReplacer& target_spans) const;

 private:
  class Spans final : public SpanReplacer {
   public:
    explicit Spans(StagedStream& owner) : owner_(owner) {}
    Result<void> replace(std::uint64_t offset, std::uint64_t old_length,
                         std::string_view bytes) override;

   private:
    StagedStream& owner_;
  };

  // A run of the staged content: the base's bytes from `source`, bytes of
  // `owned` from `source`, or zeros.
  struct Piece {
    enum class Kind : std::uint8_t { Base, Owned, Zeros };
    Kind kind = Kind::Zeros;
    std::uint64_t length = 0;
    std::uint64_t source = 0;
    std::shared_ptr<const std::string> owned;
  };
  using Table = std::map<std::uint64_t, Piece>;  // keyed by logical start

  StreamResult<void> load();
  // Puts `n` bytes at `at` (past the end: after zeros) and records the write.
  void put(std::uint64_t at, const char* bytes, std::uint64_t n);
  // Makes `at` the start of a piece when it lies inside one.
  void split_at(std::uint64_t at);
  // Removes the content in [from, to) without moving what follows; `from`
  // and `to` are piece starts (or the end) afterwards, even when equal.
  void erase_range(std::uint64_t from, std::uint64_t to);
  void extend_with_zeros(std::uint64_t to);
  // Copies `n` bytes of the piece at `it` from `skip` bytes into it.
  StreamResult<void> copy_out(Table::const_iterator it, std::uint64_t skip, std::uint64_t n,
                              char* out);

  Stream& base_;
  Spans spans_;
  std::optional<std::uint64_t> base_length_;
  Table pieces_;
  std::uint64_t length_ = 0;
  std::uint64_t pos_ = 0;
  std::vector<StagedChange> changes_;
};

}  // namespace olnar::audiometa
