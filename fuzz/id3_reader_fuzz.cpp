// The ID3v2 reader and ID3 text coding on arbitrary bytes: no crash, no read
// past the input, and text that decodes re-encodes to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/olnar-brelwick/src/media/id3.h"

namespace {

using namespace olnar::brelwick;

void check(bool ok) {
  if (!ok) std::abort();
}

void exercise(std::string_view bytes) {
  auto tag = parse_id3_tag(bytes);
  if (!tag) return;
  check(tag->size <= bytes.size());
  for (const Id3Frame& f : tag->frames) {
    check(f.raw.size() >= kId3FrameHeaderSize + 1);
    if (f.id == "TXXX") (void)decode_txxx_frame(f);
    std::string_view body = f.body();
    auto encoding = static_cast<std::uint8_t>(body[0]);
    (void)decode_id3_values_with_bom(body.substr(1), encoding, body.substr(1));
    (void)split_comment_body(body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  exercise(input);
  if (size == 0) return 0;

  // The same bytes as the body of a well-formed header, so the frame loop
  // sees them.
  std::string tagged = "ID3";
  tagged += static_cast<char>((data[0] & 1) ? 4 : 3);
  tagged += std::string(2, '\0');
  const auto body = static_cast<std::uint32_t>(size - 1);
  for (int shift = 21; shift >= 0; shift -= 7) tagged += static_cast<char>((body >> shift) & 0x7F);
  tagged.append(input.substr(1));
  exercise(tagged);

  // Text of every encoding; what decodes encodes back to the same text.
  auto text = decode_id3_text(input.substr(1), static_cast<std::uint8_t>(data[0] % 5));
  if (text && text->find('\0') == std::string::npos) {
    for (std::uint8_t version : {3, 4}) {
      std::string encoded = encode_id3_text(*text, version);
      auto back = decode_id3_text(std::string_view(encoded).substr(1),
                                  static_cast<std::uint8_t>(encoded[0]));
      check(back && *back == *text);
    }
  }
  return 0;
}
