// Helpers for tests that run the tag library's entry: a recording result
// callback, a scratch folder, and a runner for external programs (the test
// program brelwick-run and the independent tools that make and read media).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/media/entry.h"

extern char** environ;

namespace olnar::brelwick::testing {

namespace fs = std::filesystem;

// Every call of the result callback, as received.
struct AnswerLog {
  struct Call {
    std::string text;
    std::uint64_t length = 0;
    std::uint64_t third = 0, fourth = 0;
  };
  std::vector<Call> calls;

  static std::int64_t callback(const char* text, std::uint64_t length, std::uint64_t third,
                               std::uint64_t fourth, void* user) {
    static_cast<AnswerLog*>(user)->calls.push_back(
        {std::string(text, static_cast<std::size_t>(length)), length, third, fourth});
    return 0;
  }
  // The one answer's text; a failure when there was not exactly one call.
  std::string only() const {
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? std::string() : calls.front().text;
  }
};

inline std::string error_json(const std::string& message) {
  return R"({"ok":false,"error":")" + message + "\"}";
}

// A fresh folder under the system temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "olnar-brelwick-test-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ProgramRun {
  int exit_code = -1;  // 127 when the program could not be started
  std::string out, err;
};

// Runs argv[0] (found on PATH when it has no slash) with standard input
// empty and captures both output streams.
inline ProgramRun run_program(std::vector<std::string> args) {
  ScratchDir capture;
  const std::string out = capture / "out", err = capture / "err";
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ProgramRun run;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid)
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    run.exit_code = 127;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = read_bytes(out);
  run.err = read_bytes(err);
  return run;
}

// True when `tool` is an executable on PATH.
inline bool tool_on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

#ifdef BRELWICK_RUN_BIN
// brelwick-run's answer for `file`: an inspection, or an edit with the
// document `edits` (written to edits.json in `dir` first). A null value,
// with a test failure, when the program fails or answers no JSON.
inline json::JsonValue run_brelwick(const ScratchDir& dir, const std::string& file,
                                    const std::string* edits = nullptr) {
  std::vector<std::string> args{BRELWICK_RUN_BIN, file};
  if (edits) {
    write_bytes(dir / "edits.json", *edits);
    args.push_back(dir / "edits.json");
  }
  const ProgramRun ran = run_program(args);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  auto parsed = json::parse(ran.out);
  EXPECT_TRUE(parsed) << ran.out.substr(0, 500);
  return parsed ? *parsed : json::JsonValue();
}

// A suite over files that a script of the test folder makes once (`SCRIPT
// make DIR` prints one line NAME PATH per file); each test works on fresh
// copies through brelwick-run. The suite is skipped when a tool the script
// needs, or mutagen, is missing. `Suite` gives each suite its own files.
template <typename Suite>
class ScriptMadeFiles : public ::testing::Test {
 protected:
  // Call from SetUpTestSuite: `script` is relative to the test folder.
  static void make_files(const std::string& script, std::initializer_list<const char*> tools) {
    script_ = std::string(BRELWICK_TEST_DIR) + "/" + script;
    for (const char* tool : tools)
      if (!tool_on_path(tool)) skip_ = std::string(tool) + " is missing";
    if (run_program({"/usr/bin/python3", "-c", "import mutagen"}).exit_code != 0)
      skip_ = "mutagen is missing";
    if (!skip_.empty()) return;
    dir_ = new ScratchDir;
    const ProgramRun made =
        run_program({"/usr/bin/python3", script_, "make", dir_->path().string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    files_ = new std::map<std::string, std::string>;
    std::istringstream lines(made.out);
    std::string name, path;
    while (lines >> name >> path) (*files_)[name] = path;
  }
  static void TearDownTestSuite() {
    delete files_;
    delete dir_;
    files_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }

  // A fresh copy of file `name`.
  std::string copy(const std::string& name) {
    const std::string path = work_ / (std::to_string(copies_++) + "-" +
                                      fs::path(files_->at(name)).filename().string());
    write_bytes(path, read_bytes(files_->at(name)));
    return path;
  }

  // The entry's answer for `path` (with `edits` when not empty) as a tree.
  json::JsonValue run(const std::string& path, const std::string& edits = {}) {
    return run_brelwick(work_, path, edits.empty() ? nullptr : &edits);
  }

  // What the script prints for `args` (those after its name): one JSON
  // document.
  json::JsonValue script_json(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", script_});
    const ProgramRun r = run_program(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto tree = json::parse(r.out);
    EXPECT_TRUE(tree.has_value()) << r.out;
    return tree ? *tree : json::JsonValue();
  }

  ScratchDir work_;

 private:

  static inline std::string script_;
  static inline ScratchDir* dir_ = nullptr;
  static inline std::map<std::string, std::string>* files_ = nullptr;
  static inline std::string skip_;
  int copies_ = 0;
};
#endif

}  // namespace olnar::brelwick::testing
