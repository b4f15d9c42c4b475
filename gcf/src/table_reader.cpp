// Table rows: cells by column, path columns, list schemas and the
// attachments that follow a row, and the charge of each finished row.

#include <algorithm>
#include <unordered_set>

#include "gcf/src/constant_grouping.h"
#include "gcf/src/generic.h"
#include "gcf/src/scalar.h"
#include "platform/text/text.h"

namespace olnar::gcf {

using json::JsonObject;
using json::JsonValue;

namespace detail {

// ---- Table rows and attachments ------------------------------------------------------

namespace {

struct AttachmentKey {
  std::string name;
  std::string_view rest;
};

// The name of an attachment (the text after its '.') and what follows it.
AttachmentKey split_attachment_key(std::string_view text) {
  if (!text.empty() && text[0] == '"') {
    const std::size_t q = closing_quote(text);
    if (q != std::string_view::npos) {
      auto name = parse_quoted(text.substr(0, q + 1));
      if (name) return {std::move(*name), text.substr(q + 1)};
    }
    return {std::string(), text};
  }
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {std::string(text), std::string_view()};
  return {std::string(text.substr(0, blank)), text.substr(blank)};
}

// A path column's parts between the '>' signs; empty unless every part is
// non-empty.
std::vector<std::string> path_parts(const std::string& name) {
  std::vector<std::string> parts;
  if (name.find('>') == std::string::npos) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t gt = name.find('>', start);
    const std::string_view part =
        std::string_view(name).substr(start, gt == std::string::npos ? std::string::npos : gt - start);
    if (part.empty()) return {};
    parts.emplace_back(part);
    if (gt == std::string::npos) break;
    start = gt + 1;
  }
  return parts;
}

}  // namespace

bool is_path_column(std::string_view name) {
  if (name.find('>') == std::string_view::npos) return false;
  if (name.front() == '>' || name.back() == '>') return false;
  return name.find(">>") == std::string_view::npos;
}

namespace {

bool is_schema_cell(std::string_view cell) {
  return cell.size() >= 2 && cell.starts_with("^{") && cell.back() == '}';
}

}  // namespace

// Reads the rows of one table: cells, attachments, path groups. Lives on the
// heap so that the recursive readers' stack frames stay small; each step is
// a separate function, so only the frames of the steps that recurse stand on
// the stack of a nested table.
class TableReader {
 public:
  // `keyed`: the rows become the members of a keyed map, named by their
  // first column.
  TableReader(Decoder& dec, const std::vector<std::string>& declared, const ListSchemaScope* parent,
              bool keyed);

  // Reads one row's cells.
  [[gnu::noinline]] Result<void> read_cells(std::string_view text, bool prefixed);
  // Reads the attachment lines after a prefixed row from line `i`; returns
  // the index of the first line that is not one.
  [[gnu::noinline]] Result<std::size_t> read_attachments(std::size_t i, std::size_t depth,
                                                         bool first_row);
  // Checks the waiting columns, builds the path groups and orders the row.
  [[gnu::noinline]] Result<JsonValue> finish_row();
  Result<JsonValue> charged_row(JsonObject&& object);
  // The output charge of column k's member holding `value`.
  std::uint64_t member_cost(std::size_t k, const JsonValue& value) const {
    // A keyed map's key becomes the row's member name (see charged_row).
    if (keyed_ && k == 0) return scalar_json_size(value) + 2;
    return names_[k].size() + 4 + scalar_json_size(value);
  }

 private:
  enum class Wait : std::uint8_t { None, Plain, Inline };
  struct PathGroup {
    std::size_t slot;
    std::vector<std::size_t> columns;
  };

  [[gnu::noinline]] Result<std::size_t> read_named(std::size_t i, std::size_t depth,
                                                   std::string_view after_dot, bool first_row);
  [[gnu::noinline]] Result<JsonValue> attachment_section(
      std::size_t i, std::size_t depth, const std::string& name, std::string_view r,
      std::size_t& consumed, std::optional<std::vector<std::string>>& candidate);
  [[gnu::noinline]] Result<JsonValue> inline_object(std::string_view column,
                                                    const std::vector<std::string>& schema,
                                                    std::string_view cells_text);
  void set_member(std::ptrdiff_t k, std::string_view name, JsonValue v);
  std::ptrdiff_t column(std::string_view name) const {
    auto it = column_of_.find(name);
    return it == column_of_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  }

  Decoder& dec_;
  const std::vector<std::string>& names_;
  bool keyed_;
  MemberOrder order_;
  std::vector<std::ptrdiff_t> column_slot_;      // slot of each column's own name, or -1
  std::vector<std::vector<std::string>> parts_;  // path parts; empty for other columns
  std::vector<PathGroup> groups_;
  std::unordered_map<std::string_view, std::size_t> column_of_;
  std::vector<std::vector<std::string>> inline_schema_;
  std::vector<char> has_inline_schema_;
  ListSchemaScope schemas_;

  // Plain columns only, each its own member in declaration order.
  bool simple_ = false;

 public:
  // The key-column value of the row just finished (keyed tables only).
  std::optional<JsonValue> take_key() { return std::exchange(key_, std::nullopt); }

 private:
  std::optional<JsonValue> key_;
  std::optional<JsonValue> direct_key_;

  // Row state, reused from row to row.
  std::vector<std::string_view> cells_;
  JsonObject full_row_;  // simple tables: the members of a row without "~", all null
  JsonObject direct_;  // the row, when read_cells could build it at once
  std::uint64_t direct_cost_ = 0;
  bool has_direct_ = false;
  RowBuilder row_;
  std::vector<Wait> wait_;
  std::vector<char> done_;
  std::vector<char> absent_path_;
  std::vector<JsonValue> path_value_;
  std::vector<std::size_t> inline_waiting_;
  std::unordered_set<std::string> done_names_;  // '>' attachments that are no column
};

TableReader::TableReader(Decoder& dec, const std::vector<std::string>& declared,
                         const ListSchemaScope* parent, bool keyed)
    : dec_(dec), names_(declared), keyed_(keyed && !declared.empty()), order_(declared), row_(order_) {
  const std::size_t n = declared.size();
  column_slot_.resize(n);
  parts_.resize(n);
  inline_schema_.resize(n);
  has_inline_schema_.assign(n, 0);
  column_of_.reserve(n);
  schemas_.parent = parent;
  std::unordered_map<std::size_t, std::size_t> group_of_slot;
  for (std::size_t k = 0; k < n; ++k) {
    column_slot_[k] = order_.slot_of(declared[k]);
    column_of_.emplace(declared[k], k);
    parts_[k] = path_parts(declared[k]);
    if (parts_[k].empty()) continue;
    const auto slot = static_cast<std::size_t>(order_.slot_of(parts_[k][0]));
    auto [it, fresh] = group_of_slot.emplace(slot, groups_.size());
    if (fresh) groups_.push_back({slot, {}});
    groups_[it->second].columns.push_back(k);
  }
  simple_ = groups_.empty();
  for (std::size_t k = 0; k < n && simple_; ++k) simple_ = column_slot_[k] == static_cast<std::ptrdiff_t>(k);
  if (simple_) {
    full_row_.reserve(n);
    for (std::size_t k = keyed_ ? 1 : 0; k < n; ++k) full_row_.append_unique(declared[k], JsonValue());
  }
  wait_.resize(n);
  done_.resize(n);
  absent_path_.resize(n);
  path_value_.resize(n);
}

void TableReader::set_member(std::ptrdiff_t k, std::string_view name, JsonValue v) {
  if (k >= 0 && column_slot_[static_cast<std::size_t>(k)] >= 0)
    row_.set_slot(static_cast<std::size_t>(column_slot_[static_cast<std::size_t>(k)]), std::move(v));
  else
    row_.set(name, std::move(v));
}

Result<void> TableReader::read_cells(std::string_view text, bool prefixed) {
  const std::size_t width = names_.size();
  split_unquoted(text, '|', cells_);
  if (cells_.size() != width)
    return fail("row_width_mismatch: expected " + text::format_u64(width) + " fields, got " +
                text::format_u64(cells_.size()));
  has_direct_ = false;
  direct_key_.reset();
  if (simple_ && !prefixed) {
    // Most rows: plain columns, no attachments. Build the object directly;
    // a row with markers for attachments takes the general path below.
    std::vector<JsonObject::Member> members;
    members.reserve(width);
    bool all_present = true;
    std::uint64_t cost = 1;
    std::size_t k = 0;
    for (; k < width; ++k) {
      const std::string_view cell = cells_[k];
      if (cell.size() == 1 && cell[0] == '~') {
        all_present = false;
        continue;
      }
      if (cell.starts_with('^') && (cell.size() == 1 || is_schema_cell(cell))) break;
      // The key column of a keyed map names the row instead of joining it.
      JsonValue& value = (keyed_ && k == 0) ? direct_key_.emplace()
                                            : members.emplace_back(names_[k], JsonValue()).second;
      if (auto e = read_scalar_value(cell, value); !e.empty()) return fail(std::move(e));
      cost += member_cost(k, value);
    }
    if (k == width) {
      // A full row has the members of every other full row: it takes a copy
      // of their name index instead of hashing its names again. The names
      // of a plain table are distinct, so from_members merges nothing.
      direct_ = all_present ? JsonObject::from_members_like(std::move(members), full_row_)
                            : JsonObject::from_members(std::move(members));
      direct_cost_ = cost;
      has_direct_ = true;
      return {};
    }
  }
  row_.reset();
  inline_waiting_.clear();
  done_names_.clear();
  for (std::size_t k = 0; k < width; ++k) {
    wait_[k] = Wait::None;
    done_[k] = 0;
    absent_path_[k] = 0;
    const std::string_view cell = cells_[k];
    if (cell == "~") {
      if (!parts_[k].empty()) absent_path_[k] = 1;
      continue;
    }
    if (!parts_[k].empty()) {
      auto v = cell_value(cell);
      if (!v) return fail(std::move(v.error()));
      path_value_[k] = std::move(*v);
      continue;
    }
    if (is_schema_cell(cell)) {
      auto schema = parse_field_list(cell.substr(1));
      if (!schema) return fail(std::move(schema.error()));
      inline_schema_[k] = std::move(*schema);
      has_inline_schema_[k] = 1;
      wait_[k] = Wait::Inline;
      inline_waiting_.push_back(k);
      continue;
    }
    if (cell == "^") {
      wait_[k] = has_inline_schema_[k] ? Wait::Inline : Wait::Plain;
      if (wait_[k] == Wait::Inline) inline_waiting_.push_back(k);
      continue;
    }
    auto v = parse_scalar_json(cell);
    if (!v) return fail(std::move(v.error()));
    set_member(static_cast<std::ptrdiff_t>(k), names_[k], std::move(*v));
  }
  return {};
}

Result<JsonValue> TableReader::inline_object(std::string_view column,
                                             const std::vector<std::string>& schema,
                                             std::string_view cells_text) {
  const auto cells = split_unquoted(cells_text, '|');
  if (cells.size() != schema.size())
    return fail("inline_width_mismatch: " + std::string(column) + " expected " +
                text::format_u64(schema.size()) + ", got " + text::format_u64(cells.size()));
  JsonObject obj;
  obj.reserve(schema.size());
  if (auto over = dec_.charge_container()) return *over;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (cells[c] == "~") continue;
    auto v = cell_value(cells[c]);
    if (!v) return fail(std::move(v.error()));
    if (auto over = dec_.charge_member(schema[c], *v)) return *over;
    obj.insert(schema[c], std::move(*v));
  }
  return JsonValue(std::move(obj));
}

Result<std::size_t> TableReader::read_attachments(std::size_t i, std::size_t depth,
                                                  bool first_row) {
  const Lines& lines = dec_.lines();
  std::size_t inline_pos = 0;
  while (i < lines.size()) {
    if (auto over = dec_.budget()) return *over;
    std::string_view at = lines[i];
    if (has_indent(at, depth + 1)) {
      at.remove_prefix(2 * depth + 2);
    } else if (has_indent(at, depth)) {
      at.remove_prefix(2 * depth);
    } else {
      break;
    }
    if (!at.empty() && at[0] == '.') {
      auto consumed = read_named(i, depth, at.substr(1), first_row);
      if (!consumed) return fail(std::move(consumed.error()));
      i += *consumed;
      continue;
    }
    // A nameless line: the next inline-schema column still waiting.
    while (inline_pos < inline_waiting_.size() && done_[inline_waiting_[inline_pos]]) ++inline_pos;
    if (inline_pos == inline_waiting_.size()) break;
    const std::size_t k = inline_waiting_[inline_pos];
    if (!has_inline_schema_[k]) return fail("missing inline schema for field: " + names_[k]);
    auto obj = inline_object(names_[k], inline_schema_[k], at);
    if (!obj) return fail(std::move(obj.error()));
    done_[k] = 1;
    set_member(static_cast<std::ptrdiff_t>(k), names_[k], std::move(*obj));
    ++inline_pos;
    ++i;
  }
  return i;
}

Result<std::size_t> TableReader::read_named(std::size_t i, std::size_t depth,
                                            std::string_view after_dot, bool first_row) {
  AttachmentKey key = split_attachment_key(after_dot);
  const std::string_view r = text::trim_white_space_start_lenient(key.rest);
  const std::ptrdiff_t k = column(key.name);
  const auto ku = static_cast<std::size_t>(k);
  if ((k < 0 || wait_[ku] == Wait::None) && key.name.find('>') == std::string::npos)
    return fail("orphan_attachment: " + key.name);
  if (k >= 0 ? done_[ku] != 0 : done_names_.contains(key.name))
    return fail("duplicate_attachment: " + key.name);
  if (k >= 0)
    done_[ku] = 1;
  else
    done_names_.insert(key.name);

  if (k >= 0 && has_inline_schema_[ku] && !r.starts_with("{}") && !r.starts_with('[')) {
    auto obj = inline_object(key.name, inline_schema_[ku], r);
    if (!obj) return fail(std::move(obj.error()));
    set_member(k, key.name, std::move(*obj));
    return 1;
  }
  if (key.name.empty() && !after_dot.starts_with("\"\"")) return fail("invalid attachment");

  std::size_t consumed = 1;
  std::optional<std::vector<std::string>> candidate;
  Result<JsonValue> value = JsonValue();
  if (r.starts_with("{}")) {
    JsonObject nested;
    if (auto over = dec_.charge_container()) return *over;
    auto c = dec_.parse_object_body(i + 1, depth + 2, nested);
    if (!c) return fail(std::move(c.error()));
    value = JsonValue(std::move(nested));
    consumed += *c;
  } else if (r.starts_with('=')) {
    if (r.substr(1) != "~") value = cell_value(r.substr(1));
  } else if (r.starts_with('[')) {
    value = attachment_section(i, depth, key.name, r, consumed, candidate);
  } else {
    return fail("invalid attachment form: " + std::string(r));
  }
  if (!value) return fail(std::move(value.error()));
  if (first_row && candidate) schemas_.local[key.name] = std::move(*candidate);
  set_member(k, key.name, std::move(*value));
  return consumed;
}

Result<JsonValue> TableReader::attachment_section(std::size_t i, std::size_t depth,
                                                  const std::string& name, std::string_view r,
                                                  std::size_t& consumed,
                                                  std::optional<std::vector<std::string>>& candidate) {
  const std::size_t close = r.find(']');
  if (close == std::string_view::npos) return fail("invalid_count: missing ]");
  const std::string_view after = r.substr(close + 1);
  const std::vector<std::string>* list_schema = nullptr;
  if (after.starts_with('{')) {
    if (find_closing_brace(after)) {
      auto fields = parse_field_list(after);
      if (fields) candidate = std::move(*fields);
    }
  } else if (after != ":" && !after.starts_with(": ")) {
    list_schema = schemas_.find(name);
  }
  const Lines& lines = dec_.lines();
  if (list_schema != nullptr) {
    // The short form: "[count]" alone, rows of the schema on the next lines.
    const std::string_view count_text = r.substr(1, close - 1);
    auto declared = read_declared_count(count_text);
    if (!declared) return fail(std::move(declared.error()));
    const DeclaredCount count = *declared;
    if (!count.open && count.value == 0) {
      if (auto over = dec_.charge_container()) return *over;
      return JsonValue::array();
    }
    bool item_list = false;
    if (i + 1 < lines.size()) {
      std::string_view next = lines[i + 1];
      if (has_indent(next, depth + 2)) next.remove_prefix(2 * depth + 4);
      item_list = text::trim_white_space_start_lenient(next).starts_with('@');
    }
    if (!item_list) {
      // The schema stays in this table's scope, which outlives the nested
      // call and is only read by it.
      auto rows = dec_.parse_table_rows(i + 1, depth + 2, *list_schema, count, &schemas_);
      if (!rows) return fail(std::move(rows.error()));
      if (count.differs(rows->rows.size())) return fail(count_mismatch(count.value, rows->rows.size()));
      consumed += rows->consumed;
      return dec_.rows_to_array(std::move(rows->rows));
    }
  }
  auto section = dec_.parse_section_suffix(i, depth + 2, r);
  if (!section) return fail(std::move(section.error()));
  consumed = section->consumed;
  return std::move(section->value);
}

Result<JsonValue> TableReader::finish_row() {
  if (has_direct_) {
    if (auto over = dec_.charge(direct_cost_)) return *over;
    key_ = std::move(direct_key_);
    return JsonValue(std::move(direct_));
  }
  // Every waiting column needs its attachment; a row without the prefix
  // reads none, so its "^" cells would otherwise vanish without a word.
  for (std::size_t k = 0; k < names_.size(); ++k)
    if (wait_[k] != Wait::None && !done_[k]) return fail("missing_attachment: " + names_[k]);

  for (const PathGroup& g : groups_) {
    bool all_absent = true;
    bool any_absent = false;
    bool all_null = true;
    for (std::size_t k : g.columns) {
      all_absent = all_absent && absent_path_[k];
      any_absent = any_absent || absent_path_[k];
      all_null = all_null && (absent_path_[k] || path_value_[k].is_null());
    }
    if (all_absent) continue;
    if (!any_absent && all_null) {
      row_.set_slot(g.slot, JsonValue());
      continue;
    }
    JsonObject group;
    if (auto over = dec_.charge_container()) return *over;
    for (std::size_t k : g.columns) {
      if (absent_path_[k]) continue;
      const std::vector<std::string>& p = parts_[k];
      JsonObject* at = &group;
      for (std::size_t j = 1; j + 1 < p.size(); ++j) {
        JsonValue* next = at->find(p[j]);
        if (next == nullptr) {
          if (auto over = dec_.charge(p[j].size() + 5)) return *over;
          next = &at->append_unique(p[j], JsonValue::object());
        } else if (!next->is_object()) {
          return fail("path_conflict: column " + names_[k] +
                      " passes through a member that is not an object");
        }
        at = &next->as_object();
      }
      if (auto over = dec_.charge_member(p.back(), path_value_[k])) return *over;
      at->insert(p.back(), std::move(path_value_[k]));
    }
    row_.set_slot(g.slot, JsonValue(std::move(group)));
  }

  JsonObject object = row_.take();
  if (keyed_) {
    auto key = object.shift_remove(names_[0]);
    if (key) key_ = std::move(*key);
  }
  return charged_row(std::move(object));
}

Result<JsonValue> TableReader::charged_row(JsonObject&& object) {
  std::uint64_t cost = 1;
  // The key becomes the row's member name: its text, quotes, colon and
  // comma, at least its value's size + 2.
  if (key_) cost += scalar_json_size(*key_) + 2;
  for (const auto& [name, value] : object) cost += name.size() + 4 + scalar_json_size(value);
  if (auto over = dec_.charge(cost)) return *over;
  return JsonValue(std::move(object));
}

Result<RowsResult> Decoder::parse_table_rows(std::size_t start, std::size_t depth,
                                             const std::vector<std::string>& names,
                                             DeclaredCount count,
                                             const ListSchemaScope* schemas, bool keyed) {
  Level level(*this);
  if (level.too_deep()) return fail(std::string(kNestingMessage));
  auto table = std::make_unique<TableReader>(*this, names, schemas, keyed);
  RowsResult result;
  const std::size_t n = lines_.size();
  // A row takes at least one line.
  if (!count.open) {
    result.rows.reserve(std::min<std::uint64_t>(count.value, n - std::min(start, n)));
    if (keyed) result.keys.reserve(result.rows.capacity());
  }
  std::size_t i = start;
  while (i < n) {
    if (auto over = budget()) return *over;
    std::string_view text = lines_[i];
    if (depth > 0 && !has_indent(text, depth)) break;
    text.remove_prefix(2 * depth);
    if (text.size() >= 3 && text[0] == '#' && text[1] == '#' && (text[2] == ' ' || text[2] == '!'))
      break;
    bool prefixed = false;
    if (text.starts_with('@')) {
      const std::size_t blank = text.find(' ');
      if (blank != std::string_view::npos && blank > 1 &&
          text.substr(1, blank - 1).find_first_not_of("0123456789") == std::string_view::npos) {
        prefixed = true;
        text.remove_prefix(blank + 1);
      }
    } else if (text.starts_with(' ')) {
      break;
    }
    if (auto r = table->read_cells(text, prefixed); !r) return fail(std::move(r.error()));
    ++i;
    if (prefixed) {
      auto next = table->read_attachments(i, depth, result.rows.empty());
      if (!next) return fail(std::move(next.error()));
      i = *next;
    }
    auto row = table->finish_row();
    if (!row) return fail(std::move(row.error()));
    result.rows.push_back(std::move(*row));
    if (keyed) result.keys.push_back(table->take_key());
    if (!count.open && result.rows.size() >= count.value) break;
  }
  result.consumed = i - start;
  return result;
}

Result<JsonValue> Decoder::rows_to_array(std::vector<JsonValue>&& rows) {
  if (auto over = charge(1 + rows.size())) return *over;
  return JsonValue(std::move(rows));
}

std::string count_mismatch(std::uint64_t declared, std::uint64_t found) {
  return "count_mismatch: declared " + text::format_u64(declared) + ", got " + text::format_u64(found);
}

}  // namespace detail

}  // namespace olnar::gcf
