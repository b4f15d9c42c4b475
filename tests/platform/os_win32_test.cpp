// The Win32 OS layer, run as a Windows program (under Wine on the build
// machine).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os.h"

namespace olnar::os {
namespace {

// Wine keeps file names as UTF-8 on its Unix file system; names that are
// not valid UTF-16 are checked on Windows only.
bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::wstring to_wide(const std::string& s) {
  const std::u16string units = wtf8_to_utf16(s);
  return std::wstring(units.begin(), units.end());
}

// Whether this system renames a file over one that another handle holds
// open with delete sharing (a rename with POSIX semantics): Windows 10 on
// NTFS does; Wine 8 offers no such rename and refuses to replace a file
// any handle holds open, whatever it shares.
bool replaces_files_held_open(const std::string& dir) {
  const std::wstring target = to_wide(join_path(dir, "probe"));
  const std::wstring source = target + L".new";
  for (const std::wstring* name : {&target, &source}) {
    HANDLE h = ::CreateFileW(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
  }
  HANDLE reader = ::CreateFileW(target.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  HANDLE renamer = ::CreateFileW(source.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  struct {
    DWORD flags = 0x3;  // replace if it exists, POSIX semantics
    HANDLE root = nullptr;
    DWORD name_bytes = 0;
    wchar_t name[MAX_PATH] = {};
  } info;
  info.name_bytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info.name);
  const bool renamed = ::SetFileInformationByHandle(
      renamer, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), &info, sizeof info);
  ::CloseHandle(renamer);
  ::CloseHandle(reader);
  ::DeleteFileW(source.c_str());
  ::DeleteFileW(target.c_str());
  return renamed;
}

bool is_held_open_error(const OsError& e) {
  return e.code == ERROR_ACCESS_DENIED || e.code == ERROR_SHARING_VIOLATION;
}

// file_holder.exe (beside this program) holding a file open with the
// sharing given ("r", "w", "d" or "-"), as another program would, until
// released.
class HolderProcess {
 public:
  HolderProcess(const std::string& file, const std::string& sharing, const std::string& dir)
      : ready_(join_path(dir, "holder-ready")), release_(join_path(dir, "holder-release")) {
    (void)remove_file(ready_);
    (void)remove_file(release_);
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring exe(self, n);
    exe = exe.substr(0, exe.find_last_of(L'\\') + 1) + L"file_holder.exe";
    std::wstring line = L"\"" + exe + L"\" \"" + to_wide(file) + L"\" " + to_wide(sharing) +
                        L" \"" + to_wide(ready_) + L"\" \"" + to_wide(release_) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process_))
      return;
    ::CloseHandle(process_.hThread);
    // Held once the ready file is there; a holder that ended never got it.
    while (!is_regular_file(ready_)) {
      if (::WaitForSingleObject(process_.hProcess, 2) == WAIT_OBJECT_0) return;
    }
    holding_ = true;
  }
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;
  ~HolderProcess() { release(); }

  bool holding() const { return holding_; }
  // Lets go of the file; answers the holder's exit code.
  DWORD release() {
    if (process_.hProcess == nullptr) return 1;
    (void)write_file(release_, "");
    ::WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process_.hProcess, &code);
    ::CloseHandle(process_.hProcess);
    process_.hProcess = nullptr;
    holding_ = false;
    return code;
  }

 private:
  std::string ready_;
  std::string release_;
  PROCESS_INFORMATION process_{};
  bool holding_ = false;
};

class OsWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = join_path(temp_directory(), std::string("olnar-os-") + info->name() + "-" +
                                            std::to_string(::GetCurrentProcessId()));
    (void)remove_tree(root_);
    ASSERT_TRUE(create_directories(root_));
  }
  void TearDown() override { (void)remove_tree(root_); }
  std::string path(std::string_view name) const { return join_path(root_, name); }

  std::string root_;
};

TEST_F(OsWin32Test, FilesRoundTripAndReplaceWhileOpenForReading) {
  ASSERT_TRUE(write_file(path("f"), "old"));
  EXPECT_EQ(read_file(path("f")), "old");
  EXPECT_EQ(read_file_limited(path("f"), 1), "ol");
  // '/' is accepted as a separator.
  std::string slashed = root_ + "/f";
  EXPECT_EQ(read_file(slashed), "old");
  // Our own readers share deletion, so where the system can, a reader
  // holding the file open does not stop its replacement and goes on
  // reading what it opened. Elsewhere the replacement fails once its
  // retries are spent (this reader never lets go), with the file as it was.
  auto reader = File::open(path("f"), File::Mode::Read);
  ASSERT_TRUE(reader);
  auto replaced = replace_file(path("f"), "new!");
  if (replaces_files_held_open(root_)) {
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ(read_file(path("f")), "new!");
  } else {
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(is_held_open_error(replaced.error())) << replaced.error().message;
    EXPECT_EQ(read_file(path("f")), "old");
  }
  EXPECT_EQ(reader->read_to_end(), "old");
  EXPECT_FALSE(path_kind(path("f.tmp")).value());
}

// Another process holds the file while it is replaced, with each sharing,
// and lets go once the replacement has begun (its temporary is written):
// the replacement's retries outlast the hold and it succeeds.
TEST_F(OsWin32Test, ReplaceSucceedsOnceAnotherProcessLetsGo) {
  for (const char* sharing : {"-", "r", "rw", "rwd"}) {
    SCOPED_TRACE(sharing);
    const std::string file = path("current.txt");
    ASSERT_TRUE(write_file(file, "old"));
    HolderProcess holder(file, sharing, root_);
    ASSERT_TRUE(holder.holding());
    Status replaced;
    std::atomic<bool> done = false;
    std::thread replacer([&] {
      replaced = replace_file(file, "new");
      done = true;
    });
    // The holder lets go a moment after the temporary appears (or at once
    // when the replacement has already ended).
    while (!done && !path_kind(file + ".tmp").value()) ::Sleep(1);
    ::Sleep(100);
    EXPECT_EQ(holder.release(), 0u);
    replacer.join();
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ(read_file(file), "new");
    EXPECT_FALSE(path_kind(file + ".tmp").value());
  }
}

// A holder that never lets go: without delete sharing nothing may replace
// the file, and with it only a rename with POSIX semantics may. A refused
// replacement gives up after its retries with the file as it was and no
// temporary left.
TEST_F(OsWin32Test, ReplaceHeldThroughItsRetriesFailsCleanly) {
  const bool posix_rename = replaces_files_held_open(root_);
  for (const char* sharing : {"rw", "rwd"}) {
    SCOPED_TRACE(sharing);
    const std::string file = path("current.txt");
    ASSERT_TRUE(write_file(file, "old"));
    HolderProcess holder(file, sharing, root_);
    ASSERT_TRUE(holder.holding());
    auto replaced = replace_file(file, "new");
    const bool may_replace =
        posix_rename && std::string_view(sharing).find('d') != std::string_view::npos;
    EXPECT_EQ(holder.release(), 0u);
    if (may_replace) {
      ASSERT_TRUE(replaced) << replaced.error().message;
      EXPECT_EQ(read_file(file), "new");
    } else {
      ASSERT_FALSE(replaced);
      EXPECT_TRUE(is_held_open_error(replaced.error())) << replaced.error().message;
      EXPECT_EQ(read_file(file), "old");
    }
    EXPECT_FALSE(path_kind(file + ".tmp").value());
  }
}

// Every path reaches the system full and extended-length, so none is held
// to the 260-character limit on a Windows whose long-path setting is off.
TEST_F(OsWin32Test, PathsReachTheSystemFullAndExtendedLength) {
  const std::string root = extended_length_path(root_);
  wchar_t cwd[MAX_PATH];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
  ASSERT_GT(n, 0u);
  const std::string here = extended_length_path(
      utf16_to_wtf8(std::u16string_view(reinterpret_cast<const char16_t*>(cwd), n)));
  const struct {
    std::string given, want;
  } cases[] = {
      {root_ + "\\a\\b", root + "\\a\\b"},
      {root_ + "/a/./b/../c", root + "\\a\\c"},
      {"rel\\x.mp3", join_path(here, "rel\\x.mp3")},
      {"\\\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
      {"\\\\?\\C:\\x/y", "\\\\?\\C:\\x\\y"},
      {"\\\\.\\pipe\\p", "\\\\.\\pipe\\p"},
      {"NUL", "\\\\.\\NUL"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(system_path(c.given), c.want) << c.given;
}

// Folders and files whose paths run past 260 characters, reached through
// every call of the layer, and through a relative path too.
TEST_F(OsWin32Test, PathsLongerThan260CharactersWork) {
  std::string deep = root_;
  for (int i = 0; deep.size() <= 300; ++i) deep = join_path(deep, std::string(60, 'a' + i));
  ASSERT_TRUE(create_directories(deep));
  EXPECT_TRUE(is_directory(deep));
  const std::string file = join_path(deep, "current.txt");
  ASSERT_TRUE(write_file(file, "old"));
  ASSERT_TRUE(replace_file(file, "new"));
  EXPECT_EQ(read_file(file), "new");
  auto listed = list_directory(deep);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "current.txt");
  // (Wine 8's GetFinalPathNameByHandleW answers no name past 260
  // characters: ERROR_MORE_DATA whatever the buffer.)
  if (!under_wine()) {
    auto canonical = canonical_path(deep);
    ASSERT_TRUE(canonical) << canonical.error().message;
    EXPECT_EQ(path_components(*canonical), path_components(extended_length_path(deep)));
  }
  {
    auto opened = File::open_regular(file);
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ((*opened)->read_to_end(), "new");
    auto lock = DirectoryLock::acquire(deep);
    EXPECT_TRUE(lock) << lock.error().message;
  }
  // The same folder spelled relative to the current one.
  wchar_t cwd[MAX_PATH];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
  ASSERT_TRUE(::SetCurrentDirectoryW(to_wide(root_).c_str()));
  const std::string relative = deep.substr(root_.size() + 1);
  EXPECT_EQ(read_file(join_path(relative, "current.txt")), "new");
  ASSERT_TRUE(write_file(join_path(relative, "other"), "x"));
  ::SetCurrentDirectoryW(std::wstring(cwd, n).c_str());
  EXPECT_EQ(read_file(join_path(deep, "other")), "x");
  auto removed = remove_tree(join_path(root_, std::string(60, 'a')));
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(path_kind(deep).value());
}

TEST_F(OsWin32Test, ErrorsCarryTheSystemCodeAndText) {
  auto r = read_file(path("missing"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(r.error().message.ends_with(" (os error 2)")) << r.error().message;
  EXPECT_NE(r.error().message.back(), '\n');
  ASSERT_TRUE(create_directory_exclusive(path("d"), 0700));
  auto again = create_directory_exclusive(path("d"), 0700);
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_already_exists(again.error()));
}

TEST_F(OsWin32Test, CanonicalRootsAreExtendedLengthPaths) {
  ASSERT_TRUE(create_directories(path("a/b")));
  auto c = canonical_path(path("a/./b"));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_TRUE(c->starts_with("\\\\?\\")) << *c;
  EXPECT_TRUE(c->ends_with("\\a\\b")) << *c;
  EXPECT_EQ(c->find('/'), std::string::npos) << *c;
  EXPECT_TRUE(is_directory(*c));
  EXPECT_TRUE(write_file(join_path(*c, "x.mp3"), "x"));
  EXPECT_TRUE(is_regular_file(path("a/b/x.mp3")));
  EXPECT_FALSE(canonical_path(path("nothing")));
}

TEST_F(OsWin32Test, ListingGivesKindsAndNamesThatAreNotValidUtf16) {
  ASSERT_TRUE(create_directory(path("dir")));
  ASSERT_TRUE(write_file(path("f\xC3\xA9.mp3"), "x"));
  // Two names that differ only in an unpaired surrogate stay two names
  // (Wine has no such names).
  const bool surrogates = !under_wine();
  for (wchar_t unit : {wchar_t(0xD800), wchar_t(0xD801)}) {
    if (!surrogates) break;
    std::wstring dir(root_.begin(), root_.end());
    std::replace(dir.begin(), dir.end(), L'/', L'\\');
    std::wstring full = dir + L"\\s" + unit + L".mp3";
    HANDLE h = ::CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
  }
  auto listed = list_directory(root_);
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const DirEntry& e : *listed) {
    names.push_back(e.name);
    EXPECT_EQ(e.kind, e.name == "dir" ? EntryKind::Directory : EntryKind::File) << e.name;
    EXPECT_TRUE(is_regular_file(path(e.name)) || e.name == "dir") << e.name;
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> want{"dir", "f\xC3\xA9.mp3"};
  if (surrogates) want.insert(want.end(), {"s\xED\xA0\x80.mp3", "s\xED\xA0\x81.mp3"});
  EXPECT_EQ(names, want);
  EXPECT_EQ(path_to_text("s\xED\xA0\x80.mp3"), "s\xEF\xBF\xBD.mp3");
}

TEST_F(OsWin32Test, SizesGrowAndShrink) {
  ASSERT_TRUE(write_file(path("f"), "abcdef"));
  auto f = File::open(path("f"), File::Mode::ReadWrite);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->set_size(1 << 20));
  EXPECT_EQ(f->size(), 1u << 20);
  ASSERT_TRUE(f->set_size(3));
  EXPECT_EQ(f->size(), 3u);
  ASSERT_TRUE(f->seek(1));
  EXPECT_EQ(f->write("Z", 1), 1u);
  EXPECT_EQ(f->position(), 2u);
  ASSERT_TRUE(f->sync());
  EXPECT_EQ(read_file(path("f")), "aZc");
}

TEST_F(OsWin32Test, OpenRegularRefusesDirectoriesAndSkipsNothingElse) {
  ASSERT_TRUE(create_directory(path("d")));
  EXPECT_FALSE(File::open_regular(path("d")));
  auto none = File::open_regular_no_link(path("d"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(write_file(path("f"), "x"));
  auto f = File::open_regular_no_link(path("f"));
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((*f)->read_to_end(), "x");
}

TEST_F(OsWin32Test, RemoveTreeRemovesEverythingBelow) {
  ASSERT_TRUE(create_directories(path("t/a/b")));
  ASSERT_TRUE(write_file(path("t/a/b/f"), "x"));
  ASSERT_TRUE(write_file(path("t/g"), "x"));
  ASSERT_TRUE(remove_tree(path("t")));
  EXPECT_FALSE(path_kind(path("t")).value());
  EXPECT_FALSE(remove_tree(path("t")));
}

TEST_F(OsWin32Test, DirectoryLockExcludesAnotherHolderUntilReleased) {
  const std::string lock_file = path(LOCK_FILE_NAME);
  auto try_lock = [&] {
    std::wstring w(lock_file.begin(), lock_file.end());
    HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED at{};
    const bool got =
        ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
    ::CloseHandle(h);
    return got;
  };
  {
    auto lock = DirectoryLock::acquire(root_);
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_FALSE(try_lock());
  }
  EXPECT_TRUE(try_lock());
  EXPECT_FALSE(DirectoryLock::acquire(path("missing")));
}

TEST(OsWin32ClockTest, ClocksAndSleep) {
  const std::uint64_t start = monotonic_ns();
  sleep_ns(20'000'000);
  const std::uint64_t end = monotonic_ns();
  EXPECT_GE(end - start, 19'000'000u);
  // After 2020 and before 2100.
  EXPECT_GT(wall_clock_ns(), 1'577'836'800ULL * NANOS_PER_SECOND);
  EXPECT_LT(wall_clock_ns(), 4'102'444'800ULL * NANOS_PER_SECOND);
}

TEST(OsWin32ArgsTest, CommandLineComesFromTheSystem) {
  const std::vector<std::string> args = command_line_arguments(0, nullptr);
  ASSERT_FALSE(args.empty());
  EXPECT_TRUE(args.front().ends_with(".exe")) << args.front();
}

}  // namespace
}  // namespace olnar::os
