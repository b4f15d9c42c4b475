// The tag library's entry on arbitrary bytes: exactly one answer, compact
// JSON with a boolean `ok`, no read past the stream, and an inspection that
// never writes. An input that starts with "E" carries an edits document up
// to the first NUL byte and the media after it; that request may write, and
// its answer is held to the same rules. An edit refused leaves the bytes as
// they were. An edit answered ok answers with the report of the file it
// wrote: a fresh inspection of the written bytes reads the same fields
// back, and the same report.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/fuzz_check.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/memory_stream.h"
#include "tools/olnar-brelwick/src/lib/stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"

namespace {

using namespace olnar::brelwick;

using olnar::fuzz::check;
using olnar::json::JsonValue;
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

// One request over `m` (an edit when `edits` is given) and its answer,
// checked for the rules every answer keeps.
JsonValue ask(MemoryStream& m, const std::string* edits) {
  Answers got;
  run_media_adapter(&MemoryStream::serve, &m,
                    edits ? reinterpret_cast<const std::uint8_t*>(edits->data()) : nullptr,
                    edits ? edits->size() : 0, answer, &got);
  check(got.calls == 1);
  check(got.text.find('\0') == std::string::npos);
  auto parsed = olnar::json::parse(got.text);
  check(parsed.has_value() && parsed->is_object());
  const JsonValue* ok = parsed->get("ok");
  check(ok != nullptr && ok->is_bool());
  return std::move(*parsed);
}

bool answered_ok(const JsonValue& report) {
  const JsonValue* ok = report.get("ok");
  return ok->as_bool();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  MemoryStream m;
  if (!input.starts_with("E")) {
    m.bytes = std::string(input);
    ask(m, nullptr);
    return 0;
  }
  std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string edits(input.substr(1, nul - 1));
  m.bytes = std::string(input.substr(nul + 1));
  m.writable = true;
  const std::string original = m.bytes;
  const JsonValue edited = ask(m, &edits);
  // This stream never fails: an edit refused is refused before its first
  // write, whatever the reason, and leaves every byte as it was.
  if (!answered_ok(edited)) {
    check(m.bytes == original);
    return 0;
  }

  // The written file, inspected afresh through a read-only stream.
  MemoryStream written{std::move(m.bytes), /*writable=*/false};
  const JsonValue fresh = ask(written, nullptr);
  check(answered_ok(fresh));
  const JsonValue* fields = edited.get("fields");
  const JsonValue* read_back = fresh.get("fields");
  check(fields != nullptr && read_back != nullptr && fields->is_object());
  check(*fields == *read_back);
  // The rest of the report too: the pictures, custom items and warnings.
  check(edited == fresh);
  return 0;
}
