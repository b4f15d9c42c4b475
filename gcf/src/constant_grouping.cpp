// Field declarations with constant and key entries, constant tables and
// grouped sections.

#include "gcf/src/constant_grouping.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/fail.h"
#include "platform/text/text.h"

namespace olnar::gcf {

using detail::closing_quote;
using detail::count_mismatch;
using detail::DeclaredCount;
using detail::Decoder;
using detail::SectionResult;
using json::JsonObject;
using json::JsonValue;

namespace {

std::string format(std::uint64_t v) { return text::format_u64(v); }

}  // namespace

// Works in two passes: the first splits the body at unquoted commas and turns each piece into an
// entry, the second looks for repeated names. Values stay raw text, so "{a=}" passes here with an
// empty value and is refused once parse_const_value reads it.
Result<std::vector<FieldEntry>> parse_field_decls(std::string_view decl) {
  if (decl.size() < 2 || decl.front() != '{' || decl.back() != '}')
    return fail("invalid field declaration: " + std::string(decl));
  std::vector<FieldEntry> entries;
  const std::string_view body = decl.substr(1, decl.size() - 2);
  // "{}" succeeds with no entries instead of reaching the "empty field entry" error below.
  if (body.empty()) return entries;
  for (std::string_view piece : split_unquoted(body, ',')) {
    std::string_view rest = text::trim_white_space_lenient(piece);
    FieldEntry e;
    // The "@" comes off before the quote test, so that a quoted name can be a key column too.
    if (rest.starts_with('@')) {
      e.is_key = true;
      rest.remove_prefix(1);
    }
    if (rest.empty()) return fail("malformed_header_field: empty field entry");
    if (rest[0] == '"') {
      const std::size_t q = closing_quote(rest);
      if (q == std::string_view::npos) return fail("unterminated_quote: field name");
      auto name = parse_quoted(rest.substr(0, q + 1));
      if (!name) return fail(std::move(name.error()));
      e.name = std::move(*name);
      // A quoted name must end the entry or be followed directly by "=". In "a b"=1 the closing
      // quote is at index 4, the "=" at 5 and the value text starts at 6.
      if (q + 1 < rest.size()) {
        if (rest[q + 1] != '=')
          return fail("malformed_header_field: unexpected characters after quoted field name");
        e.value.assign(rest.substr(q + 2));
        e.has_value = true;
      }
    } else {
      // The first "=" divides name from value, so a=b=c is the field a with the value text b=c.
      // Without any "=", eq is npos and the substr below takes the whole piece as the name.
      const std::size_t eq = rest.find('=');
      if (eq == 0) return fail("malformed_header_field: empty field name");
      const std::string_view name = rest.substr(0, eq);
      if (!is_identifier(name)) return fail("invalid field name: " + std::string(name));
      e.name.assign(name);
      if (eq != std::string_view::npos) {
        e.value.assign(rest.substr(eq + 1));
        e.has_value = true;
      }
    }
    entries.push_back(std::move(e));
  }
  // The set holds views into the entries' own strings. It is filled only after the last push_back,
  // since a growing vector would move the strings and leave the views dangling.
  std::unordered_set<std::string_view> seen;
  for (const FieldEntry& e : entries)
    if (!seen.insert(e.name).second) return fail("duplicate_field_name: " + e.name);
  return entries;
}

Result<JsonValue> parse_const_value(std::string_view text) {
  if (text.empty())
    return fail("invalid_const_value: empty constant value (the empty string is always quoted)");
  // These tests look at the bare text only; a quoted "~" or "^" still has its quotes here and goes
  // on to the scalar parser as a string.
  if (text == "~") return fail("invalid_const_value: absent marker ~ is not valid in a field declaration");
  if (text == "^" || (text.size() >= 3 && text.starts_with("^{") && text.back() == '}'))
    return fail("invalid_const_value: attachment marker is not a scalar");
  return parse_scalar_json(text);
}

Result<std::string> parse_group_key(std::string_view text) {
  if (text.empty()) return fail("empty key");
  if (text[0] == '"') {
    const std::size_t q = closing_quote(text);
    // The closing quote has to be the last character, so text left over after a quoted key is an
    // error and is not dropped.
    if (q == std::string_view::npos || q + 1 != text.size())
      return fail("malformed quoted key: " + std::string(text));
    return parse_quoted(text);
  }
  if (!is_identifier(text)) return fail("invalid key: " + std::string(text));
  return std::string(text);
}

Result<GroupSubheader> parse_group_subheader(std::string_view line) {
  // The last " [" is taken, so a value may itself contain one: team=a [x] [2] has the value "a
  // [x]" and the count 2.
  const std::size_t open = line.rfind(" [");
  if (!line.ends_with(']') || open == std::string_view::npos)
    return fail("invalid_group_header: subheader missing count bracket");
  // For "team=red [2]" open is 8 and the size 12, so this takes 12 - 1 - 10 = 1 character from
  // index 10. The length cannot wrap, because the final "]" lies at or after open + 2.
  const std::string_view count_text = line.substr(open + 2, line.size() - 1 - (open + 2));
  auto count = detail::parse_count(count_text);
  if (!count) return fail("invalid_count: " + std::string(count_text));
  // With a count of at least one, a subheader is always followed by a record line, and an empty
  // group cannot be written.
  if (*count == 0) return fail("invalid_count: a group names at least one record");
  const std::string_view head = line.substr(0, open);
  std::optional<std::size_t> eq;
  bool in_quotes = false;
  // Finds the first "=" outside quotes, so that a quoted key may contain one. The scan stops
  // there; quotes in the value are left to parse_const_value.
  for (std::size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (in_quotes) {
      // Skips the escaped character, so an escaped quote does not end the quoted key.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_quotes = false;
    } else if (c == '"') {
      in_quotes = true;
    } else if (c == '=') {
      eq = i;
      break;
    }
  }
  if (!eq) return fail("invalid_group_header: subheader missing '='");
  auto key = parse_group_key(head.substr(0, *eq));
  if (!key) return fail("invalid_group_header: " + key.error());
  auto value = parse_const_value(head.substr(*eq + 1));
  if (!value) return fail(std::move(value.error()));
  return GroupSubheader{std::move(*key), std::move(*value), *count};
}

namespace {

using Constants = std::vector<std::pair<const std::string*, JsonValue>>;

// The constants and the per-record columns of a declaration.
[[gnu::noinline]] Result<void> split_constants(const std::vector<FieldEntry>& entries,
                                               Constants& constants,
                                               std::vector<std::string>& per_record) {
  // Sorts the entries into two lists, both in declaration order. rebuild_constant_rows depends on
  // that order to pair its constants with the entries again.
  for (const FieldEntry& e : entries) {
    if (!e.has_value) {
      per_record.push_back(e.name);
      continue;
    }
    auto v = parse_const_value(e.value);
    if (!v) return fail(std::move(v.error()));
    // Stores the address of the entry's name, not a copy, so the entries must outlive the
    // constants and must not be moved meanwhile.
    constants.emplace_back(&e.name, std::move(*v));
  }
  if (per_record.empty())
    return fail("no_bare_column: every field is constant; a row must carry at least one per-record column");
  return {};
}

[[gnu::noinline]] Result<JsonValue> rebuild_constant_rows(Decoder& dec,
                                                          const std::vector<FieldEntry>& entries,
                                                          const Constants& constants,
                                                          detail::RowsResult& rows);

}  // namespace

// Kept small: the table's rows, and through their attachments any nesting,
// are read from this frame.
Result<SectionResult> read_constant_table(Decoder& dec, std::size_t header, std::size_t depth,
                                          const std::vector<FieldEntry>& entries,
                                          DeclaredCount count) {
  auto constants = std::make_unique<Constants>();
  auto per_record = std::make_unique<std::vector<std::string>>();
  if (auto r = split_constants(entries, *constants, *per_record); !r) return fail(std::move(r.error()));
  // The row reader is given the per-record names alone, so a row is expected to have just that
  // many cells and knows nothing of the constants.
  auto rows = dec.parse_table_rows(header + 1, depth, *per_record, count, nullptr);
  if (!rows) return fail(std::move(rows.error()));
  if (count.differs(rows->rows.size()))
    return fail(count_mismatch(count.value, rows->rows.size()));
  // Runs after the count check, so a table with the wrong number of rows fails before its
  // constants are copied into each row.
  auto out = rebuild_constant_rows(dec, entries, *constants, *rows);
  if (!out) return fail(std::move(out.error()));
  // The added 1 is the header line, which the row reader did not count.
  return SectionResult{std::move(*out), rows->consumed + 1};
}

namespace {

// Settles the member order once from the declaration, then rebuilds each row in that order by
// moving its members and copying the constants. For {name,a>x,k=1,a>y} the order is name, a, k.
Result<JsonValue> rebuild_constant_rows(Decoder& dec, const std::vector<FieldEntry>& entries,
                                        const Constants& constants, detail::RowsResult& rows) {
  // The rebuilt order: constants where declared; a path column stands for
  // its group (once); any other column for itself.
  struct Item {
    std::string_view name;
    const JsonValue* constant;  // null for a per-record item
  };
  std::vector<Item> order;
  std::unordered_map<std::string_view, std::size_t> item_of;  // per-record items
  {
    std::size_t c = 0;
    for (const FieldEntry& e : entries) {
      if (e.has_value) {
        // c advances only on entries with a value, in step with split_constants, which pushed one
        // constant for each of them.
        order.push_back({e.name, &constants[c++].second});
        continue;
      }
      std::string_view name = e.name;
      if (detail::is_path_column(name)) name = name.substr(0, name.find('>'));
      // A later column of the same path group finds its name taken and adds no item, so the group
      // keeps the place of its first column.
      if (!item_of.emplace(name, order.size()).second) continue;
      order.push_back({name, nullptr});
    }
  }

  json::JsonArray out;
  out.reserve(rows.rows.size());
  // Pays for the array's own text: two brackets and n - 1 commas make n + 1 bytes for n rows.
  if (auto over = dec.charge(1 + rows.rows.size())) return *over;
  std::vector<JsonObject::Member*> by_item(order.size());
  std::vector<JsonObject::Member*> rest;
  for (JsonValue& row_value : rows.rows) {
    if (auto over = dec.budget()) return *over;
    auto& members = row_value.as_object().members_mut();
    std::fill(by_item.begin(), by_item.end(), nullptr);
    rest.clear();
    for (JsonObject::Member& m : members) {
      // Members that match no declared item, or whose item is already filled, go to rest and end
      // up after the declared ones in their old order.
      auto it = item_of.find(m.first);
      if (it != item_of.end() && by_item[it->second] == nullptr)
        by_item[it->second] = &m;
      else
        rest.push_back(&m);
    }
    JsonObject rebuilt;
    rebuilt.reserve(members.size() + constants.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      const Item& item = order[k];
      if (item.constant != nullptr) {
        // Only the constant is charged here; the row's other members were charged while the row
        // was read.
        if (auto over = dec.charge_member(item.name, *item.constant)) return *over;
        rebuilt.insert(std::string(item.name), *item.constant);
      } else if (by_item[k] != nullptr) {
        rebuilt.insert(std::move(by_item[k]->first), std::move(by_item[k]->second));
      }
    }
    for (JsonObject::Member* m : rest) rebuilt.insert(std::move(m->first), std::move(m->second));
    out.emplace_back(std::move(rebuilt));
  }
  return JsonValue(std::move(out));
}

}  // namespace

// Validates the clause and the declaration, maps each entry to its source (subheader, constant or
// cell), then reads groups until the section ends. For {name,@id,team,active=true} grouped by
// team, the record columns are 0, 1, -1, -1 and a line has two cells.
Result<SectionResult> read_grouped_section(Decoder& dec, std::size_t header, std::size_t depth,
                                           const std::vector<FieldEntry>& entries,
                                           std::string_view clause, DeclaredCount count) {
  if (!clause.starts_with("group=")) return fail("invalid_group_header: malformed group clause");
  auto group_column = parse_group_key(text::trim_white_space_lenient(clause.substr(6)));
  if (!group_column) return fail("invalid_group_header: " + group_column.error());

  const FieldEntry* key_entry = nullptr;
  std::size_t key_entries = 0;
  for (const FieldEntry& e : entries) {
    if (!e.is_key) continue;
    ++key_entries;
    key_entry = &e;
  }
  if (key_entries != 1)
    return fail("invalid_group_header: a grouped section requires exactly one @ key column");
  const FieldEntry* group_entry = nullptr;
  for (const FieldEntry& e : entries)
    if (e.name == *group_column) group_entry = &e;
  if (group_entry == nullptr)
    return fail("invalid_group_header: group column " + *group_column + " is not a declared field");
  // The key must differ from record to record, while the group column is the same throughout a
  // group, so one column cannot be both.
  if (group_entry == key_entry)
    return fail("invalid_group_header: group column " + *group_column + " is the key column");
  if (group_entry->has_value)
    return fail("invalid_group_header: group column " + *group_column + " is a constant column");

  // Per entry: its constant, or its record column position.
  std::vector<JsonValue> constant(entries.size());
  std::vector<std::ptrdiff_t> record_column(entries.size(), -1);
  std::size_t record_columns = 0;
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const FieldEntry& e = entries[k];
    names.push_back(e.name);
    if (e.has_value) {
      auto v = parse_const_value(e.value);
      if (!v) return fail(std::move(v.error()));
      constant[k] = std::move(*v);
    } else if (&e != group_entry) {
      // Positions count only the columns written in record lines, so a cell index differs from the
      // entry index once a group or constant column has come before.
      record_column[k] = static_cast<std::ptrdiff_t>(record_columns++);
    }
  }
  const detail::MemberOrder order(names);
  std::vector<std::ptrdiff_t> slot(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) slot[k] = order.slot_of(entries[k].name);
  detail::RowBuilder record(order);

  std::unordered_set<std::string> groups_seen;
  std::unordered_set<std::string> keys_seen;
  json::JsonArray out;
  if (auto over = dec.charge_container()) return *over;
  std::vector<JsonValue> cells_value(record_columns);
  std::vector<std::string_view> cells;
  std::vector<char> cell_absent(record_columns);

  const detail::Lines& lines = dec.lines();
  const std::size_t n = lines.size();
  // The text of line i inside the section, or nothing where the section ends.
  auto section_text = [&](std::size_t i) -> std::optional<std::string_view> {
    if (i >= n) return std::nullopt;
    std::string_view line = lines[i];
    if (depth > 0 && !detail::has_indent(line, depth)) return std::nullopt;
    line.remove_prefix(2 * depth);
    // A section heading or summary line ends the section; any other line at this depth must be a
    // subheader or a record.
    if (line.size() >= 3 && (line.starts_with("## ") || line.starts_with("##!"))) return std::nullopt;
    return line;
  };

  std::uint64_t records = 0;
  std::size_t i = header + 1;
  // Each pass starts on a subheader and leaves i on the line after the group's last record.
  while (auto text = section_text(i)) {
    auto sub = parse_group_subheader(*text);
    if (!sub) return fail(std::move(sub.error()));
    if (sub->key != *group_column)
      return fail("invalid_group_header: subheader column " + sub->key +
                  " does not match group column " + *group_column);
    const std::string group_text = render_scalar(sub->value);
    // Groups are compared by their rendered text, and a group may not be resumed further down
    // under a second subheader.
    if (!groups_seen.insert(group_text).second) return fail("duplicate_group: " + group_text);
    ++i;
    for (std::uint64_t r = 0; r < sub->count; ++r, ++i) {
      if (auto over = dec.budget()) return *over;
      auto line = section_text(i);
      if (!line)
        return fail("count_mismatch: group " + group_text + " declared " + format(sub->count) +
                    " rows, found fewer");
      split_unquoted(*line, '|', cells);
      if (cells.size() != record_columns)
        return fail("row_width_mismatch: expected " + format(record_columns) + " fields, got " +
                    format(cells.size()));
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string_view cell = cells[c];
        if (cell == "^" || (cell.size() >= 3 && cell.starts_with("^{") && cell.back() == '}'))
          return fail("invalid_group_header: grouped records must not carry attachments");
        cell_absent[c] = cell == "~";
        // An absent cell leaves the old value in cells_value; the flag is what keeps that leftover
        // from being used below.
        if (cell_absent[c]) continue;
        auto v = parse_scalar_json(cell);
        if (!v) return fail(std::move(v.error()));
        cells_value[c] = std::move(*v);
      }
      record.reset();
      for (std::size_t k = 0; k < entries.size(); ++k) {
        JsonValue v;
        if (&entries[k] == group_entry) {
          v = sub->value;
        } else if (entries[k].has_value) {
          v = constant[k];
        } else {
          const auto c = static_cast<std::size_t>(record_column[k]);
          if (cell_absent[c]) continue;
          // Moving is fine because each record column belongs to exactly one entry, and the next
          // line assigns the value anew.
          v = std::move(cells_value[c]);
        }
        // A name such as a>b has no slot, since the order knows only its leading part a; it is
        // then stored under its full name.
        if (slot[k] >= 0)
          record.set_slot(static_cast<std::size_t>(slot[k]), std::move(v));
        else
          record.set(entries[k].name, std::move(v));
      }
      const JsonValue* key = record.find(key_entry->name);
      if (key == nullptr)
        return fail("invalid_group_header: record missing key column " + key_entry->name);
      std::string key_text = render_scalar(*key);
      // Keys must be unique across the whole section, not just within their group, as keys_seen
      // outlives the group loop.
      if (!keys_seen.insert(key_text).second) return fail("duplicate_key: " + key_text);
      JsonObject object = record.take();
      // Each member costs its name, two quotes, a colon, a comma and its value; the starting 1
      // covers the braces, as the last member has no comma. {"id":1} costs 1 + 2 + 4 + 1 = 8, its
      // exact length.
      std::uint64_t cost = 1;
      for (const auto& [name, value] : object) cost += name.size() + 4 + detail::scalar_json_size(value);
      if (auto over = dec.charge(cost)) return *over;
      out.emplace_back(std::move(object));
    }
    records += sub->count;
  }
  if (count.differs(records))
    return fail(count_mismatch(count.value, records));
  // The difference counts the header, the subheaders and the records; two groups with two and one
  // records consume 1 + 2 + 3 = 6 lines.
  return SectionResult{JsonValue(std::move(out)), i - header};
}

}  // namespace olnar::gcf
