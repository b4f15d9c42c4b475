// What every tag writer writes through: the options of a save, and the
// replacement of a span whose length changes.
//
//   MemorySpanReplacer spans(stream);
//   if (auto r = spans.replace(offset, old_length, new_bytes); !r) return r;
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/audiometa/stream.h"
#include "platform/fail.h"

namespace olnar::audiometa {

struct WriteOptions {
  // Padding left after a tag that had to grow (ID3v2, FLAC metadata).
  std::uint64_t padding = 1024;
};

// How a writer changes bytes whose length changes: one span is replaced by
// new bytes, and everything behind it moves. The owner of the stream
// decides how the move is done (in steps of a bounded buffer, with a
// read-back check...). A failure carries a short text; the writer stops at
// the first one.
class SpanReplacer {
 public:
  virtual ~SpanReplacer() = default;
  virtual Result<void> replace(std::uint64_t offset, std::uint64_t old_length,
                               std::string_view bytes) = 0;
};

// What a replacer answers for a span that does not lie within the stream.
inline constexpr std::string_view kSpanPastEndText = "span past the end of the stream";

// Replaces spans of a MemoryStream's bytes in place (tests, and callers that
// hold a file's bytes anyway).
class MemorySpanReplacer final : public SpanReplacer {
 public:
  explicit MemorySpanReplacer(MemoryStream& s) : s_(s) {}
  Result<void> replace(std::uint64_t offset, std::uint64_t old_length,
                       std::string_view bytes) override;
  std::uint64_t replaced() const { return replaced_; }

 private:
  MemoryStream& s_;
  std::uint64_t replaced_ = 0;
};

}  // namespace olnar::audiometa
