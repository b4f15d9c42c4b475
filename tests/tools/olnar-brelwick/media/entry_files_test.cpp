// The entry over real files made by independent tools: which stream
// operations an inspection issues, and damaged copies of each file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media/media_fixtures.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"

namespace olnar::brelwick {
namespace {

using testing::AnswerLog;
using testing::media_fixtures;
using testing::read_bytes;
using testing::ScriptedStream;

// One inspection of `bytes`: exactly one answer, which is compact JSON with
// a boolean `ok`.
json::JsonValue inspect(ScriptedStream& st) {
  AnswerLog answers;
  run_media_adapter(&ScriptedStream::callback, &st, nullptr, 0, &AnswerLog::callback, &answers);
  EXPECT_EQ(answers.calls.size(), 1u);
  if (answers.calls.size() != 1) return {};
  auto parsed = json::parse(answers.calls[0].text);
  EXPECT_TRUE(parsed) << answers.calls[0].text;
  if (!parsed) return {};
  const json::JsonValue* ok = parsed->get("ok");
  EXPECT_TRUE(ok && ok->is_bool()) << answers.calls[0].text;
  return *parsed;
}

TEST(EntryOverFiles, InspectionReadsOnly) {
  // Every tool is installed where these tests run; only the hand-made file
  // is always there.
  ASSERT_FALSE(media_fixtures().all().empty());
  for (const auto& f : media_fixtures().all()) {
    SCOPED_TRACE(f.name);
    ScriptedStream st(read_bytes(f.path), /*writable=*/false);
    inspect(st);
    for (const auto& op : st.log)
      EXPECT_TRUE(op.op == STREAM_OP_READ || op.op == STREAM_OP_SEEK ||
                  op.op == STREAM_OP_LENGTH)
          << "operation " << op.op;
  }
}

// Damaged input gives a report or an error answer, never a crash or a hang.
// Metadata sits at the front of these files, so every cut inside the first
// 2 KiB is tried, then cuts spread over the rest, then random byte damage.
TEST(EntryOverFiles, TruncatedAndDamagedCopies) {
  std::mt19937_64 rng(20261217);
  for (const auto& f : media_fixtures().all()) {
    SCOPED_TRACE(f.name);
    const std::string bytes = read_bytes(f.path);
    std::vector<std::size_t> cuts;
    for (std::size_t n = 0; n < std::min<std::size_t>(bytes.size(), 2048); ++n) cuts.push_back(n);
    for (std::size_t n = 2048; n < bytes.size(); n += std::max<std::size_t>(bytes.size() / 64, 1))
      cuts.push_back(n);
    for (std::size_t n : cuts) {
      ScriptedStream st(bytes.substr(0, n), false);
      inspect(st);
      if (::testing::Test::HasFailure()) return;
    }
    for (int i = 0; i < 150; ++i) {
      std::string damaged = bytes;
      const std::size_t span = std::min<std::size_t>(damaged.size(), 4096);
      for (int k = 0; k < 4; ++k)
        damaged[rng() % span] = static_cast<char>(rng());
      ScriptedStream st(std::move(damaged), false);
      inspect(st);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick
