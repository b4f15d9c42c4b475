// The tag library's entry on arbitrary bytes: exactly one answer, compact
// JSON with a boolean `ok`, no read past the stream, and an inspection that
// never writes. An input that starts with "E" carries an edits document up
// to the first NUL byte and the media after it; that request may write, and
// its answer is held to the same rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"

namespace {

using namespace olnar::brelwick;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Memory {
  std::string bytes;
  std::uint64_t pos = 0;
  bool writable = false;
};

std::int64_t serve(void* ctx, std::int32_t op, std::int64_t offset, std::uint8_t* buffer,
                   std::uint64_t n) {
  auto* m = static_cast<Memory*>(ctx);
  switch (op) {
    case STREAM_OP_READ: {
      std::uint64_t k = m->pos >= m->bytes.size() ? 0 : std::min<std::uint64_t>(n, m->bytes.size() - m->pos);
      if (k) std::memcpy(buffer, m->bytes.data() + m->pos, k);
      m->pos += k;
      return static_cast<std::int64_t>(k);
    }
    case STREAM_OP_SEEK: {
      std::int64_t from = n == SEEK_FROM_START ? 0
                          : n == SEEK_FROM_END ? static_cast<std::int64_t>(m->bytes.size())
                                               : static_cast<std::int64_t>(m->pos);
      if (n > SEEK_FROM_CURRENT || offset > (std::int64_t{1} << 40) ||
          offset < -(std::int64_t{1} << 40) || from + offset < 0)
        return -1;
      m->pos = static_cast<std::uint64_t>(from + offset);
      return static_cast<std::int64_t>(m->pos);
    }
    case STREAM_OP_LENGTH:
      return static_cast<std::int64_t>(m->bytes.size());
    case STREAM_OP_WRITE:
      check(m->writable);
      if (m->pos + n > (std::uint64_t{1} << 28)) return -1;
      if (m->bytes.size() < m->pos + n) m->bytes.resize(m->pos + n);
      std::memcpy(m->bytes.data() + m->pos, buffer, n);
      m->pos += n;
      return static_cast<std::int64_t>(n);
    case STREAM_OP_SET_LENGTH:
      check(m->writable);
      if (offset < 0 || offset > (std::int64_t{1} << 28)) return -1;
      m->bytes.resize(static_cast<std::size_t>(offset));
      return 0;
    case STREAM_OP_FLUSH:
      return 0;
  }
  return -1;
}

struct Answers {
  int calls = 0;
  std::string text;
};

std::int64_t answer(const char* text, std::uint64_t length, std::uint64_t a, std::uint64_t b,
                    void* user) {
  auto* got = static_cast<Answers*>(user);
  ++got->calls;
  check(a == 0 && b == 0);
  got->text.assign(text, static_cast<std::size_t>(length));
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Memory m;
  std::string edits;
  bool editing = false;
  if (input.starts_with("E")) {
    std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) return 0;
    edits = std::string(input.substr(1, nul - 1));
    m.bytes = std::string(input.substr(nul + 1));
    editing = m.writable = true;
  } else {
    m.bytes = std::string(input);
  }
  Answers got;
  run_media_adapter(serve, &m, editing ? reinterpret_cast<const std::uint8_t*>(edits.data()) : nullptr,
                    editing ? edits.size() : 0, answer, &got);
  check(got.calls == 1);
  check(got.text.find('\0') == std::string::npos);
  auto parsed = olnar::json::parse(got.text);
  check(parsed.has_value() && parsed->is_object());
  const olnar::json::JsonValue* ok = parsed->get("ok");
  check(ok != nullptr && ok->is_bool());
  return 0;
}
