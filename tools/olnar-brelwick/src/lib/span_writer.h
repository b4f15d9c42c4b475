// Replaces one byte span of a writable caller stream in place and proves the
// result by reading it back.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

// The most new bytes one span may take.
inline constexpr std::uint64_t kMaxStagedSpan = 16777216;  // 16 MiB
// The tail behind the span moves through one buffer of this size.
inline constexpr std::uint64_t kSpanMoveChunk = 1048576;  // 1 MiB

inline constexpr std::string_view kSpanBoundsText = "Replacement span exceeds staging bounds";
inline constexpr std::string_view kEditedStreamTooLargeText = "Edited stream exceeds 4 GiB";
inline constexpr std::string_view kSpanReadbackText = "Exact staged span readback failed";

// Replaces the `old_length` bytes at `offset` with `new_bytes`: moves the
// tail behind the span (growing the stream first, or shrinking it after the
// move), writes the new bytes, flushes, reads them back and compares them.
// On success the stream position is offset + new_bytes.size().
//
// Refused before anything changes: a failing length query, a stream above
// MAX_MEDIA_STREAM, a span outside the stream or new bytes above
// kMaxStagedSpan (kSpanBoundsText), an edited length above MAX_MEDIA_STREAM
// (kEditedStreamTooLargeText), a longer span on a stream that is not
// writable ("Read-only stream"). Any later stream failure ends the call with
// its text, leaving the stream as far as it got; nothing is undone. On a
// stream that is not writable only an equal-length edit with no new bytes
// can succeed; a shorter span fails at its first write or at the final
// length change, before anything is stored.
Result<void> replace_stream_span(const CallerStream& s, std::uint64_t offset,
                                 std::uint64_t old_length, std::string_view new_bytes);

// replace_stream_span for new bytes of any size: above kMaxStagedSpan the
// stream makes room for all of them at once (growing, and so reserving, only
// once), then takes them in pieces of at most kMaxStagedSpan, each flushed
// and read back. Refused before anything changes as replace_stream_span
// refuses, but for the size of the new bytes.
Result<void> replace_large_stream_span(const CallerStream& s, std::uint64_t offset,
                                       std::uint64_t old_length, std::string_view new_bytes);

// The bounds of an edit that puts `new_length` bytes (at most
// `most_new_bytes`) in place of [offset, offset + old_length) of a stream of
// `length` bytes: kSpanBoundsText for a stream above MAX_MEDIA_STREAM, a
// span outside it or too many new bytes, kEditedStreamTooLargeText for an
// edited length above MAX_MEDIA_STREAM. One rule for the caller's stream
// and for a staged copy of it, so that what the copy took the stream takes.
Result<void> check_span_edit_bounds(std::uint64_t length, std::uint64_t offset,
                                    std::uint64_t old_length, std::uint64_t new_length,
                                    std::uint64_t most_new_bytes);

// The bounds replace_large_stream_span checks, for a writer that changes
// the stream by other means: refuses, with the same texts, an edit that
// puts `new_length` bytes in place of [offset, offset + old_length) and
// would leave the stream above MAX_MEDIA_STREAM. Changes nothing.
Result<void> check_stream_span_edit(const CallerStream& s, std::uint64_t offset,
                                    std::uint64_t old_length, std::uint64_t new_length);

// One pending change of a stream, in offsets of the stream before the edit.
// Empty bytes delete the old span; an old length of 0 inserts.
struct SpanReplacement {
  std::string bytes;
  std::uint64_t offset = 0;
  std::uint64_t old_length = 0;
};

// replace_stream_span for each span in the order given, up to the first
// failure. Listed from the end of the stream backwards, every span's offset
// still holds when its turn comes.
Result<void> replace_stream_spans(const CallerStream& s, const std::vector<SpanReplacement>& spans);

}  // namespace olnar::brelwick
