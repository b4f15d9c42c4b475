/*
 * Serves the stream operations from an open file. The callback checks the context and the
 * arguments, then hands over to a helper or a system call and folds the outcome into one signed
 * number: a byte count, a position or a size, 0 for a done set-length or flush, -1 for a failure.
 * It keeps no state of its own; the position belongs to the descriptor, so reads, writes and seeks
 * on it affect each other.
 */
#include "tools/olnar-brelwick/src/lib/file_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/os/os.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

namespace {

// One system call moves at most this much, so its count always fits the
// callback's signed answer.
constexpr std::uint64_t kMaxTransfer = std::uint64_t{1} << 30;

// May move less than asked: a request for 3 GiB gets at most 1 GiB, so the caller has to go on
// from the count returned.
std::int64_t read_some(os::Descriptor fd, std::uint8_t* buffer, std::uint64_t n) {
  auto got = os::fd_read(fd, buffer, static_cast<std::size_t>(std::min(n, kMaxTransfer)));
  return got ? static_cast<std::int64_t>(*got) : -1;
}

std::int64_t write_some(os::Descriptor fd, const std::uint8_t* buffer, std::uint64_t n) {
  auto put = os::fd_write_some(fd, buffer, static_cast<std::size_t>(std::min(n, kMaxTransfer)));
  return put ? static_cast<std::int64_t>(*put) : -1;
}

// Only a seek from the start refuses a negative offset here; from the end or the current position
// it is a normal step backwards.
std::int64_t seek(os::Descriptor fd, std::int64_t offset, std::uint64_t whence) {
  os::SeekFrom from;
  switch (whence) {
    case SEEK_FROM_START:
      if (offset < 0) return -1;
      from = os::SeekFrom::Start;
      break;
    case SEEK_FROM_END: from = os::SeekFrom::End; break;
    case SEEK_FROM_CURRENT: from = os::SeekFrom::Current; break;
    default: return -1;
  }
  auto at = os::fd_seek(fd, offset, from);
  if (!at || *at > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  return static_cast<std::int64_t>(*at);
}

}  // namespace

std::int64_t file_stream_callback(void* context, std::int32_t operation, std::int64_t offset,
                                  std::uint8_t* buffer, std::uint64_t length_or_whence) {
  const auto* ctx = static_cast<const FileStreamContext*>(context);
  if (ctx == nullptr || ctx->fd < 0) return -1;
  switch (operation) {
    case STREAM_OP_READ:
      // A null buffer is accepted only with a length of 0, where no byte is stored.
      if (buffer == nullptr && length_or_whence != 0) return -1;
      return read_some(ctx->fd, buffer, length_or_whence);
    case STREAM_OP_SEEK:
      return seek(ctx->fd, offset, length_or_whence);
    case STREAM_OP_LENGTH: {
      auto size = os::fd_size(ctx->fd);
      if (!size || *size > static_cast<std::uint64_t>(INT64_MAX)) return -1;
      return static_cast<std::int64_t>(*size);
    }
    case STREAM_OP_WRITE:
      if (!ctx->writable || (buffer == nullptr && length_or_whence != 0)) return -1;
      return write_some(ctx->fd, buffer, length_or_whence);
    // The new length arrives in offset, which is signed, so a negative one is refused before the
    // cast could make it huge.
    case STREAM_OP_SET_LENGTH:
      if (!ctx->writable || offset < 0) return -1;
      return os::fd_set_size(ctx->fd, static_cast<std::uint64_t>(offset)) ? 0 : -1;
    case STREAM_OP_FLUSH:
      if (!ctx->writable) return -1;
      return os::fd_sync(ctx->fd) ? 0 : -1;
    default:
      return -1;
  }
}

}  // namespace olnar::brelwick
