// rebuild, watch and prune-cache run as child processes against scratch
// index roots.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/src/search_test_support.h"

namespace olnar::indexer {
namespace {

namespace fs = std::filesystem;
using testing::get_file;
using testing::lines_of;
using testing::make_songs;
using testing::mask_timings;
using testing::put_file;
using testing::run_binary;
using testing::TempDir;

// The names in a folder; on Windows without the file that the sweep lock
// keeps beside the generations.
std::vector<std::string> names_in(const fs::path& dir) {
  // Lists files, folders and links alike, by name only. The iterator gives no fixed order, so the
  // names are sorted as text: "1000" comes before "123abc", and that before "456". Expected lists
  // have to be in the same order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = testing::utf8_text(e.path().filename());
#ifdef _WIN32
    if (name == ".lock") continue;
#endif
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The empty string is refused explicitly, because all_of is true for an empty range.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The files hold only "x" and are no usable index. That is enough for tests about which
// generations are kept or removed, but a search could not read one.
void make_complete_generation(const fs::path& dir) {
  for (const char* f : {"keys.fst", "tracks.tsv", "postings.tsv", "manifest.json"}) {
    put_file(dir / f, "x");
  }
}

// The build adds a report inside a phase only when 200 ms have passed since
// the last one, which a loaded machine can make happen even for two songs:
// keep the first report of each status and drop the "entries checked" ones.
std::string without_throttled_reports(const std::string& out) {
  std::string kept, last_status;
  for (const std::string& line : lines_of(out)) {
    const std::size_t at = line.find("\"status\":");
    // Compares from the status field to the end of the line, so two reports that differ only in
    // percent or processed count as repeats.
    if (line.starts_with("PROGRESS\t") && at != std::string::npos) {
      const std::string status = line.substr(at);
      // A dropped "entries checked" line does not change last_status, so the same status before
      // and after it still counts as a repeat. Only neighbouring repeats are dropped: a status
      // that comes back after a different one is kept, and a wrong order of phases still shows.
      if (status == last_status || status.find("entries checked") != std::string::npos) continue;
      last_status = status;
    }
    kept += line + "\n";
  }
  return kept;
}

// Covers a first rebuild from an empty root: the files it leaves, the progress lines, the closing
// summaries and a search through the new pointer.
TEST(RebuildTest, EmptyRootGetsOneGenerationAndThePointer) {
  TempDir dir;
  make_songs(dir / "lib", {"A - One.mp3", "B - Two.mp3"});
  const fs::path root = fs::path(dir.str()) / "root";
  auto r = run_binary({"rebuild", "--media-root", dir / "lib", "--out", root.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const auto generations = names_in(root / "generations");
  ASSERT_EQ(generations.size(), 1u);
  const std::string name = generations[0];
  // The generated name has to be digits without a leading zero. Digits matter, since the sweep
  // leaves folders with other names alone, as SweepRemovesOnlyStaleGenerations checks.
  EXPECT_TRUE(all_digits(name) && name[0] != '0') << name;
  EXPECT_EQ(get_file(root / "current.txt"), "generations/" + name + "\n");
  // An exact list, so a current.txt.tmp left behind after the rename would fail here.
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"current.txt", "generations"}));
  const fs::path gen = root / "generations" / name;
  EXPECT_EQ(names_in(gen),
            (std::vector<std::string>{"keys.fst", "manifest.json", "postings.tsv", "tracks.tsv"}));

  // "one", "a one", "one a" and "two", "b two", "two b".
  const std::string bytes = std::to_string(fs::file_size(gen / "keys.fst"));
  // The path appears inside a JSON string, where each backslash of a Windows path is written
  // twice.
  const std::string lib = testing::backslashes_doubled(testing::as_written(dir / "lib"));
  // The order of phases is part of the contract: both index files are saved before the cache is
  // replaced at 95, and old files are removed only after that, at 97. The UPDATED line comes last,
  // and its indexBytes is the size of keys.fst alone, not of the whole generation.
  EXPECT_EQ(
      without_throttled_reports(mask_timings(r.out)),
      "PROGRESS\t{\"percent\":0,\"processed\":0,\"total\":0,\"status\":\"Scanning folder 1 of 1: " +
          lib +
          "\"}\n"
          "PROGRESS\t{\"percent\":20,\"processed\":0,\"total\":2,\"status\":\"Reading song metadata \xC2\xB7 folder 1 of 1\"}\n"
          "PROGRESS\t{\"percent\":70,\"processed\":2,\"total\":2,\"status\":\"Building search index\"}\n"
          "PROGRESS\t{\"percent\":85,\"processed\":2,\"total\":2,\"status\":\"Saving song table\"}\n"
          "PROGRESS\t{\"percent\":90,\"processed\":2,\"total\":2,\"status\":\"Saving search index\"}\n"
          "PROGRESS\t{\"percent\":95,\"processed\":2,\"total\":2,\"status\":\"Replacing saved library cache\"}\n"
          "PROGRESS\t{\"percent\":97,\"processed\":2,\"total\":2,\"status\":\"Removing previous cache files\"}\n"
          "UPDATED\ttracks=2\tkeys=6\tindexBytes=" +
          bytes + "\tscanMs=T\tbuildMs=T\n");
  EXPECT_EQ(mask_timings(r.err),
            "olnar-indexer: published 2 tracks, 6 keys, " + bytes + " bytes in T ms\n");

  // The published index answers a search through the pointer.
  auto s = run_binary({"search", "--index", root.string(), "--query", "twoo", "--distance", "1"});
  EXPECT_EQ(s.exit_code, 0) << s.err;
  EXPECT_NE(s.out.find("\"label\": \"B - Two\""), std::string::npos) << s.out;
}

// The new generation reaches the disk before the pointer names it: each
// index file, the generation's folder and the generations folder are
// flushed before current.txt.tmp is renamed over current.txt. Watched from
// outside through strace.
// Linux only: strace follows Linux system calls.
#ifndef _WIN32
TEST(RebuildTest, GenerationIsFlushedBeforeThePointerNamesIt) {
  // A trial run on a trivial command: strace may be installed and still not be allowed to trace,
  // as in some containers. Either way the test is skipped, not failed.
  if (std::system("strace -qq -e trace=none true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is missing or cannot trace here";
  TempDir dir;
  make_songs(dir / "lib", {"A - One.mp3", "B - Two.mp3"});
  // strace -y prints the resolved path of a descriptor, so a scratch folder reached through a link
  // would not compare equal without canonical(). It is applied to the parent because root does not
  // exist yet.
  const fs::path root = fs::canonical(fs::path(dir.str())) / "root";
  const std::string trace = dir / "trace";
  // The leak checker refuses to run under a tracer; nothing else changes.
  const std::string command =
      "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -y "
      "-e trace=fsync,fdatasync,rename,renameat,renameat2 -o '" +
      trace + "' '" + OLNAR_INDEXER_BINARY + "' rebuild --media-root '" + dir / "lib" +
      "' --out '" + root.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string pointer = get_file(root / "current.txt");
  ASSERT_TRUE(pointer.starts_with("generations/")) << pointer;
  // Cuts off the line end that closes the pointer file.
  const fs::path gen = root / pointer.substr(0, pointer.size() - 1);

  // The line of the rename that publishes, and the paths flushed before it.
  const std::vector<std::string> lines = lines_of(get_file(trace));
  // The quotes and the comma after the path make this match current.txt.tmp as the source of the
  // rename, not as its target.
  const std::string publish = "\"" + (root / "current.txt.tmp").string() + "\", ";
  std::vector<std::string> flushed;
  bool published = false;
  for (const std::string& line : lines) {
    if (line.find("rename") != std::string::npos && line.find(publish) != std::string::npos) {
      published = true;
      // Stops at the publishing rename, so a flush that comes later does not count.
      break;
    }
    // "sync(" is found in both fsync( and fdatasync(. A line such as fsync(5</r/generations>) = 0
    // yields /r/generations, the text between the angle brackets, and the ending " = 0" admits
    // only calls that succeeded.
    const std::size_t open = line.find("sync(");
    const std::size_t from = line.find('<', open), to = line.find(">)", open);
    if (open != std::string::npos && from != std::string::npos && to != std::string::npos &&
        line.ends_with(" = 0"))
      flushed.push_back(line.substr(from + 1, to - from - 1));
  }
  ASSERT_TRUE(published) << get_file(trace);
  // The folders are in the list as well as the files: flushing a file does not by itself make its
  // name in the folder durable, so after a crash the pointer could name a generation that is not
  // there.
  for (const fs::path& p : {gen / "tracks.tsv", gen / "postings.tsv", gen / "keys.fst",
                            gen / "manifest.json", gen, root / "generations"}) {
    EXPECT_NE(std::find(flushed.begin(), flushed.end(), p.string()), flushed.end())
        << p << " not flushed before the pointer was replaced\n" << get_file(trace);
  }
}
#endif

// Only real folders with all-digit names may be removed, and among them only those that neither
// the old nor the new pointer names. "old" and "123abc" fail on the name, "456" is a file and
// "789" is a link, so all four stay. That leaves 900 as the one to go in the first sweep.
TEST(RebuildTest, SweepRemovesOnlyStaleGenerations) {
  TempDir dir;
  make_songs(dir / "lib", {"A - One.mp3"});
  const fs::path root = fs::path(dir.str()) / "root", gens = root / "generations";
  const fs::path outside = fs::path(dir.str()) / "outside";
  // Stands for data outside the index root. It would be lost if the sweep followed one of the
  // links below when removing a generation.
  put_file(outside / "precious.txt", "keep me");
  fs::create_directories(gens / "old");
  fs::create_directories(gens / "123abc");
  put_file(gens / "456", "a file");
  make_complete_generation(gens / "1000");
  make_complete_generation(gens / "900");
#ifdef _WIN32
  const std::vector<std::string> link = {};  // Wine cannot make links
#else
  const std::vector<std::string> link = {"789"};
  fs::create_directory_symlink(outside, gens / "789");
  // Links inside a removed generation go as links.
  fs::create_directory_symlink(outside, gens / "900" / "dir-link");
  fs::create_symlink(outside / "precious.txt", gens / "900" / "file-link");
#endif
  put_file(root / "current.txt", "generations/1000\n");

  // Runs one rebuild and returns the name of the generation it published. The checks are EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  auto live_after_rebuild = [&] {
    auto r = run_binary({"rebuild", "--media-root", dir / "lib", "--out", root.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string pointer = get_file(root / "current.txt");
    EXPECT_TRUE(pointer.starts_with("generations/")) << pointer;
    // "generations/" has 12 characters and the line end is one more: "generations/1000\n" has 17,
    // so substr(12, 4) gives "1000".
    return pointer.substr(12, pointer.size() - 13);
  };
  // The generation the old pointer named stays for searches that read it
  // just before the rename; the older one goes.
  const std::string first = live_after_rebuild();
  EXPECT_NE(first, "1000");
  std::vector<std::string> expected = {"1000", "123abc", "456", "old", first};
  // 789 is expected only where links were made; sorting afterwards puts it in the place names_in
  // gives it.
  expected.insert(expected.end(), link.begin(), link.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(gens), expected);
  EXPECT_EQ(get_file(outside / "precious.txt"), "keep me");
  // Removing 900 took its links away but left their targets alone.
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"precious.txt"});

  // The next sweep removes it.
  const std::string second = live_after_rebuild();
  // The pointer named the first generation when this sweep began, so that one is now kept as the
  // previous generation and 1000 has lost its protection.
  expected = {"123abc", "456", "old", first, second};
  expected.insert(expected.end(), link.begin(), link.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(gens), expected);
}

// A failed rebuild still exits with 0. The caller learns of it from the FAILED line on standard
// output, and the reason goes to standard error. The old generation and the pointer have to
// survive, and nothing half-made may stay.
TEST(RebuildTest, FailedSweepReportsInBandAndLeavesTheRootAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::string> roots;  // relative to the scratch folder
    bool pointer_is_a_folder;        // makes the final rename fail
    bool builds;                     // PROGRESS lines come before FAILED
    std::string message;
  } cases[] = {
      {"missing media root",
       {"no-such-folder"},
       false,
       false,
       testing::no_such_file_text() + " (os error 2)"},
      {"no media root", {}, false, false, "at least one --media-root is required"},
#ifdef _WIN32
      // Windows refuses with a code that depends on how the pointer is
      // replaced: only the form of the message is checked.
      {"pointer cannot be replaced", {"lib"}, true, true, ""},
#else
      {"pointer cannot be replaced", {"lib"}, true, true, "Is a directory (os error 21)"},
#endif
  };
  for (const Case& c : cases) {
    TempDir dir;
    make_songs(dir / "lib", {"A - One.mp3"});
    const fs::path root = fs::path(dir.str()) / "root";
    make_complete_generation(root / "generations" / "1000");
    if (c.pointer_is_a_folder) {
      // A file cannot be renamed over a folder, so the build runs to its end and only the
      // publishing step fails.
      put_file(root / "current.txt" / "inside", "x");
    } else {
      put_file(root / "current.txt", "generations/1000\n");
    }
    std::vector<std::string> args = {"rebuild", "--out", root.string()};
    // With no roots the loop adds no option at all, which is the "no media root" case.
    for (const std::string& m : c.roots) {
      args.push_back("--media-root");
      args.push_back(dir / m);
    }
    auto r = run_binary(args);
    EXPECT_EQ(r.exit_code, 0) << c.what;
    if (c.builds) {
      // The build got under way, so progress lines come first, but FAILED has to be the last line
      // and no UPDATED may appear.
      EXPECT_TRUE(r.out.starts_with("PROGRESS\t") && r.out.ends_with("\nFAILED\n")) << c.what;
      EXPECT_EQ(r.out.find("UPDATED"), std::string::npos) << c.what;
    } else {
      // These failures come before the first progress report, so FAILED is the only output.
      EXPECT_EQ(r.out, "FAILED\n") << c.what;
    }
    if (c.message.empty()) {
      EXPECT_TRUE(r.err.starts_with("olnar-indexer: index sweep failed: ") &&
                  r.err.find(" (os error ") != std::string::npos && r.err.ends_with(")\n"))
          << c.what << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, "olnar-indexer: index sweep failed: " + c.message + "\n") << c.what;
    }
    // In the last case a complete new generation had been built when the rename failed; it has to
    // be removed again. The next check does the same for current.txt.tmp.
    EXPECT_EQ(names_in(root / "generations"), std::vector<std::string>{"1000"}) << c.what;
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"current.txt", "generations"})) << c.what;
    // A pointer that is a folder has no text to compare.
    if (!c.pointer_is_a_folder) {
      EXPECT_EQ(get_file(root / "current.txt"), "generations/1000\n") << c.what;
    }
  }
}

// prune-cache has to be sure of the live generation before it deletes anything. Each refused case
// therefore expects both generations and the temporary pointer to be still there, and each
// accepted one expects 222 and the temporary pointer to be gone. "missing keys" and "missing
// manifest" refuse even though the pointer is well formed, since deleting 222 could remove the
// only complete generation.
TEST(PruneCacheTest, PointerChecks) {
  const std::string invalid = "Error: \"invalid cache pointer\"\n";
  const std::string incomplete = "Error: \"current cache is incomplete; preserving generations\"\n";
  struct Case {
    const char* what;
    std::string pointer;       // current.txt; "-" for none, "<...>" for a special entry
    const char* missing_file;  // removed from the live generation, or null
    std::string err;           // empty: success
  } cases[] = {
      {"valid", " generations/111\r\n", nullptr, ""},
      {"postings need not exist", "generations/111", "postings.tsv", ""},
      {"no digits", "generations/", nullptr, invalid},
      {"letters", "generations/12a", nullptr, invalid},
      {"parent", "../x", nullptr, invalid},
      {"parent inside", "generations/../111", nullptr, invalid},
      {"absolute", "/generations/111", nullptr, invalid},
      {"missing manifest", "generations/111", "manifest.json", incomplete},
      {"missing keys", "generations/111", "keys.fst", incomplete},
      {"missing pointer", "-", nullptr, "os"},
      {"folder pointer", "<folder>", nullptr, "os"},
#ifndef _WIN32
      // Reading either would wait for a writer that never comes.
      {"fifo pointer", "<fifo>", nullptr, invalid},
      {"link to a fifo", "<fifo link>", nullptr, invalid},
#endif
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path root = fs::path(dir.str()), gens = root / "generations";
    make_complete_generation(gens / "111");
    make_complete_generation(gens / "222");
    fs::create_directories(gens / "notdigits");
    // A leftover of an interrupted publish. It names 222, but only current.txt decides which
    // generation is live.
    put_file(root / "current.txt.tmp", "generations/222\n");
    const fs::path pointer = root / "current.txt";
    if (c.pointer == "<folder>") {
      fs::create_directories(pointer);
#ifndef _WIN32
    } else if (c.pointer == "<fifo>") {
      ASSERT_EQ(::mkfifo(pointer.c_str(), 0600), 0);
    } else if (c.pointer == "<fifo link>") {
      ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
      // The relative target is looked up from the folder of the link, so it means root / "pipe".
      fs::create_symlink("pipe", pointer);
#endif
    } else if (c.pointer != "-") {
      put_file(pointer, c.pointer);
    }
    // Removes one file from the generation that the pointer names; 222 stays complete.
    if (c.missing_file) fs::remove(gens / "111" / c.missing_file);

    auto r = run_binary({"prune-cache", "--out", root.string()});
    if (c.err.empty()) {
      EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
      EXPECT_EQ(r.out, "Current media cache retained; obsolete generations removed\n") << c.what;
      EXPECT_EQ(r.err, "") << c.what;
      EXPECT_EQ(names_in(gens), (std::vector<std::string>{"111", "notdigits"})) << c.what;
      EXPECT_FALSE(fs::exists(root / "current.txt.tmp")) << c.what;
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      // "os" marks failures whose text comes from the operating system, so only the start of the
      // message is checked.
      if (c.err == "os") {
        EXPECT_TRUE(r.err.starts_with("Error: ")) << c.what << r.err;
      } else {
        EXPECT_EQ(r.err, c.err) << c.what;
      }
      EXPECT_EQ(names_in(gens), (std::vector<std::string>{"111", "222", "notdigits"})) << c.what;
      EXPECT_TRUE(fs::exists(root / "current.txt.tmp")) << c.what;
    }
  }
}

// Linux only: a watch runs in the background until a signal ends it.
#ifndef _WIN32
// Waits until the file holds `count` lines beginning with `prefix`.
bool wait_for_lines(const fs::path& file, const std::string& prefix, std::size_t count) {
  // A steady clock keeps the limit at 60 seconds even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Reads the whole file again on each round, since the child is still adding to it. A last line
    // that is only partly written counts as soon as its prefix is there, so callers should not
    // rely on the rest of it yet.
    const auto lines = lines_of(get_file(file));
    if (static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.starts_with(prefix); })) >= count) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Returns false on a timeout instead of failing the test, so the caller can stop the child
  // first.
  return false;
}

// SIGKILL cannot be caught, so the watch gets no chance to tidy up. waitpid then waits for the end
// and collects the child; after stop() returns, its output files no longer change.
void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(WatchTest, SweepsAgainAfterTheInterval) {
  TempDir dir;
  make_songs(dir / "lib", {"A - One.mp3"});
  const fs::path out = fs::path(dir.str()) / "out", err = fs::path(dir.str()) / "err",
                 root = fs::path(dir.str()) / "root";
  pid_t pid = testing::spawn_indexer(
      {"watch", "--media-root", dir / "lib", "--out", root.string(), "--interval-seconds", "1"},
      out, err);
  // spawn_indexer returns -1 on failure, and kill with -1 would signal every process the user may
  // signal, so the test has to end before it reaches stop().
  ASSERT_GT(pid, 0);
  const bool two =
      wait_for_lines(out, "UPDATED\t", 2) && wait_for_lines(err, "olnar-indexer: published", 2);
  // Comes before the ASSERT, which leaves the test at once on failure and would keep the watch
  // running.
  stop(pid);
  ASSERT_TRUE(two) << get_file(out) << get_file(err);
  const std::string pointer = get_file(root / "current.txt");
  // The kill may fall inside a third sweep; the pointer has to name an existing generation folder
  // even then.
  EXPECT_TRUE(fs::is_directory(root / pointer.substr(0, pointer.size() - 1))) << pointer;
}

TEST(WatchTest, HugeIntervalSaturatesInsteadOfWrapping) {
  // 18446744074 s is just past what 64-bit nanoseconds hold; wrapped, it
  // would be a sleep of 0.29 s.
  TempDir dir;
  make_songs(dir / "lib", {"A - One.mp3"});
  const fs::path out = fs::path(dir.str()) / "out", err = fs::path(dir.str()) / "err";
  pid_t pid = testing::spawn_indexer({"watch", "--media-root", dir / "lib", "--out", dir / "root",
                                      "--interval-seconds", "18446744074"},
                                     out, err);
  ASSERT_GT(pid, 0);
  const bool first = wait_for_lines(out, "UPDATED\t", 1);
  // Long enough for about five of the wrapped sleeps of 0.29 s, so a wrapped interval would show
  // up as further UPDATED lines.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
  // ended. This tells a watch that sleeps from one that stopped after its first sweep, which would
  // also leave just one UPDATED line.
  const bool alive = ::waitpid(pid, &status, WNOHANG) == 0;
  stop(pid);
  ASSERT_TRUE(first) << get_file(err);
  EXPECT_TRUE(alive);
  // Read only after stop(), when the file is final.
  const auto lines = lines_of(get_file(out));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("UPDATED\t"); }),
            1);
}
#endif

}  // namespace
}  // namespace olnar::indexer
