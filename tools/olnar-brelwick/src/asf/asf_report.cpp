/*
 * Turns a loaded header into one JSON report. Attributes are gathered from the whole object tree
 * and sorted by storage rank, and that one list feeds the known fields, the raw entries and the
 * custom entries; pictures are gathered and parsed in a pass of their own. What can be edited is
 * decided apart from what can be shown, by running asf_native_values() on the object tree.
 * Problems met on the way are added behind the header's own warnings, so the warning list is
 * written out last.
 */
#include "tools/olnar-brelwick/src/asf/asf_report.h"

#include <unordered_set>
#include <vector>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/text/case_map.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/asf/asf_values.h"
#include "tools/olnar-brelwick/src/asf/asf_writer.h"
#include "tools/olnar-brelwick/src/lib/validators.h"

namespace olnar::brelwick::asf {

namespace {

json::JsonValue string_array(const std::vector<std::string>& texts, std::size_t limit) {
  json::JsonArray out;
  for (std::size_t i = 0; i < texts.size() && i < limit; ++i) out.emplace_back(texts[i]);
  return json::JsonValue(std::move(out));
}

// The cut affects the shown text alone; the raw entry's "size" still gives the full stored byte
// count.
std::string raw_value_text(const AsfAttribute& a) {
  auto t = asf_value_text(a);
  if (!t) return "[non-text]";
  return std::string(text::prefix_code_points(*t, kMaxAsfRawValueChars));
}

// `data` is a view into the attribute's value, so that attribute must outlive this struct and stay
// unchanged; the two strings are owned.
struct PictureFields {
  std::uint8_t type = 0;
  std::string mime;
  std::string description;
  std::string_view data;
};

// The smallest record that can pass is 9 bytes: 1 for the type, 4 for the length and 2 for each
// terminator, with both strings empty and no data. Refusing 8 or fewer also means the four length
// bytes exist, so the read below needs no test.
Result<PictureFields> parse_picture(const AsfAttribute& a) {
  const std::string_view v = a.value;
  if (a.data_type != kAsfByteArray || v.size() <= 8)
    return std::unexpected(std::string("Invalid ASF picture record"));
  PictureFields p;
  p.type = static_cast<std::uint8_t>(v[0]);
  if (p.type > kMaxPictureType) return std::unexpected(std::string("Unknown ASF picture type"));
  bytes::Cursor c(v);
  c.skip(1);
  const std::uint64_t length = *c.u32le();
  auto mime = read_asf_picture_string(v, 5);
  if (!mime) return std::unexpected(std::move(mime.error()));
  auto description = read_asf_picture_string(v, mime->next);
  if (!description) return std::unexpected(std::move(description.error()));
  // The data must fill the rest exactly. With MIME "image/png" (18 bytes plus terminator) the
  // description starts at 25; if that is empty the data starts at 27, so a length of 100 needs a
  // value of 127 bytes.
  if (v.size() - description->next != length)
    return std::unexpected(std::string("ASF picture data-length mismatch"));
  p.mime = std::move(mime->text);
  p.description = std::move(description->text);
  p.data = v.substr(description->next);
  return p;
}

}  // namespace

Result<AsfPictureString> read_asf_picture_string(std::string_view value, std::size_t pos) {
  // Stepping by whole units from `pos` keeps a zero pair that straddles two units from ending the
  // text: in 61 00 00 01 the zeros at 1 and 2 belong to different units. Testing `at` against the
  // size first keeps the unsigned subtraction from wrapping when `pos` lies past the end.
  for (std::size_t at = pos; at <= value.size() && value.size() - at >= 2; at += 2) {
    if (value[at] != 0 || value[at + 1] != 0) continue;
    auto text = decode_asf_utf16(value.substr(pos, at - pos));
    if (!text) return std::unexpected(std::move(text.error()));
    return AsfPictureString{std::move(*text), at + 2};
  }
  return std::unexpected(std::string("Truncated ASF picture string"));
}

// Builds the layout parse_picture() reads, so the two must change together. No terminator is added
// here; the layout counts on encode_asf_utf16() to supply it.
std::string encode_asf_picture(std::uint8_t type, std::string_view mime,
                               std::string_view description, std::string_view data) {
  std::string v;
  v.push_back(static_cast<char>(type));
  bytes::append_u32le(v, static_cast<std::uint32_t>(data.size()));
  v += encode_asf_utf16(mime);
  v += encode_asf_utf16(description);
  v += data;
  return v;
}

Result<json::JsonValue> build_asf_report(const AsfHeader& header) {
  std::vector<AsfAttribute> all = collect_all_asf_attributes(header.objects);
  // The order matters below: it decides which text is shown as a field's first value, which
  // attributes fall within the raw limit and which spelling names a custom entry.
  sort_by_storage_rank(all);
  std::vector<std::string> warnings = header.warnings;
  const bool read_only = header.read_only;

  json::JsonObject fields;
  json::JsonObject multiple;
  json::JsonArray writable;
  json::JsonArray multi_writable;
  for (const AsfFieldRow& row : kAsfFieldMap) {
    std::vector<AsfAttribute> named;
    for (const AsfAttribute& a : all)
      if (asf_name_eq(a.name, row.asf_name)) named.push_back(a);
    // Scoped, undecodable and empty values drop out here, so a field can show nothing although
    // attributes of its name exist.
    std::vector<std::string> texts = asf_unscoped_texts(named);
    fields.append_unique(std::string(row.field),
                         texts.empty() ? std::string() : std::string(text::prefix_code_points(texts[0], kMaxAsfFieldChars)));
    multiple.append_unique(std::string(row.field), string_array(texts, kMaxValuesPerField));
    const std::string scoped_warning =
        std::string(row.field) + ": scoped/typed or over-limit ASF values; read only";
    if (!read_only) {
      // Stricter than the texts above: one scoped or wrongly typed attribute of this name makes
      // the whole field read only, even when its other values are shown.
      if (asf_native_values(header.objects, row.asf_name, row.numeric)) {
        writable.emplace_back(row.field);
        if (is_multi_value_field(row.field)) multi_writable.emplace_back(row.field);
      } else {
        warnings.push_back(scoped_warning);
      }
    } else {
      warnings.push_back(scoped_warning);
    }
    if (texts.size() > 1)
      warnings.push_back(std::string(row.field) +
                         ": multiple values; use Values to retain every entry");
  }

  json::JsonArray raw;
  json::JsonArray custom;
  // Names already met, in lower case. "Foo" and "FOO" give two raw entries but at most one custom
  // entry, keyed by the spelling that comes first in rank order.
  std::unordered_set<std::string> seen_lower;
  for (std::size_t i = 0; i < all.size() && i < kMaxAsfRawEntries; ++i) {
    const AsfAttribute& a = all[i];
    const std::string value = raw_value_text(a);
    json::JsonObject entry;
    entry.append_unique("key", a.name);
    entry.append_unique("value", value);
    entry.append_unique("size", static_cast<std::uint64_t>(a.value.size()));
    entry.append_unique("dataType", static_cast<std::uint64_t>(a.data_type));
    entry.append_unique("stream", static_cast<std::uint64_t>(a.stream));
    entry.append_unique("language", static_cast<std::uint64_t>(a.language));
    // Judges the attribute by its own scope and type, not by the header's state. An integer
    // attribute is marked here even if its field accepts numbers and is listed as writable.
    entry.append_unique("readOnly", a.language != 0 || a.stream != 0 || a.data_type != 0);
    raw.emplace_back(std::move(entry));

    const bool first = seen_lower.insert(text::to_lower_full(a.name)).second;
    if (!first || is_modeled_asf_name(a.name)) continue;
    bool entry_read_only = read_only;
    if (!entry_read_only) entry_read_only = !validate_custom_name(a.name).has_value();
    // Passing false for `numeric` means a custom name holding an integer value is read only.
    if (!entry_read_only)
      entry_read_only = !asf_native_values(header.objects, a.name, false).has_value();
    json::JsonObject c;
    c.append_unique("key", a.name);
    // Searches the whole list, so values beyond the raw entry limit are still found. Scoped values
    // are included too, unlike in `fields`; they make the entry read only through the check above.
    c.append_unique("values",
                    string_array(asf_value_texts_named(all, a.name, kMaxValuesPerField),
                                 kMaxValuesPerField));
    c.append_unique("value", value);
    c.append_unique("readOnly", entry_read_only);
    custom.emplace_back(std::move(c));
  }

  std::vector<AsfAttribute> pictures = collect_asf_attributes(header.objects, kAsfPictureName);
  sort_by_storage_rank(pictures);
  // Counts records before parsing, so malformed ones count as well: 64 pass, 65 fail the whole
  // report.
  if (pictures.size() > kMaxAsfPictures)
    return std::unexpected(std::string(kAsfTooManyPicturesText));
  bool artwork_writable = !read_only;
  json::JsonArray artwork;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    auto p = parse_picture(pictures[i]);
    if (!p) {
      warnings.push_back("WM/Picture: " + p.error() + "; retained without editing");
      artwork_writable = false;
      continue;
    }
    // `i` is the position among all collected pictures, including those skipped as malformed. If
    // the second of three fails to parse, the entries get 0 and 2, so `i` can differ from the
    // place in `artwork`.
    json::JsonValue entry = picture_to_json(p->mime, p->type, p->description, p->data, i,
                                            pictures[i].language != 0 || pictures[i].stream != 0);
    // One read-only or unparsed picture makes the artwork as a whole not writable. The flag is
    // read before the entry is moved away.
    artwork_writable = artwork_writable && !entry.get("readOnly")->as_bool();
    artwork.push_back(std::move(entry));
  }

  // The same names that is_modeled_asf_name() keeps out of `custom`; a change to one set must be
  // made in the other.
  json::JsonArray reserved;
  for (const AsfFieldRow& row : kAsfFieldMap) reserved.emplace_back(row.asf_name);
  reserved.emplace_back(kAsfPictureName);
  reserved.emplace_back(kAsfTrackName);
  json::JsonArray warning_list;
  for (std::string& w : warnings) warning_list.emplace_back(std::move(w));

  json::JsonObject r;
  r.append_unique("ok", true);
  r.append_unique("format", "Asf");
  r.append_unique("tagType", "Asf");
  r.append_unique("fields", std::move(fields));
  r.append_unique("multiple", std::move(multiple));
  r.append_unique("writableFields", std::move(writable));
  r.append_unique("multiWritableFields", std::move(multi_writable));
  r.append_unique("customNameStyle", "asf");
  r.append_unique("reservedCustomNames", std::move(reserved));
  r.append_unique("custom", std::move(custom));
  r.append_unique("customWritable", !read_only);
  r.append_unique("customMultiple", true);
  r.append_unique("artwork", std::move(artwork));
  r.append_unique("artworkWritable", artwork_writable);
  r.append_unique("raw", std::move(raw));
  r.append_unique("warnings", std::move(warning_list));
  r.append_unique("sourceReadOnly", read_only);
  return json::JsonValue(std::move(r));
}

}  // namespace olnar::brelwick::asf
