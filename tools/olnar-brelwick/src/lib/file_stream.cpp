#include "tools/olnar-brelwick/src/lib/file_stream.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>

#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

namespace {

// One system call moves at most this much, so its count always fits ssize_t.
constexpr std::uint64_t kMaxTransfer = std::uint64_t{1} << 30;

std::int64_t read_some(int fd, std::uint8_t* buffer, std::uint64_t n) {
  if (n > kMaxTransfer) n = kMaxTransfer;
  for (;;) {
    ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(n));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::int64_t write_some(int fd, const std::uint8_t* buffer, std::uint64_t n) {
  if (n > kMaxTransfer) n = kMaxTransfer;
  for (;;) {
    ssize_t put = ::write(fd, buffer, static_cast<std::size_t>(n));
    if (put >= 0) return put;
    if (errno != EINTR) return -1;
  }
}

std::int64_t seek(int fd, std::int64_t offset, std::uint64_t whence) {
  int how;
  switch (whence) {
    case SEEK_FROM_START:
      if (offset < 0) return -1;
      how = SEEK_SET;
      break;
    case SEEK_FROM_END: how = SEEK_END; break;
    case SEEK_FROM_CURRENT: how = SEEK_CUR; break;
    default: return -1;
  }
  off_t at = ::lseek(fd, static_cast<off_t>(offset), how);
  return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

}  // namespace

std::int64_t file_stream_callback(void* context, std::int32_t operation, std::int64_t offset,
                                  std::uint8_t* buffer, std::uint64_t length_or_whence) {
  const auto* ctx = static_cast<const FileStreamContext*>(context);
  if (ctx == nullptr || ctx->fd < 0) return -1;
  switch (operation) {
    case STREAM_OP_READ:
      if (buffer == nullptr && length_or_whence != 0) return -1;
      return read_some(ctx->fd, buffer, length_or_whence);
    case STREAM_OP_SEEK:
      return seek(ctx->fd, offset, length_or_whence);
    case STREAM_OP_LENGTH: {
      struct stat st;
      if (::fstat(ctx->fd, &st) != 0 || st.st_size < 0) return -1;
      return static_cast<std::int64_t>(st.st_size);
    }
    case STREAM_OP_WRITE:
      if (!ctx->writable || (buffer == nullptr && length_or_whence != 0)) return -1;
      return write_some(ctx->fd, buffer, length_or_whence);
    case STREAM_OP_SET_LENGTH:
      if (!ctx->writable || offset < 0) return -1;
      return ::ftruncate(ctx->fd, static_cast<off_t>(offset)) == 0 ? 0 : -1;
    case STREAM_OP_FLUSH:
      if (!ctx->writable) return -1;
      return ::fsync(ctx->fd) == 0 ? 0 : -1;
    default:
      return -1;
  }
}

}  // namespace olnar::brelwick
