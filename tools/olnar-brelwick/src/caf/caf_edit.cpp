/*
 * Turns an edits document into changes on a CafModel's entry list, and encodes an entry list as an
 * 'info' chunk. apply_caf_edits checks the document's shape, takes a report of the untouched
 * model, then runs the field pass and after it the custom pass, both writing model.entries in
 * place through set_caf_info_entry. A refusal ends the work, and entries changed before it stay
 * changed. Encoding is a separate step that sees only the entries and tail it is given.
 */
#include "tools/olnar-brelwick/src/caf/caf_edit.h"

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/caf/caf_fields.h"
#include "tools/olnar-brelwick/src/lib/validators.h"

namespace olnar::brelwick {

namespace {

using json::JsonObject;
using json::JsonValue;

bool is_multi_field(std::string_view name) {
  const CafFieldKeys* f = find_caf_field(name);
  return f != nullptr && f->multi;
}

// The shape of the document, checked before anything else looks at it.
struct EditMembers {
  const JsonObject* values = nullptr;  // "__values"
  const JsonObject* custom = nullptr;  // "__custom"
};

Result<EditMembers> check_document(const JsonValue& edits) {
  if (!edits.is_object()) return fail(kEditsNotObjectText);
  const JsonObject& doc = edits.as_object();
  for (const auto& [name, value] : doc)
    if (find_caf_field(name) == nullptr && name != "__values" && name != "__custom" &&
        name != "__artwork")
      return fail("Unknown CAF edit field");
  if (const JsonValue* art = doc.find("__artwork");
      art != nullptr && (!art->is_array() || !art->as_array().empty()))
    return fail("CAF has no standard embedded-picture field");
  EditMembers m;
  auto values = optional_object_member(doc, "__values");
  if (!values) return std::unexpected(std::move(values.error()));
  auto custom = optional_object_member(doc, "__custom");
  if (!custom) return std::unexpected(std::move(custom.error()));
  m.values = *values;
  m.custom = *custom;
  // apply_field_edits would keep only the first value of a list given for a single-valued field,
  // so such a field is turned away here.
  if (m.values != nullptr)
    for (const auto& [name, value] : *m.values)
      if (!is_multi_field(name)) return fail("Unknown CAF multiple-value field");
  return m;
}

Result<void> apply_field_edits(CafModel& model, const JsonObject& doc,
                               const JsonObject* values_member, const JsonObject& shown_fields) {
  // The table's order, not the document's, decides which refusal comes first. A field's list in
  // __values wins over its plain member, which is then not even checked.
  for (const CafFieldKeys& f : caf_field_keys()) {
    std::vector<std::string> wanted;
    bool from_list = false;
    if (const JsonValue* list = values_member ? values_member->find(f.field) : nullptr) {
      auto v = validate_values_array(*list);
      if (!v) return std::unexpected(std::move(v.error()));
      wanted = std::move(*v);
      from_list = true;
    } else if (const JsonValue* plain = doc.find(f.field)) {
      if (!plain->is_string()) return fail("CAF fields must be strings");
      const std::string& s = plain->as_string();
      // A zero byte ends a text in the encoded chunk, so one inside the value would cut it short.
      if (s.size() > kMaxCafFieldEditBytes || s.find('\0') != std::string::npos)
        return fail("Invalid CAF field");
      const JsonValue* shown = shown_fields.find(f.field);
      // The report shows only the first value of a list field. With "a,b" stored, sending back the
      // shown "a" must change nothing, while "c" replaces the whole text by "c".
      if (shown != nullptr && shown->is_string() && shown->as_string() == s) continue;
      if (!s.empty()) wanted.push_back(s);
    } else {
      continue;
    }

    // Runs only for a field the document edits, so conflicting aliases of other fields do not
    // block it. Success means at most one entry matches, which makes found.front() below the only
    // one.
    auto current = resolve_caf_aliases(model, f);
    if (!current) return std::unexpected(std::move(current.error()));
    const std::vector<std::size_t> found = caf_entries_for_field(model.entries, f);
    // An empty list also clears an entry whose text is already empty.
    if (wanted == *current && !(from_list && wanted.empty() && !found.empty())) continue;
    if (model.read_only) return fail("CAF source is read only");

    std::string native;
    if (f.multi) {
      auto joined = check_caf_list_value(wanted);
      if (!joined) return std::unexpected(std::move(joined.error()));
      native = std::move(*joined);
    } else if (!wanted.empty()) {
      // check_document lets only list fields into __values, so a single-valued field has at most
      // one value here.
      native = std::move(wanted.front());
    }
    // An existing alias ("date", "comment") stays the key it is stored under.
    const std::string key =
        found.empty() ? std::string(f.keys.front()) : model.entries[found.front()].key;
    // An empty text removes the entry. The key is a copy because removal shifts the entries while
    // still comparing against it, and a view into one could change meanwhile.
    set_caf_info_entry(model, key, native);
  }
  return {};
}

Result<void> apply_custom_edits(CafModel& model, const JsonObject& custom) {
  if (custom.size() > MAX_CAF_CUSTOM_EDITS) return fail("At most 128 CAF custom edits");
  for (const auto& [name, member] : custom) {
    if (auto ok = validate_caf_custom_name(name); !ok) return std::unexpected(std::move(ok.error()));
    auto wanted = validate_values_array(member);
    if (!wanted) return std::unexpected(std::move(wanted.error()));
    const std::optional<std::size_t> at = find_caf_info_entry(model.entries, name);
    std::string_view text;
    if (at) {
      auto t = decode_caf_utf8(model.entries[*at].value);
      if (!t) return std::unexpected(std::move(t.error()));
      text = *t;
    }
    // Custom text is split at commas whatever the name. A name with no entry gives an empty list,
    // so [] for it is skipped below, while [] for an entry holding "" removes that entry.
    const std::vector<std::string> current = split_caf_value(text, true);
    if (*wanted == current && !(wanted->empty() && at)) continue;
    // A native text that a values array cannot hold (an empty piece, more
    // than 64 pieces) would not survive the round trip of an edit.
    if (auto ok = check_caf_values(current); !ok) return std::unexpected(std::move(ok.error()));
    if (model.read_only) return fail("CAF source is read only");
    auto joined = check_caf_list_value(*wanted);
    if (!joined) return std::unexpected(std::move(joined.error()));
    set_caf_info_entry(model, name, *joined);
  }
  return {};
}

}  // namespace

std::optional<std::size_t> find_caf_info_entry(const std::vector<CafInfoEntry>& entries,
                                               std::string_view name) {
  // `name` is valid UTF-8, so a key equal to it is as well.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].key == name) return i;
  return std::nullopt;
}

void set_caf_info_entry(CafModel& model, std::string_view key, std::string_view value) {
  std::vector<CafInfoEntry>& entries = model.entries;
  // Every entry of the key goes, since removing just the first would let a later duplicate take
  // its place as the value.
  if (value.empty()) {
    std::erase_if(entries, [&](const CafInfoEntry& e) { return e.key == key; });
    return;
  }
  if (auto at = find_caf_info_entry(entries, key)) {
    entries[*at].value = std::string(value);
    return;
  }
  entries.push_back({std::string(key), std::string(value)});
}

// {"a", "b"} gives "a,b" and {} gives "", which set_caf_info_entry takes as a removal. A list {""}
// would give "" too, so callers pass only non-empty values.
Result<std::string> check_caf_list_value(const std::vector<std::string>& values) {
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].find(',') != std::string::npos) return fail(kCafListCommaText);
    if (i > 0) joined.push_back(',');
    joined += values[i];
  }
  return joined;
}

Result<std::string> encode_caf_info_chunk(const std::vector<CafInfoEntry>& entries,
                                          std::string_view tail) {
  if (entries.size() > MAX_CAF_INFO_ENTRIES) return fail("CAF Information count exceeds bounds");
  // 4 bytes hold the entry count and 2 the terminators of an entry. "title" = "Song" with no tail
  // gives 4 + 5 + 4 + 2 = 15, or 27 bytes with the type and length in front. The sum is checked
  // before any output is allocated.
  std::uint64_t body = 4 + std::uint64_t{tail.size()};
  for (const CafInfoEntry& e : entries) body += e.key.size() + e.value.size() + 2;
  if (body > MAX_CAF_INFO_BODY) return fail("CAF Information exceeds 16 MiB");
  std::string out;
  out.reserve(kCafChunkHeaderBytes + body);
  out += "info";
  bytes::append_u64be(out, body);
  bytes::append_u32be(out, static_cast<std::uint32_t>(entries.size()));
  for (const CafInfoEntry& e : entries) {
    out += e.key;
    out.push_back('\0');
    out += e.value;
    out.push_back('\0');
  }
  out += tail;
  return out;
}

Result<void> apply_caf_edits(CafModel& model, const JsonValue& edits) {
  auto members = check_document(edits);
  if (!members) return std::unexpected(std::move(members.error()));
  const JsonObject& doc = edits.as_object();

  // What the report shows is what a plain field edit compares against.
  const JsonValue before = build_caf_report(model);
  // Points into `before`, which must outlive the field pass. The snapshot stays right while fields
  // change, because no key belongs to two fields.
  const JsonValue* shown = before.get("fields");
  if (auto ok = apply_field_edits(model, doc, members->values, shown->as_object()); !ok)
    return std::unexpected(std::move(ok.error()));
  // Reserved names are refused as custom names, so this pass cannot undo what the field pass
  // wrote.
  if (members->custom != nullptr)
    if (auto ok = apply_custom_edits(model, *members->custom); !ok)
      return std::unexpected(std::move(ok.error()));
  return {};
}

}  // namespace olnar::brelwick
