// The part of the OS layer that is the same on every system.
#include <limits>
#include <string>

#include "platform/os/os.h"
#include "platform/os/os_internal.h"

namespace olnar::os {

namespace {

// Standard output is pushed out at every line end and whenever this much
// is pending, so a long line without a break cannot grow without bound.
constexpr std::size_t kStdoutBufferLimit = 64 * 1024;

// Pending standard output; flushed at exit so a last line without a line
// break is not lost.
struct StdoutBuffer {
  std::string pending;
  ~StdoutBuffer() {
    if (!pending.empty()) (void)write_stdout_now(pending);
  }
};
StdoutBuffer& stdout_buffer() {
  static StdoutBuffer b;
  return b;
}

}  // namespace

std::string_view file_stem(std::string_view path) {
  const std::string_view name = file_name(path);
  const std::size_t dot = name.rfind('.');
  return (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
}

double elapsed_ms(std::uint64_t start_ns, std::uint64_t end_ns) {
  const std::uint64_t ns = end_ns >= start_ns ? end_ns - start_ns : 0;
  return (static_cast<double>(ns / NANOS_PER_SECOND) +
          static_cast<double>(ns % NANOS_PER_SECOND) / 1e9) *
         1e3;
}

void sleep_seconds(std::uint64_t seconds) {
  if (seconds > std::numeric_limits<std::uint64_t>::max() / NANOS_PER_SECOND) {
    seconds = std::numeric_limits<std::uint64_t>::max() / NANOS_PER_SECOND;
  }
  sleep_ns(seconds * NANOS_PER_SECOND);
}

// ---- File: what goes through the descriptor calls ---------------------------

Result<std::size_t> File::read(void* buf, std::size_t n) { return fd_read(fd_, buf, n); }

Result<std::uint64_t> File::position() { return fd_seek(fd_, 0, SeekFrom::Current); }

Result<std::uint64_t> File::size() { return fd_size(fd_); }

Status File::set_size(std::uint64_t size) { return fd_set_size(fd_, size); }

Status File::sync() { return fd_sync(fd_); }

// ---- Console ------------------------------------------------------------------

Status write_stdout(std::string_view bytes) {
  std::string& pending = stdout_buffer().pending;
  pending.append(bytes);
  const std::size_t last_line_end = pending.rfind('\n');
  std::size_t n = 0;
  if (pending.size() >= kStdoutBufferLimit) {
    n = pending.size();
  } else if (last_line_end != std::string::npos) {
    n = last_line_end + 1;
  }
  if (n == 0) return {};
  auto s = write_stdout_now(std::string_view(pending).substr(0, n));
  // What could not be written is dropped: retrying a closed pipe at every
  // later call would only repeat the error.
  pending.erase(0, s ? n : pending.size());
  return s;
}

Status flush_stdout() {
  std::string& pending = stdout_buffer().pending;
  auto s = write_stdout_now(pending);
  pending.clear();
  return s;
}

}  // namespace olnar::os
