// The MP4 box walk, the item-list reader and the writer's plan on arbitrary
// bytes: no crash, no read past the input, a walk that accepts a file means
// a reader that reads it, and a list that renders reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/audiometa/mp4.h"
#include "platform/audiometa/mp4_write.h"

namespace {

using namespace olnar::audiometa;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Mp4MemorySource src(input);
  auto layout = scan_mp4(src, input.size());
  if (layout) {
    auto list = read_mp4_ilst(src, *layout);
    check(list.has_value());
    if (!layout->read_only) {
      const std::string ilst = render_ilst(list->atoms);
      auto back = parse_ilst(ilst);
      check(back.has_value() && back->atoms == list->atoms);
      auto plan = plan_mp4_ilst_write(src, *layout, ilst);
      if (plan) check(plan->offset <= input.size() && plan->old_length <= input.size() - plan->offset);
    }
  }
  // The same bytes as the content of an ilst box.
  std::string box(4, '\0');
  const std::uint64_t total = 8 + size;
  if (total <= 0xFFFFFFFFu) {
    for (int i = 0; i < 4; ++i) box[i] = static_cast<char>((total >> (24 - 8 * i)) & 0xFF);
    box += "ilst";
    box.append(input);
    auto list = parse_ilst(box);
    if (list && !list->read_only) {
      auto back = parse_ilst(render_ilst(list->atoms));
      check(back.has_value() && back->atoms == list->atoms);
    }
  }
  return 0;
}
