/*
 * Checks, applies and reports the custom names of a Vorbis comment list. An edit goes through
 * parse_custom_edits, which passes each name to validate_vorbis_custom_name and then rewrites the
 * caller's block in place. The report side, vorbis_custom_entries, runs the same name check to set
 * readOnly, so a name shown as writable is one that an edit accepts. Both sides fold names to
 * ASCII lower case to recognise repeats and gather values through values_of_name_ignoring_case, so
 * they agree on which comments belong to one name.
 */
#include "tools/olnar-brelwick/src/media/vorbis_names.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/audiometa/read.h"
#include "platform/fail.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/generic_report.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"

namespace olnar::brelwick {

namespace {

bool is_picture_or_rating_name(std::string_view name) {
  for (std::string_view picture : kVorbisPictureNames)
    if (text::ascii_iequals(name, picture)) return true;
  // The prefix alone decides: "rating:me" is caught because its first seven bytes match, and so is
  // a bare "RATING:", while "RATING" with six bytes is not caught here.
  return name.size() >= 7 && text::ascii_iequals(name.substr(0, 7), "RATING:");
}

}  // namespace

// Asks the library's own key mapping instead of keeping a list here, so the reserved set follows
// whatever the library maps for this tag kind.
bool is_reserved_vorbis_name(std::string_view name) {
  return audiometa::key_from_native(TagKind::VorbisComments, name).has_value();
}

Result<void> validate_vorbis_custom_name(std::string_view name) {
  if (auto ok = validate_custom_name(name); !ok) return std::unexpected(std::move(ok.error()));
  // The loop variable is unsigned so that bytes from 0x80 up compare as large numbers and are
  // refused, where a signed char would be negative. '=' is barred because it separates name from
  // value in a stored comment.
  for (unsigned char c : name)
    if (c < 0x20 || c > 0x7D || c == '=')
      return std::unexpected(std::string(kVorbisCustomNameText));
  if (is_reserved_vorbis_name(name) || is_picture_or_rating_name(name))
    return std::unexpected(std::string(kVorbisCustomNameText));
  return {};
}

Result<void> parse_custom_edits(audiometa::VorbisComments& block, const json::JsonObject& custom) {
  if (custom.size() > kMaxCustomEdits)
    return std::unexpected(std::string(kTooManyCustomEditsText));
  // JSON members "Mood" and "MOOD" are distinct keys but one Vorbis name. Without this set the
  // second would silently replace what the first had just written.
  std::unordered_set<std::string> seen;
  for (const auto& [name, value] : custom) {
    if (auto ok = validate_vorbis_custom_name(name); !ok) return ok;
    if (!seen.insert(text::ascii_lower(name)).second)
      return std::unexpected(std::string(kDuplicateCustomNamesText));
    auto values = validate_values_array(value);
    if (!values) return std::unexpected(std::move(values.error()));

    // The sizes are compared first because this form of std::equal reads as many elements from the
    // new values as there are present ones. Equal lists skip the rewrite, which keeps the
    // comments' position and the spelling of their keys; ["a","b"] against ["b","a"] counts as a
    // change.
    std::vector<std::string_view> present = values_of_name_ignoring_case(block.comments, name);
    if (present.size() == values->size() && std::equal(present.begin(), present.end(),
                                                       values->begin()))
      continue;
    // Comments without an '=' have no name to match and stay. The views in `present` are not read
    // again once the list changes here.
    std::erase_if(block.comments, [&](const audiometa::VorbisComment& c) {
      return c.has_equals && text::ascii_iequals(c.key, name);
    });
    for (std::string& v : *values) block.push(name, std::move(v));
  }
  return {};
}

Result<audiometa::VorbisComments> read_vorbis_comments(const CallerStream& stream,
                                                       const audiometa::MediaFileType& type) {
  // Rewinding comes before the type check, so a stream that cannot rewind reports the stream
  // failure even when the container is also the wrong one.
  if (!caller_rewind(stream)) return std::unexpected(std::string(kStreamFailedText));
  if (audiometa::primary_tag_kind(type) != audiometa::TagKind::VorbisComments)
    return std::unexpected(std::string(kNotVorbisContainerText));
  CallerMediaStream media(stream);
  auto block = audiometa::read_vorbis_comments(media, type, media_read_options());
  if (!block) return std::unexpected(std::move(block.error().message));
  return std::move(*block);
}

void vorbis_custom_entries(json::TextWriter& w,
                                 const std::vector<audiometa::VorbisComment>& comments) {
  w.begin_array();
  std::size_t listed = 0;
  std::unordered_set<std::string> seen;
  for (const audiometa::VorbisComment& c : comments) {
    // The limit counts entries already listed, so reserved names and repeats that are skipped
    // below do not use it up.
    if (listed >= kMaxCustomEntries) break;
    if (!c.has_equals || is_reserved_vorbis_name(c.key)) continue;
    // The first spelling stands for the name. Comments Mood=a and MOOD=b give one entry with key
    // "Mood", value "a" and values ["a","b"].
    if (!seen.insert(text::ascii_lower(c.key)).second) continue;
    ++listed;

    std::vector<std::string_view> all = values_of_name_ignoring_case(comments, c.key);
    // The report shows text; bytes that are not UTF-8 are shown decoded and
    // make the entry read-only, since writing it back would change them.
    bool exact = text::is_valid_utf8(c.key);
    // Every value is checked, including those past the listing limit, because an entry whose
    // hidden values would be changed by writing it back must also be read-only.
    for (std::string_view v : all)
      if (!text::is_valid_utf8(v)) exact = false;
    const bool read_only = !exact || !validate_vorbis_custom_name(c.key) || !values_fit(all);

    w.begin_object();
    w.key("key");
    w.string(text::decode_utf8_lossy(c.key));
    w.key("value");
    // This is the first comment's value at full length; only the items of `values` below are cut.
    w.string(text::decode_utf8_lossy(c.value));
    w.key("values");
    w.begin_array();
    for (std::size_t i = 0; i < all.size() && i < kMaxListedValues; ++i) {
      // Decoding comes before cutting, so the limit counts code points of the shown text and never
      // splits a character.
      std::string decoded = text::decode_utf8_lossy(all[i]);
      w.string(text::prefix_code_points(decoded, kMaxListedValueChars));
    }
    w.end_array();
    w.key("readOnly");
    w.boolean(read_only);
    w.end_object();
  }
  w.end_array();
}

}  // namespace olnar::brelwick
