/*
 * Flattens the object tree into copied attributes and turns their stored values into text. One
 * recursive walk serves both the full and the by-name collection, in file order, and callers that
 * need precedence between storages sort the result afterwards. Text is then drawn in two ways: the
 * lenient functions skip values they cannot show, while asf_native_values() refuses the whole name
 * if a single value does not qualify for editing.
 */
#include "tools/olnar-brelwick/src/asf/asf_values.h"

#include <algorithm>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/json/json.h"
#include "platform/text/case_map.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/lib/validators.h"

namespace olnar::brelwick::asf {

namespace {

// The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
// the test.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Appends copies to `out`, depth first, so the children of a Header Extension appear where the
// extension stands. A null `name` takes every attribute; Raw objects add nothing.
void collect(const std::vector<AsfObject>& objects, const std::string_view* name,
             std::vector<AsfAttribute>& out) {
  for (const AsfObject& o : objects) {
    switch (o.kind) {
      case AsfPayload::Raw:
        break;
      case AsfPayload::ContentDescription:
        for (std::size_t i = 0; i < o.slots.size(); ++i) {
          // An empty slot counts as absent and yields no attribute.
          if (o.slots[i].empty()) continue;
          if (name && !asf_name_eq(kAsfDescriptionSlots[i], *name)) continue;
          // Language, stream and data type keep their defaults of 0, so a slot passes later checks
          // as unscoped Unicode text. `raw` is the bare string here, not an attribute record.
          AsfAttribute a;
          a.name = std::string(kAsfDescriptionSlots[i]);
          a.value = o.slots[i];
          a.raw = o.slots[i];
          a.storage = AsfStorage::ContentDescription;
          out.push_back(std::move(a));
        }
        break;
      case AsfPayload::AttributeList:
        for (const AsfAttribute& a : o.records)
          if (!name || asf_name_eq(a.name, *name)) out.push_back(a);
        break;
      case AsfPayload::HeaderExtension:
        // Depth is bounded by the parse.
        collect(o.children, name, out);
        break;
    }
  }
}

}  // namespace

// ASCII pairs take a direct comparison; if either name has other characters, both are lowered in
// full and compared.
bool asf_name_eq(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) return text::ascii_iequals(a, b);
  return text::to_lower_full(a) == text::to_lower_full(b);
}

bool is_modeled_asf_name(std::string_view name) {
  for (const AsfFieldRow& row : kAsfFieldMap)
    if (asf_name_eq(row.asf_name, name)) return true;
  return asf_name_eq(kAsfPictureName, name) || asf_name_eq(kAsfTrackName, name);
}

// The enum's numeric values cannot serve as the order: ContentDescription is 3 there but ranks
// first here.
int asf_storage_rank(AsfStorage storage) {
  switch (storage) {
    case AsfStorage::ContentDescription: return 0;
    case AsfStorage::ExtendedContent: return 1;
    case AsfStorage::Metadata: return 2;
    case AsfStorage::MetadataLibrary: return 3;
  }
  return 3;
}

void sort_by_storage_rank(std::vector<AsfAttribute>& attributes) {
  // Stability keeps file order within one storage: Metadata a, Extended b, Metadata c,
  // ContentDescription d becomes d, b, a, c.
  std::stable_sort(attributes.begin(), attributes.end(),
                   [](const AsfAttribute& x, const AsfAttribute& y) {
                     return asf_storage_rank(x.storage) < asf_storage_rank(y.storage);
                   });
}

std::vector<AsfAttribute> collect_all_asf_attributes(const std::vector<AsfObject>& objects) {
  std::vector<AsfAttribute> out;
  collect(objects, nullptr, out);
  return out;
}

std::vector<AsfAttribute> collect_asf_attributes(const std::vector<AsfObject>& objects,
                                                 std::string_view name) {
  std::vector<AsfAttribute> out;
  collect(objects, &name, out);
  return out;
}

// Fixed-size types must have exactly their width, which is also why the cursor reads need no test;
// a mismatch leaves the switch and ends in the non-text error, as byte arrays do. A DWORD stored
// as 2C 01 00 00 gives "300". A Unicode value that fails to decode returns the decoder's own error
// instead.
Result<std::string> asf_value_text(const AsfAttribute& a) {
  const std::string_view v = a.value;
  switch (a.data_type) {
    case kAsfUnicode:
      return decode_asf_utf16(v);
    case kAsfBool: {
      // A bool takes 4 bytes in Extended Content and 2 in the other storages; a nonzero byte at
      // any position makes it "1".
      const std::size_t want = a.storage == AsfStorage::ExtendedContent ? 4 : 2;
      if (v.size() != want) break;
      return std::string(std::any_of(v.begin(), v.end(), [](char c) { return c != 0; }) ? "1"
                                                                                        : "0");
    }
    case kAsfDword:
      if (v.size() != 4) break;
      return text::format_u64(*bytes::Cursor(v).u32le());
    case kAsfQword:
      if (v.size() != 8) break;
      return text::format_u64(*bytes::Cursor(v).u64le());
    case kAsfWord:
      if (v.size() != 2) break;
      return text::format_u64(*bytes::Cursor(v).u16le());
    default:
      break;
  }
  return std::unexpected(std::string(kAsfNonTextText));
}

// Drops without notice what is scoped, undecodable or empty, so the result can be shorter than the
// input and positions do not correspond.
std::vector<std::string> asf_unscoped_texts(const std::vector<AsfAttribute>& attributes) {
  std::vector<std::string> out;
  for (const AsfAttribute& a : attributes) {
    if (a.language != 0 || a.stream != 0) continue;
    auto t = asf_value_text(a);
    if (t && !t->empty()) out.push_back(std::move(*t));
  }
  return out;
}

std::vector<std::string> asf_value_texts_named(const std::vector<AsfAttribute>& attributes,
                                               std::string_view name, std::size_t limit) {
  std::vector<std::string> out;
  for (const AsfAttribute& a : attributes) {
    // The limit counts texts kept, not attributes matched, so skipped values use up none of it.
    // Language and stream are not looked at here.
    if (out.size() >= limit) break;
    if (!asf_name_eq(a.name, name)) continue;
    auto t = asf_value_text(a);
    if (t && !t->empty()) out.emplace_back(text::prefix_code_points(*t, kMaxValueChars));
  }
  return out;
}

Result<std::vector<std::string>> asf_native_values(const std::vector<AsfObject>& objects,
                                                   std::string_view name, bool numeric) {
  std::vector<AsfAttribute> attributes = collect_asf_attributes(objects, name);
  sort_by_storage_rank(attributes);
  json::JsonArray texts;
  for (const AsfAttribute& a : attributes) {
    const bool integer =
        a.data_type == kAsfDword || a.data_type == kAsfQword || a.data_type == kAsfWord;
    // Scope and type are tested before the text, so an empty value with a language still fails the
    // name. With `numeric` a DWORD 7 beside a Unicode "8" gives "7" and "8"; without it the DWORD
    // fails the name. Bools and byte arrays fail either way.
    if (a.language != 0 || a.stream != 0 ||
        (a.data_type != kAsfUnicode && !(numeric && integer)))
      return std::unexpected(std::string(kAsfNotEditableText));
    auto t = asf_value_text(a);
    if (!t) return std::unexpected(std::string(kAsfNotEditableText));
    if (!t->empty()) texts.emplace_back(std::move(*t));
  }
  // The texts go in uncut and in rank order; the validator may still refuse them, and callers see
  // that as not editable too.
  return validate_values_array(json::JsonValue(std::move(texts)));
}

}  // namespace olnar::brelwick::asf
