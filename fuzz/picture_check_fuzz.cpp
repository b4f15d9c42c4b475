// The picture header check on arbitrary bytes: no crash, no read past the
// input, and a picture that passes still passes with more bytes behind it
// (the check reads headers only).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/olnar-brelwick/src/lib/validators.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using olnar::brelwick::check_picture_image;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::string_view mime : {"image/png", "image/jpeg", "image/gif"}) {
    // Random bytes rarely start with a signature; try them with one too.
    std::string prefixed = mime == "image/png" ? std::string("\x89PNG\r\n\x1A\n", 8)
                                               : std::string("\xFF\xD8\xFF", 3);
    prefixed.append(input);
    for (const std::string& bytes : {std::string(input), prefixed}) {
      if (!check_picture_image(bytes, mime)) continue;
      if (mime == "image/gif") std::abort();
      if (!check_picture_image(bytes + std::string(16, '\xFF'), mime)) std::abort();
    }
  }
  return 0;
}
