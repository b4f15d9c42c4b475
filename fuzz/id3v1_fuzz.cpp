// The ID3v1 reader on any 125 bytes behind "TAG": it always reads a tag,
// keeps each field's stored bytes within the field, and what it reads
// survives a render and a second read unchanged (key and text of every item).
// Rendered over the stored bytes, an unchanged tag gives them back, and one
// with a field removed reads back without it and with every other item.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/audiometa/id3v1.h"

namespace {

using namespace olnar::audiometa;
using olnar::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes = "TAG";
  bytes.append(reinterpret_cast<const char*>(data), size < 125 ? size : 125);
  bytes.resize(kId3v1TagSize, '\0');

  auto tag = parse_id3v1_tag(bytes);
  check(tag.has_value());
  check(tag->items.size() <= 7);
  for (const TagItem& item : tag->items) {
    check(item.key.has_value() && !item.text.empty());
    check(item.raw.size() <= 30 && item.source && *item.source <= 6);
  }
  const std::string rendered = render_id3v1_tag(*tag);
  check(rendered.size() == kId3v1TagSize);
  auto again = parse_id3v1_tag(rendered);
  check(again.has_value() && again->items.size() == tag->items.size());
  for (std::size_t i = 0; i < tag->items.size(); ++i) {
    check(again->items[i].key == tag->items[i].key);
    check(again->items[i].text == tag->items[i].text);
  }
  check(render_id3v1_tag(*tag, bytes) == bytes);
  if (!tag->items.empty()) {
    GenericTag less = *tag;
    const GenericKey gone = *less.items.front().key;
    less.remove_key(gone);
    auto read = parse_id3v1_tag(render_id3v1_tag(less, bytes));
    check(read.has_value() && !read->first_text(gone) && read->items.size() == less.items.size());
    for (std::size_t i = 0; i < less.items.size(); ++i) {
      check(read->items[i].key == less.items[i].key);
      check(read->items[i].text == less.items[i].text);
    }
  }
  // Anything else than exactly 128 bytes starting "TAG" is no tag.
  check(!parse_id3v1_tag(std::string_view(bytes).substr(0, kId3v1TagSize - 1)));
  return 0;
}
