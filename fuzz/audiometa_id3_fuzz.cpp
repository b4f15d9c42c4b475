// The ID3v2 and ID3v1 readers of the audio-metadata library on arbitrary
// bytes: no crash, no read past the input, and every item and picture
// refers to a stored frame that exists.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/audiometa/id3v1.h"
#include "platform/audiometa/id3v2.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace olnar::audiometa;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto tag = parse_id3v2_tag(bytes)) {
    for (const TagItem& item : tag->items) check(item.source && *item.source < tag->stored.size());
    for (const Picture& p : tag->pictures) check(p.source && *p.source < tag->stored.size());
  }
  if (size >= kId3v1TagSize) {
    if (auto v1 = parse_id3v1_tag(bytes.substr(size - kId3v1TagSize))) {
      check(render_id3v1_tag(*v1).size() == kId3v1TagSize);
    }
  }
  return 0;
}
