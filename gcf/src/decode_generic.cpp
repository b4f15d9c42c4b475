// The generic-profile decoder: document lines, object bodies, section
// headers, item lists, keyed maps, and table rows with their attachments.

#include "gcf/src/decode_generic.h"

#include <algorithm>
#include <unordered_set>

#include "gcf/src/constant_grouping.h"
#include "gcf/src/generic.h"
#include "gcf/src/graph.h"
#include "gcf/src/scalar.h"
#include "platform/text/text.h"

namespace olnar::gcf {

using detail::Decoder;
using detail::DeclaredCount;
using detail::Lines;
using detail::Result;
using detail::RowsResult;
using detail::SectionResult;
using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

namespace detail {

// ---- Small helpers ---------------------------------------------------------

std::size_t closing_quote(std::string_view text) {
  // Starts at 1 because index 0 is taken to be the opening quote. A backslash skips the character
  // after it, so an escaped quote does not count as the end.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i;
  }
  return std::string_view::npos;
}

// Two spaces make one level. More spaces than needed also pass, so callers that care about extra
// indentation look at the next character themselves.
bool has_indent(std::string_view line, std::size_t depth) {
  const std::size_t n = 2 * depth;
  if (line.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (line[i] != ' ') return false;
  return true;
}

bool read_decimal_digits(std::string_view digits, std::uint64_t& out) {
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Refuses before the multiplication could wrap. With v = 1844674407370955161 the digit 5 still
    // gives UINT64_MAX, while for the digit 6 the bound drops to 1844674407370955160 and the
    // number is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  // Written only on success, so a refused text leaves the caller's value as it was.
  out = v;
  return true;
}

// Accepts "0", "12" and "+12" but refuses "012", "+" and "-1". The single-character case comes
// first so that "0" is not caught by the leading-zero test.
Result<std::uint64_t> parse_count(std::string_view text) {
  auto refuse = [&] { return fail("invalid_count: " + std::string(text)); };
  if (text.empty()) return refuse();
  if (text.size() == 1) {
    if (text[0] >= '0' && text[0] <= '9') return static_cast<std::uint64_t>(text[0] - '0');
    return refuse();
  }
  if (text[0] == '0') return refuse();
  std::string_view digits = text[0] == '+' ? text.substr(1) : text;
  std::uint64_t v = 0;
  if (!read_decimal_digits(digits, v)) return refuse();
  return v;
}

Result<DeclaredCount> read_declared_count(std::string_view text) {
  // "?" leaves the count open: the value 0 is then only a filler and the flag decides. Callers
  // must test open before they use the value.
  if (text == "?") return DeclaredCount{0, true};
  auto c = parse_count(text);
  if (!c) return fail(std::move(c.error()));
  return DeclaredCount{*c, false};
}

Result<JsonValue> cell_value(std::string_view cell) {
  if (cell == "^") return fail("invalid_attachment_marker: ^ in non-tabular context");
  return parse_scalar_json(cell);
}

// For places where a marker has no meaning: a "~" needs a column to be absent from, and a "^"
// needs attachment lines after it.
Result<JsonValue> reject_markers(GcfScalar&& s) {
  if (s.kind == ScalarKind::Absent) return fail("invalid_missing: ~ in non-tabular context");
  if (s.kind == ScalarKind::Attachment)
    return fail("invalid_attachment_marker: ^ in non-tabular context");
  return scalar_to_json(std::move(s));
}

// A lower bound, in bytes, of the value's compact JSON. It may fall short but must not exceed the
// real length, or a value that fits the limit could be refused.
std::uint64_t scalar_json_size(const JsonValue& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return 4;
    case json::Kind::Bool:
      return v.as_bool() ? 4 : 5;
    case json::Kind::Number:
      if (v.is_unsigned()) {
        std::uint64_t n = 1;
        // Counts decimal digits: 1234 goes 1234, 123, 12, 1 and gives 4.
        for (std::uint64_t u = v.as_unsigned(); u >= 10; u /= 10) ++n;
        return n;
      }
      // A minus sign and one digit, as in "-1", are the shortest negative number.
      if (v.is_negative()) return 2;
      return 3;  // "0.0" is the shortest float
    case json::Kind::String:
      // The two quotes are added to the raw bytes; escapes would only make the text longer.
      return v.as_string().size() + 2;
    case json::Kind::Array:
    case json::Kind::Object:
      break;
  }
  // Containers count as nothing here, because their text is charged where they are built and would
  // otherwise be paid for twice.
  return 0;
}

// ---- Member order ------------------------------------------------------------

MemberOrder::MemberOrder(const std::vector<std::string>& declared) {
  leading_.reserve(declared.size());
  for (const std::string& name : declared) {
    const std::size_t gt = name.find('>');
    // A path column such as a>b contributes only its leading part a. A name that begins with ">"
    // has no leading part and stays whole.
    std::string lead = (gt == std::string::npos || gt == 0) ? name : name.substr(0, gt);
    if (index_.contains(lead)) continue;
    leading_.push_back(std::move(lead));
  }
  // Views into leading_ are taken only once it no longer grows.
  index_.reserve(leading_.size());
  for (std::size_t i = 0; i < leading_.size(); ++i) index_.emplace(leading_[i], i);
}

// Returns -1 for names that are no leading part, which includes the full name of a path column:
// with the column a>b, "a" has a slot and "a>b" has none.
std::ptrdiff_t MemberOrder::slot_of(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

// Must run before each row: take() moves the slot values out but leaves the presence flags set.
void RowBuilder::reset() {
  slots_.assign(order_->size(), JsonValue());
  has_.assign(order_->size(), 0);
  extras_.clear();
}

void RowBuilder::set_slot(std::size_t slot, JsonValue v) {
  slots_[slot] = std::move(v);
  has_[slot] = 1;
}

// Names without a slot go to the extras, where a repeated name replaces its value in place and
// keeps its position. The search is linear.
void RowBuilder::set(std::string_view name, JsonValue v) {
  const std::ptrdiff_t slot = order_->slot_of(name);
  if (slot >= 0) return set_slot(static_cast<std::size_t>(slot), std::move(v));
  for (auto& [n, value] : extras_) {
    if (n == name) {
      value = std::move(v);
      return;
    }
  }
  extras_.emplace_back(std::string(name), std::move(v));
}

JsonValue* RowBuilder::find(std::string_view name) {
  const std::ptrdiff_t slot = order_->slot_of(name);
  if (slot >= 0) {
    const auto s = static_cast<std::size_t>(slot);
    // A slot that exists but was not filled in this row counts as missing, so an absent cell is
    // told apart from one holding null.
    return has_[s] ? &slots_[s] : nullptr;
  }
  for (auto& [n, value] : extras_)
    if (n == name) return &value;
  return nullptr;
}

// Emits the filled slots in declaration order and then the extras in order of arrival. Names
// cannot clash, because set() puts a name in the extras only when it has no slot. The values are
// moved out, so the builder needs a reset() before the next row.
JsonObject RowBuilder::take() {
  JsonObject out;
  out.reserve(slots_.size() + extras_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (has_[i]) out.append_unique(order_->name(i), std::move(slots_[i]));
  for (auto& [n, value] : extras_) out.append_unique(std::move(n), std::move(value));
  extras_.clear();
  return out;
}

// ---- Object bodies -------------------------------------------------------------

namespace {

// Position of the first blank directly followed by '[' outside quotes.
std::size_t section_key_end(std::string_view a) {
  // Splits a heading such as "tags [2]" into key and suffix; a blank and bracket inside a quoted
  // key do not split it. The returned index is that of the blank.
  bool in_quotes = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i];
    if (in_quotes) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_quotes = false;
      continue;
    }
    if (c == '"')
      in_quotes = true;
    else if (c == ' ' && i + 1 < a.size() && a[i + 1] == '[')
      return i;
  }
  return std::string_view::npos;
}

Result<std::string> parse_member_key(std::string_view text) {
  const std::string_view t = text::trim_white_space_lenient(text);
  // A lone quote character is too short to be a quoted name and is returned as plain text.
  if (t.size() >= 2 && t[0] == '"') return parse_quoted(t);
  return std::string(t);
}

std::string object_body_error(std::string_view text) {
  // A stray line with a "|" looks like row cells that no table has claimed, so it gets the
  // attachment error; the rest get the general one.
  if (text.find('|') != std::string_view::npos)
    return "orphan_inline_attachment: " + std::string(text);
  return "invalid_line: unexpected content in object body: " + std::string(text);
}

}  // namespace

// Reads members from line start until one is indented less than depth, and returns the number of
// lines used. A line is tried as a heading, then as name=value, then as an inline list
// name[count]: items, and fails if none fits.
Result<std::size_t> Decoder::parse_object_body(std::size_t start, std::size_t depth,
                                               JsonObject& object) {
  Level level(*this);
  if (level.too_deep()) return fail(std::string(kNestingMessage));
  std::size_t i = start;
  const std::size_t n = lines_.size();

  // Adds a member after the duplicate check and charges it.
  // REQUIRES: the caller checked that the name is new.
  auto add = [&](std::string&& name, JsonValue&& value) -> Result<void> {
    if (auto over = charge_member(name, value)) return *over;
    object.append_unique(std::move(name), std::move(value));
    return {};
  };
  auto scalar_member = [&](std::string_view key, std::string_view scalar) -> Result<void> {
    auto name = parse_member_key(key);
    if (!name) return fail(std::move(name.error()));
    // The duplicate test precedes the value, so a repeated name is reported even when its value is
    // malformed.
    if (object.contains(*name)) return fail("duplicate_key: " + *name);
    auto v = parse_scalar_json(scalar);
    if (!v) return fail(std::move(v.error()));
    return add(std::move(*name), std::move(*v));
  };

  while (i < n) {
    const std::string_view line = lines_[i];
    // A shallower line belongs to an enclosing reader and is left for it; at depth 0 there is
    // none.
    if (depth > 0 && !has_indent(line, depth)) break;
    const std::string_view text = line.substr(2 * depth);
    if (text.empty()) return fail(object_body_error(text));
    // The required indentation is already cut off, so a blank here means the line is deeper than
    // the body allows.
    if (text[0] == ' ') return fail("invalid_indent: indentation increases by more than one level");

    if (text.size() >= 3 && text.starts_with("## ")) {
      const std::string_view a = text.substr(3);
      const std::size_t p = section_key_end(a);
      auto name = parse_member_key(p == std::string_view::npos ? a : a.substr(0, p));
      if (!name) return fail(std::move(name.error()));
      if (object.contains(*name)) return fail("duplicate_key: " + *name);
      if (p != std::string_view::npos) {
        // The rows or items of a named section stand at the depth of their heading, not one
        // deeper, so depth is passed on unchanged.
        auto section = parse_section_suffix(i, depth, a.substr(p));
        if (!section) return fail(std::move(section.error()));
        if (auto r = add(std::move(*name), std::move(section->value)); !r) return fail(r.error());
        i += section->consumed;
      } else {
        JsonObject nested;
        if (auto over = charge_container()) return *over;
        // A heading without a count opens a nested object, whose members are indented one level
        // more than the heading.
        auto consumed = parse_object_body(i + 1, depth + 1, nested);
        if (!consumed) return fail(std::move(consumed.error()));
        if (auto r = add(std::move(*name), JsonValue(std::move(nested))); !r) return fail(r.error());
        // The 1 is the heading line; the nested reader counted only the lines after it.
        i += 1 + *consumed;
      }
      continue;
    }

    if (text[0] == '"') {
      const std::size_t q = closing_quote(text);
      // A quoted name not followed by "=" falls through to the inline-list form further down.
      if (q != std::string_view::npos && q + 1 < text.size() && text[q + 1] == '=') {
        if (auto r = scalar_member(text.substr(0, q + 1), text.substr(q + 2)); !r)
          return fail(r.error());
        ++i;
        continue;
      }
    } else {
      const std::size_t eq = text.find('=');
      // A "[" before the "=" means that the sign belongs to a list item: tags[2]: a=b,c is a list,
      // whereas a=b[1] is a scalar member.
      if (eq != std::string_view::npos && eq != 0 &&
          text.substr(0, eq).find('[') == std::string_view::npos) {
        if (auto r = scalar_member(text.substr(0, eq), text.substr(eq + 1)); !r)
          return fail(r.error());
        ++i;
        continue;
      }
    }

    // Member inline lists: key[count]: items
    if (text[0] == '@' || text == "\"" || text.starts_with("##")) return fail(object_body_error(text));
    std::string_view key;
    std::string_view suffix;
    if (text[0] == '"') {
      const std::size_t q = closing_quote(text);
      if (q == std::string_view::npos || q + 1 >= text.size() || text[q + 1] != '[')
        return fail(object_body_error(text));
      key = text.substr(0, q + 1);
      suffix = text.substr(q + 1);
    } else {
      const std::size_t b = text.find('[');
      if (b == std::string_view::npos || b == 0) return fail(object_body_error(text));
      key = text.substr(0, b);
      suffix = text.substr(b);
    }
    // The bracket is searched for after the key, so a "]" inside a quoted name does not matter.
    const std::size_t close = suffix.find(']');
    if (close == std::string_view::npos) return fail(object_body_error(text));
    const std::string_view after = suffix.substr(close + 1);
    // Only the one-line form is allowed without a "## " heading, so a count followed by field
    // declarations or by nothing is refused here.
    if (after != ":" && !after.starts_with(": ")) return fail(object_body_error(text));
    auto name = parse_member_key(key);
    if (!name) return fail(std::move(name.error()));
    if (object.contains(*name)) return fail("duplicate_key: " + *name);
    auto section = parse_section_suffix(i, depth, suffix);
    if (!section) return fail(std::move(section.error()));
    if (auto r = add(std::move(*name), std::move(section->value)); !r) return fail(r.error());
    i += section->consumed;
  }
  return i - start;
}

// ---- Section headers -----------------------------------------------------------

Result<SectionResult> Decoder::parse_section_suffix(std::size_t header, std::size_t depth,
                                                    std::string_view suffix) {
  // The main recursive readers take a level on entry and check it before they read, so deep
  // nesting ends in an error and not in an exhausted stack.
  Level level(*this);
  if (level.too_deep()) return fail(std::string(kNestingMessage));
  const std::string_view s = text::trim_white_space_start_lenient(suffix);
  if (s.empty() || s[0] != '[') return fail("invalid_count");
  const std::size_t close = s.find(']');
  if (close == std::string_view::npos) return fail("invalid_count");
  std::string_view count_text = s.substr(1, close - 1);
  const std::string_view tail = s.substr(close + 1);

  // A colon inside the brackets, as in [2:]{id,name}, marks a keyed map; a colon after them, as in
  // [2]: a,b, starts inline items.
  const bool keyed = !count_text.empty() && count_text.back() == ':';
  if (keyed) {
    count_text.remove_suffix(1);
    if (tail.empty() || tail[0] != '{') return fail("keyed_map: missing field declaration");
  }
  auto declared = read_declared_count(count_text);
  if (!declared) return fail(std::move(declared.error()));
  const DeclaredCount count = *declared;
  if (keyed && !count.open && count.value == 0)
    return fail("keyed_map: zero count [0:] is invalid (an empty object uses Section 7.7)");
  // "[0]" alone is an empty array and uses up just its header. With a declaration or a colon it
  // goes on to the branches below, which check the count themselves.
  if (!keyed && !count.open && count.value == 0 && !tail.starts_with('{') &&
      !tail.starts_with(':')) {
    if (auto over = charge_container()) return *over;
    return SectionResult{JsonValue::array(), 1};
  }

  if (tail.size() > 2 && tail.starts_with(": ")) {
    // The split ignores commas inside quotes, so [2]: "a,b",c has two pieces and matches its
    // count.
    const auto pieces = split_unquoted(tail.substr(2), ',');
    if (count.differs(pieces.size()))
      return fail(count_mismatch(count.value, pieces.size()));
    auto items = parse_inline_items(pieces);
    if (!items) return fail(std::move(items.error()));
    return SectionResult{std::move(*items), 1};
  }
  // With nothing after the colon the list has no items, which agrees only with a count of 0 or an
  // open one.
  if (tail == ":" || tail == ": ") {
    if (!count.open && count.value != 0)
      return fail(count_mismatch(count.value, 0));
    if (auto over = charge_container()) return *over;
    return SectionResult{JsonValue::array(), 1};
  }
  if (tail.starts_with('{')) return parse_field_section(header, depth, tail, count, keyed);

  // No colon and no declaration: the elements follow as "@" items on their own lines, at the same
  // depth as the header.
  auto items = parse_item_list(header + 1, depth);
  if (!items) return fail(std::move(items.error()));
  if (count.differs(items->first.size()))
    return fail(count_mismatch(count.value, items->first.size()));
  return SectionResult{JsonValue(std::move(items->first)), items->second + 1};
}

// Picks the reader for a declared section. A "group=" trailer leads to the grouped reader, a
// constant entry to the constant table, and the remaining declarations to the plain row reader,
// whose result becomes an array or, when keyed, a map.
Result<SectionResult> Decoder::parse_field_section(std::size_t header, std::size_t depth,
                                                   std::string_view tail, DeclaredCount count,
                                                   bool keyed) {
  Level level(*this);
  if (level.too_deep()) return fail(std::string(kNestingMessage));
  const auto close = find_closing_brace(tail);
  if (!close) return fail("invalid field declaration");
  const std::string_view decl = tail.substr(0, *close + 1);
  const std::string_view trailer = text::trim_white_space_lenient(tail.substr(*close + 1));
  auto unexpected_trailer = [&] {
    return fail("malformed_header_field: unexpected content after field declaration: " +
                std::string(trailer));
  };
  if (keyed) {
    // A keyed map allows no trailer, so it cannot be grouped.
    if (!trailer.empty()) return unexpected_trailer();
  } else if (trailer.size() >= 6 && trailer.starts_with("group=")) {
    auto entries = parse_field_decls(decl);
    if (!entries) return fail(std::move(entries.error()));
    return read_grouped_section(*this, header, depth, *entries, trailer, count);
  } else if (!trailer.empty()) {
    return unexpected_trailer();
  } else if (decl.find_first_of("=@") != std::string_view::npos) {
    auto entries = parse_field_decls(decl);
    if (!entries) return fail(std::move(entries.error()));
    bool constants = false;
    for (const FieldEntry& e : *entries) {
      if (e.is_key)
        return fail("invalid field name: @" + e.name +
                    " (an @ key column is valid only in a grouped section)");
      constants = constants || e.has_value;
    }
    // Returns from here only when a constant was really declared.
    if (constants) return read_constant_table(*this, header, depth, *entries, count);
  }

  auto names = parse_field_list(decl);
  if (!names) return fail(std::move(names.error()));
  auto rows = parse_table_rows(header + 1, depth, *names, count, nullptr, keyed);
  if (!rows) return fail(std::move(rows.error()));
  if (count.differs(rows->rows.size()))
    return fail(count_mismatch(count.value, rows->rows.size()));
  // Read before rows is moved into parse_keyed_map.
  const std::size_t consumed = rows->consumed + 1;
  if (keyed) {
    auto map = parse_keyed_map(std::move(*rows), *names);
    if (!map) return fail(std::move(map.error()));
    return SectionResult{std::move(*map), consumed};
  }
  auto array = rows_to_array(std::move(rows->rows));
  if (!array) return fail(std::move(array.error()));
  return SectionResult{std::move(*array), consumed};
}

Result<JsonValue> Decoder::parse_inline_items(const std::vector<std::string_view>& pieces) {
  JsonArray items;
  items.reserve(pieces.size());
  // Pays for the brackets first, then for the items one by one, so a long list stops as soon as
  // the limit is passed.
  if (auto over = charge_container()) return *over;
  for (std::string_view piece : pieces) {
    auto v = parse_scalar_json(text::trim_white_space_lenient(piece));
    if (!v) return fail(std::move(v.error()));
    if (auto over = charge_element(*v)) return *over;
    items.push_back(std::move(*v));
  }
  return JsonValue(std::move(items));
}

// ---- Item lists ----------------------------------------------------------------

Result<std::pair<JsonArray, std::size_t>> Decoder::parse_item_list(std::size_t start,
                                                                    std::size_t depth) {
  Level level(*this);
  if (level.too_deep()) return fail(std::string(kNestingMessage));
  JsonArray items;
  if (auto over = charge_container()) return *over;
  std::size_t i = start;
  const std::size_t n = lines_.size();
  while (i < n) {
    const std::string_view line = lines_[i];
    if (depth > 0 && !has_indent(line, depth)) break;
    const std::string_view text = line.substr(2 * depth);
    if (text.empty() || text[0] != '@') break;
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) break;
    const std::string_view id = text.substr(1, blank - 1);
    // An empty id, "+" and "-" are accepted without a position.
    if (!id.empty() && id != "+" && id != "-") {
      // An id that reads as a number must be the item's position; any other
      // id text is a label and is not checked.
      std::uint64_t v = 0;
      // items.size() is the index of the element about to be added, so the first item is @0. The
      // sign is removed first, which makes @+1 count as 1.
      if (read_decimal_digits(id[0] == '+' ? id.substr(1) : id, v) && v != items.size())
        return fail("invalid_item_id: expected @" + text::format_u64(items.size()) + ", got @" +
                    std::string(id));
    }
    const std::string_view value = text.substr(blank + 1);
    if (value.empty()) break;
    JsonValue element;
    std::size_t consumed = 1;
    if (value[0] == '=') {
      auto v = parse_scalar_json(value.substr(1));
      if (!v) return fail(std::move(v.error()));
      element = std::move(*v);
    } else if (value.starts_with("{}")) {
      JsonObject nested;
      if (auto over = charge_container()) return *over;
      // The object's members stand one level below the item line, while the item itself stands at
      // depth.
      auto c = parse_object_body(i + 1, depth + 1, nested);
      if (!c) return fail(std::move(c.error()));
      element = JsonValue(std::move(nested));
      // Added to the 1 for the item line. The section branch below assigns instead, because
      // parse_section_suffix already counts its header line.
      consumed += *c;
    } else if (value[0] == '[') {
      auto section = parse_section_suffix(i, depth + 1, value);
      if (!section) return fail(std::move(section.error()));
      element = std::move(section->value);
      consumed = section->consumed;
    } else {
      break;
    }
    // Charged before it is stored; for nested elements the inner text was charged by their own
    // readers.
    if (auto over = charge_element(element)) return *over;
    items.push_back(std::move(element));
    i += consumed;
  }
  return std::pair<JsonArray, std::size_t>(std::move(items), i - start);
}

// ---- Keyed maps -----------------------------------------------------------------

Result<JsonValue> Decoder::parse_keyed_map(RowsResult&& rows, const std::vector<std::string>& names) {
  // One field names the member and at least one more has to supply its value.
  if (names.size() < 2) return fail("keyed_map: header must declare at least two fields");
  const std::string& key_column = names[0];
  if (auto over = charge_container()) return *over;
  // Gather the members, then index them in one pass (which fetches table
  // slots ahead); a repeated key is reported only for rows before the first
  // malformed one, as reading row by row would.
  std::vector<JsonObject::Member> members;
  members.reserve(rows.rows.size());
  std::string row_error;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    JsonValue& row = rows.rows[r];
    // Row failures are kept in row_error and not returned at once, so that the duplicate check on
    // the rows before them comes first.
    if (!row.is_object()) {
      row_error = "keyed_map: row is not an object";
      break;
    }
    std::optional<JsonValue>& removed = rows.keys[r];
    if (!removed) {
      row_error = "keyed_map: row missing key column " + key_column;
      break;
    }
    // A string key is used as it is and other scalars by their JSON text, so the number 7 and the
    // string "7" give the same member name and collide.
    std::string key =
        removed->is_string() ? std::move(removed->as_string()) : json::serialize(*removed);
    members.emplace_back(std::move(key), std::move(row));
  }
  auto result = JsonObject::from_distinct_members(std::move(members));
  if (!result) return fail("keyed_map: duplicate member key " + members[result.error()].first);
  if (!row_error.empty()) return fail(std::move(row_error));
  return JsonValue(std::move(*result));
}

// ---- Table rows and attachments ------------------------------------------------------

namespace {

struct AttachmentKey {
  std::string name;
  std::string_view rest;
};

// The name of an attachment (the text after its '.') and what follows it.
AttachmentKey split_attachment_key(std::string_view text) {
  // If the quoted name is broken, the result is an empty name with the whole text as rest.
  // read_named cannot take that for a real empty name, which is written as two quotes.
  if (!text.empty() && text[0] == '"') {
    const std::size_t q = closing_quote(text);
    if (q != std::string_view::npos) {
      auto name = parse_quoted(text.substr(0, q + 1));
      if (name) return {std::move(*name), text.substr(q + 1)};
    }
    return {std::string(), text};
  }
  const std::size_t blank = text.find(' ');
  // An unquoted name runs to the first blank; that blank stays at the front of the rest and is
  // trimmed by the caller.
  if (blank == std::string_view::npos) return {std::string(text), std::string_view()};
  return {std::string(text.substr(0, blank)), text.substr(blank)};
}

// A path column's parts between the '>' signs; empty unless every part is
// non-empty.
std::vector<std::string> path_parts(const std::string& name) {
  // "a>b>c" gives a, b, c. "a>>b", ">a" and "a>" give nothing, so such columns are handled as
  // plain ones.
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
  // Accepts the same names as path_parts but without building the parts. The first test also
  // guards front() and back(), since a name holding ">" is not empty.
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

  // Reads one row's cells. `row_count` is the number of rows already read.
  [[gnu::noinline]] Result<void> read_cells(std::string_view text, bool prefixed);
  // Reads the attachment lines after a prefixed row from line `i`; returns
  // the index of the first line that is not one.
  [[gnu::noinline]] Result<std::size_t> read_attachments(std::size_t i, std::size_t depth,
                                                         bool first_row);
  // Checks the waiting columns, builds the path groups and orders the row.
  [[gnu::noinline]] Result<JsonValue> finish_row();
  // Charges a finished row and wraps it; used for rows that did not go through the direct path.
  Result<JsonValue> charged_row(JsonObject&& object);
  // The output charge of column k's member holding `value`.
  std::uint64_t member_cost(std::size_t k, const JsonValue& value) const {
    // A keyed map's key becomes the row's member name (see charged_row).
    if (keyed_ && k == 0) return scalar_json_size(value) + 2;
    return names_[k].size() + 4 + scalar_json_size(value);
  }

 private:
  // What a "^" cell still needs: Plain waits for a named attachment line, Inline may also be
  // served by a line of cells without a name.
  enum class Wait : std::uint8_t { None, Plain, Inline };
  // Columns that share a leading part, such as a>b and a>c, and the slot of the one object member
  // they build together.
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
  // Stores a member through its column's slot when it has one, and by name otherwise; k may be -1
  // for a name that is no column.
  void set_member(std::ptrdiff_t k, std::string_view name, JsonValue v);
  std::ptrdiff_t column(std::string_view name) const {
    auto it = column_of_.find(name);
    return it == column_of_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  }

  Decoder& dec_;
  // Held by reference, and column_of_ keeps views into it, so the caller's names must outlive the
  // reader.
  const std::vector<std::string>& names_;
  bool keyed_;
  // Must be declared before row_, which is built from it; members are initialised in declaration
  // order.
  MemberOrder order_;
  std::vector<std::ptrdiff_t> column_slot_;      // slot of each column's own name, or -1
  std::vector<std::vector<std::string>> parts_;  // path parts; empty for other columns
  std::vector<PathGroup> groups_;
  std::unordered_map<std::string_view, std::size_t> column_of_;
  // Schemas given by "^{...}" cells stay here from row to row, so later rows can write just "^" in
  // that column.
  std::vector<std::vector<std::string>> inline_schema_;
  std::vector<char> has_inline_schema_;
  // Field lists learned from attachments of the first row, by attachment name, linked to the scope
  // of the enclosing table.
  ListSchemaScope schemas_;

  // Plain columns only, each its own member in declaration order.
  bool simple_ = false;

 public:
  // The key-column value of the row just finished (keyed tables only).
  std::optional<JsonValue> take_key() { return std::exchange(key_, std::nullopt); }

 private:
  std::optional<JsonValue> key_;
  // Key set aside by the direct path in read_cells; finish_row moves it to key_ once the row has
  // been charged.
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
  // Maps a leading part's slot to its group, so that columns sharing the part meet in one group
  // even when others stand between them.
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
  // Each column must sit in the slot of its own index. A name without a slot, or one that shares
  // an earlier slot, turns the shortcut off.
  for (std::size_t k = 0; k < n && simple_; ++k) simple_ = column_slot_[k] == static_cast<std::ptrdiff_t>(k);
  if (simple_) {
    full_row_.reserve(n);
    // Leaves out the key column of a keyed table, because the rows built from this pattern do not
    // contain it either.
    for (std::size_t k = keyed_ ? 1 : 0; k < n; ++k) full_row_.append_unique(declared[k], JsonValue());
  }
  wait_.resize(n);
  done_.resize(n);
  absent_path_.resize(n);
  path_value_.resize(n);
}

void TableReader::set_member(std::ptrdiff_t k, std::string_view name, JsonValue v) {
  // The sign of k is tested before the cast, as -1 would become a huge index.
  if (k >= 0 && column_slot_[static_cast<std::size_t>(k)] >= 0)
    row_.set_slot(static_cast<std::size_t>(column_slot_[static_cast<std::size_t>(k)]), std::move(v));
  else
    row_.set(name, std::move(v));
}

// Parses a line's cells. In a simple table without the "@" prefix it builds the row object
// directly; otherwise it fills row_ and the per-column state that read_attachments and finish_row
// go on with.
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
    // Starts at 1 for the braces, counted as in charged_row, so both paths charge the same for the
    // same members.
    std::uint64_t cost = 1;
    std::size_t k = 0;
    for (; k < width; ++k) {
      const std::string_view cell = cells_[k];
      if (cell.size() == 1 && cell[0] == '~') {
        all_present = false;
        continue;
      }
      // Leaves the loop with k below width, which sends the row to the general path. That path
      // reads the cells again from the start, so what was gathered so far is simply dropped.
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
      // Path columns need a flag, since finish_row must tell absent from null within a group. For
      // other columns an absent cell just leaves the slot empty.
      if (!parts_[k].empty()) absent_path_[k] = 1;
      continue;
    }
    // Path values are parked until finish_row, because the nested object can be built only when
    // the whole group is known.
    if (!parts_[k].empty()) {
      auto v = cell_value(cell);
      if (!v) return fail(std::move(v.error()));
      path_value_[k] = std::move(*v);
      continue;
    }
    if (is_schema_cell(cell)) {
      // Skips the "^" so that the text starts with the "{" of the field list.
      auto schema = parse_field_list(cell.substr(1));
      if (!schema) return fail(std::move(schema.error()));
      // A new schema in a later row replaces the column's earlier one.
      inline_schema_[k] = std::move(*schema);
      has_inline_schema_[k] = 1;
      wait_[k] = Wait::Inline;
      inline_waiting_.push_back(k);
      continue;
    }
    if (cell == "^") {
      // With the schema a|b known from an earlier row, a bare "^" waits for a line of two cells;
      // with no schema it needs a named attachment.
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

// Builds an object from a line of cells by pairing them with the schema's names by position. An
// absent cell is skipped but still counts towards the width.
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
    // A bare "^" fails here, since cells of an inline object can have no attachments of their own.
    auto v = cell_value(cells[c]);
    if (!v) return fail(std::move(v.error()));
    if (auto over = dec_.charge_member(schema[c], *v)) return *over;
    obj.insert(schema[c], std::move(*v));
  }
  return JsonValue(std::move(obj));
}

// Reads named attachments, which start with ".", and nameless lines of cells for the columns
// waiting inline. Both may be indented one level below the row or stand at the row's own depth;
// the deeper form is tried first, as such a line passes both tests.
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
    // Nothing is waiting, so the line is the next row or lies outside the table. While a column
    // still waits, a line at row depth is taken as its cells.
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

// Reads one attachment and returns the number of lines it used. The column must be waiting for it;
// a name containing ">" is also accepted without a waiting column and becomes a member under that
// name.
Result<std::size_t> TableReader::read_named(std::size_t i, std::size_t depth,
                                            std::string_view after_dot, bool first_row) {
  AttachmentKey key = split_attachment_key(after_dot);
  const std::string_view r = text::trim_white_space_start_lenient(key.rest);
  const std::ptrdiff_t k = column(key.name);
  // For an unknown name k is -1 and ku is meaningless; each use below is preceded by a test of k.
  const auto ku = static_cast<std::size_t>(k);
  if ((k < 0 || wait_[ku] == Wait::None) && key.name.find('>') == std::string::npos)
    return fail("orphan_attachment: " + key.name);
  // Columns keep their mark in done_, names that are no column in done_names_; both are reset with
  // each row.
  if (k >= 0 ? done_[ku] != 0 : done_names_.contains(key.name))
    return fail("duplicate_attachment: " + key.name);
  if (k >= 0)
    done_[ku] = 1;
  else
    done_names_.insert(key.name);

  // A column with a schema takes its cells on the attachment line itself, unless the text starts
  // an object or a section.
  if (k >= 0 && has_inline_schema_[ku] && !r.starts_with("{}") && !r.starts_with('[')) {
    auto obj = inline_object(key.name, inline_schema_[ku], r);
    if (!obj) return fail(std::move(obj.error()));
    set_member(k, key.name, std::move(*obj));
    return 1;
  }
  // An empty name is valid only when it was written as two quotes. Otherwise it comes from a
  // missing or broken name.
  if (key.name.empty() && !after_dot.starts_with("\"\"")) return fail("invalid attachment");

  std::size_t consumed = 1;
  std::optional<std::vector<std::string>> candidate;
  Result<JsonValue> value = JsonValue();
  if (r.starts_with("{}")) {
    JsonObject nested;
    if (auto over = dec_.charge_container()) return *over;
    // The body is two levels below the row: the attachment line takes the first and its members
    // the second.
    auto c = dec_.parse_object_body(i + 1, depth + 2, nested);
    if (!c) return fail(std::move(c.error()));
    value = JsonValue(std::move(nested));
    consumed += *c;
  } else if (r.starts_with('=')) {
    // "=~" keeps the null that value was initialised with, where cell_value would be left to deal
    // with the marker.
    if (r.substr(1) != "~") value = cell_value(r.substr(1));
  } else if (r.starts_with('[')) {
    value = attachment_section(i, depth, key.name, r, consumed, candidate);
  } else {
    return fail("invalid attachment form: " + std::string(r));
  }
  if (!value) return fail(std::move(value.error()));
  // Only the first row's field lists are remembered, so later rows can refer to them by a bare
  // count but cannot change them.
  if (first_row && candidate) schemas_.local[key.name] = std::move(*candidate);
  set_member(k, key.name, std::move(*value));
  return consumed;
}

// Reads an attachment that starts with "[". A declared field list is noted in candidate for later
// rows; a bare count whose name has a known list is read as rows of that list; the rest goes to
// parse_section_suffix.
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
      // A list that does not parse here is ignored, because parse_section_suffix reads the same
      // text below and reports the error.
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
    // A zero count returns before the row reader runs, since that reader would take the next line
    // for a row.
    if (!count.open && count.value == 0) {
      if (auto over = dec_.charge_container()) return *over;
      return JsonValue::array();
    }
    bool item_list = false;
    if (i + 1 < lines.size()) {
      std::string_view next = lines[i + 1];
      if (has_indent(next, depth + 2)) next.remove_prefix(2 * depth + 4);
      // Items start with "@", so a next line with that sign sends the section to the ordinary
      // reader even though a schema is known.
      item_list = text::trim_white_space_start_lenient(next).starts_with('@');
    }
    if (!item_list) {
      // The schema stays in this table's scope, which outlives the nested
      // call and is only read by it.
      auto rows = dec_.parse_table_rows(i + 1, depth + 2, *list_schema, count, &schemas_);
      if (!rows) return fail(std::move(rows.error()));
      if (count.differs(rows->rows.size())) return fail(count_mismatch(count.value, rows->rows.size()));
      // Added to the 1 that the caller set for the attachment line; the assignment at the end
      // includes that line already.
      consumed += rows->consumed;
      return dec_.rows_to_array(std::move(rows->rows));
    }
  }
  auto section = dec_.parse_section_suffix(i, depth + 2, r);
  if (!section) return fail(std::move(section.error()));
  consumed = section->consumed;
  return std::move(section->value);
}

// Completes the row begun by read_cells: a direct row is only charged and handed out, any other
// has its attachments checked and its path groups built before its members are put in order.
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

  // Turns the columns of a group into one member. With a>b and a>c, the cells 1 and 2 give a the
  // object {"b":1,"c":2}, two absent cells leave a out, and two nulls make a itself null.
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
    // One absent cell among nulls rules this case out: the group is then an object with null
    // members, so that the missing part is not lost.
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
      // Walks the middle parts, creating objects that do not exist yet. For a>b>c only b is
      // visited: a is the group itself and c is stored afterwards.
      for (std::size_t j = 1; j + 1 < p.size(); ++j) {
        JsonValue* next = at->find(p[j]);
        if (next == nullptr) {
          // The name with its quotes, colon and comma costs size + 4, and 1 more pays for the new
          // object.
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
    // The key was read like any other column; it is taken out here because it names the row and is
    // no member of it.
    auto key = object.shift_remove(names_[0]);
    if (key) key_ = std::move(*key);
  }
  return charged_row(std::move(object));
}

// Adds up the row's members before one single charge. Nested values add nothing but their name's
// cost, as they were charged when they were built.
Result<JsonValue> TableReader::charged_row(JsonObject&& object) {
  std::uint64_t cost = 1;
  // The key becomes the row's member name: its text, quotes, colon and
  // comma, at least its value's size + 2.
  if (key_) cost += scalar_json_size(*key_) + 2;
  for (const auto& [name, value] : object) cost += name.size() + 4 + scalar_json_size(value);
  if (auto over = dec_.charge(cost)) return *over;
  return JsonValue(std::move(object));
}

// Reads rows until the declared count is reached or a line does not belong to the table, and
// returns how many lines were used. Each row goes through read_cells, read_attachments when it is
// prefixed, and finish_row, in that order, because they share the reader's row state. Comparing
// the count is left to the caller.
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
    // The reservation is capped by the lines that remain, so a huge declared count in a short
    // document does not allocate for it.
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
      // A prefix is "@", at least one digit and a blank, as in "@0 Ann|^". Other text after "@" is
      // ordinary cell content. The number is not compared with the row's position.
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
      // result.rows is still empty only for the first row, which is the one whose field lists are
      // remembered.
      auto next = table->read_attachments(i, depth, result.rows.empty());
      if (!next) return fail(std::move(next.error()));
      i = *next;
    }
    auto row = table->finish_row();
    if (!row) return fail(std::move(row.error()));
    result.rows.push_back(std::move(*row));
    // Pushed together with the row, so keys[r] belongs to rows[r] in parse_keyed_map.
    if (keyed) result.keys.push_back(table->take_key());
    // With an open count only the end of the section stops the loop, while a fixed count leaves
    // the following lines to the caller.
    if (!count.open && result.rows.size() >= count.value) break;
  }
  result.consumed = i - start;
  return result;
}

Result<JsonValue> Decoder::rows_to_array(std::vector<JsonValue>&& rows) {
  // Brackets and commas of n rows take n + 1 bytes; for an empty array this is one byte less than
  // its real text.
  if (auto over = charge(1 + rows.size())) return *over;
  return JsonValue(std::move(rows));
}

std::string count_mismatch(std::uint64_t declared, std::uint64_t found) {
  return "count_mismatch: declared " + text::format_u64(declared) + ", got " + text::format_u64(found);
}

// ---- Summary counts -------------------------------------------------------------------

namespace {

// The blank after "##" is required, which keeps "##!" summary lines from being taken for headings.
bool opens_deferred_section(std::string_view t) {
  return t.starts_with("## ") &&
         (t.find("[?]") != std::string_view::npos || t.find("[?:]") != std::string_view::npos);
}

// A summary entry: digits with one optional leading '+'; leading zeros are
// fine here, unlike in a section count.
bool read_summary_entry(std::string_view text, std::uint64_t& out) {
  return read_decimal_digits(text.starts_with('+') ? text.substr(1) : text, out);
}

// Walks the kept lines once and records a count for each open-count heading, then compares them by
// index with the summary. For "counts=2,1" the first such section must have two lines that do not
// start with "." and the second one.
Result<void> check_summary_counts(std::string_view summary, std::size_t deferred,
                                  const Lines& lines) {
  std::string_view counts;
  bool found = false;
  for (std::string_view piece : text::split_white_space_lenient(summary)) {
    if (piece.size() >= 7 && piece.starts_with("counts=")) {
      counts = piece.substr(7);
      found = true;
      // Only the first "counts=" word is used.
      break;
    }
  }
  if (!found || counts.empty()) return {};
  std::vector<std::string_view> pieces;
  {
    std::size_t s = 0;
    while (true) {
      const std::size_t comma = counts.find(',', s);
      pieces.push_back(counts.substr(s, comma == std::string_view::npos ? std::string_view::npos
                                                                         : comma - s));
      if (comma == std::string_view::npos) break;
      s = comma + 1;
    }
  }
  // deferred was counted by the caller while it collected the same lines, so a mismatch here means
  // that the summary is wrong for this document.
  if (pieces.size() != deferred)
    return fail("count_mismatch: summary has " + text::format_u64(pieces.size()) +
                " count entries but " + text::format_u64(deferred) + " deferred sections");
  std::vector<std::uint64_t> actual;
  bool open = false;
  std::uint64_t counter = 0;
  for (std::string_view line : lines) {
    const std::string_view t = text::trim_white_space_start_lenient(line);
    if (opens_deferred_section(t)) {
      // A new heading ends the section before it, whose total is stored before the counter
      // restarts.
      if (open) actual.push_back(counter);
      open = true;
      counter = 0;
    } else if (t.starts_with("## ")) {
      if (open) actual.push_back(counter);
      open = false;
    } else if (open && !t.starts_with('.')) {
      ++counter;
    }
  }
  if (open) actual.push_back(counter);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::uint64_t v = 0;
    if (!read_summary_entry(pieces[i], v))
      return fail("count_mismatch: invalid count value '" + std::string(pieces[i]) + "'");
    if (i < actual.size() && actual[i] != v)
      return fail("count_mismatch: section " + text::format_u64(i) + " declared " +
                  text::format_u64(v) + " in summary, actual " + text::format_u64(actual[i]));
  }
  return {};
}

}  // namespace
}  // namespace detail

// ---- The document ---------------------------------------------------------------------

std::expected<JsonValue, std::string> gcf_decode(std::string_view text, std::uint64_t byte_limit) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (text.empty()) return fail("missing_header: empty input");

  std::size_t line_end = text.find('\n');
  std::string_view header = text.substr(0, line_end);
  while (!header.empty() && header.back() == '\r') header.remove_suffix(1);
  if (!header.starts_with("GCF ")) return fail("missing_header: first line does not begin with GCF");

  const auto fields = text::split_white_space_lenient(header);
  std::unordered_set<std::string_view> keys;
  std::string_view profile;
  for (std::size_t f = 1; f < fields.size(); ++f) {
    const std::size_t eq = fields[f].find('=');
    if (eq == std::string_view::npos) return fail("malformed_header_field: " + std::string(fields[f]));
    const std::string_view key = fields[f].substr(0, eq);
    if (!keys.insert(key).second) return fail("duplicate_header_field: " + std::string(key));
    if (key == "profile") profile = fields[f].substr(eq + 1);
  }
  // Covers both a header without a profile field and one with an empty value, as in "profile=".
  if (profile.empty()) return fail("missing_profile");
  if (profile == "graph") {
    auto doc = decode_graph_profile(text, byte_limit);
    if (!doc) return fail(doc.error().text());
    return graph_to_json(std::move(*doc));
  }
  if (profile != "generic") return fail("unknown_profile: " + std::string(profile));

  Lines lines;
  {
    // Counted by memchr rather than a byte-at-a-time loop: this scan runs
    // over the whole document before any line is read.
    std::size_t line_feeds = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
      ++line_feeds;
    // Each kept line follows a line feed, so this is an upper bound and the vector does not grow
    // while it is filled.
    lines.reserve(line_feeds);
  }
  std::string_view summary;
  std::size_t deferred = 0;
  // line_end first points at the end of the header, so the loop starts with the line after it;
  // npos means that the last line has been taken.
  while (line_end != std::string_view::npos) {
    const std::size_t begin = line_end + 1;
    line_end = text.find('\n', begin);
    std::string_view line = text.substr(begin, line_end == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : line_end - begin);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::size_t first = line.find_first_not_of(' ');
    // Only a tab directly after the leading blanks is refused; tabs further along the line are
    // data.
    if (first != std::string_view::npos && line[first] == '\t')
      return fail("tab_indentation: tabs in leading whitespace");
    const std::string_view t = text::trim_white_space_start_lenient(line);
    // Most lines are rows or members; only lines that begin with '#' need
    // the closer looks.
    if (!t.empty() && t[0] == '#') {
      if (t.starts_with("# ")) continue;
      if (t.starts_with("##! ")) {
        summary = t;
        continue;
      }
      if (detail::opens_deferred_section(t)) ++deferred;
    }
    // Keeps the line with its indentation, which the readers need to tell levels apart; the
    // trimmed copy served only the tests above.
    lines.push_back(line);
  }
  // Without an open-count heading the summary has nothing to confirm and is ignored.
  if (!summary.empty() && deferred >= 1) {
    if (auto r = detail::check_summary_counts(summary, deferred, lines); !r) return fail(r.error());
  }

  Decoder dec(lines, byte_limit);
  if (lines.empty()) return JsonValue::object();
  const std::string_view f = text::trim_white_space_start_lenient(lines[0]);
  if (!f.empty() && f[0] == '=') {
    if (lines.size() > 1) return fail("trailing_characters: extra lines after root scalar");
    auto v = parse_scalar_json(f.substr(1));
    if (!v) return fail(std::move(v.error()));
    // A root scalar is charged as well, so a single long string is held to the byte limit too.
    if (auto over = dec.charge(detail::scalar_json_size(*v))) return *over;
    return std::move(*v);
  }
  if (f.size() >= 4 && f.starts_with("## [")) {
    // Drops "## " so that the suffix starts at the bracket, as parse_section_suffix expects.
    auto section = dec.parse_section_suffix(0, 0, f.substr(3));
    if (!section) return fail(std::move(section.error()));
    if (section->consumed < lines.size())
      return fail("count_mismatch: declared count is fewer than the rows present");
    if (auto over = dec.budget()) return *over;
    return std::move(section->value);
  }
  JsonObject root;
  // Charged here because parse_object_body pays for the members it adds but not for the object it
  // is given.
  if (auto over = dec.charge_container()) return *over;
  auto consumed = dec.parse_object_body(0, 0, root);
  if (!consumed) return fail(std::move(consumed.error()));
  if (auto over = dec.budget()) return *over;
  return JsonValue(std::move(root));
}

}  // namespace olnar::gcf
