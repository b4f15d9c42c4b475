// The operating-system layer: the only code that calls the OS.
//
// Paths are byte strings: on POSIX any bytes, with '/' as the only
// separator; on Windows WTF-8 (path_rules.h), with '\' as the separator and
// '/' accepted too, made UTF-16 only inside this layer. Every failure comes
// back as an OsError whose text is the system's message for the code, then
// " (os error N)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/path_rules.h"

namespace olnar::os {

struct OsError {
  int code = 0;          // errno; on Windows the system error code
  std::string message;   // the system's text + " (os error " + code + ")"
};

// The system's text for the code + " (os error N)".
std::string error_text(int code);
OsError make_error(int code);
// The failure of creating something that is already there.
bool is_already_exists(const OsError& e);

template <typename T>
using Result = std::expected<T, OsError>;
using Status = std::expected<void, OsError>;

// ---- Paths --------------------------------------------------------------

// `dir` + the separator + `name`; no separator is added when `dir` is empty
// (the result is then `name`, relative) or already ends with one. `name`
// may hold several components separated by '/' (made '\' on Windows).
inline std::string join_path(std::string_view dir, std::string_view name) {
  return join_path_in(kNativePathStyle, dir, name);
}
// The components, for telling whether two spellings name one path
// (path_components_in).
inline std::vector<std::string_view> path_components(std::string_view path) {
  return path_components_in(kNativePathStyle, path);
}
// The last component of a path.
inline std::string_view file_name(std::string_view path) {
  return file_name_in(kNativePathStyle, path);
}
#if defined(_WIN32)
// The form in which a path reaches the system: made full by the system's
// own rules (the current folder, "." and "..", '/' read as '\'), then given
// the extended-length prefix (\\?\C:\x, \\?\UNC\server\share\x), so no
// path the program opens is held to the 260-character limit, whatever the
// system's long-path setting. A path already in that form, a device path
// (\\.\x, as "NUL" becomes) and one the system cannot make full go on as
// they are, '/' read as '\'.
std::string system_path(std::string_view path);
#endif

// The last component without its last extension; a name whose only dot
// leads it (".mp3") is its own stem.
std::string_view file_stem(std::string_view path);

// ---- Files --------------------------------------------------------------

// The whole file; the buffer of a large one goes through advise_huge_pages.
Result<std::string> read_file(const std::string& path);
// Reads at most `limit` + 1 bytes, so a caller can tell "more than limit".
// Works on pipes and FIFOs too (it reads until the end or the limit).
Result<std::string> read_file_limited(const std::string& path, std::size_t limit);
Result<std::string> read_stdin_limited(std::size_t limit);
// A hint that the buffer [p, p + n), about to be filled, is best kept on
// large pages: a buffer of tens of megabytes then costs a few dozen page
// faults instead of thousands. Small buffers, and systems without large
// pages, ignore it.
void advise_huge_pages(void* p, std::size_t n);
// Creates or truncates, writes everything, closes.
Status write_file(const std::string& path, std::string_view bytes);
// Writes `path` + ".tmp", flushes it to disk, renames it over `path`, then
// flushes the folder. Whatever is at the temporary's name first is removed
// (a link as a link, a folder with its contents), and the temporary is
// created exclusively without following links, so a link there never
// redirects the write and a FIFO never makes it wait. On any failure `path`
// is untouched and the temporary is removed. On Windows the rename replaces
// `path` while readers that share deletion hold it open, where the system
// offers that (a rename with POSIX semantics); a rename refused because the
// file is held open is tried again for up to two seconds before it fails.
Status replace_file(const std::string& path, std::string_view bytes);
// Flushes the file or folder at `path` (links followed) to disk: its
// contents, and for a folder the names in it. Opened without waiting, so a
// FIFO there fails at once.
Status sync_path(const std::string& path);
Status remove_file(const std::string& path);
Status rename_path(const std::string& from, const std::string& to);

enum class EntryKind : std::uint8_t { File, Directory, Link, Other };

struct DirEntry {
  std::string name;  // never "." or ".."
  EntryKind kind;    // from the entry itself; links are not followed
};

// Lists a directory in the order the system returns.
Result<std::vector<DirEntry>> list_directory(const std::string& path);
// Kind of the path itself (a link is Link); nothing when it does not exist.
Result<std::optional<EntryKind>> path_kind(const std::string& path);
// Kind of what the path leads to, links followed; nothing when it does not
// exist (a broken link included).
Result<std::optional<EntryKind>> target_kind(const std::string& path);
bool is_directory(const std::string& path);     // follows links
bool is_regular_file(const std::string& path);  // follows links

// One mkdir; the parent must exist and the path must not (EEXIST otherwise).
Status create_directory(const std::string& path);
// With parents; a directory (or a link to one) already there is fine, a
// non-directory in the way is ENOTDIR.
Status create_directories(const std::string& path);
// One exclusive mkdir with the given mode; fails with EEXIST if present.
Status create_directory_exclusive(const std::string& path, unsigned mode);
// Removes a tree without ever following a link: a link is removed as a link
// (also `path` itself, even spelled with a trailing '/'). The walk holds one
// descriptor per level of depth, and stops at the first failure.
Status remove_tree(const std::string& path);
Result<std::string> canonical_path(const std::string& path);
// $TMPDIR when set and not empty, else "/tmp".
std::string temp_directory();

// What names an open file to the system: a descriptor on POSIX, a handle's
// value on Windows.
#if defined(_WIN32)
using Descriptor = std::intptr_t;
#else
using Descriptor = int;
#endif
inline constexpr Descriptor kNoDescriptor = -1;

// An open file for streaming reads, seeks and writes.
class File {
 public:
  enum class Mode { Read, ReadWrite };
  static Result<File> open(const std::string& path, Mode mode);
  // Opens `path` (links followed) for reading only when it is a regular
  // file: a directory is EISDIR; a FIFO, device or socket gives nothing and
  // is never opened (a FIFO would wait for a writer, a device may act on
  // being opened).
  static Result<std::optional<File>> open_regular(const std::string& path);
  // The same, but a link is never followed: a path that is a link, or that
  // names another file once open than it did before, gives nothing.
  static Result<std::optional<File>> open_regular_no_link(const std::string& path);
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to n bytes at the current position; 0 at the end.
  Result<std::size_t> read(void* buf, std::size_t n);
  // Writes all n bytes (or fails).
  Result<std::size_t> write(const void* buf, std::size_t n);
  Result<std::uint64_t> seek(std::uint64_t offset);  // from the start
  Result<std::uint64_t> position();
  Result<std::uint64_t> size();
  // Growing the file reserves every new byte on disk (zeros), so a full
  // disk fails here, with the file as it was, and never at a later write
  // into the new part. Shrinking cuts the end off.
  Status set_size(std::uint64_t size);
  Status sync();
  // Everything from the current position to the end.
  Result<std::string> read_to_end();
  // For calls made through the descriptor functions below.
  Descriptor descriptor() const { return fd_; }

 private:
  explicit File(Descriptor fd) : fd_(fd) {}
  Descriptor fd_ = kNoDescriptor;
};

// The calls of File on a descriptor that other code opened and closes (a
// stream callback serving its caller's file). Interrupted calls are
// retried; a seek past what the system's offset type holds is EINVAL.
enum class SeekFrom { Start, End, Current };
Result<std::size_t> fd_read(Descriptor fd, void* buf, std::size_t n);
// Writes up to n bytes; answers how many went out.
Result<std::size_t> fd_write_some(Descriptor fd, const void* buf, std::size_t n);
Result<std::uint64_t> fd_seek(Descriptor fd, std::int64_t offset, SeekFrom from);
Result<std::uint64_t> fd_size(Descriptor fd);
Status fd_set_size(Descriptor fd, std::uint64_t size);  // as File::set_size
Status fd_sync(Descriptor fd);

// An exclusive lock on a directory, held until the object is destroyed. The
// system holds it for an open file, so a process that ends in any way, a
// crash included, releases it. On POSIX it is an advisory lock (flock) on
// the directory itself and nothing is created; Windows locks no directory,
// so there it is a byte-range lock (LockFileEx) on the file LOCK_FILE_NAME
// inside the directory, made when missing and left in place.
inline constexpr std::string_view LOCK_FILE_NAME = ".lock";
class DirectoryLock {
 public:
  // Opens the directory `path` (links followed; anything else is ENOTDIR
  // and never opened) and waits until the lock is ours.
  static Result<DirectoryLock> acquire(const std::string& path);
  DirectoryLock(DirectoryLock&&) noexcept;
  DirectoryLock& operator=(DirectoryLock&&) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

 private:
  explicit DirectoryLock(Descriptor fd) : fd_(fd) {}
  Descriptor fd_ = kNoDescriptor;
};

// ---- Clocks and sleep ------------------------------------------------------

inline constexpr std::uint64_t NANOS_PER_SECOND = 1'000'000'000;

// Milliseconds from `start_ns` to `end_ns` (0 when the end is earlier),
// with whole seconds and the rest converted apart so that long spans keep
// their nanoseconds.
double elapsed_ms(std::uint64_t start_ns, std::uint64_t end_ns);

std::uint64_t monotonic_ns();
// Nanoseconds since the Unix epoch.
std::uint64_t wall_clock_ns();
// Sleeps for the interval on the monotonic clock, resuming after signals;
// huge intervals saturate instead of overflowing.
void sleep_ns(std::uint64_t ns);
void sleep_seconds(std::uint64_t seconds);

// ---- Console ----------------------------------------------------------------

// Standard output is buffered by line (and goes out whenever 64 KiB are
// pending); flush_stdout pushes the rest out. Bytes whose write failed are
// dropped, so a closed pipe reports EPIPE once per attempt, not forever.
// What is still pending at exit is written then.
Status write_stdout(std::string_view bytes);
Status flush_stdout();
// Standard error is unbuffered.
Status write_stderr(std::string_view bytes);

// The command-line arguments, the program's name first, as byte strings:
// on POSIX those `main` was given; on Windows the system's UTF-16 command
// line split by its rules and made WTF-8 (which is UTF-8 for any valid
// text), whatever `main` was given.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Called once at start: SIGPIPE ignored so a closed pipe is a write error,
// and freed heap kept for reuse (up to 32 MiB) instead of returned at once.
void init_process();

}  // namespace olnar::os
