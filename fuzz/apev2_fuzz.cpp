// The APEv2 reader on arbitrary bytes, in both modes: no crash, no read
// past the input, a span inside the stream, and every tag it reads
// serialises to bytes that read back as the same tag, and is written back
// as the writer promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/audiometa/apev2.h"

namespace {

using namespace olnar::audiometa;

void check(bool ok) {
  if (!ok) std::abort();
}

void exercise(const std::string& bytes) {
  for (ApeParseMode mode : {ApeParseMode::Strict, ApeParseMode::Lenient}) {
    MemoryStream io(bytes);
    auto r = read_ape_tag(io, mode);
    if (!r) continue;
    check(r->found.span.offset + r->found.span.size == r->data_end);
    check(r->data_end <= bytes.size());
    auto out = ape_tag_to_bytes(r->found.tag);
    if (!out) continue;
    check(verify_ape_tag_bytes(*out, r->found.tag).has_value());
    // Writing the tag back: either it reads back where the old one was,
    // holding the same items, or the write is refused and the stream is left
    // as it was. A refusal is sound here: with an empty footer right before
    // the empty tag read, say, the stream without that tag would still end
    // in a tag.
    MemoryStream again(bytes);
    if (!write_ape_tag(again, r->found.tag)) {
      check(again.bytes() == bytes);
      continue;
    }
    auto reread = read_ape_tag(again, ape_check_mode(r->found.tag));
    check(reread.has_value() && reread->found.present == !r->found.tag.items.empty());
    check(!reread->found.present || (reread->found.span.offset == r->found.span.offset &&
                                     same_ape_tag(reread->found.tag, r->found.tag).has_value()));
    // A tag stored in the writer's own layout goes back byte for byte.
    if (bytes.compare(r->found.span.offset, r->found.span.size, *out) == 0)
      check(again.bytes() == bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  exercise(input);
  // The same bytes as the items of a footer that counts them, so the item
  // loop sees them.
  if (size > 0) {
    const auto count = static_cast<std::uint32_t>(data[0] % 8);
    std::string body = input.substr(1);
    const auto tag_size = static_cast<std::uint32_t>(body.size() + 32);
    std::string footer = "APETAGEX";
    for (std::uint32_t v : {2000u, tag_size, count, 0u})
      for (int i = 0; i < 4; ++i) footer.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    footer.append(8, '\0');
    exercise(body + footer);
  }
  return 0;
}
