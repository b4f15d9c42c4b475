// brelwick-run FILE [EDITS]: runs the tag library's entry on a real file and
// prints its answer followed by one newline.
//
// Without EDITS the file is opened read-only and inspected; with EDITS it is
// opened read-write and the bytes of the file EDITS are the edits document.
// A usage error or a file that cannot be opened prints one line on standard
// error and exits with 2; any answer of the entry, an error object included,
// exits with 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os/os.h"
#include "tools/olnar-brelwick/src/lib/file_stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"

namespace {

int fail(const std::string& line) {
  std::fprintf(stderr, "brelwick-run: %s\n", line.c_str());
  return 2;
}

std::int64_t keep_answer(const char* text, std::uint64_t length, std::uint64_t, std::uint64_t,
                         void* user_data) {
  static_cast<std::string*>(user_data)->assign(text, static_cast<std::size_t>(length));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return fail("usage: brelwick-run FILE [EDITS]");
  const bool editing = argc == 3;

  std::string edits;
  if (editing) {
    auto bytes = olnar::os::read_file(argv[2]);
    if (!bytes) return fail(std::string("cannot read ") + argv[2] + ": " + bytes.error().message);
    edits = std::move(*bytes);
  }

  int fd = ::open(argv[1], (editing ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    return fail(std::string("cannot open ") + argv[1] + ": " + olnar::os::error_text(code));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(std::string("cannot open ") + argv[1] + ": not a file");
  }

  olnar::brelwick::FileStreamContext ctx{fd, editing};
  std::string answer;
  olnar::brelwick::run_media_adapter(
      olnar::brelwick::file_stream_callback, &ctx,
      editing ? reinterpret_cast<const std::uint8_t*>(edits.data()) : nullptr,
      editing ? edits.size() : 0, keep_answer, &answer);
  ::close(fd);

  answer.push_back('\n');
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
