// Helpers for the black-box tests of search, bench and the index root
// sweeps: the real binary started in the background or run to completion
// with extra environment, timings masked out of reports, song folders.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/src/indexer_test_support.h"

namespace olnar::indexer::testing {

// Empty song files: the build reads artist and title from the names alone.
inline void make_songs(const std::string& dir, const std::vector<std::string>& names) {
  fs::create_directories(dir);
  for (const std::string& name : names) put_file(dir + "/" + name);
}

#ifdef _WIN32
// Runs the indexer to completion with extra environment.
inline Run run_with_env(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return run_binary_with_env(args, "", env);
}
#else
// Starts the indexer with `args` (the program name is added), standard
// output and error going to the two files and `env` ("NAME=value") added to
// the environment. Returns the pid.
inline pid_t spawn_indexer(const std::vector<std::string>& args, const std::string& out_file,
                           const std::string& err_file, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv_text = {OLNAR_INDEXER_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text = env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const std::string& own : env) overridden = overridden || own.starts_with(name);
    if (!overridden) env_text.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << argv_text[0];
  return rc == 0 ? pid : -1;
}

// Runs the indexer to completion with extra environment.
inline Run run_with_env(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  TempDir capture;
  Run r;
  const pid_t pid = spawn_indexer(args, capture / "out", capture / "err", env);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  r.out = get_file(capture / "out");
  r.err = get_file(capture / "err");
  return r;
}
#endif

// Replaces every run of digits and '.' that follows one of `markers` with
// `mask`.
inline std::string mask_after(std::string text, const std::vector<std::string>& markers,
                              const std::string& mask) {
  for (const std::string& marker : markers) {
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + 1)) {
      const std::size_t from = at + marker.size();
      std::size_t to = from;
      while (to < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[to])) || text[to] == '.')) {
        ++to;
      }
      if (to > from) text.replace(from, to - from, mask);
    }
  }
  return text;
}

// Replaces the timings of reports and sweep lines with "T", so they compare
// byte for byte.
inline std::string mask_timings(const std::string& text) {
  return mask_after(text,
                    {"\"loadMs\": ", "\"searchMs\": ", "\"scanMs\": ", "\"buildMs\": ",
                     "\"prefixMs\": ", "\"fuzzyMs\": ", "scanMs=", "buildMs=", " bytes in "},
                    "T");
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace olnar::indexer::testing
