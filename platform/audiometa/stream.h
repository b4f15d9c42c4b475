// The stream every reader and writer of this library works through.
//
//   class MyStream : public audiometa::Stream { ... };   // adapt any byte source
//   auto head = audiometa::read_at(stream, 0, 16);     // StreamResult<std::string>
//   if (!head) return head.error().message;            // the source's own text
//
// The library asks only for reads at absolute positions and the length when
// it inspects (a source can serve that with read, seek and length); writes,
// length changes and flushes come only from the writers. A failure carries
// the message text of the stream that failed, and the library passes it on
// unchanged wherever it reports a stream failure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace olnar::audiometa {

struct StreamFailure {
  std::string message;
  // True only when a read-exact met the end of the stream (never for a
  // failing source), so a reader can tell truncation from a broken source.
  bool end_of_stream = false;
};

template <typename T>
using StreamResult = std::expected<T, StreamFailure>;

inline constexpr std::string_view kFillWholeBufferText = "failed to fill whole buffer";

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads up to n bytes at the current position; 0 only at the end.
  // REQUIRES of implementations: the answer is at most n.
  virtual StreamResult<std::uint64_t> read(void* buffer, std::uint64_t n) = 0;
  // Moves to an absolute position (past the end is allowed: reads there
  // answer 0, writes extend). Returns the new position.
  virtual StreamResult<std::uint64_t> seek(std::uint64_t position) = 0;
  // The total length in bytes.
  virtual StreamResult<std::uint64_t> length() = 0;
  // Writes all n bytes at the current position.
  virtual StreamResult<void> write(const void* bytes, std::uint64_t n) = 0;
  // Cuts or extends the stream (extension bytes are zero).
  virtual StreamResult<void> set_length(std::uint64_t length) = 0;
  virtual StreamResult<void> flush() = 0;
};

// Fills the whole buffer, asking each time for every remaining byte. An
// answer of 0 before it is full fails with "failed to fill whole buffer"
// (end_of_stream set).
StreamResult<void> read_exact(Stream& s, void* buffer, std::uint64_t n);

// Seeks to `position` and reads exactly n bytes.
StreamResult<std::string> read_at(Stream& s, std::uint64_t position, std::uint64_t n);

// Seeks to `position` and reads up to n bytes, fewer only at the end.
StreamResult<std::string> read_up_to(Stream& s, std::uint64_t position, std::uint64_t n);

// Seeks to `position` and writes all bytes.
StreamResult<void> write_at(Stream& s, std::uint64_t position, std::string_view bytes);

// A stream over bytes in memory; writable unless made read-only. Used by
// tests and by callers that already hold a file's bytes.
class MemoryStream : public Stream {
 public:
  explicit MemoryStream(std::string bytes = {}, bool writable = true)
      : bytes_(std::move(bytes)), writable_(writable) {}

  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }

  StreamResult<std::uint64_t> read(void* buffer, std::uint64_t n) override;
  StreamResult<std::uint64_t> seek(std::uint64_t position) override;
  StreamResult<std::uint64_t> length() override { return bytes_.size(); }
  StreamResult<void> write(const void* bytes, std::uint64_t n) override;
  StreamResult<void> set_length(std::uint64_t length) override;
  StreamResult<void> flush() override { return {}; }

  // Reads and writes answered so far (for tests that bound the work done).
  std::uint64_t reads() const { return reads_; }
  std::uint64_t bytes_read() const { return bytes_read_; }
  std::uint64_t writes() const { return writes_; }

 private:
  std::string bytes_;
  std::uint64_t pos_ = 0;
  bool writable_;
  std::uint64_t reads_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t writes_ = 0;
};

// Serves reads from a window read ahead of them, so a reader that walks many
// small structures (page headers, box headers) costs one read of the source
// per window instead of a seek and several reads per structure. A read of at
// least a window's size goes straight to the source. Read-only; the source
// must not change while this stream is in use.
class ReadAheadStream final : public Stream {
 public:
  ReadAheadStream(Stream& source, std::size_t window) : source_(source), size_(window) {}

  StreamResult<std::uint64_t> read(void* buffer, std::uint64_t n) override;
  StreamResult<std::uint64_t> seek(std::uint64_t position) override {
    pos_ = position;
    return pos_;
  }
  StreamResult<std::uint64_t> length() override { return source_.length(); }
  StreamResult<void> write(const void* bytes, std::uint64_t n) override;
  StreamResult<void> set_length(std::uint64_t length) override;
  StreamResult<void> flush() override { return {}; }

 private:
  Stream& source_;
  std::size_t size_;
  std::string window_;
  std::uint64_t window_start_ = 0;
  std::uint64_t pos_ = 0;
};

// Forwards every operation to another stream and remembers the first
// failure, so a caller can tell a failing stream from damage that a reader
// found in the bytes it was given.
class WatchedStream final : public Stream {
 public:
  explicit WatchedStream(Stream& s) : s_(s) {}
  const std::optional<std::string>& first_failure() const { return failure_; }

  StreamResult<std::uint64_t> read(void* buffer, std::uint64_t n) override {
    return watch(s_.read(buffer, n));
  }
  StreamResult<std::uint64_t> seek(std::uint64_t position) override {
    return watch(s_.seek(position));
  }
  StreamResult<std::uint64_t> length() override { return watch(s_.length()); }
  StreamResult<void> write(const void* bytes, std::uint64_t n) override {
    return watch(s_.write(bytes, n));
  }
  StreamResult<void> set_length(std::uint64_t length) override {
    return watch(s_.set_length(length));
  }
  StreamResult<void> flush() override { return watch(s_.flush()); }

 private:
  template <typename T>
  StreamResult<T> watch(StreamResult<T> r) {
    if (!r && !failure_) failure_ = r.error().message;
    return r;
  }

  Stream& s_;
  std::optional<std::string> failure_;
};

inline constexpr std::string_view kMemoryReadOnlyText = "Read-only stream";
inline constexpr std::string_view kMemoryTooLargeText = "stream too large for memory";

}  // namespace olnar::audiometa
