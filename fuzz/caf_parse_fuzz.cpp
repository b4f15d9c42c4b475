// The CAF parse, report and editor on arbitrary bytes: no crash, no read
// past the stream, a walk that covers the stream exactly, and an edit that
// either is refused with the stream untouched or reads back as written.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/caf/caf_fields.h"
#include "tools/olnar-brelwick/src/caf/caf_parse.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace {

using namespace olnar::brelwick;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Memory {
  std::string data;
  std::uint64_t pos = 0;
};

std::int64_t serve(void* ctx, std::int32_t op, std::int64_t offset, std::uint8_t* buffer,
                   std::uint64_t n) {
  auto* m = static_cast<Memory*>(ctx);
  switch (op) {
    case STREAM_OP_READ: {
      const std::uint64_t k = m->pos >= m->data.size() ? 0 : std::min(n, m->data.size() - m->pos);
      std::memcpy(buffer, m->data.data() + m->pos, k);
      m->pos += k;
      return static_cast<std::int64_t>(k);
    }
    case STREAM_OP_WRITE:
      if (m->data.size() < m->pos + n) m->data.resize(m->pos + n);
      std::memcpy(m->data.data() + m->pos, buffer, n);
      m->pos += n;
      return static_cast<std::int64_t>(n);
    case STREAM_OP_SEEK: {
      const std::int64_t from = n == SEEK_FROM_START ? 0
                                : n == SEEK_FROM_END ? static_cast<std::int64_t>(m->data.size())
                                                     : static_cast<std::int64_t>(m->pos);
      if (n > SEEK_FROM_CURRENT || from + offset < 0) return -1;
      m->pos = static_cast<std::uint64_t>(from + offset);
      return static_cast<std::int64_t>(m->pos);
    }
    case STREAM_OP_LENGTH:
      return static_cast<std::int64_t>(m->data.size());
    case STREAM_OP_SET_LENGTH:
      m->data.resize(static_cast<std::uint64_t>(offset));
      return 0;
    case STREAM_OP_FLUSH:
      return 0;
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Memory mem{input};
  const CallerStream read_only{&serve, &mem, false};
  auto model = parse_caf(read_only);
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
  Memory target{input};
  const CallerStream writable{&serve, &target, true};
  HandlerAnswer answer = inspect_or_edit_caf(writable, &*edits);
  if (!answer) {
    check(target.data == input);
    return 0;
  }
  target.pos = 0;
  auto again = parse_caf(CallerStream{&serve, &target, false});
  check(again.has_value());
  check(olnar::json::serialize(*answer) == olnar::json::serialize(build_caf_report(*again)));
  return 0;
}
