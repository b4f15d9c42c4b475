/*
 * Reads the 128-byte trailer into a GenericTag and renders one back. Reading slices fixed fields,
 * cleans and decodes each, and keeps an item only when text is left. Rendering parses `stored`
 * with that same reader and compares the result with the given tag, so only fields whose values
 * differ are patched into the old bytes; without a readable `stored`, the fields are appended in
 * order from nothing. Both ways share the helpers that choose the year, track and genre.
 */
#include "platform/audiometa/id3v1.h"

#include <utility>

#include "platform/audiometa/genres.h"
#include "platform/audiometa/id3_text.h"
#include "platform/bytes/cursor.h"
#include "platform/text/text.h"

namespace olnar::audiometa {
namespace {

constexpr std::uint8_t kNoGenre = 255;

std::string_view field_text(std::string_view field) {
  // The cut comes before the trim, so blanks in front of the zero byte go as well. With no zero
  // byte the whole field is kept.
  field = field.substr(0, field.find('\0'));
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return field;
}

// `source` is the field's fixed place, 0 to 6, not the item's index: with an empty title the
// artist still has 1.
void add(GenericTag& tag, GenericKey key, std::string_view native, std::string_view stored,
         std::string text, std::uint32_t source) {
  if (text.empty()) return;
  TagItem item;
  item.key = key;
  item.native_key = std::string(native);
  item.text = std::move(text);
  item.raw = std::string(stored);
  item.source = source;
  tag.items.push_back(std::move(item));
}

}  // namespace

std::optional<GenericTag> parse_id3v1_tag(std::string_view bytes) {
  bytes::Cursor c(bytes);
  auto magic = c.take(3);
  // The size test covers the dereferences below: 3 + 3 * 30 + 4 + 30 + 1 = 128, so none of the
  // takes can run short.
  if (!magic || *magic != "TAG" || bytes.size() != kId3v1TagSize) return std::nullopt;
  const std::string_view title = *c.take(30);
  const std::string_view artist = *c.take(30);
  const std::string_view album = *c.take(30);
  const std::string_view year = *c.take(4);
  std::string_view comment = *c.take(30);
  const std::uint8_t genre = *c.u8();

  std::optional<std::uint8_t> track;
  // A comment of 29 or 30 characters has a character at index 28, which is byte 125 of the tag,
  // and is kept whole.
  if (comment[28] == '\0' && comment[29] != '\0') {
    track = static_cast<std::uint8_t>(comment[29]);
    comment = comment.substr(0, 28);
  }
  GenericTag tag(TagKind::Id3v1);
  add(tag, GenericKey::TrackTitle, "Title", title, latin1_to_utf8(field_text(title)), 0);
  add(tag, GenericKey::TrackArtist, "Artist", artist, latin1_to_utf8(field_text(artist)), 1);
  add(tag, GenericKey::AlbumTitle, "Album", album, latin1_to_utf8(field_text(album)), 2);
  add(tag, GenericKey::RecordingDate, "Year", year, latin1_to_utf8(field_text(year)), 3);
  add(tag, GenericKey::Comment, "Comment", comment, latin1_to_utf8(field_text(comment)), 4);
  if (track) add(tag, GenericKey::TrackNumber, "Track", bytes.substr(126, 1), text::format_u64(*track), 5);
  if (genre != kNoGenre) {
    if (auto name = genre_name(genre))
      add(tag, GenericKey::Genre, "Genre", bytes.substr(127, 1), std::string(*name), 6);
  }
  return tag;
}

namespace {

std::string_view year_of(const GenericTag& tag) {
  std::string_view year = tag.first_text(GenericKey::RecordingDate).value_or("");
  if (year.empty()) year = tag.first_text(GenericKey::Year).value_or("");
  return year;
}

// The track byte of a value: the number before any '/', when from 1 to 255.
std::uint8_t track_byte(const GenericTag& tag) {
  const std::string_view t = tag.first_text(GenericKey::TrackNumber).value_or("");
  if (auto n = text::parse_u64(t.substr(0, t.find('/'))); n && *n >= 1 && *n <= 255)
    return static_cast<std::uint8_t>(*n);
  // Zero can stand for no track, as the reader takes a zero number byte for none.
  return 0;
}

std::uint8_t genre_byte(const GenericTag& tag) {
  if (auto g = tag.first_text(GenericKey::Genre))
    if (auto n = genre_number(*g)) return *n;
  return kNoGenre;
}

// `value` in Latin-1, cut or padded with zero bytes to `width`.
std::string field_bytes(std::string_view value, std::size_t width) {
  std::string v = utf8_to_latin1(value);
  // Cut after the conversion, so the width counts Latin-1 bytes: an é is one here and two in
  // UTF-8. A value that fills the width gets no zero byte after it.
  v.resize(width, '\0');
  return v;
}

// Field offsets in the 128 bytes.
constexpr std::size_t kTitleAt = 3, kArtistAt = 33, kAlbumAt = 63, kYearAt = 93,
                      kCommentAt = 97, kTrackAt = 126, kGenreAt = 127;

}  // namespace

std::string render_id3v1_tag(const GenericTag& tag, std::string_view stored) {
  const std::optional<GenericTag> read =
      stored.size() == kId3v1TagSize ? parse_id3v1_tag(stored) : std::nullopt;
  if (!read) {
    const std::uint8_t track = track_byte(tag);
    std::string out = "TAG";
    out += field_bytes(tag.first_text(GenericKey::TrackTitle).value_or(""), kId3v1TextWidth);
    out += field_bytes(tag.first_text(GenericKey::TrackArtist).value_or(""), kId3v1TextWidth);
    out += field_bytes(tag.first_text(GenericKey::AlbumTitle).value_or(""), kId3v1TextWidth);
    out += field_bytes(year_of(tag), kId3v1YearWidth);
    out += field_bytes(tag.first_text(GenericKey::Comment).value_or(""),
                       track ? kId3v1TrackedCommentWidth : kId3v1TextWidth);
    if (track) {
      out += '\0';
      out += static_cast<char>(track);
    }
    out += static_cast<char>(genre_byte(tag));
    return out;
  }

  std::string out(stored);
  const auto changed = [&](GenericKey key) { return tag.texts(key) != read->texts(key); };
  const auto put = [&](std::size_t at, std::string_view value, std::size_t width) {
    out.replace(at, width, field_bytes(value, width));
  };
  for (const auto& [key, at] : {std::pair{GenericKey::TrackTitle, kTitleAt},
                                std::pair{GenericKey::TrackArtist, kArtistAt},
                                std::pair{GenericKey::AlbumTitle, kAlbumAt}})
    if (changed(key)) put(at, tag.first_text(key).value_or(""), kId3v1TextWidth);
  // Compared through year_of, not by key: "1999" held only under Year equals a stored "1999",
  // which the reader files under RecordingDate.
  if (year_of(tag) != year_of(*read)) put(kYearAt, year_of(tag), kId3v1YearWidth);

  // The comment's last two bytes hold the track number (a zero, then the
  // number) whenever the tag stores one.
  const bool stored_track = read->first_text(GenericKey::TrackNumber).has_value();
  const bool track_changed = changed(GenericKey::TrackNumber);
  const bool comment_changed = changed(GenericKey::Comment);
  std::uint8_t track = 0;
  // The track the result will hold, new or kept, sets the comment's width: a new comment padded to
  // 30 bytes would wipe an unchanged track.
  if (track_changed) track = track_byte(tag);
  else if (stored_track) track = static_cast<std::uint8_t>(out[kTrackAt]);
  if (comment_changed)
    put(kCommentAt, tag.first_text(GenericKey::Comment).value_or(""),
        track ? kId3v1TrackedCommentWidth : kId3v1TextWidth);
  // The number reads back as a track only after a zero byte, so a track added to an unchanged
  // 30-character comment takes its last two bytes.
  if (track_changed && track) {
    out[kTrackAt - 1] = '\0';
    out[kTrackAt] = static_cast<char>(track);
  } else if (track_changed && stored_track && !comment_changed) {
    // Zeroing the stored number is enough: the comment keeps its stored
    // 28 bytes. A comment rendered anew at full width owns that byte, and a
    // tag that stored no track has nothing there to clear.
    out[kTrackAt] = '\0';
  }
  if (changed(GenericKey::Genre)) out[kGenreAt] = static_cast<char>(genre_byte(tag));
  return out;
}

std::string id3v1_field_copy(std::string_view value, std::size_t width) {
  // Uses the same write and read helpers as the tag, so the copy matches what a rendered field
  // reads back as.
  return latin1_to_utf8(field_text(field_bytes(value, width)));
}

}  // namespace olnar::audiometa
