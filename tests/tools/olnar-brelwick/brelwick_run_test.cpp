// The test program brelwick-run as other tests and outside checks use it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick {
namespace {

using testing::error_json;
using testing::read_bytes;
using testing::run_program;
using testing::ScratchDir;
using testing::write_bytes;

// Each bad command line must give exit code 2, nothing on stdout and one line on stderr. The last
// case passes the directory itself as the media file.
TEST(BrelwickRun, UsageAndOpenErrorsExitTwoWithOneLine) {
  ScratchDir dir;
  write_bytes(dir / "song", "0123456789abcdef");
  const std::vector<std::vector<std::string>> bad = {
      {BRELWICK_RUN_BIN},
      {BRELWICK_RUN_BIN, dir / "song", dir / "edits", "extra"},
      {BRELWICK_RUN_BIN, dir / "missing"},
      {BRELWICK_RUN_BIN, dir / "song", dir / "missing-edits"},
      {BRELWICK_RUN_BIN, dir.path().string()},
  };
  for (const auto& args : bad) {
    // args[0] is the program, so the first case has no args[1] to name.
    SCOPED_TRACE(args.size() > 1 ? args[1] : "no arguments");
    auto r = run_program(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.empty());
    // This has to stop the test: with empty stderr, size() - 1 wraps round to npos, which is also
    // what find returns, so the check below would pass on no output.
    ASSERT_FALSE(r.err.empty());
    // The first newline being the last byte proves one line, and that it is terminated.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

TEST(BrelwickRun, PrintsTheAnswerAndOneNewline) {
  ScratchDir dir;
  const std::string bytes = "0123456789abcdefghij";
  write_bytes(dir / "song", bytes);
  ::chmod((dir / "song").c_str(), 0444);  // an inspection needs no write access
  auto r = run_program({BRELWICK_RUN_BIN, dir / "song"});
  EXPECT_EQ(r.exit_code, 0);
  // Unrecognised media is still an answer: the error goes to stdout with exit code 0, unlike the
  // usage errors above.
  EXPECT_EQ(r.out, error_json("failed to parse file") + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_bytes(dir / "song"), bytes);
}

TEST(BrelwickRun, HandsTheEditsFileToTheEntry) {
  ScratchDir dir;
  write_bytes(dir / "song.dsf", "DSD 0123456789abcdefghij");
  write_bytes(dir / "edits.json", "{\"title\":");
  auto r = run_program({BRELWICK_RUN_BIN, dir / "song.dsf", dir / "edits.json"});
  EXPECT_EQ(r.exit_code, 0);
  // The edits text is nine bytes long, so the column shows that the whole file reached the JSON
  // parser.
  EXPECT_EQ(r.out, error_json("EOF while parsing a value at line 1 column 9") + "\n");
  // An empty edits file is an empty document, not an inspection.
  write_bytes(dir / "empty", "");
  r = run_program({BRELWICK_RUN_BIN, dir / "song.dsf", dir / "empty"});
  EXPECT_EQ(r.out, error_json("EOF while parsing a value at line 1 column 0") + "\n");
}

}  // namespace
}  // namespace olnar::brelwick
