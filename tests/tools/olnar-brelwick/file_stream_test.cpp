/*
 * Drives the descriptor-backed stream callback directly on small scratch files and checks the
 * number each operation returns. The calls of a test share one context and descriptor, so each
 * step starts from the position the steps before it left. Both tests end by reading the file back
 * by path.
 */
#include "tools/olnar-brelwick/src/lib/file_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {
namespace {

using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// The last argument has two roles: a byte count for reads and writes, the whence for seeks.
std::int64_t call(FileStreamContext& ctx, std::int32_t op, std::int64_t offset,
                  std::uint8_t* buffer, std::uint64_t n) {
  return file_stream_callback(&ctx, op, offset, buffer, n);
}

TEST(FileStreamCallback, SeeksInTheLibraryWhenceOrder) {
  ScratchDir dir;
  write_bytes(dir / "f", "0123456789");
  int fd = ::open((dir / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FileStreamContext ctx{fd, false};
  struct Step {
    std::int64_t offset;
    std::uint64_t whence;
    std::int64_t want;
  } steps[] = {
      {4, SEEK_FROM_START, 4},  {-3, SEEK_FROM_END, 7},    {-2, SEEK_FROM_CURRENT, 5},
      {-1, SEEK_FROM_START, -1}, {0, 3, -1},               {-20, SEEK_FROM_END, -1},
      {0, SEEK_FROM_CURRENT, 5},
  };
  // Order matters: 4 from the start, 10 - 3 = 7 from the end, then 7 - 2 = 5 from there. The three
  // refused seeks must not move the position, which the final zero step confirms by still
  // answering 5.
  for (const Step& s : steps)
    EXPECT_EQ(call(ctx, STREAM_OP_SEEK, s.offset, nullptr, s.whence), s.want)
        << s.offset << " whence " << s.whence;
  std::uint8_t buf[8] = {};
  // Five bytes remain from position 5, so a request for 8 comes back short, and the next one
  // answers 0 at the end.
  EXPECT_EQ(call(ctx, STREAM_OP_READ, 0, buf, 8), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "56789");
  EXPECT_EQ(call(ctx, STREAM_OP_READ, 0, buf, 8), 0);
  EXPECT_EQ(call(ctx, STREAM_OP_LENGTH, 0, nullptr, 0), 10);
  // A read-only context never writes, truncates or flushes.
  std::uint8_t x = 'x';
  EXPECT_EQ(call(ctx, STREAM_OP_WRITE, 0, &x, 1), -1);
  EXPECT_EQ(call(ctx, STREAM_OP_SET_LENGTH, 2, nullptr, 0), -1);
  EXPECT_EQ(call(ctx, STREAM_OP_FLUSH, 0, nullptr, 0), -1);
  EXPECT_EQ(call(ctx, 9, 0, nullptr, 0), -1);
  ::close(fd);
  EXPECT_EQ(read_bytes(dir / "f"), "0123456789");
}

TEST(FileStreamCallback, WritableContextWritesAndResizes) {
  ScratchDir dir;
  write_bytes(dir / "f", "0123456789");
  int fd = ::open((dir / "f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  FileStreamContext ctx{fd, true};
  std::uint8_t ab[2] = {'a', 'b'};
  EXPECT_EQ(call(ctx, STREAM_OP_SEEK, 8, nullptr, SEEK_FROM_START), 8);
  EXPECT_EQ(call(ctx, STREAM_OP_WRITE, 0, ab, 2), 2);
  // The first write replaced bytes 8 and 9; this one starts at 10 and grows the file to 12.
  EXPECT_EQ(call(ctx, STREAM_OP_WRITE, 0, ab, 2), 2);
  EXPECT_GE(call(ctx, STREAM_OP_FLUSH, 0, nullptr, 0), 0);
  EXPECT_EQ(call(ctx, STREAM_OP_LENGTH, 0, nullptr, 0), 12);
  EXPECT_GE(call(ctx, STREAM_OP_SET_LENGTH, 3, nullptr, 0), 0);
  // A negative length is refused and must leave the three bytes kept by the previous call.
  EXPECT_EQ(call(ctx, STREAM_OP_SET_LENGTH, -1, nullptr, 0), -1);
  ::close(fd);
  EXPECT_EQ(read_bytes(dir / "f"), "012");
  // A closed descriptor answers -1 instead of anything else.
  EXPECT_EQ(call(ctx, STREAM_OP_LENGTH, 0, nullptr, 0), -1);
}

}  // namespace
}  // namespace olnar::brelwick
