// USLT (plain) and SYLT (synchronised) lyric frames of an ID3v2 tag as JSON
// records.
//
//   json::JsonValue report = inspect_lyrics(tag);  // {records, writable, limited, recordCount}
//
// A parsed plain record holds, in order: kind ("plain"), language,
// description, sourceIndex, readOnly, text. A synchronised one: kind
// ("synchronized"), language, description, sourceIndex, readOnly,
// timestampFormat, contentType, cues ([{time, text}]), and reason when it is
// read only. A frame that cannot be modelled becomes a protected record
// {sourceIndex, kind, readOnly: true, reason}, which has no identity, so an
// editor keeps that frame as it is.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {

// Lyric frames turned into records, and records one edit may hold.
inline constexpr std::size_t kMaxLyricsRecords = 64;
// Longer lyric frame bodies are not read.
inline constexpr std::size_t kMaxLyricsBodyBytes = 279552;
inline constexpr std::size_t kMaxLyricsCues = 4096;
inline constexpr std::size_t kMaxLyricsDescriptionBytes = 1024;
// UTF-8 bytes of one text, one cue text, and all cue texts of one record.
inline constexpr std::size_t kMaxLyricsTextBytes = 65536;

inline constexpr std::string_view kLyricLanguageText =
    "Use a three-letter language code, or XXX for unknown";
inline constexpr std::string_view kDuplicateLyricsText =
    "Duplicate language/description records require explicit resolution";

// The first 64 lyric frames' records in tag order; writable when the tag has
// at most 64 lyric frames. Never fails.
json::JsonValue inspect_lyrics(const Id3Tag& tag);

// At most `limit` UTF-8 bytes and no U+0000, else "Lyrics text must be at
// most {limit} UTF-8 bytes with no NUL".
Result<void> check_lyric_text(std::string_view text, std::size_t limit);

// Exactly three ASCII letters of either case.
Result<void> check_lyric_language(std::string_view language);

struct LyricIdentity {
  std::string kind;
  std::string language;
  std::string description;
  friend bool operator==(const LyricIdentity&, const LyricIdentity&) = default;
};

// kind, language and description, or none when one of them is missing or
// not a string (as in a protected record).
std::optional<LyricIdentity> read_lyric_identity(const json::JsonValue& record);

}  // namespace olnar::brelwick
