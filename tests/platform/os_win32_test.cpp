// The Win32 OS layer, run as a Windows program (under Wine on the build
// machine).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/os/os.h"

namespace olnar::os {
namespace {

// Wine keeps file names as UTF-8 on its Unix file system and does not
// replace a file that another handle holds open; what Windows does there is
// checked on Windows only.
bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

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
  if (under_wine()) GTEST_SKIP() << "Wine does not replace a file held open";
  // A reader holding the file open does not stop its replacement.
  auto reader = File::open(path("f"), File::Mode::Read);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(replace_file(path("f"), "new!"));
  EXPECT_EQ(read_file(path("f")), "new!");
  EXPECT_EQ(reader->read_to_end(), "old");
  EXPECT_FALSE(path_kind(path("f.tmp")).value());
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
