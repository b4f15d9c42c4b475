// The operating-system layer on Win32. Paths arrive as WTF-8 and are made
// UTF-16 here; every file is opened with read, write and delete sharing, so
// a reader never stops another process from replacing or removing a file.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/os/os.h"
#include "platform/os/os_internal.h"

namespace olnar::os {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// One ReadFile or WriteFile moves at most this much (its count is 32-bit).
constexpr DWORD kMaxTransfer = 1u << 30;
// A reparse tag with this bit names another file (symbolic links,
// junctions, mount points); the walk and the generation listing skip those.
constexpr DWORD kNameSurrogateBit = 0x20000000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A replacement refused because another process holds the file open is
// tried again for this long, the pause between two tries doubling from the
// first to the longest. Windows refuses one while a holder did not share
// deletion, or where a rename cannot replace an open file; Wine refuses one
// whatever the holder's sharing. A search holds the pointer for moments.
constexpr std::uint64_t kReplaceRetryNs = 2 * NANOS_PER_SECOND;
constexpr std::uint64_t kReplaceFirstPauseNs = 1'000'000;
constexpr std::uint64_t kReplaceLongestPauseNs = 50'000'000;
// SetFileInformationByHandle's rename that may replace its target while
// others hold it open (Windows 10 1607 on); the headers declare these only
// for newer targets than ours.
constexpr int kFileRenameInfoEx = 22;
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
// FILETIME counts 100 ns steps from 1601-01-01; the Unix epoch is this many
// steps later.
constexpr std::uint64_t kUnixEpochIn100ns = 116'444'736'000'000'000ULL;

std::unexpected<OsError> fail(DWORD code) { return std::unexpected(make_error(static_cast<int>(code))); }
std::unexpected<OsError> fail_last() { return fail(::GetLastError()); }

HANDLE to_handle(Descriptor fd) { return reinterpret_cast<HANDLE>(fd); }
Descriptor to_descriptor(HANDLE h) { return reinterpret_cast<Descriptor>(h); }

// The path as the system's text, each '/' made '\' (only '\' separates in
// the extended-length form).
std::wstring to_wide(std::string_view path) {
  const std::u16string units = wtf8_to_utf16(path);
  std::wstring out(units.begin(), units.end());
  std::replace(out.begin(), out.end(), L'/', L'\\');
  return out;
}

std::string narrow(const wchar_t* p, std::size_t n) {
  return utf16_to_wtf8(std::u16string_view(reinterpret_cast<const char16_t*>(p), n));
}

// Every path is handed to the system in the form system_path gives.
std::wstring wide(std::string_view path) { return to_wide(system_path(path)); }

// Closes on scope exit.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  Status close() {
    if (::CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE)) == 0) return fail_last();
    return {};
  }

 private:
  HANDLE h_;
};

HANDLE open_handle(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0) {
  return ::CreateFileW(wide(path).c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH || code == ERROR_DIRECTORY;
}

Result<std::size_t> read_some(HANDLE h, void* buf, std::size_t n) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, kMaxTransfer));
  if (::ReadFile(h, buf, want, &got, nullptr) == 0) {
    // The writing end of a pipe closed: the end of the input.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return fail_last();
  }
  return got;
}

Status write_all(HANDLE h, const char* p, std::size_t n) {
  while (n > 0) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, kMaxTransfer));
    if (::WriteFile(h, p, want, &put, nullptr) == 0) return fail_last();
    p += put;
    n -= put;
  }
  return {};
}

Result<std::string> read_handle(HANDLE h, std::size_t limit) {
  const std::size_t cap = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  std::string out;
  LARGE_INTEGER size{};
  if (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileSizeEx(h, &size) && size.QuadPart > 0)
    out.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart) + 1, cap)));
  std::size_t used = 0;
  while (used < cap) {
    const std::size_t room = std::min(
        used < out.capacity() ? out.capacity() : std::max(used + kReadChunk, 2 * used), cap);
    Status failed;
    bool at_end = false;
    out.resize_and_overwrite(room, [&](char* p, std::size_t) {
      auto got = read_some(h, p + used, room - used);
      if (!got) {
        failed = std::unexpected(got.error());
      } else if (*got == 0) {
        at_end = true;
      } else {
        used += *got;
      }
      return used;
    });
    if (!failed) return std::unexpected(failed.error());
    if (at_end) break;
  }
  return out;
}

Result<std::string> read_path(const std::string& path, std::size_t limit) {
  Handle h(open_handle(path, GENERIC_READ, OPEN_EXISTING));
  if (!h.valid()) return fail_last();
  return read_handle(h.get(), limit);
}

// The attributes and reparse tag of an open file.
Result<FILE_ATTRIBUTE_TAG_INFO> attribute_tag(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) == 0)
    return fail_last();
  return info;
}

EntryKind kind_of(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (reparse_tag & kNameSurrogateBit) != 0)
    return EntryKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
  return EntryKind::File;
}

// The kind of the path itself, or of what it leads to; nothing when either
// is missing.
Result<std::optional<EntryKind>> kind_at(const std::string& path, bool follow_links) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle h(open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags));
  if (!h.valid()) {
    const DWORD code = ::GetLastError();
    if (is_missing(code)) return std::optional<EntryKind>();
    return fail(code);
  }
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return std::optional(EntryKind::Other);
  auto info = attribute_tag(h.get());
  if (!info) return std::unexpected(info.error());
  return std::optional(kind_of(info->FileAttributes, info->ReparseTag));
}

bool is_dot_or_dotdot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

struct FindCloser {
  void operator()(HANDLE h) const { ::FindClose(h); }
};

// Lists `path` through FindFirstFileExW, which gives each entry's
// attributes and reparse tag with the name. `visit(name, kind)` is called
// for every entry but "." and "..".
template <typename Visit>
Status for_each_entry(const std::string& path, Visit visit) {
  const std::wstring pattern = wide(join_path(path, "*"));
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // A drive's root has no "." or "..": when it is empty nothing matches.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    return fail_last();
  }
  std::unique_ptr<void, FindCloser> guard(h);
  do {
    if (is_dot_or_dotdot(data.cFileName)) continue;
    const DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
    if (auto s = visit(narrow(data.cFileName, std::wcslen(data.cFileName)),
                       kind_of(data.dwFileAttributes, tag));
        !s)
      return s;
  } while (::FindNextFileW(h, &data));
  if (::GetLastError() != ERROR_NO_MORE_FILES) return fail_last();
  return {};
}

Status remove_one(const std::string& path, EntryKind kind) {
  // A link to a directory (a junction or a directory symbolic link) is
  // itself a directory entry and goes with RemoveDirectoryW, never entered.
  const std::wstring w = wide(path);
  if (kind == EntryKind::Directory || kind == EntryKind::Link) {
    if (::RemoveDirectoryW(w.c_str())) return {};
    if (kind == EntryKind::Directory) return fail_last();
  }
  if (::DeleteFileW(w.c_str()) == 0) return fail_last();
  return {};
}

Status empty_directory(const std::string& path) {
  return for_each_entry(path, [&](const std::string& name, EntryKind kind) -> Status {
    const std::string child = join_path(path, name);
    if (kind == EntryKind::Directory) {
      if (auto s = empty_directory(child); !s) return s;
    }
    return remove_one(child, kind);
  });
}

// Text goes to a console whose output code page is not UTF-8 as UTF-16
// through WriteConsoleW; to anything else (a file, a pipe, a UTF-8
// console) the bytes go unchanged.
Status write_console_or_bytes(DWORD which, std::string_view bytes) {
  HANDLE h = ::GetStdHandle(which);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return fail_last();
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode) && ::GetConsoleOutputCP() != CP_UTF8) {
    const std::u16string units = wtf8_to_utf16(bytes);
    const wchar_t* p = reinterpret_cast<const wchar_t*>(units.data());
    std::size_t n = units.size();
    while (n > 0) {
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 8192));
      if (::WriteConsoleW(h, p, want, &put, nullptr) == 0) return fail_last();
      p += put;
      n -= put;
    }
    return {};
  }
  return write_all(h, bytes.data(), bytes.size());
}

std::uint64_t filetime_ns(const FILETIME& ft) {
  const std::uint64_t ticks = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  return ticks < kUnixEpochIn100ns ? 0 : (ticks - kUnixEpochIn100ns) * 100;
}

}  // namespace

// ---- Paths ----------------------------------------------------------------

std::string system_path(std::string_view path) {
  const std::wstring given = to_wide(path);
  if (given.empty() || given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\"))
    return narrow(given.data(), given.size());
  // GetFullPathNameW applies the rules every other call would: the current
  // folder (of the drive), "." and "..", trailing dots and spaces, device
  // names. Its answer then only gains the extended-length prefix.
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()),
                                       full.data(), nullptr);
    if (n == 0) return narrow(given.data(), given.size());
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  // A device name ("NUL", "COM1") becomes "\\.\NUL": it stays so.
  if (full.starts_with(L"\\\\.\\")) return narrow(full.data(), full.size());
  return extended_length_path(narrow(full.data(), full.size()));
}

// ---- Errors ---------------------------------------------------------------

std::string error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) text = narrow(buffer, n);
  if (buffer) ::LocalFree(buffer);
  // The system's texts end with a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text + " (os error " + std::to_string(code) + ")";
}

OsError make_error(int code) { return OsError{code, error_text(code)}; }

bool is_already_exists(const OsError& e) {
  return e.code == ERROR_ALREADY_EXISTS || e.code == ERROR_FILE_EXISTS;
}

// ---- Files ----------------------------------------------------------------

void advise_huge_pages(void*, std::size_t) {}

Result<std::string> read_file(const std::string& path) {
  return read_path(path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> read_file_limited(const std::string& path, std::size_t limit) {
  return read_path(path, limit);
}

Result<std::string> read_stdin_limited(std::size_t limit) {
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  if (h == nullptr) return std::string();
  return read_handle(h, limit);
}

Status write_file(const std::string& path, std::string_view bytes) {
  Handle h(open_handle(path, GENERIC_WRITE, CREATE_ALWAYS));
  if (!h.valid()) return fail_last();
  if (auto s = write_all(h.get(), bytes.data(), bytes.size()); !s) return s;
  return h.close();
}

namespace {

bool is_held_open(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

// The codes of a system or file system that has no rename with POSIX
// semantics (Wine 8 answers ERROR_INVALID_PARAMETER).
bool is_not_offered(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_NOT_SUPPORTED || code == ERROR_CALL_NOT_IMPLEMENTED;
}

// Renames the open file `h` to `to`, replacing a file there even while other
// handles hold it open with delete sharing: they keep the file they opened,
// and a later open of `to` finds the new one. ERROR_SUCCESS or the code.
DWORD rename_posix(HANDLE h, const std::wstring& to) {
  const std::size_t name_bytes = to.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
  std::vector<std::uint64_t> storage((size + 7) / 8, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  // The flags take the place of ReplaceIfExists, in front of RootDirectory.
  static_assert(offsetof(FILE_RENAME_INFO, RootDirectory) >= sizeof(DWORD));
  const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  std::memcpy(info, &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, to.data(), name_bytes);
  if (::SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                   info, static_cast<DWORD>(size)))
    return ERROR_SUCCESS;
  return ::GetLastError();
}

// Renames the temporary `tmp`, open as `h`, over `path`: with POSIX
// semantics where the system offers them, else (once `h` is closed) with
// MoveFileExW. A rename refused because the file is held open is tried
// again until kReplaceRetryNs have passed.
Status rename_over(Handle& h, const std::string& tmp, const std::string& path) {
  const std::wstring from = wide(tmp);
  const std::wstring to = wide(path);
  const std::uint64_t deadline = monotonic_ns() + kReplaceRetryNs;
  std::uint64_t pause = kReplaceFirstPauseNs;
  for (;;) {
    DWORD code = h.valid() ? rename_posix(h.get(), to) : ERROR_NOT_SUPPORTED;
    if (code == ERROR_SUCCESS) return {};
    if (is_not_offered(code)) {
      if (h.valid()) {
        if (auto s = h.close(); !s) return s;
      }
      // The write-through flag makes the rename durable before it returns.
      code = ::MoveFileExW(from.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                 ? ERROR_SUCCESS
                 : ::GetLastError();
      if (code == ERROR_SUCCESS) return {};
    }
    if (!is_held_open(code) || monotonic_ns() >= deadline) return fail(code);
    sleep_ns(pause);
    pause = std::min(2 * pause, kReplaceLongestPauseNs);
  }
}

}  // namespace

Status replace_file(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".tmp";
  // Whatever stands at the temporary's name goes first (a link as a link, a
  // folder with its contents), and the temporary is then made new without
  // following a reparse point, so nothing there redirects the write. Its
  // handle is write-through, so the rename made through it is durable
  // before it returns, and it may delete, which the rename needs.
  (void)remove_tree(tmp);
  Handle h(open_handle(tmp, GENERIC_WRITE | DELETE, CREATE_NEW,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH));
  auto write_and_rename = [&]() -> Status {
    if (!h.valid()) return fail_last();
    if (auto s = write_all(h.get(), bytes.data(), bytes.size()); !s) return s;
    if (::FlushFileBuffers(h.get()) == 0) return fail_last();
    return rename_over(h, tmp, path);
  };
  auto s = write_and_rename();
  if (!s) {
    if (h.valid()) (void)h.close();
    ::DeleteFileW(wide(tmp).c_str());
  }
  return s;
}

Status sync_path(const std::string& path) {
  // Windows gives no handle that flushes a folder's names; the renames that
  // publish files are made write-through instead. A file's contents are
  // flushed through a handle that may write.
  auto kind = target_kind(path);
  if (!kind) return std::unexpected(kind.error());
  if (!*kind) return fail(ERROR_FILE_NOT_FOUND);
  if (**kind == EntryKind::Directory) return {};
  Handle h(open_handle(path, GENERIC_WRITE, OPEN_EXISTING));
  if (!h.valid()) return fail_last();
  if (::FlushFileBuffers(h.get()) == 0) return fail_last();
  return h.close();
}

Status remove_file(const std::string& path) {
  if (::DeleteFileW(wide(path).c_str()) == 0) return fail_last();
  return {};
}

Status rename_path(const std::string& from, const std::string& to) {
  if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) == 0)
    return fail_last();
  return {};
}

Result<std::vector<DirEntry>> list_directory(const std::string& path) {
  std::vector<DirEntry> entries;
  auto s = for_each_entry(path, [&](std::string name, EntryKind kind) -> Status {
    entries.push_back(DirEntry{std::move(name), kind});
    return {};
  });
  if (!s) return std::unexpected(s.error());
  return entries;
}

Result<std::optional<EntryKind>> path_kind(const std::string& path) {
  return kind_at(path, false);
}

Result<std::optional<EntryKind>> target_kind(const std::string& path) {
  return kind_at(path, true);
}

bool is_directory(const std::string& path) {
  auto k = target_kind(path);
  return k && *k == EntryKind::Directory;
}

bool is_regular_file(const std::string& path) {
  auto k = target_kind(path);
  return k && *k == EntryKind::File;
}

Status create_directory(const std::string& path) {
  if (::CreateDirectoryW(wide(path).c_str(), nullptr) == 0) return fail_last();
  return {};
}

Status create_directories(const std::string& path) {
  if (path.empty()) return fail(ERROR_PATH_NOT_FOUND);
  // Each prefix that ends before a separator (and the whole path) in turn,
  // after the volume ("C:\", "\\server\share\"), which is never made.
  std::size_t pos = path_root_length(PathStyle::Windows, path);
  while (pos < path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !is_path_separator(PathStyle::Windows, path[end])) ++end;
    const std::string prefix = path.substr(0, end);
    pos = end + 1;
    if (end == 0 || is_path_separator(PathStyle::Windows, prefix.back())) continue;
    if (::CreateDirectoryW(wide(prefix).c_str(), nullptr)) continue;
    const DWORD code = ::GetLastError();
    if (is_directory(prefix)) continue;
    return fail(code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code);
  }
  return {};
}

Status create_directory_exclusive(const std::string& path, unsigned) {
  return create_directory(path);
}

Status remove_tree(const std::string& path) {
  auto kind = path_kind(path);
  if (!kind) return std::unexpected(kind.error());
  if (!*kind) return fail(ERROR_FILE_NOT_FOUND);
  if (**kind == EntryKind::Directory) {
    if (auto s = empty_directory(path); !s) return s;
  }
  return remove_one(path, **kind);
}

Result<std::string> canonical_path(const std::string& path) {
  Handle h(open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  if (!h.valid()) return fail_last();
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h.get(), out.data(), static_cast<DWORD>(out.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail_last();
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n);
  }
  // The answer is already in the extended-length form ("\\?\C:\...",
  // "\\?\UNC\server\share\..."); made so if a system answers otherwise.
  return extended_length_path(narrow(out.data(), out.size()));
}

std::string temp_directory() {
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  // GetTempPath2W exists from Windows 11 and Server 2022 on.
  auto get = reinterpret_cast<GetTempPath2>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = get ? get(MAX_PATH + 1, buffer) : ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::string dir = narrow(buffer, n);
  if (dir.size() > path_root_length(PathStyle::Windows, dir) &&
      is_path_separator(PathStyle::Windows, dir.back()))
    dir.pop_back();
  return dir;
}

// ---- File -------------------------------------------------------------------

Result<File> File::open(const std::string& path, Mode mode) {
  const DWORD access = mode == Mode::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  HANDLE h = open_handle(path, access, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  return File(to_descriptor(h));
}

namespace {

// A handle open for reading when the path is a regular file on disk;
// INVALID_HANDLE_VALUE for a device or pipe (or, with `no_link`, a link or
// anything that cannot be opened); a directory is an error.
Result<HANDLE> open_regular_handle(const std::string& path, bool no_link) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (no_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  Handle h(open_handle(path, GENERIC_READ, OPEN_EXISTING, flags));
  if (!h.valid()) {
    if (no_link) return INVALID_HANDLE_VALUE;
    return fail_last();
  }
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return INVALID_HANDLE_VALUE;
  auto info = attribute_tag(h.get());
  if (!info) return std::unexpected(info.error());
  const EntryKind kind = kind_of(info->FileAttributes, info->ReparseTag);
  if (kind == EntryKind::File) return h.release();
  // The code Windows gives for a directory opened as a file.
  if (kind == EntryKind::Directory && !no_link) return fail(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

Result<std::optional<File>> File::open_regular(const std::string& path) {
  auto h = open_regular_handle(path, false);
  if (!h) return std::unexpected(h.error());
  if (*h == INVALID_HANDLE_VALUE) return std::optional<File>();
  return std::optional(File(to_descriptor(*h)));
}

Result<std::optional<File>> File::open_regular_no_link(const std::string& path) {
  auto h = open_regular_handle(path, true);
  if (!h) return std::unexpected(h.error());
  if (*h == INVALID_HANDLE_VALUE) return std::optional<File>();
  return std::optional(File(to_descriptor(*h)));
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, kNoDescriptor)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ != kNoDescriptor) ::CloseHandle(to_handle(fd_));
    fd_ = std::exchange(other.fd_, kNoDescriptor);
  }
  return *this;
}

File::~File() {
  if (fd_ != kNoDescriptor) ::CloseHandle(to_handle(fd_));
}

Result<std::size_t> fd_read(Descriptor fd, void* buf, std::size_t n) {
  return read_some(to_handle(fd), buf, n);
}

Result<std::size_t> fd_write_some(Descriptor fd, const void* buf, std::size_t n) {
  DWORD put = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, kMaxTransfer));
  if (::WriteFile(to_handle(fd), buf, want, &put, nullptr) == 0) return fail_last();
  return put;
}

Result<std::uint64_t> fd_seek(Descriptor fd, std::int64_t offset, SeekFrom from) {
  const DWORD how = from == SeekFrom::Start ? FILE_BEGIN
                    : from == SeekFrom::End ? FILE_END
                                            : FILE_CURRENT;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER at{};
  if (::SetFilePointerEx(to_handle(fd), distance, &at, how) == 0) return fail_last();
  return static_cast<std::uint64_t>(at.QuadPart);
}

Result<std::uint64_t> fd_size(Descriptor fd) {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(to_handle(fd), &size) == 0) return fail_last();
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status fd_set_size(Descriptor fd, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()))
    return fail(ERROR_INVALID_PARAMETER);
  HANDLE h = to_handle(fd);
  auto old = fd_size(fd);
  if (!old) return std::unexpected(old.error());
  // A file that grows gets its space first, so running out of it fails
  // here and not at a later write into the new part.
  if (size > *old) {
    FILE_ALLOCATION_INFO alloc{};
    alloc.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    // Only a full disk fails the call: a file system that cannot reserve
    // space still grows the file below.
    if (::SetFileInformationByHandle(h, FileAllocationInfo, &alloc, sizeof alloc) == 0 &&
        ::GetLastError() == ERROR_DISK_FULL)
      return fail(ERROR_DISK_FULL);
  }
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (::SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof) == 0)
    return fail_last();
  return {};
}

Status fd_sync(Descriptor fd) {
  if (::FlushFileBuffers(to_handle(fd)) == 0) return fail_last();
  return {};
}

Result<std::size_t> File::write(const void* buf, std::size_t n) {
  if (auto s = write_all(to_handle(fd_), static_cast<const char*>(buf), n); !s)
    return std::unexpected(s.error());
  return n;
}

Result<std::uint64_t> File::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fail(ERROR_INVALID_PARAMETER);
  return fd_seek(fd_, static_cast<std::int64_t>(offset), SeekFrom::Start);
}

Result<std::string> File::read_to_end() {
  return read_handle(to_handle(fd_), std::numeric_limits<std::size_t>::max());
}

// ---- DirectoryLock ----------------------------------------------------------

Result<DirectoryLock> DirectoryLock::acquire(const std::string& path) {
  if (!is_directory(path)) return fail(ERROR_DIRECTORY);
  Handle h(open_handle(join_path(path, LOCK_FILE_NAME), GENERIC_READ | GENERIC_WRITE,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN));
  if (!h.valid()) return fail_last();
  OVERLAPPED at{};
  if (::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) == 0) return fail_last();
  return DirectoryLock(to_descriptor(h.release()));
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoDescriptor)) {}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    if (fd_ != kNoDescriptor) ::CloseHandle(to_handle(fd_));
    fd_ = std::exchange(other.fd_, kNoDescriptor);
  }
  return *this;
}

// Closing the handle releases the lock.
DirectoryLock::~DirectoryLock() {
  if (fd_ != kNoDescriptor) ::CloseHandle(to_handle(fd_));
}

// ---- Clocks and sleep -----------------------------------------------------

std::uint64_t monotonic_ns() {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER c{};
  ::QueryPerformanceCounter(&c);
  const auto ticks = static_cast<std::uint64_t>(c.QuadPart);
  // Whole seconds and the rest apart, so the product cannot overflow.
  return ticks / frequency * NANOS_PER_SECOND + ticks % frequency * NANOS_PER_SECOND / frequency;
}

std::uint64_t wall_clock_ns() {
  FILETIME ft{};
  ::GetSystemTimePreciseAsFileTime(&ft);
  return filetime_ns(ft);
}

void sleep_ns(std::uint64_t ns) {
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
  // A high-resolution timer where the system has one, else a plain one.
  HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
  if (timer == nullptr) timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  Handle guard(timer);
  // Due times are in 100 ns steps; a negative one is relative. A span the
  // timer cannot take is slept in parts.
  constexpr std::uint64_t kMaxSteps = std::numeric_limits<LONGLONG>::max();
  std::uint64_t steps = ns / 100 + (ns % 100 != 0 ? 1 : 0);
  while (steps > 0) {
    const std::uint64_t now = std::min(steps, kMaxSteps);
    steps -= now;
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(now);
    if (guard.valid() && ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
      ::WaitForSingleObject(timer, INFINITE);
    } else {
      ::Sleep(static_cast<DWORD>(std::min<std::uint64_t>(now / 10'000, INFINITE - 1)));
    }
  }
}

// ---- Console --------------------------------------------------------------

Status write_stdout_now(std::string_view bytes) {
  return write_console_or_bytes(STD_OUTPUT_HANDLE, bytes);
}

Status write_stderr(std::string_view bytes) {
  return write_console_or_bytes(STD_ERROR_HANDLE, bytes);
}

std::vector<std::string> command_line_arguments(int, char**) {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (args == nullptr) return out;
  for (int i = 0; i < count; ++i) out.push_back(narrow(args[i], std::wcslen(args[i])));
  ::LocalFree(args);
  return out;
}

void init_process() {}

}  // namespace olnar::os
