#include "tools/olnar-brelwick/src/lib/span_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/fail.h"

namespace olnar::brelwick {

namespace {

using olnar::fail;

std::unexpected<std::string> fail(const StreamError& e) { return fail(e.message); }

// Copies `chunk` bytes from `from` to `to` through `staging`.
Result<void> move_chunk(const CallerStream& s, std::uint8_t* staging, std::uint64_t from,
                        std::uint64_t to, std::uint64_t chunk) {
  if (auto r = caller_seek_start(s, from); !r) return fail(r.error());
  if (auto r = caller_read_exact(s, staging, chunk); !r) return fail(r.error());
  if (auto r = caller_seek_start(s, to); !r) return fail(r.error());
  if (auto r = caller_write_all(s, staging, chunk); !r) return fail(r.error());
  return {};
}

// Moves the bytes behind the span [offset, offset + old_length) of a stream
// of L bytes so that the span takes new_length bytes. A growing stream is
// lengthened first (which reserves the new bytes or fails with nothing
// moved) and its tail moved back to front, so that no source chunk is
// overwritten before it is copied; a shrinking one is cut after the move.
Result<void> resize_span(const CallerStream& s, std::uint64_t L, std::uint64_t offset,
                         std::uint64_t old_length, std::uint64_t new_length) {
  const std::uint64_t N = L - old_length + new_length;
  const std::uint64_t tail = offset + old_length;
  std::unique_ptr<std::uint8_t[]> staging;
  auto staging_buffer = [&] {
    if (!staging) staging = std::make_unique_for_overwrite<std::uint8_t[]>(kSpanMoveChunk);
    return staging.get();
  };

  if (new_length > old_length) {
    const std::uint64_t grow = new_length - old_length;
    if (auto r = caller_set_length(s, N); !r) return fail(r.error());
    for (std::uint64_t end = L; end > tail;) {
      std::uint64_t chunk = std::min(end - tail, kSpanMoveChunk);
      end -= chunk;
      if (auto r = move_chunk(s, staging_buffer(), end, end + grow, chunk); !r) return r;
    }
  } else if (new_length < old_length) {
    const std::uint64_t shrink = old_length - new_length;
    for (std::uint64_t pos = tail; pos < L;) {
      std::uint64_t chunk = std::min(L - pos, kSpanMoveChunk);
      if (auto r = move_chunk(s, staging_buffer(), pos, pos - shrink, chunk); !r) return r;
      pos += chunk;
    }
    if (auto r = caller_set_length(s, N); !r) return fail(r.error());
  }
  return {};
}

// The stream's length, checked against the bounds of an edit that puts
// `new_length` bytes in place of [offset, offset + old_length).
Result<std::uint64_t> checked_length(const CallerStream& s, std::uint64_t offset,
                                     std::uint64_t old_length, std::uint64_t new_length,
                                     std::uint64_t most_new_bytes) {
  auto length = caller_length(s);
  if (!length) return fail(length.error());
  if (auto r = check_span_edit_bounds(*length, offset, old_length, new_length, most_new_bytes);
      !r)
    return std::unexpected(r.error());
  return *length;
}

}  // namespace

Result<void> check_span_edit_bounds(std::uint64_t length, std::uint64_t offset,
                                    std::uint64_t old_length, std::uint64_t new_length,
                                    std::uint64_t most_new_bytes) {
  const std::uint64_t L = length;
  if (L > MAX_MEDIA_STREAM || offset > L || old_length > L - offset || new_length > most_new_bytes)
    return fail(kSpanBoundsText);
  // L <= 4 GiB and new_length <= most_new_bytes <= 4 GiB: no wrap here.
  if (L - old_length + new_length > MAX_MEDIA_STREAM) return fail(kEditedStreamTooLargeText);
  return {};
}

Result<void> replace_stream_span(const CallerStream& s, std::uint64_t offset,
                                 std::uint64_t old_length, std::string_view new_bytes) {
  const std::uint64_t new_length = new_bytes.size();
  auto L = checked_length(s, offset, old_length, new_length, kMaxStagedSpan);
  if (!L) return std::unexpected(L.error());
  if (auto r = resize_span(s, *L, offset, old_length, new_length); !r) return r;

  if (auto r = caller_seek_start(s, offset); !r) return fail(r.error());
  if (auto r = caller_write_all(s, new_bytes.data(), new_length); !r) return fail(r.error());
  if (auto r = caller_flush(s); !r) return fail(r.error());
  if (auto r = caller_seek_start(s, offset); !r) return fail(r.error());
  auto readback = std::make_unique_for_overwrite<std::uint8_t[]>(new_length);
  if (auto r = caller_read_exact(s, readback.get(), new_length); !r) return fail(r.error());
  if (new_length != 0 && std::memcmp(readback.get(), new_bytes.data(), new_length) != 0)
    return fail(kSpanReadbackText);
  return {};
}

Result<void> replace_large_stream_span(const CallerStream& s, std::uint64_t offset,
                                       std::uint64_t old_length, std::string_view new_bytes) {
  if (new_bytes.size() <= kMaxStagedSpan)
    return replace_stream_span(s, offset, old_length, new_bytes);
  auto L = checked_length(s, offset, old_length, new_bytes.size(), MAX_MEDIA_STREAM);
  if (!L) return std::unexpected(L.error());
  // The whole span is made room for at once, so the stream grows (and the
  // file system commits its space) once, before any tag byte is written.
  if (auto r = resize_span(s, *L, offset, old_length, new_bytes.size()); !r) return r;
  for (std::uint64_t done = 0; done < new_bytes.size();) {
    const std::string_view piece = new_bytes.substr(done, kMaxStagedSpan);
    if (auto r = replace_stream_span(s, offset + done, piece.size(), piece); !r) return r;
    done += piece.size();
  }
  return {};
}

Result<void> check_stream_span_edit(const CallerStream& s, std::uint64_t offset,
                                    std::uint64_t old_length, std::uint64_t new_length) {
  auto L = checked_length(s, offset, old_length, new_length, MAX_MEDIA_STREAM);
  if (!L) return std::unexpected(L.error());
  return {};
}

Result<void> replace_stream_spans(const CallerStream& s,
                                  const std::vector<SpanReplacement>& spans) {
  for (const SpanReplacement& span : spans)
    if (auto written = replace_stream_span(s, span.offset, span.old_length, span.bytes); !written)
      return written;
  return {};
}

}  // namespace olnar::brelwick
