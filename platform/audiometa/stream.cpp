/*
 * Builds whole transfers out of single stream calls, and implements a stream over a string and one
 * that reads ahead. The read helpers loop because one read may answer fewer bytes than asked, and
 * they pass a stream's failure on unchanged. The memory stream caps its growth on writes and
 * length changes; the read-ahead stream keeps one window of source bytes and refills it when a
 * small read starts outside it.
 */
#include "platform/audiometa/stream.h"

#include <algorithm>
#include <cstring>

namespace olnar::audiometa {
namespace {

// A memory stream never grows past this; a writer bug then fails instead of
// exhausting memory.
constexpr std::uint64_t kMaxMemoryStream = std::uint64_t{1} << 33;

}  // namespace

StreamResult<void> read_exact(Stream& s, void* buffer, std::uint64_t n) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::uint64_t filled = 0;
  while (filled < n) {
    auto got = s.read(out + filled, n - filled);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(StreamFailure{std::string(kFillWholeBufferText), true});
    filled += std::min(*got, n - filled);
  }
  return {};
}

StreamResult<std::string> read_at(Stream& s, std::uint64_t position, std::uint64_t n) {
  if (auto p = s.seek(position); !p) return std::unexpected(p.error());
  // Read straight into the string: filling it with zeros first would cost
  // as much as the read for a large piece.
  std::string out;
  // The callback can only return a size, so the outcome travels out through r.
  StreamResult<void> r;
  out.resize_and_overwrite(n, [&](char* p, std::size_t) {
    r = read_exact(s, p, n);
    return r ? n : std::size_t{0};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

StreamResult<std::string> read_up_to(Stream& s, std::uint64_t position, std::uint64_t n) {
  if (auto p = s.seek(position); !p) return std::unexpected(p.error());
  std::string out;
  StreamResult<void> read;
  out.resize_and_overwrite(n, [&](char* p, std::size_t) {
    std::uint64_t filled = 0;
    while (filled < n) {
      auto got = s.read(p + filled, n - filled);
      if (!got) {
        read = std::unexpected(got.error());
        return std::size_t{0};
      }
      // The end is no failure here: asking for 100 bytes with 30 left gives a string of 30.
      if (*got == 0) break;
      filled += std::min(*got, n - filled);
    }
    return static_cast<std::size_t>(filled);
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

StreamResult<void> write_at(Stream& s, std::uint64_t position, std::string_view bytes) {
  if (auto p = s.seek(position); !p) return std::unexpected(p.error());
  return s.write(bytes.data(), bytes.size());
}

StreamResult<std::uint64_t> MemoryStream::read(void* buffer, std::uint64_t n) {
  ++reads_;
  if (pos_ >= bytes_.size() || n == 0) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(n, bytes_.size() - pos_);
  std::memcpy(buffer, bytes_.data() + pos_, count);
  pos_ += count;
  bytes_read_ += count;
  return count;
}

StreamResult<std::uint64_t> MemoryStream::seek(std::uint64_t position) {
  pos_ = position;
  return pos_;
}

StreamResult<void> MemoryStream::write(const void* bytes, std::uint64_t n) {
  if (!writable_) return std::unexpected(StreamFailure{std::string(kMemoryReadOnlyText)});
  if (n == 0) return {};
  ++writes_;
  // pos_ is tested first so that the subtraction cannot wrap, as seek accepts any position.
  if (pos_ > kMaxMemoryStream || n > kMaxMemoryStream - pos_)
    return std::unexpected(StreamFailure{std::string(kMemoryTooLargeText)});
  // Writing 2 bytes at position 8 of a 5-byte stream makes it 10 long, with zeros at 5 to 7.
  if (pos_ + n > bytes_.size()) bytes_.resize(pos_ + n, '\0');
  std::memcpy(bytes_.data() + pos_, bytes, n);
  pos_ += n;
  return {};
}

StreamResult<void> MemoryStream::set_length(std::uint64_t length) {
  if (!writable_) return std::unexpected(StreamFailure{std::string(kMemoryReadOnlyText)});
  if (length > kMaxMemoryStream)
    return std::unexpected(StreamFailure{std::string(kMemoryTooLargeText)});
  // The position is not moved; if the cut leaves it past the end, reads there answer 0.
  bytes_.resize(length, '\0');
  return {};
}

StreamResult<std::uint64_t> ReadAheadStream::read(void* buffer, std::uint64_t n) {
  if (n == 0) return 0;
  const auto serve = [&]() -> std::uint64_t {
    const std::uint64_t at = pos_ - window_start_;
    const std::uint64_t count = std::min<std::uint64_t>(n, window_.size() - at);
    std::memcpy(buffer, window_.data() + at, count);
    pos_ += count;
    return count;
  };
  // The first test keeps the unsigned difference from wrapping. A window of 50 bytes from 100
  // serves positions 100 to 149, and a read that runs over its end comes back short.
  if (pos_ >= window_start_ && pos_ - window_start_ < window_.size()) return serve();
  // seek on this stream only sets pos_, so the source has to be positioned before each read of it.
  if (auto p = source_.seek(pos_); !p) return std::unexpected(p.error());
  // The window is left as it was and still matches its own range of the source.
  if (n >= size_) {
    auto got = source_.read(buffer, n);
    if (got) pos_ += std::min(*got, n);
    return got;
  }
  // Refill in place (the window's capacity is kept from one fill to the
  // next) with one read: a short answer is what the source has now, and a
  // read past it asks again.
  StreamResult<std::uint64_t> got = 0;
  window_.resize_and_overwrite(size_, [&](char* p, std::size_t) {
    got = source_.read(p, size_);
    return got ? static_cast<std::size_t>(std::min<std::uint64_t>(*got, size_)) : std::size_t{0};
  });
  // A failed refill has emptied the window, so its old start cannot match a later position.
  if (!got) return std::unexpected(got.error());
  window_start_ = pos_;
  if (window_.empty()) return 0;
  return serve();
}

StreamResult<void> ReadAheadStream::write(const void*, std::uint64_t) {
  return std::unexpected(StreamFailure{std::string(kMemoryReadOnlyText)});
}

StreamResult<void> ReadAheadStream::set_length(std::uint64_t) {
  return std::unexpected(StreamFailure{std::string(kMemoryReadOnlyText)});
}

}  // namespace olnar::audiometa
