#include "platform/audiometa/id3v1.h"

#include "platform/audiometa/genres.h"
#include "platform/audiometa/id3_text.h"
#include "platform/bytes/cursor.h"
#include "platform/text/text.h"

namespace olnar::audiometa {
namespace {

constexpr std::uint8_t kNoGenre = 255;

std::string_view field_text(std::string_view field) {
  field = field.substr(0, field.find('\0'));
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return field;
}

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
  if (!magic || *magic != "TAG" || bytes.size() != kId3v1TagSize) return std::nullopt;
  const std::string_view title = *c.take(30);
  const std::string_view artist = *c.take(30);
  const std::string_view album = *c.take(30);
  const std::string_view year = *c.take(4);
  std::string_view comment = *c.take(30);
  const std::uint8_t genre = *c.u8();

  std::optional<std::uint8_t> track;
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

std::string render_id3v1_tag(const GenericTag& tag) {
  std::string out = "TAG";
  auto field = [&](GenericKey key, std::size_t width) {
    std::string v = utf8_to_latin1(tag.first_text(key).value_or(""));
    v.resize(width, '\0');
    out += v;
  };
  field(GenericKey::TrackTitle, 30);
  field(GenericKey::TrackArtist, 30);
  field(GenericKey::AlbumTitle, 30);
  std::string_view year = tag.first_text(GenericKey::RecordingDate).value_or("");
  if (year.empty()) year = tag.first_text(GenericKey::Year).value_or("");
  std::string y = utf8_to_latin1(year);
  y.resize(4, '\0');
  out += y;
  std::uint64_t track = 0;
  if (auto t = tag.first_text(GenericKey::TrackNumber)) {
    if (auto n = text::parse_u64(*t); n && *n >= 1 && *n <= 255) track = *n;
  }
  std::string comment = utf8_to_latin1(tag.first_text(GenericKey::Comment).value_or(""));
  comment.resize(track ? 28 : 30, '\0');
  out += comment;
  if (track) {
    out += '\0';
    out += static_cast<char>(track);
  }
  std::uint8_t genre = kNoGenre;
  if (auto g = tag.first_text(GenericKey::Genre)) {
    if (auto n = genre_number(*g)) genre = *n;
  }
  out += static_cast<char>(genre);
  return out;
}

}  // namespace olnar::audiometa
