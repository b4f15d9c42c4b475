/*
 * Turns each stream operation into calls of the caller's callback and its signed 64-bit answers
 * into expected values. Every call goes through one helper; a negative answer becomes a
 * StreamError, and read and write counts are also checked against the request. The exact read and
 * the full write loop over partial answers until the buffer is done. Nothing is remembered between
 * calls: reads and writes happen at the position the caller's side holds, so code that needs a
 * certain place must seek first.
 */
#include "tools/olnar-brelwick/src/lib/stream.h"

#include <limits>

namespace olnar::brelwick {

namespace {

// Offsets and lengths reach the callback as int64, so 2^63 - 1 is the largest that can be cast
// without turning negative.
constexpr std::uint64_t kMaxSignedPosition =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Which negative value the callback answered is dropped; they all end in this one error.
constexpr StreamError failed() { return {StreamErrorKind::Other, kStreamFailedText}; }
constexpr StreamError other(std::string_view text) { return {StreamErrorKind::Other, text}; }

std::unexpected<StreamError> fail(std::string_view text) {
  return std::unexpected(other(text));
}

// The last argument depends on the operation: a byte count for reads and writes, the whence for
// seeks, 0 for the rest.
std::int64_t call(const CallerStream& s, std::int32_t op, std::int64_t offset,
                  std::uint8_t* buffer, std::uint64_t length_or_whence) {
  return s.callback(s.context, op, offset, buffer, length_or_whence);
}

// One read of up to n bytes at `buffer`, the answer checked against n.
StreamResult<std::uint64_t> read_once(const CallerStream& s, std::uint8_t* buffer,
                                      std::uint64_t n) {
  std::int64_t r = call(s, STREAM_OP_READ, 0, buffer, n);
  // The sign is tested before the cast: -1 as unsigned would be 2^64 - 1 and be reported as an
  // invalid count instead of a failed call.
  if (r < 0) return std::unexpected(failed());
  if (static_cast<std::uint64_t>(r) > n) return fail(kInvalidReadCountText);
  return static_cast<std::uint64_t>(r);
}

// Fills [p, p + n) through `read`, one call per step for all remaining
// bytes; an answer of 0 is the end of the stream.
template <typename Read>
StreamResult<void> fill_exact(Read&& read, void* buffer, std::uint64_t n) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  while (done < n) {
    auto r = read(p + done, n - done);
    if (!r) return std::unexpected(r.error());
    if (*r == 0)
      return std::unexpected(StreamError{StreamErrorKind::UnexpectedEnd, kFillWholeBufferText});
    // Short reads are normal: for 16 bytes answered with 10, the next step asks for 6 at p + 10.
    done += *r;
  }
  return {};
}

StreamResult<std::uint64_t> seek_raw(const CallerStream& s, std::uint64_t whence,
                                     std::int64_t offset) {
  std::int64_t r = call(s, STREAM_OP_SEEK, offset, nullptr, whence);
  if (r < 0) return std::unexpected(failed());
  return static_cast<std::uint64_t>(r);
}

}  // namespace

StreamResult<std::uint64_t> caller_read(const CallerStream& s, void* buffer, std::uint64_t n) {
  return read_once(s, static_cast<std::uint8_t*>(buffer), n);
}

StreamResult<void> caller_read_exact(const CallerStream& s, void* buffer, std::uint64_t n) {
  return fill_exact([&](std::uint8_t* p, std::uint64_t k) { return read_once(s, p, k); }, buffer,
                    n);
}

StreamResult<void> caller_write_all(const CallerStream& s, const void* bytes, std::uint64_t n) {
  // The callback's buffer argument is not const-qualified; a write never
  // stores through it.
  auto* p = static_cast<std::uint8_t*>(const_cast<void*>(bytes));
  std::uint64_t done = 0;
  while (done < n) {
    // Tested inside the loop, so writing zero bytes succeeds even on a read-only stream.
    if (!s.writable) return fail(kReadOnlyStreamText);
    std::uint64_t want = n - done;
    std::int64_t r = call(s, STREAM_OP_WRITE, 0, p + done, want);
    if (r < 0) return std::unexpected(failed());
    if (static_cast<std::uint64_t>(r) > want) return fail(kInvalidWriteCountText);
    if (r == 0)
      return std::unexpected(StreamError{StreamErrorKind::WriteZero, kWriteWholeBufferText});
    done += static_cast<std::uint64_t>(r);
  }
  return {};
}

StreamResult<std::uint64_t> caller_seek_start(const CallerStream& s, std::uint64_t position) {
  // Must come before the cast, which would turn 2^63 into a negative offset.
  if (position > kMaxSignedPosition) return fail(kTooLargeText);
  return seek_raw(s, SEEK_FROM_START, static_cast<std::int64_t>(position));
}

StreamResult<std::uint64_t> caller_seek(const CallerStream& s, std::uint64_t whence,
                                        std::int64_t offset) {
  if (whence == SEEK_FROM_START && offset < 0) return fail(kTooLargeText);
  return seek_raw(s, whence, offset);
}

StreamResult<std::uint64_t> caller_position(const CallerStream& s) {
  return seek_raw(s, SEEK_FROM_CURRENT, 0);
}

StreamResult<void> caller_rewind(const CallerStream& s) {
  auto r = seek_raw(s, SEEK_FROM_START, 0);
  if (!r) return std::unexpected(r.error());
  return {};
}

StreamResult<std::uint64_t> caller_length(const CallerStream& s) {
  std::int64_t r = call(s, STREAM_OP_LENGTH, 0, nullptr, 0);
  if (r < 0) return std::unexpected(failed());
  return static_cast<std::uint64_t>(r);
}

StreamResult<void> caller_set_length(const CallerStream& s, std::uint64_t length) {
  if (!s.writable) return fail(kReadOnlyStreamText);
  if (length > kMaxSignedPosition) return fail(kTooLargeText);
  // Only the sign of the answer counts here; a value of 0 or more is success.
  if (call(s, STREAM_OP_SET_LENGTH, static_cast<std::int64_t>(length), nullptr, 0) < 0)
    return std::unexpected(failed());
  return {};
}

StreamResult<void> caller_flush(const CallerStream& s) {
  if (call(s, STREAM_OP_FLUSH, 0, nullptr, 0) < 0) return std::unexpected(failed());
  return {};
}

// With position 100 in a stream of 5000 bytes the seeks answer 100, 5000 and 100, and the result
// is 5000. If a seek fails the call ends there, so the old position is restored only on success.
StreamResult<std::uint64_t> caller_stream_len(const CallerStream& s) {
  auto here = seek_raw(s, SEEK_FROM_CURRENT, 0);
  if (!here) return here;
  auto end = seek_raw(s, SEEK_FROM_END, 0);
  if (!end) return end;
  // The saved position came from the callback as a non-negative int64.
  auto back = seek_raw(s, SEEK_FROM_START, static_cast<std::int64_t>(*here));
  if (!back) return back;
  return *end;
}

}  // namespace olnar::brelwick
