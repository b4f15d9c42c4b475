// A TXXX frame read as its description and its list of values.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {

struct UserText {
  std::string description;
  std::vector<std::string> values;
  std::string joined;  // the values joined with U+0000
};

// decode_txxx_frame, with the values split apart (a decoded value never
// holds U+0000, so the split is exact).
Result<UserText> decode_user_text(const Id3Frame& frame);

}  // namespace olnar::brelwick
