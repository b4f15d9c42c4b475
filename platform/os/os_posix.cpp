#include "platform/os/os.h"
#include "platform/os/os_internal.h"

#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <utility>

namespace olnar::os {

namespace {

// Whole-file reads grow their buffer in steps of at least this much.
constexpr std::size_t kReadChunk = 64 * 1024;
// A file system that cannot allocate ahead gets a file's new tail written
// from a block of zeros of this size.
constexpr std::size_t kZeroChunk = 64 * 1024;
// The large page size of x86-64 and arm64 systems, and the buffer size from
// which asking for large pages pays off.
constexpr std::uintptr_t kHugePageBytes = 2 * 1024 * 1024;
constexpr std::size_t kHugePageAdviceBytes = 4 * 1024 * 1024;

std::unexpected<OsError> fail(int code) { return std::unexpected(make_error(code)); }
std::unexpected<OsError> fail_errno() { return fail(errno); }

// Closes on scope exit; close errors matter only where the caller checks
// them explicitly (after writing).
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor over; it is no longer closed here.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports what close said.
  Status close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return fail_errno();
    return {};
  }

 private:
  int fd_;
};

int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads until the end or until more than `limit` bytes are in hand.
Result<std::string> read_fd(int fd, std::size_t limit) {
  const std::size_t cap = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // One byte beyond the size lets the first read see the end.
    const auto hint = static_cast<std::uint64_t>(st.st_size) + 1;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(hint, cap)));
    advise_huge_pages(out.data(), out.capacity());
  }
  // The bytes go straight into the string's spare room: filling it with
  // zeros first would touch every page of a large file twice.
  std::size_t used = 0;
  while (used < cap) {
    // The reserved size first (a file read whole leaves room for the read
    // that sees its end), then doubling.
    const std::size_t room = std::min(
        used < out.capacity() ? out.capacity() : std::max(used + kReadChunk, 2 * used), cap);
    int read_errno = 0;
    bool at_end = false;
    // The lambda's size argument can be the allocated capacity rather than
    // `room`: read only up to `room`, so the limit holds.
    out.resize_and_overwrite(room, [&](char* p, std::size_t) {
      const ssize_t got = ::read(fd, p + used, room - used);
      if (got < 0) {
        read_errno = errno;
      } else if (got == 0) {
        at_end = true;
      } else {
        used += static_cast<std::size_t>(got);
      }
      return used;
    });
    if (read_errno == EINTR) continue;
    if (read_errno != 0) return fail(read_errno);
    if (at_end) break;
  }
  return out;
}

Status write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

Result<std::string> read_path(const std::string& path, std::size_t limit) {
  Fd fd(open_retry(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return fail_errno();
  return read_fd(fd.get(), limit);
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// The kind of the path itself, or of what it leads to; nothing when either
// is missing.
Result<std::optional<EntryKind>> kind_at(const std::string& path, bool follow_links) {
  struct stat st;
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<EntryKind>();
    return fail_errno();
  }
  return kind_of_mode(st.st_mode);
}

// The kind of entry `name` of the open directory `dir_fd`, from d_type when
// the file system fills it in, else from the entry itself (never its target).
Result<EntryKind> entry_kind(int dir_fd, const dirent& e) {
  switch (e.d_type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Directory;
    case DT_LNK: return EntryKind::Link;
    case DT_UNKNOWN: break;
    default: return EntryKind::Other;
  }
  struct stat st;
  if (::fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  return kind_of_mode(st.st_mode);
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Empties the directory open as `fd` (taken over) and everything below it.
// Subdirectories are opened relative to their parent with O_NOFOLLOW, so a
// link swapped in for a directory is never entered.
Status empty_directory(int fd) {
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    const int code = errno;
    ::close(fd);
    return fail(code);
  }
  const int dir_fd = ::dirfd(dir.get());
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return fail_errno();
      return {};
    }
    if (is_dot_or_dotdot(e->d_name)) continue;
    auto kind = entry_kind(dir_fd, *e);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == EntryKind::Directory) {
      const int child = ::openat(dir_fd, e->d_name,
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return fail_errno();
      if (auto s = empty_directory(child); !s) return s;
      if (::unlinkat(dir_fd, e->d_name, AT_REMOVEDIR) != 0) return fail_errno();
    } else if (::unlinkat(dir_fd, e->d_name, 0) != 0) {
      return fail_errno();
    }
  }
}

Status truncate_to(int fd, off_t size) {
  int r;
  do {
    r = ::ftruncate(fd, size);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return fail_errno();
  return {};
}

// Grows the file from `from` to `to` bytes with every new block allocated,
// so a full disk shows here and not at a later write into the new part. A
// file system that cannot allocate ahead gets the new tail written as
// zeros instead. On failure the file is cut back to `from` bytes, which
// gives back whatever part was allocated.
Status grow_reserved(int fd, off_t from, off_t to) {
  int r;
  do {
    r = ::fallocate(fd, 0, from, to - from);
  } while (r != 0 && errno == EINTR);
  int code = r == 0 ? 0 : errno;
  if (code == EOPNOTSUPP || code == ENOSYS) {
    static constexpr char kZeros[kZeroChunk] = {};
    code = 0;
    for (off_t at = from; at < to && code == 0;) {
      const auto n = static_cast<std::size_t>(std::min(to - at, static_cast<off_t>(kZeroChunk)));
      const ssize_t w = ::pwrite(fd, kZeros, n, at);
      if (w > 0) {
        at += w;
      } else if (w == 0) {
        code = ENOSPC;
      } else if (errno != EINTR) {
        code = errno;
      }
    }
  }
  if (code == 0) return {};
  (void)truncate_to(fd, from);
  return fail(code);
}

timespec to_timespec(std::uint64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / NANOS_PER_SECOND);
  t.tv_nsec = static_cast<long>(ns % NANOS_PER_SECOND);
  return t;
}

std::uint64_t read_clock(clockid_t id) {
  timespec t{};
  ::clock_gettime(id, &t);
  if (t.tv_sec < 0) return 0;
  const auto sec = static_cast<std::uint64_t>(t.tv_sec);
  if (sec > std::numeric_limits<std::uint64_t>::max() / NANOS_PER_SECOND - 1) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return sec * NANOS_PER_SECOND + static_cast<std::uint64_t>(t.tv_nsec);
}

// Sleeps until the monotonic clock reaches `deadline`, resuming after
// signals.
void sleep_until(const timespec& deadline) {
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

// ---- Errors ---------------------------------------------------------------

std::string error_text(int code) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

OsError make_error(int code) { return OsError{code, error_text(code)}; }

bool is_already_exists(const OsError& e) { return e.code == EEXIST; }

// ---- Paths ----------------------------------------------------------------

// ---- Files ----------------------------------------------------------------

// Only the whole large pages inside the buffer are advised.
void advise_huge_pages(void* p, std::size_t n) {
  if (n < kHugePageAdviceBytes) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t last = (begin + n) & ~(kHugePageBytes - 1);
  if (last > first)
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

Result<std::string> read_file(const std::string& path) {
  return read_path(path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> read_file_limited(const std::string& path, std::size_t limit) {
  return read_path(path, limit);
}

Result<std::string> read_stdin_limited(std::size_t limit) {
  return read_fd(STDIN_FILENO, limit);
}

Status write_file(const std::string& path, std::string_view bytes) {
  Fd fd(open_retry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
  if (fd.get() < 0) return fail_errno();
  if (auto s = write_all(fd.get(), bytes.data(), bytes.size()); !s) return s;
  return fd.close();
}

Status replace_file(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".tmp";
  // The temporary is made fresh: whatever stands at its name (a link, a
  // FIFO, a stale file) goes first, and the new file is created exclusively
  // without following a link, so nothing outside is written through it and
  // no open waits for a reader.
  if (auto s = remove_tree(tmp); !s && s.error().code != ENOENT) return s;
  auto write_tmp = [&]() -> Status {
    Fd fd(open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (fd.get() < 0) return fail_errno();
    if (auto s = write_all(fd.get(), bytes.data(), bytes.size()); !s) return s;
    if (::fsync(fd.get()) != 0) return fail_errno();
    if (auto s = fd.close(); !s) return s;
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail_errno();
    return {};
  };
  auto s = write_tmp();
  if (!s) {
    // Never leave a half-written temporary behind; the target is untouched.
    ::unlink(tmp.c_str());
    return s;
  }
  // Make the rename itself durable. A directory that cannot be synced (some
  // file systems refuse) does not undo a replacement that already happened.
  const std::size_t slash = path.rfind('/');
  (void)sync_path(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
  return {};
}

Status sync_path(const std::string& path) {
  Fd fd(open_retry(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail_errno();
  if (::fsync(fd.get()) != 0) return fail_errno();
  return {};
}

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail_errno();
  return {};
}

Status rename_path(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno();
  return {};
}

Result<std::vector<DirEntry>> list_directory(const std::string& path) {
  DirHandle dir(::opendir(path.c_str()));
  if (!dir) return fail_errno();
  const int dir_fd = ::dirfd(dir.get());
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return fail_errno();
      return entries;
    }
    if (is_dot_or_dotdot(e->d_name)) continue;
    auto kind = entry_kind(dir_fd, *e);
    if (!kind) {
      // Removed between readdir and fstatat: it is no longer listed.
      if (kind.error().code == ENOENT) continue;
      return std::unexpected(kind.error());
    }
    entries.push_back(DirEntry{e->d_name, *kind});
  }
}

Result<std::optional<EntryKind>> path_kind(const std::string& path) {
  return kind_at(path, false);
}

Result<std::optional<EntryKind>> target_kind(const std::string& path) {
  return kind_at(path, true);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status create_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return fail_errno();
  return {};
}

Status create_directories(const std::string& path) {
  if (path.empty()) return fail(ENOENT);
  // Each prefix ending before a '/' (and the whole path) in turn; an existing
  // directory, or a link to one, is fine.
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    const std::string prefix = path.substr(0, pos);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int code = errno;
    if (code == EEXIST && is_directory(prefix)) continue;
    return fail(code == EEXIST ? ENOTDIR : code);
  }
  return {};
}

Status create_directory_exclusive(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return fail_errno();
  return {};
}

Status remove_tree(const std::string& given) {
  // A trailing slash would make lstat and open resolve a link to a
  // directory, and the walk would then empty the link's target.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail_errno();
  if (!S_ISDIR(st.st_mode)) return remove_file(path);
  const int fd = open_retry(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return fail_errno();
  if (auto s = empty_directory(fd); !s) return s;
  if (::rmdir(path.c_str()) != 0) return fail_errno();
  return {};
}

Result<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> p(::realpath(path.c_str(), nullptr), &::free);
  if (!p) return fail_errno();
  return std::string(p.get());
}

std::string temp_directory() {
  const char* dir = ::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

// ---- File -------------------------------------------------------------------

Result<File> File::open(const std::string& path, Mode mode) {
  const int fd = open_retry(path.c_str(), mode == Mode::Read ? O_RDONLY : O_RDWR);
  if (fd < 0) return fail_errno();
  return File(fd);
}

Result<std::optional<File>> File::open_regular(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail_errno();
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::optional<File>();
  // The path may have been replaced since the stat: a non-blocking open
  // cannot hang on a FIFO swapped in, and the open file is checked again.
  Fd fd(open_retry(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail_errno();
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  if (!S_ISREG(st.st_mode)) return std::optional<File>();
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail_errno();
  File file(fd.get());
  (void)fd.release();
  return std::optional<File>(std::move(file));
}

Result<std::optional<File>> File::open_regular_no_link(const std::string& path) {
  struct stat before;
  if (::lstat(path.c_str(), &before) != 0) return fail_errno();
  if (!S_ISREG(before.st_mode)) return std::optional<File>();
  // Opened without following a link and without blocking, then checked to
  // be the very file seen before: a name swapped in between gives nothing.
  Fd fd(open_retry(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::optional<File>();
  struct stat after;
  if (::fstat(fd.get(), &after) != 0) return fail_errno();
  if (!S_ISREG(after.st_mode) || after.st_ino != before.st_ino || after.st_dev != before.st_dev)
    return std::optional<File>();
  File file(fd.get());
  (void)fd.release();
  return std::optional<File>(std::move(file));
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> fd_read(int fd, void* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return fail_errno();
  }
}

Result<std::size_t> fd_write_some(int fd, const void* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::write(fd, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return fail_errno();
  }
}

Result<std::uint64_t> fd_seek(int fd, std::int64_t offset, SeekFrom from) {
  if (offset > std::numeric_limits<off_t>::max() || offset < std::numeric_limits<off_t>::min())
    return fail(EINVAL);
  const int how = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::End ? SEEK_END : SEEK_CUR;
  const off_t r = ::lseek(fd, static_cast<off_t>(offset), how);
  if (r < 0) return fail_errno();
  return static_cast<std::uint64_t>(r);
}

Result<std::uint64_t> fd_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail_errno();
  if (st.st_size < 0) return fail(EOVERFLOW);
  return static_cast<std::uint64_t>(st.st_size);
}

Status fd_set_size(int fd, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(EINVAL);
  auto old = fd_size(fd);
  if (!old) return std::unexpected(old.error());
  if (size > *old) return grow_reserved(fd, static_cast<off_t>(*old), static_cast<off_t>(size));
  return truncate_to(fd, static_cast<off_t>(size));
}

Status fd_sync(int fd) {
  if (::fsync(fd) != 0) return fail_errno();
  return {};
}

Result<std::size_t> File::write(const void* buf, std::size_t n) {
  if (auto s = write_all(fd_, static_cast<const char*>(buf), n); !s) {
    return std::unexpected(s.error());
  }
  return n;
}

Result<std::uint64_t> File::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(EINVAL);
  return fd_seek(fd_, static_cast<std::int64_t>(offset), SeekFrom::Start);
}

Result<std::string> File::read_to_end() {
  return read_fd(fd_, std::numeric_limits<std::size_t>::max());
}

// ---- DirectoryLock ----------------------------------------------------------

Result<DirectoryLock> DirectoryLock::acquire(const std::string& path) {
  Fd fd(open_retry(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK));
  if (fd.get() < 0) return fail_errno();
  int r;
  do {
    r = ::flock(fd.get(), LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return fail_errno();
  return DirectoryLock(fd.release());
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the last descriptor of the open directory releases the lock.
DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- Clocks and sleep -----------------------------------------------------

std::uint64_t monotonic_ns() { return read_clock(CLOCK_MONOTONIC); }

std::uint64_t wall_clock_ns() { return read_clock(CLOCK_REALTIME); }

void sleep_ns(std::uint64_t ns) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const timespec d = to_timespec(ns);
  // now + d, saturating at the largest time the kernel can represent; the
  // seconds of both fit easily in time_t, so only the sum can overflow.
  timespec deadline{};
  if (now.tv_sec > std::numeric_limits<time_t>::max() - d.tv_sec - 1) {
    deadline.tv_sec = std::numeric_limits<time_t>::max();
    deadline.tv_nsec = 999'999'999;
  } else {
    deadline.tv_sec = now.tv_sec + d.tv_sec;
    deadline.tv_nsec = now.tv_nsec + d.tv_nsec;
    if (deadline.tv_nsec >= static_cast<long>(NANOS_PER_SECOND)) {
      deadline.tv_nsec -= static_cast<long>(NANOS_PER_SECOND);
      ++deadline.tv_sec;
    }
  }
  sleep_until(deadline);
}

// ---- Console --------------------------------------------------------------

Status write_stdout_now(std::string_view bytes) {
  return write_all(STDOUT_FILENO, bytes.data(), bytes.size());
}

Status write_stderr(std::string_view bytes) {
  return write_all(STDERR_FILENO, bytes.data(), bytes.size());
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + std::max(argc, 0));
}

void init_process() {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
#if defined(__GLIBC__)
  // A build reads one tag after another, each holding up to a few MiB of
  // pictures. By default the allocator hands such blocks back to the system
  // on every free and faults fresh zeroed pages in for the next file, which
  // costs several times the reading itself. Keeping up to 32 MiB of freed
  // heap for reuse bounds what stays resident and ends that churn.
  constexpr int kKeep = 32 * 1024 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kKeep);
  ::mallopt(M_TRIM_THRESHOLD, kKeep);
#endif
}

}  // namespace olnar::os
