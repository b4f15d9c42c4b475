#include "platform/os/os.h"

#include <gtest/gtest.h>

// The tests set up their fixtures with the system's own calls and the
// standard library, independently of the layer under test.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace olnar::os {
namespace {

namespace fs = std::filesystem;

class OsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = fs::temp_directory_path().string() + "/olnar-os-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  static void put(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_;
};

// Runs `body` in a child process and returns its wait status, so tests can
// redirect standard streams, ignore signals and sleep without disturbing the
// test runner.
int run_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(OsError, TextIsSystemMessageAndCode) {
  EXPECT_EQ(error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(error_text(EACCES), "Permission denied (os error 13)");
  const OsError e = make_error(EPIPE);
  EXPECT_EQ(e.code, EPIPE);
  EXPECT_EQ(e.message, "Broken pipe (os error 32)");
}

TEST_F(OsTest, WholeFileReadAndWrite) {
  const std::string bytes("a\0b\xFF\n", 5);
  ASSERT_TRUE(write_file(path("f"), bytes));
  EXPECT_EQ(get(path("f")), bytes);
  EXPECT_EQ(read_file(path("f")), bytes);
  ASSERT_TRUE(write_file(path("f"), "x"));  // truncates
  EXPECT_EQ(read_file(path("f")), "x");
  ASSERT_TRUE(write_file(path("empty"), ""));
  EXPECT_EQ(read_file(path("empty")), "");
  // Larger than one read chunk, to cover the growth of the buffer.
  std::string big(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  put(path("big"), big);
  EXPECT_EQ(read_file(path("big")), big);
  // Large enough to be read into large pages.
  std::string huge(5 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<char>(i * 131 + i / 4099);
  put(path("huge"), huge);
  EXPECT_EQ(read_file(path("huge")), huge);
  // A file whose size the system does not know until it is read.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string want((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(read_file("/proc/self/cmdline"), want);

  struct Failure {
    std::string path;
    int code;
  };
  for (const auto& f : {Failure{path("missing"), ENOENT}, Failure{root_, EISDIR},
                        Failure{path("f/x"), ENOTDIR}}) {
    const auto r = read_file(f.path);
    ASSERT_FALSE(r) << f.path;
    EXPECT_EQ(r.error().code, f.code);
    EXPECT_EQ(r.error().message, error_text(f.code));
  }
  EXPECT_EQ(write_file(path("missing/f"), "x").error().code, ENOENT);
}

TEST_F(OsTest, ReadLimitedStopsOneByteBeyondTheLimit) {
  put(path("f"), "0123456789");
  struct Case {
    std::size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {0, "0"},
      {3, "0123"},
      {9, "0123456789"},
      {10, "0123456789"},
      {11, "0123456789"},
      {std::numeric_limits<std::size_t>::max(), "0123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_file_limited(path("f"), c.limit), c.want) << c.limit;
  // A FIFO has no size to go by; the limit still holds.
  ASSERT_EQ(::mkfifo(path("p").c_str(), 0600), 0);
  const int status = run_in_child([&] {
    const int w = ::open(path("p").c_str(), O_RDWR);  // keeps the FIFO open for reading
    const std::string data(200 * 1024, 'z');
    if (::write(w, data.data(), 60000) != 60000) return 2;
    const auto r = read_file_limited(path("p"), 100);
    return r && *r == std::string(101, 'z') ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(OsTest, ReadStdinLimited) {
  const int status = run_in_child([&] {
    int p[2];
    if (::pipe(p) != 0) return 2;
    if (::write(p[1], "hello", 5) != 5) return 2;
    ::close(p[1]);
    ::dup2(p[0], STDIN_FILENO);
    const auto r = read_stdin_limited(3);
    return r && *r == "hell" ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(OsTest, ReplaceFileLeavesNoTemporary) {
  put(path("f"), "old contents");
  ASSERT_TRUE(replace_file(path("f"), "new"));
  EXPECT_EQ(get(path("f")), "new");
  ASSERT_TRUE(replace_file(path("g"), "created"));
  EXPECT_EQ(get(path("g")), "created");
  // A stale temporary from an earlier crash is overwritten, not appended to.
  put(path("f.tmp"), "stale stale stale");
  ASSERT_TRUE(replace_file(path("f"), "newer"));
  EXPECT_EQ(get(path("f")), "newer");
  // The rename fails when the target is a non-empty directory: the
  // directory stays and no temporary is left behind.
  fs::create_directories(path("d/inner"));
  const auto r = replace_file(path("d"), "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(path("d/inner")));
  EXPECT_FALSE(replace_file(path("missing/f"), "x"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"d", "f", "g"}));
}

TEST_F(OsTest, RemoveAndRename) {
  put(path("a"), "1");
  ASSERT_TRUE(rename_path(path("a"), path("b")));
  EXPECT_EQ(get(path("b")), "1");
  EXPECT_EQ(rename_path(path("a"), path("c")).error().code, ENOENT);
  ASSERT_TRUE(remove_file(path("b")));
  EXPECT_FALSE(fs::exists(path("b")));
  EXPECT_EQ(remove_file(path("b")).error().code, ENOENT);
}

TEST_F(OsTest, ListingReportsKindsWithoutFollowingLinks) {
  put(path("file.mp3"), "x");
  fs::create_directory(path("dir"));
  fs::create_symlink(path("file.mp3"), path("link-to-file"));
  fs::create_directory_symlink(path("dir"), path("link-to-dir"));
  fs::create_symlink(path("nowhere"), path("dangling"));
  ASSERT_EQ(::mkfifo(path("fifo.mp3").c_str(), 0600), 0);
  const auto r = list_directory(root_);
  ASSERT_TRUE(r);
  std::map<std::string, EntryKind> got;
  for (const auto& e : *r) got[e.name] = e.kind;
  const std::map<std::string, EntryKind> want = {
      {"file.mp3", EntryKind::File},     {"dir", EntryKind::Directory},
      {"link-to-file", EntryKind::Link}, {"link-to-dir", EntryKind::Link},
      {"dangling", EntryKind::Link},     {"fifo.mp3", EntryKind::Other},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(r->size(), want.size());  // no "." or ".."

  auto kind_of = [](const std::string& p) -> std::optional<EntryKind> {
    const auto k = path_kind(p);
    EXPECT_TRUE(k) << p;
    return k ? *k : std::nullopt;
  };
  for (const auto& [name, kind] : want) EXPECT_EQ(kind_of(path(name)), kind) << name;
  EXPECT_EQ(kind_of(path("nothing")), std::nullopt);
  EXPECT_EQ(kind_of(path("file.mp3/x")), std::nullopt);
  EXPECT_TRUE(is_directory(path("dir")));
  EXPECT_TRUE(is_directory(path("link-to-dir")));
  EXPECT_FALSE(is_directory(path("file.mp3")));
  EXPECT_FALSE(is_directory(path("dangling")));
  // Following links: what each entry leads to.
  const std::pair<const char*, std::optional<EntryKind>> targets[] = {
      {"file.mp3", EntryKind::File},     {"dir", EntryKind::Directory},
      {"link-to-file", EntryKind::File}, {"link-to-dir", EntryKind::Directory},
      {"dangling", std::nullopt},        {"fifo.mp3", EntryKind::Other},
      {"nothing", std::nullopt},         {"file.mp3/x", std::nullopt},
  };
  for (const auto& [name, kind] : targets) {
    const auto k = target_kind(path(name));
    ASSERT_TRUE(k) << name;
    EXPECT_EQ(*k, kind) << name;
    EXPECT_EQ(is_regular_file(path(name)), kind == EntryKind::File) << name;
  }

  EXPECT_EQ(list_directory(path("missing")).error().code, ENOENT);
  EXPECT_EQ(list_directory(path("file.mp3")).error().code, ENOTDIR);
  ASSERT_TRUE(list_directory(path("dir")));
  EXPECT_TRUE(list_directory(path("dir"))->empty());
}

TEST_F(OsTest, CreateDirectories) {
  ASSERT_TRUE(create_directories(path("a/b/c")));
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
  EXPECT_TRUE(create_directories(path("a/b/c")));  // already there
  EXPECT_TRUE(create_directories(path("a//x/y/")));
  EXPECT_TRUE(fs::is_directory(path("a/x/y")));
  fs::create_directory_symlink(path("a"), path("via-link"));
  EXPECT_TRUE(create_directories(path("via-link/z")));
  EXPECT_TRUE(fs::is_directory(path("a/z")));
  put(path("file"), "");
  EXPECT_EQ(create_directories(path("file")).error().code, ENOTDIR);
  EXPECT_EQ(create_directories(path("file/sub")).error().code, ENOTDIR);

  ASSERT_TRUE(create_directory(path("one")));
  EXPECT_EQ(create_directory(path("one")).error().code, EEXIST);
  EXPECT_EQ(create_directory(path("two/three")).error().code, ENOENT);

  ASSERT_TRUE(create_directory_exclusive(path("excl"), 0700));
  EXPECT_EQ(fs::status(path("excl")).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(create_directory_exclusive(path("excl"), 0700).error().code, EEXIST);
  EXPECT_EQ(create_directory_exclusive(path("file"), 0700).error().code, EEXIST);
}

TEST_F(OsTest, RemoveTreeNeverFollowsLinks) {
  // Outside the tree: must all survive.
  fs::create_directories(path("outside/deep"));
  put(path("outside/keep"), "k");
  put(path("outside/deep/keep"), "k");
  put(path("outside-file"), "k");
  // The tree.
  fs::create_directories(path("tree/a/b/c"));
  put(path("tree/f"), "1");
  put(path("tree/a/b/c/f"), "2");
  fs::create_symlink(path("outside"), path("tree/a/link-dir"));
  fs::create_symlink(path("outside-file"), path("tree/a/b/link-file"));
  fs::create_symlink(path("nowhere"), path("tree/dangling"));
  ASSERT_EQ(::mkfifo(path("tree/a/fifo").c_str(), 0600), 0);
  ASSERT_TRUE(remove_tree(path("tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("tree"))));
  EXPECT_EQ(get(path("outside/keep")), "k");
  EXPECT_EQ(get(path("outside/deep/keep")), "k");
  EXPECT_EQ(get(path("outside-file")), "k");

  // The root itself a link, even spelled with a trailing slash: only the
  // link goes.
  fs::create_directory_symlink(path("outside"), path("root-link"));
  ASSERT_TRUE(remove_tree(path("root-link/")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("root-link"))));
  EXPECT_EQ(get(path("outside/keep")), "k");

  ASSERT_TRUE(remove_tree(path("outside-file")));  // a plain file
  EXPECT_FALSE(fs::exists(path("outside-file")));
  EXPECT_EQ(remove_tree(path("missing")).error().code, ENOENT);
}

// A failure deep in the walk comes back as an error instead of being
// skipped over. Running out of descriptors fails the walk even for root; a
// locked directory fails it for everyone else.
TEST_F(OsTest, RemoveTreeReportsFailure) {
  std::string deep = path("tree");
  for (int k = 0; k < 40; ++k) deep += "/d";
  fs::create_directories(deep);
  put(deep + "/f", "x");
  const int status = run_in_child([&] {
    const rlimit low{24, 24};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 90;
    const auto r = remove_tree(path("tree"));
    return !r && r.error().code == EMFILE ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(deep + "/f"));

  if (::geteuid() != 0) {
    fs::create_directories(path("tree2/locked"));
    put(path("tree2/locked/f"), "x");
    fs::permissions(path("tree2/locked"), fs::perms::owner_read | fs::perms::owner_exec);
    const auto r = remove_tree(path("tree2"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EACCES);
    fs::permissions(path("tree2/locked"), fs::perms::owner_all);
  }
}

TEST_F(OsTest, CanonicalPath) {
  fs::create_directories(path("real/sub"));
  fs::create_directory_symlink(path("real"), path("link"));
  const std::string real = fs::canonical(root_).string() + "/real";
  EXPECT_EQ(canonical_path(path("link/sub/..")), real);
  EXPECT_EQ(canonical_path(path("real/./sub/../")), real);
  EXPECT_EQ(canonical_path(path("missing")).error().code, ENOENT);
}

TEST(OsTempDirectory, FromEnvironment) {
  const char* saved = ::getenv("TMPDIR");
  const std::string saved_value = saved ? saved : "";
  ::setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(temp_directory(), "/var/tmp/x");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(temp_directory(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temp_directory(), "/tmp");
  if (saved) ::setenv("TMPDIR", saved_value.c_str(), 1);
}

TEST_F(OsTest, FileStreamsReadsSeeksAndWrites) {
  put(path("f"), "0123456789");
  auto rw = File::open(path("f"), File::Mode::ReadWrite);
  ASSERT_TRUE(rw);
  File f = std::move(*rw);
  char buf[16] = {};
  EXPECT_EQ(f.read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(f.position(), 4u);
  EXPECT_EQ(f.seek(8), 8u);
  EXPECT_EQ(f.read(buf, 16), 2u);
  EXPECT_EQ(f.read(buf, 16), 0u);  // the end
  EXPECT_EQ(f.seek(2), 2u);
  EXPECT_EQ(f.write("ab", 2), 2u);
  EXPECT_EQ(f.seek(12), 12u);  // past the end: writing there leaves a hole
  EXPECT_EQ(f.write("Z", 1), 1u);
  EXPECT_EQ(f.size(), 13u);
  ASSERT_TRUE(f.set_size(5));
  EXPECT_EQ(f.size(), 5u);
  ASSERT_TRUE(f.set_size(7));
  ASSERT_TRUE(f.sync());
  EXPECT_EQ(get(path("f")), std::string("01ab4\0\0", 7));
  EXPECT_EQ(f.seek(std::numeric_limits<std::uint64_t>::max()).error().code, EINVAL);

  File moved = std::move(f);
  EXPECT_EQ(moved.size(), 7u);

  auto ro = File::open(path("f"), File::Mode::Read);
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->write("x", 1).error().code, EBADF);
  EXPECT_EQ(File::open(path("missing"), File::Mode::Read).error().code, ENOENT);
}

// Growing a file allocates its new bytes at once (a file made longer by
// only moving its end would hold no blocks there, and a full disk would show
// at a later write); the new part reads as zeros.
TEST_F(OsTest, GrowingAFileReservesItsNewBytes) {
  put(path("g"), "abc");
  auto rw = File::open(path("g"), File::Mode::ReadWrite);
  ASSERT_TRUE(rw);
  constexpr std::uint64_t kGrown = 4 * 1024 * 1024;
  ASSERT_TRUE(rw->set_size(kGrown));
  struct stat st;
  ASSERT_EQ(::fstat(rw->descriptor(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kGrown);
  EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, kGrown);
  EXPECT_EQ(get(path("g")), "abc" + std::string(kGrown - 3, '\0'));
}

TEST(OsClock, WallClockIsNanosecondsSinceTheEpoch) {
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  const std::uint64_t ns = wall_clock_ns();
  const auto after = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_GE(ns / 1'000'000'000, before);
  EXPECT_LE(ns / 1'000'000'000, after);
}

TEST(OsClock, SleepAdvancesTheMonotonicClock) {
  const std::uint64_t t0 = monotonic_ns();
  sleep_ns(20'000'000);
  const std::uint64_t t1 = monotonic_ns();
  EXPECT_GE(t1 - t0, 20'000'000u);
  sleep_ns(0);
  EXPECT_GE(monotonic_ns(), t1);
}

// A sleep interrupted by a signal sleeps on to the end.
TEST(OsClock, SleepResumesAfterSignals) {
  const int status = run_in_child([] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};  // no SA_RESTART: the sleep sees EINTR
    ::sigaction(SIGUSR1, &sa, nullptr);
    const pid_t self = ::getpid();
    if (::fork() == 0) {
      for (int k = 0; k < 5; ++k) {
        ::usleep(20'000);
        ::kill(self, SIGUSR1);
      }
      ::_exit(0);
    }
    const std::uint64_t t0 = monotonic_ns();
    sleep_ns(200'000'000);
    ::wait(nullptr);
    return monotonic_ns() - t0 >= 200'000'000 ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Intervals too large for the clock's arithmetic saturate: the sleeper is
// still asleep a while later instead of returning at once.
TEST(OsClock, HugeSleepsSaturate) {
  const std::function<int()> sleepers[] = {
      [] { sleep_ns(std::numeric_limits<std::uint64_t>::max()); return 0; },
      [] { sleep_seconds(std::numeric_limits<std::uint64_t>::max()); return 0; },
      [] { sleep_seconds(std::numeric_limits<std::uint64_t>::max() / 1000); return 0; },
  };
  for (const auto& body : sleepers) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    ::usleep(100'000);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "returned early";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

// Redirects standard output or error (fd) into a pipe inside a child,
// runs `body`, and hands the pipe's read end to `check`.
int with_pipe_on(int fd, const std::function<int(int read_end)>& body) {
  return run_in_child([&] {
    int p[2];
    if (::pipe(p) != 0) return 90;
    ::dup2(p[1], fd);
    ::close(p[1]);
    ::fcntl(p[0], F_SETFL, O_NONBLOCK);
    // Room for everything a test writes, so no write waits for a reader.
    ::fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
    return body(p[0]);
  });
}

std::string drain(int fd) {
  std::string s;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

TEST(OsConsole, StdoutIsLineBufferedAndStderrIsNot) {
  int status = with_pipe_on(STDOUT_FILENO, [](int r) {
    if (!write_stdout("ab") || drain(r) != "") return 1;
    if (!write_stdout("c\nd") || drain(r) != "abc\n") return 2;
    if (!write_stdout("e\nf\ng") || drain(r) != "de\nf\n") return 3;
    if (!flush_stdout() || drain(r) != "g") return 4;
    if (!flush_stdout() || drain(r) != "") return 5;
    // A long line without a break still goes out once the buffer is full.
    if (!write_stdout(std::string(100 * 1024, 'x')) || drain(r).size() != 100 * 1024) return 6;
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  status = with_pipe_on(STDERR_FILENO, [](int r) {
    if (!write_stderr("no line end") || drain(r) != "no line end") return 1;
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// With SIGPIPE ignored, writing to a pipe nobody reads is an error the
// program sees, not a silent death.
TEST(OsConsole, ClosedPipeIsAnErrorNotDeath) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    const int status = with_pipe_on(fd, [fd](int r) {
      init_process();
      ::close(r);
      const auto s = fd == STDOUT_FILENO ? write_stdout("line\n") : write_stderr("x");
      if (s || s.error().code != EPIPE) return 1;
      if (s.error().message != "Broken pipe (os error 32)") return 2;
      if (fd == STDOUT_FILENO) {
        // The failed line is not retried by every later call.
        if (!flush_stdout()) return 3;
        if (write_stdout("more\n").error().code != EPIPE) return 4;
      }
      return 0;
    });
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace olnar::os

namespace olnar::os {
namespace {

TEST_F(OsTest, OpenRegularOpensOnlyRegularFiles) {
  put(path("f"), "bytes");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("fifo", path("fifo-link").c_str()), 0);
  ASSERT_EQ(::symlink("f", path("file-link").c_str()), 0);
  fs::create_directory(path("dir"));

  for (const char* name : {"f", "file-link"}) {
    auto file = File::open_regular(path(name));
    ASSERT_TRUE(file.has_value() && file->has_value()) << name;
    EXPECT_EQ((*file)->read_to_end(), "bytes") << name;
  }
  // A FIFO nobody writes: refused at once instead of waiting.
  for (const char* name : {"fifo", "fifo-link"}) {
    auto file = File::open_regular(path(name));
    ASSERT_TRUE(file.has_value()) << name;
    EXPECT_FALSE(file->has_value()) << name;
  }
  auto dev = File::open_regular("/dev/null");
  ASSERT_TRUE(dev.has_value());
  EXPECT_FALSE(dev->has_value());
  auto dir = File::open_regular(path("dir"));
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().code, EISDIR);
  auto missing = File::open_regular(path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(OsTest, DirectoryLockExcludesOtherProcessesUntilReleased) {
  fs::create_directory(path("d"));
  put(path("f"), "");
  // Whether a lock on `p` can be taken right now by a process of its own.
  auto free_in_child = [&](const std::string& p) {
    const int status = run_in_child([&] {
      const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY);
      return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1;
    });
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  {
    auto lock = DirectoryLock::acquire(path("d"));
    ASSERT_TRUE(lock.has_value());
    EXPECT_FALSE(free_in_child(path("d")));
    DirectoryLock moved = std::move(*lock);
    EXPECT_FALSE(free_in_child(path("d")));
  }
  EXPECT_TRUE(free_in_child(path("d")));
  EXPECT_TRUE(fs::is_empty(path("d")));  // nothing was created

  // A second acquire waits for the holder. The waiter is forked before the
  // lock is taken: a child forked later would share the holder's open
  // directory, and with it the lock.
  const int status = run_in_child([&] {
    const pid_t waiter = ::fork();
    if (waiter == 0) {
      ::usleep(100 * 1000);
      auto second = DirectoryLock::acquire(path("d"));
      ::_exit(second ? 0 : 3);
    }
    std::optional<DirectoryLock> held;
    if (auto lock = DirectoryLock::acquire(path("d"))) held = std::move(*lock);
    if (!held) return 2;
    ::usleep(400 * 1000);
    int ws = 0;
    if (::waitpid(waiter, &ws, WNOHANG) != 0) return 4;  // did not wait
    held.reset();
    if (::waitpid(waiter, &ws, 0) != waiter || !WIFEXITED(ws)) return 5;
    return WEXITSTATUS(ws);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  auto not_dir = DirectoryLock::acquire(path("f"));
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().code, ENOTDIR);
}

}  // namespace
}  // namespace olnar::os

namespace olnar::os {
namespace {

TEST(OsPaths, JoinNameAndStem) {
  struct Case {
    std::string_view dir, name, joined;
  } joins[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/", "b", "/b"},
      {"", "b", "b"},      {"a", "b/c", "a/b/c"}, {"a", "", "a/"},
  };
  for (const Case& c : joins) EXPECT_EQ(join_path(c.dir, c.name), c.joined) << c.dir;

  struct Stem {
    std::string_view path, name, stem;
  } stems[] = {
      {"/m/Art - Song.mp3", "Art - Song.mp3", "Art - Song"},
      {"a.b.FLAC", "a.b.FLAC", "a.b"},
      {"/m/.mp3", ".mp3", ".mp3"},
      {"/m.d/none", "none", "none"},
      {"dir/", "", ""},
  };
  for (const Stem& s : stems) {
    EXPECT_EQ(file_name(s.path), s.name) << s.path;
    EXPECT_EQ(file_stem(s.path), s.stem) << s.path;
  }
}

TEST(OsClock, ElapsedMillisecondsKeepNanosecondsOfLongSpans) {
  EXPECT_EQ(elapsed_ms(5, 5), 0.0);
  EXPECT_EQ(elapsed_ms(10, 5), 0.0);  // an earlier end is no negative time
  EXPECT_EQ(elapsed_ms(0, 1'250'000), 1.25);
  EXPECT_EQ(elapsed_ms(1'000, 2 * NANOS_PER_SECOND + 1'000), 2000.0);
  // 10^7 s and 1 ns: one double of the total would lose the nanosecond.
  const std::uint64_t long_span = 10'000'000 * NANOS_PER_SECOND + 1;
  EXPECT_EQ(elapsed_ms(0, long_span), 1e10 + 1e-6);
}

}  // namespace
}  // namespace olnar::os
