// A stream callback over an open file descriptor, for callers of the entry
// that serve a file on disk.
//
//   FileStreamContext ctx{fd, /*writable=*/false};
//   run_media_adapter(file_stream_callback, &ctx, nullptr, 0, on_answer, &slot);
//
// Seeks take the library's whence order (0 start, 1 end, 2 current). A
// read-only context answers -1 to write, set-length and flush without
// touching the file. Every failure of the system call answers -1, and so
// does a result that would not fit a signed 64-bit number.
#pragma once

#include <cstdint>

#include "platform/os/os.h"

namespace olnar::brelwick {

struct FileStreamContext {
  os::Descriptor fd = os::kNoDescriptor;
  bool writable = false;
};

// The StreamCallback over a FileStreamContext.
std::int64_t file_stream_callback(void* context, std::int32_t operation, std::int64_t offset,
                                  std::uint8_t* buffer, std::uint64_t length_or_whence);

}  // namespace olnar::brelwick
