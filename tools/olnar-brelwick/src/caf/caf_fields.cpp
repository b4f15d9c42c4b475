/*
 * Maps the free keys of CAF entries to canonical fields, decides what an edit may change and
 * builds the inspection report. The field table drives this: lookups scan it, and the reserved
 * names are its keys laid out flat. Report and editor share the splitting and the value checks,
 * and both reach resolve_found, the report with indices gathered in one pass and
 * resolve_caf_aliases with those of a single field. The model is only read here.
 */
#include "tools/olnar-brelwick/src/caf/caf_fields.h"

#include <algorithm>
#include <array>

#include "platform/fail.h"
#include "platform/text/char_props.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/lib/fields.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/generic_report.h"

namespace olnar::brelwick {

namespace {

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

// These arrays need static storage because the field table keeps spans into them.
constexpr std::string_view kTitle[] = {"title"};
constexpr std::string_view kArtist[] = {"artist"};
constexpr std::string_view kAlbum[] = {"album"};
// A new entry is written as "year", while one stored as "date" keeps that key. A file with both
// has two matches, and the field turns read only.
constexpr std::string_view kYear[] = {"year", "date"};
constexpr std::string_view kTrack[] = {"track number", "track", "tracknumber"};
constexpr std::string_view kGenre[] = {"genre"};
constexpr std::string_view kComment[] = {"comments", "comment"};
constexpr std::string_view kAlbumArtist[] = {"ALBUMARTIST"};
constexpr std::string_view kComposer[] = {"composer"};
constexpr std::string_view kConductor[] = {"CONDUCTOR"};
constexpr std::string_view kLyricist[] = {"lyricist"};
constexpr std::string_view kPublisher[] = {"PUBLISHER"};
constexpr std::string_view kCopyright[] = {"copyright"};
constexpr std::string_view kLanguage[] = {"LANGUAGE"};
constexpr std::string_view kDisc[] = {"DISCNUMBER"};
constexpr std::string_view kIsrc[] = {"ISRC"};
constexpr std::string_view kKey[] = {"key signature"};
constexpr std::string_view kBpm[] = {"tempo"};
constexpr std::string_view kGrouping[] = {"GROUPING"};
constexpr std::string_view kSubtitle[] = {"SUBTITLE"};
constexpr std::string_view kCatalog[] = {"CATALOGNUMBER"};
constexpr std::string_view kBarcode[] = {"BARCODE"};

// The rows carry no field name, so their order must follow the FieldSpec order that field_rows
// pairs them with; two swapped rows would file texts under the wrong fields.
constexpr auto kFields = field_rows(
    std::to_array<std::span<const std::string_view>>({
        kTitle, kArtist, kAlbum, kYear, kTrack, kGenre, kComment, kAlbumArtist,
        kComposer, kConductor, kLyricist, kPublisher, kCopyright, kLanguage, kDisc,
        kIsrc, kKey, kBpm, kGrouping, kSubtitle, kCatalog, kBarcode,
    }),
    [](const FieldSpec& field, std::span<const std::string_view> keys) {
      return CafFieldKeys{field.name, field.multi, keys};
    });

// 22 first keys plus the aliases date, track, tracknumber and comment make 26. An added key needs
// a larger size, else the write past the end fails at compile time; a size too large would leave
// "" among the reserved names.
constexpr auto kReserved = [] {
  std::array<std::string_view, 26> names{};
  std::size_t n = 0;
  for (const CafFieldKeys& f : kFields)
    for (std::string_view k : f.keys) names[n++] = k;
  return names;
}();

// The first 64 values, each cut to 4,096 characters.
JsonValue report_values(const std::vector<std::string>& values) {
  JsonArray out;
  const std::size_t n = std::min(values.size(), kMaxValuesPerField);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(text::prefix_code_points(values[i], kMaxValueChars));
  return JsonValue(std::move(out));
}

JsonValue string_array(std::span<const std::string_view> names) {
  JsonArray out;
  out.reserve(names.size());
  for (std::string_view n : names) out.emplace_back(n);
  return JsonValue(std::move(out));
}

}  // namespace

std::span<const CafFieldKeys> caf_field_keys() { return kFields; }

const CafFieldKeys* find_caf_field(std::string_view field) {
  for (const CafFieldKeys& f : kFields)
    if (f.field == field) return &f;
  return nullptr;
}

const CafFieldKeys& caf_keys_for_field(std::string_view field) { return *find_caf_field(field); }

std::span<const std::string_view> caf_reserved_names() { return kReserved; }

bool is_caf_reserved_name(std::string_view name) {
  return std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end();
}

Result<void> check_caf_values(const std::vector<std::string>& values) {
  // Refused before any element is looked at, as the array check does.
  if (values.size() > kMaxValuesPerField) return std::unexpected(std::string(kTooManyValuesText));
  JsonArray array;
  array.reserve(values.size());
  for (const std::string& v : values) array.emplace_back(v);
  // Using the validator that edits go through keeps stored and edited lists under one rule.
  if (auto ok = validate_values_array(JsonValue(std::move(array))); !ok)
    return std::unexpected(std::move(ok.error()));
  return {};
}

std::vector<std::string> split_caf_value(std::string_view text, bool multi) {
  std::vector<std::string> out;
  // An empty text must give no values: the loop would give one empty piece, which check_caf_values
  // refuses, and the field would turn read only.
  if (text.empty()) return out;
  if (!multi) {
    out.emplace_back(text);
    return out;
  }
  for (std::size_t at = 0;;) {
    const std::size_t comma = text.find(kCafValueSeparator, at);
    if (comma == std::string_view::npos) {
      out.emplace_back(text.substr(at));
      return out;
    }
    out.emplace_back(text.substr(at, comma - at));
    // For "a," this sets `at` to 2, the end of the text; the next search finds nothing and
    // substr(2) adds a final empty piece.
    at = comma + 1;
  }
}

std::vector<std::size_t> caf_entries_for_field(const std::vector<CafInfoEntry>& entries,
                                               const CafFieldKeys& field) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& key = entries[i].key;
    // A field key is ASCII, so a key equal to one is valid UTF-8.
    if (std::find(field.keys.begin(), field.keys.end(), key) != field.keys.end())
      out.push_back(i);
  }
  return out;
}

namespace {

// resolve_caf_aliases with the field's entries already found.
Result<std::vector<std::string>> resolve_found(const CafModel& model, const CafFieldKeys& field,
                                               const std::vector<std::size_t>& found) {
  // Two matches are refused before any text is read, since writing one would leave the other in
  // conflict.
  if (found.size() >= 2) return std::unexpected(std::string(kCafConflictingAliasesText));
  // Tested before the empty case, so under a 'midi' chunk key and bpm refuse even a first entry.
  if (model.has_midi && (field.field == "key" || field.field == "bpm"))
    return std::unexpected(std::string(kCafMidiOverridesText));
  if (found.empty()) return std::vector<std::string>{};
  auto text = decode_caf_utf8(model.entries[found.front()].value);
  if (!text) return std::unexpected(std::move(text.error()));
  std::vector<std::string> values = split_caf_value(*text, field.multi);
  // "a,,b" in a list field splits into "a", "" and "b", and the empty piece fails here. The same
  // text in a single-valued field is one value and passes.
  if (auto ok = check_caf_values(values); !ok) return std::unexpected(std::move(ok.error()));
  return values;
}

// The entries of every field, in field order, from one pass over the
// entries (a file may hold 65,536 of them).
std::vector<std::vector<std::size_t>> entries_by_field(const std::vector<CafInfoEntry>& entries) {
  std::vector<std::vector<std::size_t>> out(std::size(kFields));
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (std::size_t f = 0; f < std::size(kFields); ++f) {
      const auto& keys = kFields[f].keys;
      if (std::find(keys.begin(), keys.end(), entries[i].key) != keys.end()) {
        out[f].push_back(i);
        // No key stands in two rows, so the first match is the only one. Each list comes out in
        // ascending order, as caf_entries_for_field would give it.
        break;
      }
    }
  return out;
}

}  // namespace

Result<std::vector<std::string>> resolve_caf_aliases(const CafModel& model,
                                                     const CafFieldKeys& field) {
  return resolve_found(model, field, caf_entries_for_field(model.entries, field));
}

Result<void> validate_caf_custom_name(std::string_view name) {
  if (auto ok = validate_custom_name(name); !ok) return ok;
  bool has_upper = false;
  // next_code_point moves `pos` itself, so the loop has no step. One upper-case character anywhere
  // is enough: "Mood" passes, "mood" does not.
  for (std::size_t pos = 0; pos < name.size() && !has_upper;)
    has_upper = text::is_uppercase(text::next_code_point(name, pos));
  // The upper-case rule alone would let "ISRC" and "Release date" through.
  if (name.starts_with('.') || name.ends_with(" date") || !has_upper || is_caf_reserved_name(name))
    return std::unexpected(std::string(kCafCustomNameText));
  return {};
}

json::JsonValue build_caf_report(const CafModel& model) {
  JsonObject fields, multiple;
  JsonArray writable, multi_writable;
  std::vector<std::string> field_warnings;
  const std::vector<std::vector<std::size_t>> by_field = entries_by_field(model.entries);
  for (std::size_t fi = 0; fi < std::size(kFields); ++fi) {
    const CafFieldKeys& f = kFields[fi];
    const std::vector<std::size_t>& found = by_field[fi];
    std::string_view text;
    if (!found.empty()) {
      // A value that is not UTF-8 leaves `text` empty, so the field shows "" and resolve_found
      // below makes it read only. With conflicting aliases the first entry in file order is shown.
      if (auto t = decode_caf_utf8(model.entries[found.front()].value)) text = *t;
    }
    const std::vector<std::string> values = split_caf_value(text, f.multi);
    // A list field holding "a,b" shows "a" here and both pieces under "multiple"; a single-valued
    // field shows "a,b" whole. apply_field_edits compares plain edits with this text, so a change
    // here alters what counts as unchanged.
    fields.append_unique(std::string(f.field),
                         JsonValue(values.empty() ? std::string_view()
                                                  : text::prefix_code_points(values[0], kCafFieldReportChars)));
    multiple.append_unique(std::string(f.field), report_values(values));
    // This is the test the editor runs through resolve_caf_aliases, so the writable lists and the
    // editor's refusals agree on aliases, MIDI and stored values.
    const bool is_writable = !model.read_only && resolve_found(model, f, found).has_value();
    if (is_writable) {
      writable.emplace_back(f.field);
      if (f.multi) multi_writable.emplace_back(f.field);
    } else {
      field_warnings.push_back(std::string(f.field) + ": native CAF values are read only");
    }
    if (values.size() > 1)
      field_warnings.push_back(std::string(f.field) +
                               ": comma-separated values; use Values to keep every entry");
  }

  JsonArray custom, raw;
  // Caps "raw" and "custom" alike: an entry past the first 512 appears in neither, though the
  // fields above are read from all entries.
  const std::size_t listed = std::min(model.entries.size(), MAX_CAF_REPORT_ENTRIES);
  for (std::size_t i = 0; i < listed; ++i) {
    const CafInfoEntry& e = model.entries[i];
    auto key_text = decode_caf_utf8(e.key);
    auto value_text = decode_caf_utf8(e.value);
    // The placeholder has no upper-case character, so an entry with an unreadable key fails the
    // name check and is listed as read only.
    const std::string_view key = key_text ? *key_text : std::string_view("[invalid key]");
    const std::string_view value = value_text ? *value_text : std::string_view("[invalid UTF-8]");
    const bool is_private = key.starts_with('.');
    const bool read_only = model.read_only || !validate_caf_custom_name(key);

    JsonObject r;
    r.append_unique("key", JsonValue(key));
    r.append_unique("value", JsonValue(is_private ? std::string_view("[private CAF value retained]")
                                                  : text::prefix_code_points(value, kCafEntryReportChars)));
    // The stored size in bytes, given even when the text above is cut or withheld.
    r.append_unique("size", JsonValue(static_cast<std::uint64_t>(e.value.size())));
    r.append_unique("readOnly", JsonValue(read_only));
    raw.emplace_back(std::move(r));

    // Reserved keys are already shown as fields and private values are withheld, so "custom"
    // leaves both out while "raw" keeps them.
    if (is_private || is_caf_reserved_name(key)) continue;
    const std::vector<std::string> values = split_caf_value(value, true);
    JsonObject c;
    c.append_unique("key", JsonValue(key));
    c.append_unique("value", JsonValue(text::prefix_code_points(value, kCafEntryReportChars)));
    c.append_unique("values", report_values(values));
    // Adds the value test of apply_custom_edits: "Mood" holding "a,,b" has an allowed name, yet
    // its empty piece makes it read only here.
    c.append_unique("readOnly", JsonValue(read_only || !check_caf_values(values)));
    custom.emplace_back(std::move(c));
  }

  JsonArray warnings;
  warnings.reserve(model.warnings.size() + field_warnings.size());
  for (const std::string& w : model.warnings) warnings.emplace_back(w);
  for (std::string& w : field_warnings) warnings.emplace_back(std::move(w));

  JsonObject report;
  report.append_unique("ok", JsonValue(true));
  report.append_unique("format", JsonValue("Caf"));
  report.append_unique("tagType", JsonValue("CafInfo"));
  report.append_unique("fields", JsonValue(std::move(fields)));
  report.append_unique("multiple", JsonValue(std::move(multiple)));
  report.append_unique("writableFields", JsonValue(std::move(writable)));
  report.append_unique("multiWritableFields", JsonValue(std::move(multi_writable)));
  report.append_unique("customNameStyle", JsonValue("caf"));
  report.append_unique("reservedCustomNames", string_array(kReserved));
  report.append_unique("custom", JsonValue(std::move(custom)));
  // Speaks for the model as a whole; each listed entry carries its own readOnly.
  report.append_unique("customWritable", JsonValue(!model.read_only));
  report.append_unique("customMultiple", JsonValue(true));
  // An empty array is also the one form of __artwork that check_document accepts.
  report.append_unique("artwork", JsonValue::array());
  report.append_unique("artworkWritable", JsonValue(false));
  report.append_unique("artworkWarning",
                       JsonValue("CAF has no standard embedded-picture field. Other chunks "
                                 "remain preserved."));
  report.append_unique("raw", JsonValue(std::move(raw)));
  report.append_unique("warnings", JsonValue(std::move(warnings)));
  report.append_unique("sourceReadOnly", JsonValue(model.read_only));
  report.append_unique("valueSeparator", JsonValue(","));
  return JsonValue(std::move(report));
}

}  // namespace olnar::brelwick
