#include "tools/olnar-brelwick/src/media/generic_edit.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/audiometa/id3v1.h"
#include "platform/audiometa/id3v2.h"
#include "platform/audiometa/read.h"
#include "platform/audiometa/writers.h"
#include "platform/fail.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/generic_report.h"
#include "tools/olnar-brelwick/src/media/id3.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"
#include "tools/olnar-brelwick/src/media/tag_save.h"
#include "tools/olnar-brelwick/src/media/vorbis_names.h"

namespace olnar::brelwick {

using audiometa::GenericTag;
using audiometa::Picture;
using audiometa::TaggedMedia;
using audiometa::VorbisComments;

namespace {

// The key a field's total is stored under (TrackTotal, DiscTotal), if any.
std::optional<GenericKey> total_key_of(GenericKey key) {
  if (key == GenericKey::TrackNumber) return GenericKey::TrackTotal;
  if (key == GenericKey::DiscNumber) return GenericKey::DiscTotal;
  return std::nullopt;
}

// Every key a canonical field's value lives under in a tag of `kind`: its
// own, and Year for `year`, the total for `track` and `disc`.
std::vector<GenericKey> field_keys(const CanonicalField& row, TagKind kind) {
  const GenericKey key = canonical_key(row, kind);
  std::vector<GenericKey> keys{key};
  if (key == GenericKey::RecordingDate) keys.push_back(GenericKey::Year);
  if (auto total = total_key_of(key)) keys.push_back(*total);
  return keys;
}

bool key_changed(const GenericTag& before, const GenericTag& after, GenericKey key) {
  return before.texts(key) != after.texts(key);
}

// The kinds of secondary tag that hold a field's full text, where an ID3v1
// tag holds only a Latin-1 copy cut to its field's width.
bool holds_full_text(TagKind kind) {
  return kind == TagKind::Ape || kind == TagKind::RiffInfo || kind == TagKind::AiffText;
}

// The ID3v1 field of a key (its width, and the comment's narrower width when
// the tag stores a track number), or nothing for a key ID3v1 stores as a
// number.
std::vector<std::size_t> id3v1_widths(GenericKey key) {
  switch (key) {
    case GenericKey::TrackTitle:
    case GenericKey::TrackArtist:
    case GenericKey::AlbumTitle:
      return {audiometa::kId3v1TextWidth};
    case GenericKey::Comment:
      return {audiometa::kId3v1TextWidth, audiometa::kId3v1TrackedCommentWidth};
    case GenericKey::RecordingDate:
      return {audiometa::kId3v1YearWidth};
    default:
      return {};
  }
}

// The full value of an ID3v1 text value: the value of the same field in a
// tag of the file that holds full text, when the ID3v1 value is just its
// copy; else the ID3v1 value itself. A field the document names keeps the
// value shown: the document asks for that value.
std::string full_text_of(const TaggedMedia& media, const json::JsonObject& doc,
                         GenericKey v1_key, std::string v1_text) {
  const std::vector<std::size_t> widths = id3v1_widths(v1_key);
  if (widths.empty()) return v1_text;
  for (const CanonicalField& row : CANONICAL_FIELDS) {
    if (canonical_key(row, TagKind::Id3v1) != v1_key) continue;
    if (doc.contains(row.name)) return v1_text;
    for (const GenericTag& tag : media.tags) {
      if (!holds_full_text(tag.kind)) continue;
      std::string full = standard_field_value(tag, row);
      for (std::size_t width : widths)
        if (!full.empty() && audiometa::id3v1_field_copy(full, width) == v1_text) return full;
    }
  }
  return v1_text;
}

// A new primary tag holding what the report showed of the file before the
// edit (its `fields`, `multiple` and `artwork`), taken from the tag the
// report described: an echo of that report then changes nothing, and an
// edit of one field leaves the others as they were shown. Where the report
// showed an ID3v1 value that is only the cut, Latin-1 copy of what another
// tag of the file holds, the new tag takes the full value, unless the
// document names that field. Items go in
// grouped by key in the order the keys first appear, as the writer stores
// them; `track` and `disc` go in as the report showed them, split into
// number and total as a read of the written tag splits them.
GenericTag seeded_primary(const TaggedMedia& media, const json::JsonObject& doc,
                          const GenericTag* shown, TagKind primary) {
  GenericTag seed(primary);
  if (shown == nullptr) return seed;
  std::vector<GenericKey> keys;
  for (const CanonicalField& row : CANONICAL_FIELDS) {
    const std::vector<GenericKey> row_keys = field_keys(row, primary);
    if (total_key_of(row_keys.front())) continue;
    keys.insert(keys.end(), row_keys.begin(), row_keys.end());
  }
  std::vector<GenericKey> order;
  for (const audiometa::TagItem& item : shown->items)
    if (item.is_text() && item.key && std::ranges::find(keys, *item.key) != keys.end() &&
        std::ranges::find(order, *item.key) == order.end())
      order.push_back(*item.key);
  for (GenericKey key : order) {
    const std::string_view native = audiometa::key_to_native(primary, key).value_or("");
    for (std::string_view value : shown->texts(key)) {
      std::string text(value);
      if (shown->kind == TagKind::Id3v1) text = full_text_of(media, doc, key, std::move(text));
      seed.push_item(audiometa::TagItem::text_item(key, native, std::move(text)));
    }
  }
  for (const CanonicalField& row : CANONICAL_FIELDS) {
    const GenericKey key = canonical_key(row, primary);
    const std::optional<GenericKey> total_key = total_key_of(key);
    const std::string value = total_key ? standard_field_value(*shown, row) : std::string();
    if (value.empty()) continue;
    const std::size_t slash = value.find('/');
    seed.insert_text(key, value.substr(0, slash));
    if (slash != std::string::npos) seed.insert_text(*total_key, value.substr(slash + 1));
  }
  for (audiometa::Picture p : shown->pictures) {
    p.source.reset();
    seed.push_picture(std::move(p));
  }
  return seed;
}

// Replaces every item of `keys` in `tag` by `values` (key and text), put
// where the first of those items stood, or at the end when none did.
void replace_in_place(GenericTag& tag, const std::vector<GenericKey>& keys,
                      std::vector<std::pair<GenericKey, std::string>> values) {
  const auto of_keys = [&](const audiometa::TagItem& item) {
    return item.key && std::ranges::find(keys, *item.key) != keys.end();
  };
  const auto first = std::ranges::find_if(tag.items, of_keys);
  std::size_t at = static_cast<std::size_t>(first - tag.items.begin());
  // A value takes the name its key was stored under ("YEAR" in an APEv2
  // tag, ITRK in RIFF INFO), so a reader finds it where it found the old one.
  std::vector<std::string> names;
  for (const auto& [key, text] : values) {
    const auto old = std::ranges::find_if(
        tag.items, [&](const audiometa::TagItem& item) { return item.key == key; });
    names.emplace_back(old != tag.items.end()
                           ? audiometa::item_native_name(*old, tag.kind)
                           : audiometa::key_to_native(tag.kind, key).value_or(""));
  }
  std::erase_if(tag.items, of_keys);
  at = std::min(at, tag.items.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A kind with no place for the value keeps none of it.
    if (names[i].empty()) continue;
    tag.items.insert(tag.items.begin() + static_cast<std::ptrdiff_t>(at++),
                     audiometa::TagItem::text_item(values[i].first, names[i],
                                                   std::move(values[i].second)));
  }
}

// Puts a field's value, as a report shows it, into `tag` in place of the
// items that held it: number and total apart where the kind stores them
// apart, nothing where the value is "". True when the tag changed.
bool put_field(GenericTag& tag, const CanonicalField& row, const std::string& value) {
  const std::vector<GenericKey> own = field_keys(row, tag.kind);
  const auto held = [&](GenericKey k) { return tag.first_text(k).has_value(); };
  std::vector<std::pair<GenericKey, std::string>> values;
  const std::optional<GenericKey> total_key = total_key_of(own.front());
  const std::size_t slash = value.find('/');
  const auto total_native =
      total_key ? audiometa::key_to_native(tag.kind, *total_key) : std::nullopt;
  if (total_native && total_native != audiometa::key_to_native(tag.kind, own.front()) &&
      slash != std::string::npos) {
    values.emplace_back(own.front(), value.substr(0, slash));
    values.emplace_back(*total_key, value.substr(slash + 1));
  } else if (!value.empty()) {
    values.emplace_back(own.front(), value);
    // It already holds just that value.
    if (tag.texts(own.front()) == std::vector<std::string_view>{value} &&
        std::ranges::all_of(own, [&](GenericKey k) { return k == own.front() || !held(k); }))
      return false;
  } else if (std::ranges::none_of(own, held)) {
    return false;
  }
  replace_in_place(tag, own, std::move(values));
  return true;
}

// Carries each canonical field the edit changed in the primary tag into a
// secondary tag of the same file (ID3v1, RIFF INFO, AIFF text, APEv2) that
// holds that field, so that no reader finds a replaced or cleared value
// there: its items give way, in place, to the value the report now shows. A
// field the secondary does not hold is not added to it, and fields the edit
// did not change stay as stored. True when the secondary tag changed.
bool mirror_changed_fields(GenericTag& secondary, const GenericTag& before,
                           const GenericTag& after) {
  bool changed = false;
  for (const CanonicalField& row : CANONICAL_FIELDS) {
    const std::vector<GenericKey> keys = field_keys(row, before.kind);
    if (std::ranges::none_of(keys, [&](GenericKey k) { return key_changed(before, after, k); }))
      continue;
    const std::vector<GenericKey> own = field_keys(row, secondary.kind);
    if (std::ranges::none_of(own, [&](GenericKey k) { return secondary.first_text(k).has_value(); }))
      continue;
    changed = put_field(secondary, row, standard_field_value(after, row)) || changed;
  }
  return changed;
}

// Step 9: the plain canonical members.
Result<void> apply_single_fields(GenericTag& tag, TagKind primary, const json::JsonObject& doc,
                                 const json::JsonObject* values, const json::JsonValue& snapshot) {
  for (const CanonicalField& row : CANONICAL_FIELDS) {
    if (values && values->contains(row.name)) continue;
    const json::JsonValue* member = doc.find(row.name);
    if (member == nullptr) continue;
    if (!member->is_string()) return fail(kFieldsMustBeStringsText);
    const std::string& value = member->as_string();
    if (value == snapshot.get(row.name)->as_string()) continue;
    if (value.size() > kMaxFieldValueBytes || value.find('\0') != std::string::npos)
      return fail(kInvalidFieldText);

    const GenericKey key = canonical_key(row, primary);
    const std::optional<GenericKey> total_key = total_key_of(key);
    tag.remove_key(key);
    if (key == GenericKey::RecordingDate) tag.remove_key(GenericKey::Year);
    if (total_key) tag.remove_key(*total_key);
    if (value.empty()) continue;

    std::string number = value;
    std::optional<std::string> total;
    if (total_key) {
      if (std::size_t slash = value.find('/'); slash != std::string::npos) {
        number = value.substr(0, slash);
        total = value.substr(slash + 1);
      }
    }
    if (!tag.insert_text(key, std::move(number)))
      return fail(std::string(row.name) + std::string(kNotWritableSuffix));
    if (total && !tag.insert_text(*total_key, std::move(*total))) return fail(kTrackTotalText);
  }
  return {};
}

// Step 10: `__values`.
Result<void> apply_value_lists(GenericTag& tag, TagKind primary, const json::JsonObject& values) {
  for (const auto& [name, list] : values) {
    if (!is_multi_value_field(name)) return fail(kUnknownMultiFieldText);
    const GenericKey key = *canonical_key_of(name, primary);
    auto texts = validate_values_array(list);
    if (!texts) return fail(std::move(texts.error()));
    if (key_values_equal(tag, key, *texts)) continue;
    tag.remove_key(key);
    const std::string_view native = audiometa::key_to_native(primary, key).value_or("");
    for (std::string& t : *texts)
      if (!tag.push_item(audiometa::TagItem::text_item(key, native, std::move(t))))
        return fail(kMultiFieldUnavailableText);
  }
  return {};
}

bool is_listing_index(const json::JsonValue& element, std::size_t listing_size,
                      std::size_t& index) {
  if (!element.is_object()) return false;
  const json::JsonValue* source = element.get("sourceIndex");
  if (source == nullptr || !source->is_unsigned() || source->as_unsigned() >= listing_size)
    return false;
  index = static_cast<std::size_t>(source->as_unsigned());
  return true;
}

// Step 11: `__artwork`, the complete new picture list. True when it
// differs from the listing.
Result<bool> apply_artwork(GenericTag& tag, const json::JsonValue& artwork) {
  if (!artwork.is_array()) return fail(kArtworkNotArrayText);
  const json::JsonArray& wanted = artwork.as_array();
  const json::JsonValue listing_value = artwork_listing(tag.pictures);
  const json::JsonArray& listing = listing_value.as_array();
  if (wanted.size() == listing.size()) {
    bool same = true;
    for (std::size_t i = 0; same && i < wanted.size(); ++i)
      same = json::json_equal(wanted[i], listing[i]);
    if (same) return false;
  }
  if (wanted.size() > kMaxArtworkEdits) return fail(kTooManyPicturesText);

  std::vector<Picture> stored = std::move(tag.pictures);
  tag.pictures.clear();
  std::uint64_t new_bytes = 0;
  static const json::JsonObject kNoMembers;
  for (const json::JsonValue& element : wanted) {
    std::size_t index = 0;
    if (is_listing_index(element, listing.size(), index) &&
        json::json_equal(element, listing[index])) {
      tag.push_picture(stored[index]);
      continue;
    }
    auto record = validate_picture_edit(element.is_object() ? element.as_object() : kNoMembers);
    if (!record) return fail(std::move(record.error()));
    new_bytes += record->data.size();
    if (new_bytes > kMaxNewArtworkBytes) return fail(kArtworkTooLargeText);
    Picture p;
    p.type = record->type;
    p.mime = std::string(audiometa::known_mime_type(record->mime).value_or(record->mime));
    p.description = std::move(record->description);
    p.data = std::move(record->data);
    tag.push_picture(std::move(p));
  }
  return true;
}

bool same_pictures(const std::vector<Picture>& a, const std::vector<Picture>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!a[i].same_content(b[i])) return false;
  return true;
}

// Items equal as a writer sees them: an item that keeps its source and
// bytes is written back as stored.
bool same_items(const std::vector<audiometa::TagItem>& a,
                const std::vector<audiometa::TagItem>& b) {
  return std::ranges::equal(a, b, [](const audiometa::TagItem& x, const audiometa::TagItem& y) {
    return x.key == y.key && x.native_key == y.native_key && x.kind == y.kind &&
           x.text == y.text && x.raw == y.raw && x.description == y.description &&
           x.language == y.language && x.source == y.source;
  });
}

// A failure of the ID3v2 tag's size check before anything is written: a
// tag past the bound every read keeps would be written and then unreadable.
Result<void> check_id3v2_size(const GenericTag& tag) {
  auto frames = audiometa::render_id3v2_frames(tag);
  // A frame the writer cannot hold is its refusal, answered by the save.
  if (!frames) return {};
  if (audiometa::kId3v2HeaderSize + frames->size() > audiometa::kMaxPieceBytes)
    return fail(kId3TagTooLargeText);
  return {};
}

bool holds_nothing(const GenericTag& tag) { return tag.items.empty() && tag.pictures.empty(); }

// The tags an edit writes, with every secondary tag brought in step: each
// field changed in the primary tag is changed alike in the secondary tags
// that hold it. A tag is written only when the edit changed it.
//
// The fields the document names must show its values afterwards. The
// primary tag shows them, unless the edit left it without items and
// pictures: its writer then removes it, and the next tag a later inspection
// finds shows through. The named fields then apply to that tag as well (and
// to the next, should it go too), so no value the document cleared comes
// back from a tag the report did not show before.
std::vector<const GenericTag*> changed_tags(TaggedMedia& media, TagKind primary,
                                            const AppliedEdits& applied) {
  const GenericTag& edited = *media.tag(primary);
  std::vector<char> changed(media.tags.size(), 0);
  const auto writable = [&](const GenericTag& tag) {
    return audiometa::tag_support(media.file_type, tag.kind) == audiometa::TagSupport::ReadWrite;
  };
  for (std::size_t i = 0; i < media.tags.size(); ++i) {
    GenericTag& tag = media.tags[i];
    if (!writable(tag)) continue;
    changed[i] = tag.kind == primary ? applied.primary_changed
                                     : mirror_changed_fields(tag, *applied.before, edited);
  }
  // A tag stays in the file unless the edit writes it without items and
  // pictures; a primary tag made in memory is there only when written.
  const auto stays = [&](std::size_t i) {
    const GenericTag& tag = media.tags[i];
    if (tag.kind == primary && applied.created && !changed[i]) return false;
    return !changed[i] || !holds_nothing(tag);
  };
  for (std::size_t round = 0; round < media.tags.size(); ++round) {
    std::size_t shown = media.tags.size();
    for (std::size_t i = 0; i < media.tags.size(); ++i) {
      if (!stays(i)) continue;
      if (media.tags[i].kind == primary) {
        shown = i;
        break;
      }
      if (shown == media.tags.size()) shown = i;
    }
    if (shown == media.tags.size() || media.tags[shown].kind == primary ||
        !writable(media.tags[shown]))
      break;
    bool put = false;
    for (const auto& [row, value] : applied.named)
      if (standard_field_value(media.tags[shown], *row) != value)
        put = put_field(media.tags[shown], *row, value) || put;
    if (!put) break;
    changed[shown] = 1;
  }
  std::vector<const GenericTag*> out;
  for (std::size_t i = 0; i < media.tags.size(); ++i)
    if (changed[i]) out.push_back(&media.tags[i]);
  return out;
}

// The file read again after a write, as the entry reads it.
Result<TaggedMedia> read_again(const CallerStream& stream) {
  if (auto r = caller_rewind(stream); !r) return fail(std::string(r.error().message));
  CallerMediaStream media(stream);
  const audiometa::ReadOptions options = media_read_options();
  auto probed = audiometa::probe_file_type(media, options);
  if (!probed) return fail(std::move(probed.error().message));
  if (!*probed) return fail(audiometa::parse_failure_text(std::nullopt));
  auto tagged = audiometa::read_tagged_file(media, **probed, options);
  if (!tagged) return fail(std::move(tagged.error().message));
  return std::move(*tagged);
}

}  // namespace

bool has_unknown_edit_key(const json::JsonObject& edits) {
  for (const auto& [name, value] : edits) {
    if (name == "__values" || name == "__custom" || name == "__artwork") continue;
    bool canonical = false;
    for (const CanonicalField& row : CANONICAL_FIELDS) canonical = canonical || row.name == name;
    if (!canonical) return true;
  }
  return false;
}

bool key_values_equal(const GenericTag& tag, GenericKey key,
                      const std::vector<std::string>& values) {
  return std::ranges::equal(tag.texts(key), values);
}

Result<AppliedEdits> apply_generic_edits(TaggedMedia& media, TagKind primary,
                                         const json::JsonValue& document) {
  if (!document.is_object()) return fail(kEditsNotObjectText);
  const json::JsonObject& doc = document.as_object();
  if (has_unknown_edit_key(doc)) return fail(kUnknownFieldText);

  AppliedEdits applied;
  // What the report showed, which the document's values are compared with.
  const GenericTag* shown = report_tag(media, primary);
  const json::JsonValue snapshot = standard_fields_json(shown ? *shown : GenericTag(primary));
  const bool created = media.tag(primary) == nullptr;
  if (created) media.insert_tag(seeded_primary(media, doc, shown, primary));
  GenericTag* tag = media.tag(primary);
  if (tag == nullptr) return fail(kPrimaryTagUnavailableText);

  const bool vorbis = primary == TagKind::VorbisComments;
  if (vorbis) {
    applied.before = *tag;
  } else {
    // Only the items: what mirror_changed_fields compares; a change of
    // pictures is told by apply_artwork.
    applied.before.emplace(primary);
    applied.before->items = tag->items;
  }

  auto values = optional_object_member(doc, "__values");
  if (!values) return fail(std::move(values.error()));
  auto custom = optional_object_member(doc, "__custom");
  if (!custom) return fail(std::move(custom.error()));
  if (*values && !(*values)->empty() && !vorbis) return fail(kMultiUnavailableText);
  if (*custom && !(*custom)->empty() && !vorbis) return fail(kCustomUnavailableText);
  applied.custom = *custom;

  if (auto r = apply_single_fields(*tag, primary, doc, *values, snapshot); !r)
    return fail(std::move(r.error()));
  if (*values)
    if (auto r = apply_value_lists(*tag, primary, **values); !r) return fail(std::move(r.error()));
  bool pictures_changed = false;
  if (const json::JsonValue* artwork = doc.find("__artwork")) {
    auto r = apply_artwork(*tag, *artwork);
    if (!r) return fail(std::move(r.error()));
    pictures_changed = *r;
  }
  applied.primary_changed = pictures_changed || !same_items(applied.before->items, tag->items);
  applied.created = created;
  for (const CanonicalField& row : CANONICAL_FIELDS) {
    if (*values && (*values)->contains(row.name)) continue;
    if (const json::JsonValue* member = doc.find(row.name))
      applied.named.emplace_back(&row, member->as_string());
  }
  return applied;
}

Result<void> apply_vorbis_writeback(VorbisComments& native, const GenericTag& before,
                                    const GenericTag& after) {
  std::vector<GenericKey> keys;
  for (const CanonicalField& row : CANONICAL_FIELDS)
    for (GenericKey key : field_keys(row, TagKind::VorbisComments))
      if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);

  for (GenericKey key : keys) {
    if (!key_changed(before, after, key)) continue;
    const std::vector<std::string_view> now = after.texts(key);
    std::erase_if(native.comments, [&](const audiometa::VorbisComment& c) {
      return c.has_equals && audiometa::key_from_native(TagKind::VorbisComments, c.key) == key;
    });
    if (auto name = audiometa::key_to_native(TagKind::VorbisComments, key))
      for (std::string_view v : now) native.push(std::string(*name), std::string(v));
  }

  if (!same_pictures(before.pictures, after.pictures)) {
    std::vector<Picture> old = std::move(native.pictures);
    native.pictures.clear();
    for (Picture p : after.pictures) {
      p.info.reset();
      for (const Picture& o : old)
        if (o.same_content(p) && o.info) {
          p.info = o.info;
          break;
        }
      native.insert_picture(std::move(p));
    }
  }
  return {};
}

std::uint64_t vorbis_metadata_size(const VorbisComments& native) {
  std::uint64_t size = native.vendor.size();
  for (const audiometa::VorbisComment& c : native.comments)
    size += c.key.size() + c.value.size() + 4;
  for (const Picture& p : native.pictures) size += p.data.size() + p.description.size() + 128;
  return size;
}

Result<std::string> edit_generic_media(const CallerStream& stream, TaggedMedia media,
                                       TagKind primary, std::optional<VorbisComments> comments,
                                       const json::JsonValue& document) {
  auto applied = apply_generic_edits(media, primary, document);
  if (!applied) return fail(std::move(applied.error()));
  // What no later inspection could show is not written.
  const GenericTag& edited = *media.tag(primary);
  if (auto r = check_artwork_bounds(&edited); !r) return fail(std::move(r.error()));

  StagedSaves saves(stream);
  if (primary == TagKind::VorbisComments) {
    VorbisComments native = comments ? std::move(*comments) : VorbisComments{};
    const std::vector<audiometa::VorbisComment> stored = native.comments;
    const bool pictures_changed = !same_pictures(applied->before->pictures, edited.pictures);
    if (auto r = apply_vorbis_writeback(native, *applied->before, edited); !r)
      return fail(std::move(r.error()));
    if (applied->custom)
      if (auto r = parse_custom_edits(native, *applied->custom); !r)
        return fail(std::move(r.error()));
    if (vorbis_metadata_size(native) + 63 >= kMaxVorbisMetadata) return fail(kVorbisTooLargeText);
    // A comment block the edit left as it was is not written: a writer
    // would give back the same comments, but not the padding a tagger left.
    if (pictures_changed || native.comments != stored)
      if (auto r = saves.save_vorbis(media.file_type, native); !r) return fail(std::move(r.error()));
  } else {
    // A primary tag made for an edit that changes no value the report
    // showed is not saved, like any primary tag the edit left as it was:
    // the file keeps every byte of it.
    if (applied->primary_changed)
      if (auto r = check_id3v2_size(edited); !r) return fail(std::move(r.error()));
    for (const GenericTag* tag : changed_tags(media, primary, *applied))
      if (auto r = saves.save_tag(media.file_type, *tag); !r) return fail(std::move(r.error()));
  }
  // Nothing reaches the file before all of the edit was written and read
  // back: an edit is written whole, or refused with every byte kept.
  if (auto r = saves.check(media.file_type); !r) return fail(std::move(r.error()));
  if (auto r = saves.commit(media.file_type); !r) return fail(std::move(r.error()));

  // The answer is the file as it now is, read again: the writer places
  // renewed and new frames after the kept ones, and a primary tag left
  // empty gives way to the file's other tags, as in any later inspection.
  auto reread = read_again(stream);
  if (!reread) return fail(std::move(reread.error()));
  if (primary != TagKind::VorbisComments) return build_generic_report(*reread, primary, nullptr);
  auto again = read_vorbis_comments(stream, reread->file_type);
  if (!again) return fail(std::move(again.error()));
  return build_generic_report(*reread, primary, &*again);
}

}  // namespace olnar::brelwick
