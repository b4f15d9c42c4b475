// The caller's stream: every byte the tag library reads or writes passes
// through a callback that the caller of the library's entry supplies.
//
//   CallerStream s{callback, context, /*writable=*/false};
//   auto n = caller_read_exact(s, buf, 16);   // std::expected<void, StreamError>
//   if (!n) return std::string(n.error().message);
//
// No layer buffers: each operation is one or more callback calls made at
// once, and a callback result is compared with the request before it is
// used, so a callback can never move a loop past its buffer. Writes and
// length changes on a stream that is not writable are refused before the
// callback is called, so an inspection issues only STREAM_OP_READ,
// STREAM_OP_SEEK and STREAM_OP_LENGTH.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tools/olnar-brelwick/include/olnar_brelwick.h"

namespace olnar::brelwick {

// The callback type, the six operations and the three whence values are
// those of the public C header, which documents them; named here too so the
// library's own code reads them from its namespace.
using ::StreamCallback;
using ::STREAM_OP_READ;
using ::STREAM_OP_WRITE;
using ::STREAM_OP_SEEK;
using ::STREAM_OP_LENGTH;
using ::STREAM_OP_SET_LENGTH;
using ::STREAM_OP_FLUSH;
// Note the order: END before CURRENT.
using ::SEEK_FROM_START;
using ::SEEK_FROM_END;
using ::SEEK_FROM_CURRENT;

// The largest stream the library works on, before and after an edit: the
// entry refuses a longer one, the span writer an edit that would make one.
inline constexpr std::uint64_t MAX_MEDIA_STREAM = 4294967296;  // 4 GiB, inclusive

// Borrowed for one call of the library's entry; nothing keeps it afterwards.
// Position and length live with the caller.
struct CallerStream {
  StreamCallback callback = nullptr;
  void* context = nullptr;
  bool writable = false;
};

enum class StreamErrorKind : std::uint8_t {
  Other,
  UnexpectedEnd,  // a read-exact reached the end of the stream
  WriteZero,      // a write-all was answered with a count of 0
};

// A failing or cancelling callback is always Other, so no reader can take it
// for the end of the stream. Only `message` ever leaves the library.
struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::string_view message;  // one of the static texts below
};

inline constexpr std::string_view kStreamFailedText =
    "Caller stream operation failed or was cancelled";
inline constexpr std::string_view kInvalidReadCountText = "Invalid read count";
inline constexpr std::string_view kInvalidWriteCountText = "Invalid write count";
inline constexpr std::string_view kReadOnlyStreamText = "Read-only stream";
inline constexpr std::string_view kTooLargeText = "number too large to fit in target type";
inline constexpr std::string_view kFillWholeBufferText = "failed to fill whole buffer";
inline constexpr std::string_view kWriteWholeBufferText = "failed to write whole buffer";

template <typename T>
using StreamResult = std::expected<T, StreamError>;

// One STREAM_OP_READ of n bytes; returns the count read (0 at the end).
// Fails when the callback fails or answers more than n.
StreamResult<std::uint64_t> caller_read(const CallerStream& s, void* buffer, std::uint64_t n);

// Fills the whole buffer, asking each time for all remaining bytes.
// n = 0 succeeds without a call. A 0 answer is "failed to fill whole buffer".
StreamResult<void> caller_read_exact(const CallerStream& s, void* buffer, std::uint64_t n);

// Writes the whole buffer, offering all remaining bytes each time. n = 0
// succeeds without a call. Refused with "Read-only stream" before any call
// when the stream is not writable; a 0 answer is "failed to write whole
// buffer".
StreamResult<void> caller_write_all(const CallerStream& s, const void* bytes, std::uint64_t n);

// Seeks to an absolute position. A position of 2^63 or more is refused with
// "number too large to fit in target type" before any call. Returns the new
// position.
StreamResult<std::uint64_t> caller_seek_start(const CallerStream& s, std::uint64_t position);

// Seeks by a signed offset. From SEEK_FROM_END or SEEK_FROM_CURRENT the
// offset passes unchanged; from SEEK_FROM_START a negative offset is refused
// like a position of 2^63 or more. Returns the new position.
StreamResult<std::uint64_t> caller_seek(const CallerStream& s, std::uint64_t whence,
                                        std::int64_t offset);

// SEEK_FROM_CURRENT 0.
StreamResult<std::uint64_t> caller_position(const CallerStream& s);
// SEEK_FROM_START 0; the answered position is not used.
StreamResult<void> caller_rewind(const CallerStream& s);
// One STREAM_OP_LENGTH.
StreamResult<std::uint64_t> caller_length(const CallerStream& s);
// Refused, without a call, when not writable ("Read-only stream") and then
// when length is 2^63 or more; otherwise one STREAM_OP_SET_LENGTH.
StreamResult<void> caller_set_length(const CallerStream& s, std::uint64_t length);
// One STREAM_OP_FLUSH; allowed on every stream.
StreamResult<void> caller_flush(const CallerStream& s);
// The length found by seeking: current 0, end 0, then back to the saved
// position from the start. Returns the end.
StreamResult<std::uint64_t> caller_stream_len(const CallerStream& s);

// The stream object handed to the audio-metadata library. It holds the
// borrowed CallerStream and no buffer; every operation maps onto the
// caller_* operation of the same role.
class MediaStream {
 public:
  explicit MediaStream(const CallerStream& s) : s_(s) {}

  const CallerStream& caller() const { return s_; }

  StreamResult<std::uint64_t> read(void* buffer, std::uint64_t n) {
    return caller_read(s_, buffer, n);
  }
  StreamResult<void> read_exact(void* buffer, std::uint64_t n) {
    return caller_read_exact(s_, buffer, n);
  }

  StreamResult<std::uint64_t> seek(std::uint64_t whence, std::int64_t offset) {
    return caller_seek(s_, whence, offset);
  }
  StreamResult<std::uint64_t> seek_start(std::uint64_t position) {
    return caller_seek_start(s_, position);
  }
  StreamResult<std::uint64_t> position() { return caller_position(s_); }
  StreamResult<std::uint64_t> length() { return caller_stream_len(s_); }
  StreamResult<void> rewind() { return caller_rewind(s_); }
  StreamResult<void> write_all(const void* bytes, std::uint64_t n) {
    return caller_write_all(s_, bytes, n);
  }
  StreamResult<void> set_length(std::uint64_t length) { return caller_set_length(s_, length); }

 private:
  CallerStream s_;
};

}  // namespace olnar::brelwick
