// Helpers for the indexer's tests: a scratch folder, whole-file I/O, running
// the program and the providers a build gives.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#endif

#include <concepts>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/build.h"
#include "src/index_files.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace olnar::indexer::testing {

namespace fs = std::filesystem;

// Paths in the tests are UTF-8 text on every system (on Windows a path's
// narrow string would use the ANSI code page), with the system's own
// separator where a test joins them.
inline fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A path as a TSV field or a JSON string holds it (a path of these tests has
// no quotes or control characters, so only its backslashes are escaped).
inline std::string backslashes_doubled(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The system's text for "no such file" (os error 2), as the OS layer shows
// it: the C library's on Linux, the system message without its line end on
// Windows.
inline std::string no_such_file_text() {
#ifdef _WIN32
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n == 0 ? "" : utf8_text(fs::path(std::wstring(text, n)));
  if (text != nullptr) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return out;
#else
  return "No such file or directory";
#endif
}

// A path as the program writes it into its rows and reports: on Windows the
// extended-length form of the absolute path; elsewhere the path itself.
inline std::string as_written(const std::string& path) {
#ifdef _WIN32
  return "\\\\?\\" + utf8_text(utf8_path(path).make_preferred());
#else
  return path;
#endif
}

// A fresh folder under the system temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / ("olnar-indexer-test-" + std::to_string(random()));
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) path_ = fs::canonical(candidate);
    }
    EXPECT_FALSE(path_.empty()) << "no fresh folder under " << fs::temp_directory_path();
#else
    std::string pattern = (fs::temp_directory_path() / "olnar-indexer-test-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = fs::canonical(pattern);
#endif
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string str() const { return utf8_text(path_); }
  std::string operator/(const std::string& rel) const {
    return utf8_text((path_ / utf8_path(rel)).make_preferred());
  }

 private:
  fs::path path_;
};

inline void put_file(const std::string& path, const std::string& bytes = "") {
  fs::create_directories(utf8_path(path).parent_path());
  std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string get_file(const std::string& path) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same for a path object (on Windows a path does not turn into a string
// by itself); exact only, so that a string literal stays a string.
template <std::same_as<fs::path> Path>
void put_file(const Path& path, const std::string& bytes = "") {
  put_file(utf8_text(path), bytes);
}
template <std::same_as<fs::path> Path>
std::string get_file(const Path& path) {
  return get_file(utf8_text(path));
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

#ifdef _WIN32
inline std::wstring widen(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Appends `arg` to a command line so that CommandLineToArgvW gives it back
// unchanged: quoted when it holds blanks or quotes or is empty, a quote
// escaped, and the backslashes before a quote doubled.
inline void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

// Runs the real binary as run_binary does, with `env` ("NAME=value") added
// to the environment.
inline Run run_binary_with_env(const std::vector<std::string>& args, const std::string& cwd,
                               const std::vector<std::string>& env) {
  TempDir capture;
  const std::string out = capture / "out", err = capture / "err";
  const std::wstring program = fs::absolute(OLNAR_INDEXER_BINARY).wstring();
  std::wstring line;
  append_argument(line, program);
  for (const std::string& a : args) append_argument(line, widen(a));
  // The environment block: ours with `env` added, names sorted as Windows
  // wants them, each entry ended by a NUL and the block by another.
  std::map<std::wstring, std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::wstring entry = e;
      entries[entry.substr(0, entry.find(L'=', 1))] = entry;
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const std::string& e : env) {
    const std::wstring entry = widen(e);
    entries[entry.substr(0, entry.find(L'='))] = entry;
  }
  std::wstring environment;
  for (const auto& [name, entry] : entries) environment += entry + L'\0';
  environment += L'\0';

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE out_h =
      ::CreateFileW(widen(out).c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err_h =
      ::CreateFileW(widen(err).c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out_h;
  startup.hStdError = err_h;
  PROCESS_INFORMATION process{};
  const std::wstring dir = cwd.empty() ? std::wstring() : widen(cwd);
  Run run;
  if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(),
                       dir.empty() ? nullptr : dir.c_str(), &startup, &process)) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process.hProcess, &code)) run.exit_code = static_cast<int>(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "cannot start " << fs::path(program).string();
  }
  for (HANDLE h : {in, out_h, err_h})
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  run.out = get_file(out);
  run.err = get_file(err);
  return run;
}

inline Run run_binary(const std::vector<std::string>& args, const std::string& cwd = "") {
  return run_binary_with_env(args, cwd, {});
}
#else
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
#endif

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
