// Edits of an APEv2 tag: canonical fields, value lists, custom items and
// pictures, validated as a whole before the tag copy changes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/audiometa/apev2.h"
#include "platform/fail.h"
#include "platform/json/json.h"

namespace olnar::brelwick {

// A field text holds at most this many bytes.
inline constexpr std::size_t kMaxApeFieldBytes = 65536;
inline constexpr std::size_t kMaxApePictures = 21;
// Value + name + 9 bytes over all items: header, items and footer then fit
// in 16 MiB.
inline constexpr std::uint64_t APE_ITEM_BYTES_LIMIT = 16777152;

inline constexpr std::string_view kApeMetadataTooLargeText = "APE metadata exceeds 16 MiB";

// Applies `edits` to `tag` (the stored tag's copy). Answers whether the tag
// must be written: false when every edit equals what is stored. On failure
// the copy may be partly changed but nothing was written.
Result<bool> apply_ape_edits(audiometa::ApeTag& tag, const json::JsonValue& edits);

// Refuses a tag whose items need more than APE_ITEM_BYTES_LIMIT bytes.
Result<void> check_ape_tag_size(const audiometa::ApeTag& tag);

}  // namespace olnar::brelwick
