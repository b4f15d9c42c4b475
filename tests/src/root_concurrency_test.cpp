// Index roots used by several processes at once: searches while sweeps
// publish and prune, sweeps that overlap, sweeps killed half-way, and index
// files that are not regular files. Every case runs the real program and
// is bounded in time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/src/search_test_support.h"

namespace olnar::indexer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::get_file;
using testing::make_songs;
using testing::run_binary;
using testing::TempDir;

// A library big enough that a sweep takes a while.
void make_library(const std::string& dir, int songs) {
  // The number makes each file name unique, and song 7 becomes "Artist 7 - Song title 7.mp3",
  // which the default query of search() is written to find.
  std::vector<std::string> names;
  for (int i = 0; i < songs; ++i) {
    names.push_back("Artist " + std::to_string(i) + " - Song title " + std::to_string(i) + ".mp3");
  }
  make_songs(dir, names);
}

testing::Run rebuild(const std::string& lib, const fs::path& root) {
  return run_binary({"rebuild", "--media-root", lib, "--out", root.string()});
}

testing::Run search(const fs::path& root, const std::string& query = "song title 7") {
  return run_binary({"search", "--index", root.string(), "--query", query, "--distance", "1"});
}

// Both signs are needed: the exit code alone would pass a run that printed no successful result.
bool searched(const testing::Run& r) { return r.exit_code == 0 && r.out.find("\"ok\": true") != std::string::npos; }

// The generation current.txt names, checked to be complete.
std::string live_generation(const fs::path& root) {
  // The pointer is one line such as "generations/1" with a newline at its end, which is cut off
  // before the path is joined to the root. The checks here are EXPECTs, so callers that ignore the
  // returned name still get them.
  const std::string pointer = get_file(root / "current.txt");
  EXPECT_TRUE(pointer.starts_with("generations/") && pointer.ends_with("\n")) << pointer;
  const fs::path live = root / pointer.substr(0, pointer.size() - 1);
  for (const char* f : {"keys.fst", "tracks.tsv", "postings.tsv", "manifest.json"}) {
    EXPECT_TRUE(fs::is_regular_file(live / f)) << live / f;
  }
  return live.filename().string();
}

std::vector<std::string> generations_of(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root / "generations")) {
    names.push_back(e.path().filename().string());
  }
  // This is text order, in which "10" comes before "9", so the last name is not necessarily the
  // newest generation.
  std::sort(names.begin(), names.end());
  return names;
}

// Whether another process holds the sweep lock of the root right now.
bool sweep_lock_is_free(const fs::path& root) {
  // True means the lock is free. The lock is an flock on the generations folder itself, tried here
  // without waiting through a descriptor of its own. Closing that descriptor gives up a lock just
  // gained, so the probe does not block later sweeps. A folder that can't be opened counts as not
  // free.
  const int fd = ::open((root / "generations").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Waits for `pid` until the deadline, then kills it; the exit code, or -1
// when it had to be killed.
int wait_with_deadline(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (Clock::now() < deadline) {
    // WNOHANG makes waitpid return 0 while the child still runs, so the loop polls every 5 ms. A
    // child ended by a signal also gives -1, so callers can't tell it from a timeout. On timeout
    // the second, blocking waitpid collects the killed child and leaves no zombie.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

TEST(RootConcurrency, SearchesNeverFailWhileSweepsPublish) {
  TempDir dir;
  make_library(dir / "lib", 400);
  const fs::path root = fs::path(dir.str()) / "root";
  ASSERT_EQ(rebuild(dir / "lib", root).exit_code, 0);

  // These are shared between the sweeper, the searchers and the main thread without a lock, so
  // they must be atomic.
  std::atomic<bool> done = false;
  std::atomic<int> sweeps = 0, sweep_failures = 0;
  std::thread sweeper([&] {
    while (!done) {
      const testing::Run r = rebuild(dir / "lib", root);
      // Failures are counted here and checked after the join, so one bad sweep doesn't stop the
      // overlap the searches depend on.
      if (r.exit_code != 0 || r.out.find("UPDATED\t") == std::string::npos) ++sweep_failures;
      ++sweeps;
    }
  });
  std::atomic<int> searches = 0;
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  std::vector<std::thread> searchers;
  // Three seconds at least, and on a slow or busy machine until enough
  // searches have overlapped enough sweeps (bounded by a hard stop).
  const auto until = Clock::now() + std::chrono::seconds(3);
  const auto hard_stop = Clock::now() + std::chrono::seconds(60);
  auto keep_going = [&] {
    const auto now = Clock::now();
    // With 12 searches done after three seconds the loop goes on, and it ends at 20 searches if
    // three sweeps are done too, or at 60 seconds in any case. The 20 and 3 must match the
    // minimums expected after the joins.
    return now < until || ((searches.load() < 20 || sweeps.load() < 3) && now < hard_stop);
  };
  for (int t = 0; t < 4; ++t) {
    searchers.emplace_back([&] {
      while (keep_going()) {
        const testing::Run r = search(root);
        ++searches;
        if (!searched(r)) {
          // Four threads append to the same vector, which is not safe to change concurrently.
          std::lock_guard<std::mutex> hold(failures_mutex);
          failures.push_back(r.err);
        }
      }
    });
  }
  // The searchers are joined before the sweeper is told to stop, so sweeps go on for as long as
  // there are searches. After both joins the failures can be read without the mutex.
  for (std::thread& t : searchers) t.join();
  done = true;
  sweeper.join();

  EXPECT_GE(sweeps.load(), 3);
  EXPECT_EQ(sweep_failures.load(), 0);
  EXPECT_GE(searches.load(), 20);
  // The message is built only if the check fails, so front() is not called on an empty vector.
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << searches.load()
                                << " searches failed, first: " << failures.front();
  live_generation(root);
}

TEST(RootConcurrency, OverlappingRebuildsTakeTurnsAndBothTellTheTruth) {
  TempDir dir;
  make_library(dir / "lib", 200);
  const fs::path root = fs::path(dir.str()) / "root";
  for (int pair = 0; pair < 5; ++pair) {
    const fs::path out_a = fs::path(dir.str()) / "a.out", err_a = fs::path(dir.str()) / "a.err";
    const fs::path out_b = fs::path(dir.str()) / "b.out", err_b = fs::path(dir.str()) / "b.err";
    const std::vector<std::string> args = {"rebuild", "--media-root", dir / "lib", "--out",
                                           root.string()};
    // Both sweeps are started before either is waited for, so that they can compete for the same
    // root. Each needs its own output files, or their reports would mix.
    const pid_t a = testing::spawn_indexer(args, out_a, err_a);
    const pid_t b = testing::spawn_indexer(args, out_b, err_b);
    ASSERT_EQ(wait_with_deadline(a, std::chrono::seconds(60)), 0) << pair;
    ASSERT_EQ(wait_with_deadline(b, std::chrono::seconds(60)), 0) << pair;
    for (const fs::path& out : {out_a, out_b}) {
      // The leading newline demands that the UPDATED row starts a line of its own, and the tab
      // after 200 keeps a longer number from matching.
      EXPECT_NE(get_file(out).find("\nUPDATED\ttracks=200\t"), std::string::npos)
          << pair << get_file(out);
      EXPECT_EQ(get_file(out).find("FAILED"), std::string::npos) << pair;
    }
    for (const fs::path& err : {err_a, err_b}) {
      EXPECT_TRUE(get_file(err).starts_with("olnar-indexer: published 200 tracks")) << pair;
    }
    // One sweep after the other: the later one named, the earlier one kept
    // for readers of the old pointer, everything older gone.
    const std::string live = live_generation(root);
    const auto gens = generations_of(root);
    ASSERT_EQ(gens.size(), 2u) << pair;
    // Compares generation names as numbers: the longer one is later, and text order decides
    // between equal lengths. With "9" and "10" the sorted list is {"10", "9"}; the second is
    // shorter, so "10" is expected to be live. This relies on names without leading zeros.
    const bool second_is_later = gens[1].size() != gens[0].size()
                                     ? gens[1].size() > gens[0].size()
                                     : gens[1] > gens[0];
    EXPECT_EQ(live, second_is_later ? gens[1] : gens[0]);
    EXPECT_TRUE(searched(search(root))) << pair;
  }
}

TEST(RootConcurrency, SweepsAndPruneCacheWaitForTheLock) {
  TempDir dir;
  make_library(dir / "lib", 20);
  const fs::path root = fs::path(dir.str()) / "root";
  ASSERT_EQ(rebuild(dir / "lib", root).exit_code, 0);
  const std::string before = get_file(root / "current.txt");

  // The test takes the sweep lock itself. O_CLOEXEC matters because an flock belongs to the open
  // file description: a spawned program that inherited this descriptor would keep the lock held
  // after the test closes it.
  const int held = ::open((root / "generations").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const fs::path out = fs::path(dir.str()) / "out", err = fs::path(dir.str()) / "err";
  const pid_t sweep = testing::spawn_indexer(
      {"rebuild", "--media-root", dir / "lib", "--out", root.string()}, out, err);
  const pid_t prune = testing::spawn_indexer({"prune-cache", "--out", root.string()},
                                             fs::path(dir.str()) / "p.out",
                                             fs::path(dir.str()) / "p.err");
  // Gives both programs time to start and reach the lock. If they were slower, the checks below
  // would still pass but prove less.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int status = 0;
  // A result of 0 means the child is still running. It has not been collected, so the later wait
  // on the same pid still works.
  EXPECT_EQ(::waitpid(sweep, &status, WNOHANG), 0);
  EXPECT_EQ(::waitpid(prune, &status, WNOHANG), 0);
  EXPECT_EQ(get_file(root / "current.txt"), before);
  EXPECT_EQ(generations_of(root).size(), 1u);
  // A search takes no lock.
  EXPECT_TRUE(searched(search(root)));

  ::close(held);
  // Closing the descriptor released the lock, and the two waiting programs may now go in either
  // order. The checks below therefore hold for both orders and don't count the generations.
  EXPECT_EQ(wait_with_deadline(sweep, std::chrono::seconds(60)), 0);
  EXPECT_EQ(wait_with_deadline(prune, std::chrono::seconds(60)), 0)
      << get_file(fs::path(dir.str()) / "p.err");
  EXPECT_NE(get_file(out).find("UPDATED\t"), std::string::npos) << get_file(err);
  EXPECT_NE(get_file(root / "current.txt"), before);
  live_generation(root);
}

TEST(RootConcurrency, KilledSweepsLeaveASearchableRootAndAFreeLock) {
  TempDir dir;
  make_library(dir / "lib", 300);
  const fs::path root = fs::path(dir.str()) / "root";
  const auto start = Clock::now();
  ASSERT_EQ(rebuild(dir / "lib", root).exit_code, 0);
  // The first sweep's duration scales the random delays to this machine. If it took 400,000
  // microseconds, the kills fall between 0 and 500,000, so some may come after the sweep has
  // ended. The added 1 keeps the divisor above zero.
  const auto sweep_us =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();

  // A fixed seed repeats the same random numbers in each run, though the point a sweep has reached
  // at the kill still depends on timing.
  std::mt19937 rng(20);
  const fs::path out = fs::path(dir.str()) / "out", err = fs::path(dir.str()) / "err";
  for (int round = 0; round < 12; ++round) {
    const pid_t pid = testing::spawn_indexer(
        {"rebuild", "--media-root", dir / "lib", "--out", root.string()}, out, err);
    ASSERT_GT(pid, 0);
    // Anywhere from the start to a little past a whole sweep.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (sweep_us * 5 / 4 + 1)));
    ::kill(pid, SIGKILL);
    // Collects the child whether it was killed or had already finished. Both ends are allowed, so
    // the status is not checked. Until this call the pid can't be reused, which is why the kill
    // can't hit another process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(searched(search(root))) << round;
    // The kernel drops an flock when the last descriptor for it closes, which includes death by
    // SIGKILL, so no stale lock needs clearing.
    EXPECT_TRUE(sweep_lock_is_free(root)) << round;
    live_generation(root);
  }
  const testing::Run again = rebuild(dir / "lib", root);
  EXPECT_NE(again.out.find("UPDATED\t"), std::string::npos) << again.err;
  const testing::Run pruned = run_binary({"prune-cache", "--out", root.string()});
  EXPECT_EQ(pruned.exit_code, 0) << pruned.err;
  // Pruning must leave the live generation alone, removing what the killed sweeps left as well as
  // the previous generation.
  EXPECT_EQ(generations_of(root), std::vector<std::string>{live_generation(root)});
  EXPECT_FALSE(fs::exists(root / "current.txt.tmp"));
  EXPECT_TRUE(searched(search(root)));
}

TEST(RootConcurrency, IndexFileThatIsNotARegularFileIsRefusedAtOnce) {
  TempDir dir;
  make_library(dir / "lib", 3);
  const fs::path root = fs::path(dir.str()) / "root";
  ASSERT_EQ(rebuild(dir / "lib", root).exit_code, 0);
  const fs::path live = root / "generations" / live_generation(root);
  // The pointer too: a FIFO there is never taken for a missing pointer.
  const std::pair<fs::path, const char*> files[] = {
      {live, "keys.fst"}, {live, "postings.tsv"}, {live, "tracks.tsv"}, {root, "current.txt"}};
  for (const auto& [folder, name] : files) {
    const fs::path file = folder / name, saved = folder / "saved";
    // The real file is kept in the same folder, so a rename puts it back unchanged and the next
    // case has just one odd file.
    fs::rename(file, saved);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const fs::path out = fs::path(dir.str()) / "out", err = fs::path(dir.str()) / "err";
    // Started with a deadline because opening a FIFO for reading normally blocks until a writer
    // comes, and none ever does here. A hang would give -1 where 1 is expected.
    const pid_t pid = testing::spawn_indexer(
        {"search", "--index", root.string(), "--query", "song"}, out, err);
    EXPECT_EQ(wait_with_deadline(pid, std::chrono::seconds(30)), 1) << name;
    EXPECT_EQ(get_file(err), std::string("Error: \"") + name + " is not a regular file\"\n");
    EXPECT_EQ(get_file(out), "");
    fs::remove(file);
    fs::rename(saved, file);
  }
  EXPECT_TRUE(searched(search(root)));
}

// Whatever stands at current.txt.tmp is replaced by a fresh file: a link is
// never written through, a FIFO never waits for a reader, a folder or a
// stale file goes. Each sweep publishes in time and leaves no temporary.
TEST(RootConcurrency, OddEntryAtTheTemporaryPointerIsReplacedNotUsed) {
  TempDir dir;
  make_library(dir / "lib", 3);
  const fs::path root = fs::path(dir.str()) / "root";
  ASSERT_EQ(rebuild(dir / "lib", root).exit_code, 0);
  const fs::path temp = root / "current.txt.tmp", outside = fs::path(dir.str()) / "outside";
  // The lambdas capture nothing, so they convert to plain function pointers; both paths come in as
  // arguments, even where a case needs just one.
  const struct {
    const char* what;
    void (*make)(const fs::path& temp, const fs::path& outside);
  } cases[] = {
      {"link to a file outside",
       [](const fs::path& t, const fs::path& o) { fs::create_symlink(o, t); }},
      {"link to nowhere",
       [](const fs::path& t, const fs::path& o) { fs::create_symlink(o.string() + ".none", t); }},
      {"fifo", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
      {"folder with a file",
       [](const fs::path& t, const fs::path&) { testing::put_file(t / "inside", "x"); }},
      {"stale file",
       [](const fs::path& t, const fs::path&) { testing::put_file(t, "generations/1\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rewritten for each case, so a sweep that wrote through the link would show up as changed
    // bytes below.
    testing::put_file(outside, "outside bytes\n");
    c.make(temp, outside);
    const fs::path out = fs::path(dir.str()) / "out", err = fs::path(dir.str()) / "err";
    const pid_t pid = testing::spawn_indexer(
        {"rebuild", "--media-root", dir / "lib", "--out", root.string()}, out, err);
    ASSERT_EQ(wait_with_deadline(pid, std::chrono::seconds(30)), 0) << get_file(err);
    EXPECT_NE(get_file(out).find("UPDATED\t"), std::string::npos) << get_file(err);
    EXPECT_EQ(get_file(outside), "outside bytes\n");
    // symlink_status looks at the entry itself. A plain exists() follows links and would report a
    // leftover link to nowhere as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "current.txt")));
    live_generation(root);
    EXPECT_TRUE(searched(search(root)));
  }
}

}  // namespace
}  // namespace olnar::indexer
