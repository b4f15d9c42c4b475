// The ID3v2 model's edit path on arbitrary input: the first bytes (their
// length in the first two bytes) are a tag, the rest an edits document in
// JSON. Whatever is accepted must rebuild into a tag that parses again,
// and an empty document must keep every frame.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/media/id3.h"
#include "tools/olnar-brelwick/src/rich/edits.h"

namespace {

using namespace olnar::brelwick;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t tag_length = std::min<std::size_t>(size - 2, (std::size_t{data[0]} << 8) | data[1]);
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto tag = parse_id3_tag(input.substr(0, tag_length));
  if (!tag) return 0;
  auto same = apply_rich_edits(*tag, olnar::json::JsonValue::object());
  check(same.has_value());
  auto reread = parse_id3_tag(*same);
  check(reread && id3_frames_identical(tag->frames, reread->frames));

  auto edits = olnar::json::parse(input.substr(tag_length));
  if (!edits || !edits->is_object()) return 0;
  auto rebuilt = apply_rich_edits(*tag, *edits);
  if (!rebuilt) return 0;
  auto again = parse_id3_tag(*rebuilt);
  check(again.has_value());
  check(again->version == tag->version);
  return 0;
}
