// The ID3v1 reader on any 125 bytes behind "TAG": it always reads a tag,
// keeps each field's stored bytes within the field, and what it reads
// survives a render and a second read unchanged (key and text of every item).
// Rendered over the stored bytes, an unchanged tag gives them back, and one
// with a field removed reads back without it and with every other item. An
// edit of the comment (kept, or a new 30-byte value) and the track (kept,
// removed or set) in one go reads back with that track, the comment cut to
// the width the track leaves it, and every other item as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/audiometa/id3v1.h"

namespace {

using namespace olnar::audiometa;
using olnar::fuzz::check;

// The items of `tag` other than its comment and track.
std::vector<const TagItem*> others(const GenericTag& tag) {
  std::vector<const TagItem*> out;
  for (const TagItem& item : tag.items)
    if (item.key != GenericKey::Comment && item.key != GenericKey::TrackNumber)
      out.push_back(&item);
  return out;
}

enum class TrackEdit { Kept, Removed, Set };

// `tag` (read from `stored`) with `comment` (when given) and the track edit
// applied, rendered over `stored` and read back.
void check_comment_and_track(const GenericTag& tag, const std::string& stored,
                             const std::optional<std::string>& comment, TrackEdit track) {
  GenericTag edited = tag;
  if (comment) check(edited.insert_text(GenericKey::Comment, *comment));
  if (track == TrackEdit::Removed) edited.remove_key(GenericKey::TrackNumber);
  if (track == TrackEdit::Set) check(edited.insert_text(GenericKey::TrackNumber, "9"));
  std::optional<std::string> want_track;
  if (track == TrackEdit::Set) want_track = "9";
  if (track == TrackEdit::Kept && tag.first_text(GenericKey::TrackNumber))
    want_track = std::string(*tag.first_text(GenericKey::TrackNumber));
  const std::string_view stored_comment = tag.first_text(GenericKey::Comment).value_or("");
  const std::string want_comment =
      id3v1_field_copy(comment ? std::string_view(*comment) : stored_comment,
                       want_track ? kId3v1TrackedCommentWidth : kId3v1TextWidth);

  auto back = parse_id3v1_tag(render_id3v1_tag(edited, stored));
  check(back.has_value());
  check(back->first_text(GenericKey::Comment).value_or("") == want_comment);
  const auto back_track = back->first_text(GenericKey::TrackNumber);
  check(back_track.has_value() == want_track.has_value());
  if (want_track) check(*back_track == *want_track);
  const auto was = others(tag), now = others(*back);
  check(was.size() == now.size());
  for (std::size_t i = 0; i < was.size(); ++i)
    check(was[i]->key == now[i]->key && was[i]->text == now[i]->text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes = "TAG";
  bytes.append(reinterpret_cast<const char*>(data), size < 125 ? size : 125);
  bytes.resize(kId3v1TagSize, '\0');

  auto tag = parse_id3v1_tag(bytes);
  check(tag.has_value());
  check(tag->items.size() <= 7);
  for (const TagItem& item : tag->items) {
    check(item.key.has_value() && !item.text.empty());
    check(item.raw.size() <= 30 && item.source && *item.source <= 6);
  }
  const std::string rendered = render_id3v1_tag(*tag);
  check(rendered.size() == kId3v1TagSize);
  auto again = parse_id3v1_tag(rendered);
  check(again.has_value() && again->items.size() == tag->items.size());
  for (std::size_t i = 0; i < tag->items.size(); ++i) {
    check(again->items[i].key == tag->items[i].key);
    check(again->items[i].text == tag->items[i].text);
  }
  check(render_id3v1_tag(*tag, bytes) == bytes);
  if (!tag->items.empty()) {
    GenericTag less = *tag;
    const GenericKey gone = *less.items.front().key;
    less.remove_key(gone);
    auto read = parse_id3v1_tag(render_id3v1_tag(less, bytes));
    check(read.has_value() && !read->first_text(gone) && read->items.size() == less.items.size());
    for (std::size_t i = 0; i < less.items.size(); ++i) {
      check(read->items[i].key == less.items[i].key);
      check(read->items[i].text == less.items[i].text);
    }
  }
  // A new comment of 30 printable bytes, taken from the input.
  std::string comment(kId3v1TextWidth, 'a');
  for (std::size_t i = 0; i < comment.size(); ++i)
    comment[i] = static_cast<char>('a' + static_cast<unsigned char>(bytes[3 + i]) % 26);
  for (const std::optional<std::string>& c : {std::optional<std::string>(), std::optional(comment)})
    for (TrackEdit t : {TrackEdit::Kept, TrackEdit::Removed, TrackEdit::Set})
      check_comment_and_track(*tag, bytes, c, t);
  // Anything else than exactly 128 bytes starting "TAG" is no tag.
  check(!parse_id3v1_tag(std::string_view(bytes).substr(0, kId3v1TagSize - 1)));
  return 0;
}
