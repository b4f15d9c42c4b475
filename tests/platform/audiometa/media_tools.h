// Real media files made at test time by independent tools, and their
// independent readers. Each suite makes its files once in its own folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/audiometa/stream.h"
#include "platform/os/os.h"

namespace olnar::audiometa::testing {

inline bool have_tool(const std::string& name) {
  const std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs a shell command; true on exit status 0.
inline bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Runs a shell command and returns its standard output.
inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// A fresh folder under the temporary-files folder, removed by the caller.
inline std::string make_temp_dir(const std::string& tag) {
  std::string pattern = os::temp_directory() + "/audiometa-" + tag + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

inline std::string file_bytes(const std::string& path) {
  auto r = os::read_file(path);
  return r ? *r : std::string();
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  (void)os::write_file(path, bytes);
}

// One second of a quiet sine at 44.1 kHz mono as a lavfi source.
inline std::string sine_input() {
  return "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1";
}

// Runs a mutagen snippet with the Debian interpreter that has mutagen.
inline std::string mutagen(const std::string& code) {
  return capture("/usr/bin/python3 -c " + shell_quote(code) + " 2>&1");
}

}  // namespace olnar::audiometa::testing
