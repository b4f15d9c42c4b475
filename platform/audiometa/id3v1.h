// ID3v1 tags: the 128 bytes at the end of a file that start "TAG".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/audiometa/model.h"

namespace olnar::audiometa {

inline constexpr std::size_t kId3v1TagSize = 128;
// The widths of the text fields: title, artist, album and comment; the
// comment of a tag that stores a track number; the year.
inline constexpr std::size_t kId3v1TextWidth = 30;
inline constexpr std::size_t kId3v1TrackedCommentWidth = 28;
inline constexpr std::size_t kId3v1YearWidth = 4;

// The tag in `bytes` (exactly the 128 bytes), or nothing without "TAG".
// Items, in this order and only when not empty: Title, Artist, Album, Year
// (RecordingDate), Comment, Track (ID3v1.1, when byte 125 is 0 and byte 126
// is not), Genre (by number; 255 and unknown numbers give none). Fields are
// Latin-1, cut at the first zero byte, trailing blanks dropped; `raw` holds
// the field's bytes as stored.
std::optional<GenericTag> parse_id3v1_tag(std::string_view bytes);

// The 128 bytes of a tag: the fields cut to their widths in Latin-1, the
// track (the number before any '/', when from 1 to 255) and the genre
// number (255 when none). With `stored` (the 128 bytes of the tag the file
// holds), a field whose values are still those a read of `stored` gives
// keeps its stored bytes: trailing blanks, bytes after a zero and a genre
// byte that names no genre stay as they are, and only the fields that
// changed are rendered anew.
std::string render_id3v1_tag(const GenericTag& tag, std::string_view stored = {});

// What a field of `width` bytes shows of `value` once written and read
// again: Latin-1 ('?' for other characters), cut to the width and at a zero
// byte, trailing blanks dropped, as UTF-8.
std::string id3v1_field_copy(std::string_view value, std::size_t width);

}  // namespace olnar::audiometa
