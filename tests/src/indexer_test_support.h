// Helpers for the indexer's tests: a scratch folder, whole-file I/O, running
// the program and the providers a build gives.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/build.h"
#include "src/index_files.h"

extern char** environ;

namespace olnar::indexer::testing {

namespace fs = std::filesystem;

// A fresh folder under the system temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "olnar-indexer-test-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = fs::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string str() const { return path_.string(); }
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

 private:
  fs::path path_;
};

inline void put_file(const std::string& path, const std::string& bytes = "") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string get_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Lines of a file as a table reader counts them: the last needs no LF.
inline std::uint64_t count_lines(const std::string& bytes) {
  std::uint64_t n = 0;
  for (char c : bytes) n += c == '\n';
  return n + (!bytes.empty() && bytes.back() != '\n');
}

// Writes the manifest.json that the index files in `dir` belong with, as a
// build would: one track per tracks.tsv line after the header, one key per
// postings.tsv line, and the size of keys.fst.
inline void put_manifest(const std::string& dir) {
  const std::uint64_t lines = count_lines(get_file(dir + "/tracks.tsv"));
  BuildStats stats;
  stats.tracks = lines == 0 ? 0 : lines - 1;
  stats.keys = count_lines(get_file(dir + "/postings.tsv"));
  stats.indexBytes = get_file(dir + "/keys.fst").size();
  EXPECT_TRUE(write_manifest(dir, {"/m"}, stats, 1700000000).has_value());
}

struct Run {
  int exit_code = -1;
  std::string out, err;
};

// Runs the real binary with `args` after its name (any bytes), standard input
// empty, in `cwd` when given, and captures both output streams.
inline Run run_binary(const std::vector<std::string>& args, const std::string& cwd = "") {
  TempDir capture;
  const std::string out = capture / "out", err = capture / "err";
  std::vector<std::string> text = {OLNAR_INDEXER_BINARY};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Run run;
  if (posix_spawn(&pid, text[0].c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid)
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = get_file(out);
  run.err = get_file(err);
  return run;
}

// Builds an index of `media_root` into `index_dir` without progress output
// and loads it back: each song's provider code by its artist (empty when the
// build or the load failed, which is reported as a test failure).
inline std::map<std::string, std::string> built_providers_by_artist(const std::string& media_root,
                                                                    const std::string& index_dir) {
  BuildOptions o;
  o.progress = [](std::uint64_t, std::uint64_t, std::uint64_t, std::string_view) {};
  const auto built = build_index({media_root}, index_dir, o);
  EXPECT_TRUE(built.has_value());
  if (!built) return {};
  auto loaded = load_index(index_dir);
  EXPECT_TRUE(loaded.has_value());
  if (!loaded) return {};
  std::map<std::string, std::string> provider;
  for (std::size_t r = 0; r < loaded->track_count(); ++r)
    provider[loaded->track(r).artist] = loaded->track(r).provider;
  return provider;
}

}  // namespace olnar::indexer::testing
