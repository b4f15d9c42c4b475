// The CAF parse, report and editor on arbitrary bytes: no crash, no read
// past the stream, a walk that covers the stream exactly, and an edit that
// either is refused with the stream untouched or reads back as written.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/caf/caf_fields.h"
#include "tools/olnar-brelwick/src/caf/caf_parse.h"
#include "tools/olnar-brelwick/src/lib/file_stream.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace {

using namespace olnar::brelwick;

void check(bool ok) {
  if (!ok) std::abort();
}

// The input in an anonymous in-memory file, served by the library's own
// file stream callback.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& bytes) : fd_(memfd_create("caf", MFD_CLOEXEC)) {
    check(fd_ >= 0 && ::pwrite(fd_, bytes.data(), bytes.size(), 0) ==
                          static_cast<ssize_t>(bytes.size()));
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // A fresh stream positioned at 0.
  CallerStream stream(bool writable) {
    check(::lseek(fd_, 0, SEEK_SET) == 0);
    ctx_ = FileStreamContext{fd_, writable};
    return CallerStream{&file_stream_callback, &ctx_, writable};
  }
  std::string bytes() const {
    struct stat st;
    check(::fstat(fd_, &st) == 0);
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    check(::pread(fd_, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size()));
    return out;
  }

 private:
  int fd_;
  FileStreamContext ctx_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  MemoryFile file(input);
  auto model = parse_caf(file.stream(false));
  if (!model) return 0;
  std::uint64_t pos = 8;
  for (const CafChunk& c : model->chunks) {
    check(c.offset == pos && c.size <= input.size() - pos - 12);
    pos = c.offset + 12 + c.size;
  }
  check(pos == input.size());
  (void)olnar::json::serialize(build_caf_report(*model));

  static const auto edits = olnar::json::parse(
      R"({"title":"T","year":"1999","__values":{"artist":["A","B"]},)"
      R"("__custom":{"KARAOKE_PROVIDER":["ABC"]}})");
  olnar::Result<olnar::json::JsonValue> answer = inspect_or_edit_caf(file.stream(true), &*edits);
  if (!answer) {
    check(file.bytes() == input);
    return 0;
  }
  auto again = parse_caf(file.stream(false));
  check(again.has_value());
  check(olnar::json::serialize(*answer) == olnar::json::serialize(build_caf_report(*again)));
  return 0;
}
