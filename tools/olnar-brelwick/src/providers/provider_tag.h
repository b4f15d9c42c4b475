// What a song file's own tags say about its karaoke provider: a
// KARAOKE_PROVIDER tag read from an ID3v2 tag's user-text frames, or from the
// custom entries of the tag library's inspection report.
//
//   auto tag = parse_id3_tag(bytes);
//   if (tag && has_provider_frame(tag->frames)) code = provider_from_frames(tag->frames);
//   ProviderProbe p = provider_from_report(report);   // the entry's answer
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {

struct ProviderProbe {
  enum class Kind {
    Absent,   // nothing usable: the code of the file name holds
    Invalid,  // a tag exists but does not give exactly one valid code
    Code,     // the tag's code, normalised
  };
  Kind kind = Kind::Absent;
  std::string code;  // for Code
};

// The user-text frame description, compared byte for byte in ID3v2 tags.
inline constexpr std::string_view kProviderTagName = "KARAOKE_PROVIDER";
// The MP4 freeform name of the same tag.
inline constexpr std::string_view kProviderMp4Name = "----:com.apple.iTunes:KARAOKE_PROVIDER";

// True when some TXXX frame decodes and its description is exactly
// KARAOKE_PROVIDER.
bool has_provider_frame(const std::vector<Id3Frame>& frames);

// The code of the only KARAOKE_PROVIDER frame, in file order. Nothing when
// such a frame carries flags, a second one follows a taken code, or a value
// (White_Space trimmed) is not 1 to 3 ASCII letters or digits; frames that
// do not decode are passed over.
std::optional<std::string> provider_from_frames(const std::vector<Id3Frame>& frames);

// The 16 bytes equal "karaoke_provider" with ASCII letters compared without
// regard to case.
bool is_karaoke_provider_key(std::string_view key);

// The provider an inspection answer names. Absent unless `ok` is true and
// `custom` an array; an entry matches by its `key` as the report's
// `customNameStyle` says ("id3", "caf": exactly KARAOKE_PROVIDER; "mp4":
// that or the freeform name; any other: is_karaoke_provider_key). A second
// match or a `values` array of other than one element is Invalid; a match
// without a `values` array is Absent.
ProviderProbe provider_from_report(const json::JsonValue& report);

}  // namespace olnar::brelwick
