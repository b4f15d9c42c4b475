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

#include "fuzz/fuzz_check.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/memory_stream.h"
#include "tools/olnar-brelwick/src/lib/stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"

namespace {

using namespace olnar::brelwick;

using olnar::fuzz::check;
using testing::MemoryStream;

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
  MemoryStream m;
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
  run_media_adapter(&MemoryStream::serve, &m, editing ? reinterpret_cast<const std::uint8_t*>(edits.data()) : nullptr,
                    editing ? edits.size() : 0, answer, &got);
  check(got.calls == 1);
  check(got.text.find('\0') == std::string::npos);
  auto parsed = olnar::json::parse(got.text);
  check(parsed.has_value() && parsed->is_object());
  const olnar::json::JsonValue* ok = parsed->get("ok");
  check(ok != nullptr && ok->is_bool());
  return 0;
}
