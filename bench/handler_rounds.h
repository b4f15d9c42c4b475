// Rounds of a container handler over a generated file held in an in-memory
// file: plain inspections, and title edits that alternate between two
// lengths, so whatever follows the edited metadata moves every round.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/file_stream.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::bench {

using Handler = olnar::Result<json::JsonValue> (*)(const brelwick::CallerStream&,
                                                   const json::JsonValue*);

// The caller owns the returned descriptor, and both round functions close it after their loop.
inline int memory_file(const std::string& bytes) {
  int fd = memfd_create("bench", MFD_CLOEXEC);
  // pwrite leaves the file offset at 0. A short write counts as a failure, like a failed create,
  // so no round runs over a truncated file.
  if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  return fd;
}

inline void inspection_rounds(benchmark::State& state, const std::string& bytes, Handler handler) {
  const int fd = memory_file(bytes);
  // Calls reach ctx by pointer, so it has to outlive the loop. Its flag matches the last one in
  // CallerStream: false for inspections, true for edits.
  brelwick::FileStreamContext ctx{fd, false};
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    auto report = handler(brelwick::CallerStream{&brelwick::file_stream_callback, &ctx, false},
                          nullptr);
    if (!report) state.SkipWithError(report.error().c_str());
    benchmark::DoNotOptimize(report);
  }
  ::close(fd);
}

inline void title_edit_rounds(benchmark::State& state, const std::string& bytes, Handler handler) {
  const int fd = memory_file(bytes);
  brelwick::FileStreamContext ctx{fd, true};
  // Both edits are parsed before the loop, so the rounds time the handler and not the JSON parser.
  const auto longer = json::parse(R"({"title":"a longer title"})");
  const auto shorter = json::parse(R"({"title":"short"})");
  bool flip = false;
  for (auto _ : state) {
    // Flipped before use, so round one writes the 14-character title, round two the 5-character
    // one, and so on.
    flip = !flip;
    const json::JsonValue* edits = flip ? &*longer : &*shorter;
    ::lseek(fd, 0, SEEK_SET);
    auto report = handler(brelwick::CallerStream{&brelwick::file_stream_callback, &ctx, true},
                          edits);
    if (!report) state.SkipWithError(report.error().c_str());
  }
  ::close(fd);
}

}  // namespace olnar::bench
