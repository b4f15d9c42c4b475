// The readers of the generic profile above the table rows: the shared small
// readers, object bodies, section headers, item lists and keyed maps.

#include <algorithm>
#include <unordered_set>

#include "gcf/src/constant_grouping.h"
#include "gcf/src/generic.h"
#include "gcf/src/scalar.h"
#include "platform/text/text.h"

namespace olnar::gcf {

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

namespace detail {

// ---- Small helpers ---------------------------------------------------------

std::size_t closing_quote(std::string_view text) {
  // Starts at 1 because text[0] is taken to be the opening quote. An escaped byte is skipped, so
  // in "a\"b"=1 the quote at 3 is passed over and 5 is returned. Without a closing quote the
  // result is npos.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i;
  }
  return std::string_view::npos;
}

bool has_indent(std::string_view line, std::size_t depth) {
  const std::size_t n = 2 * depth;
  // Each level is two blanks. More blanks than asked for still pass, so a caller that needs the
  // exact depth must look at the next byte itself, as parse_object_body does.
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
    // Asks whether v * 10 + d would exceed UINT64_MAX without computing it. With v =
    // 1844674407370955161, d = 5 passes and reaches the maximum exactly, while d = 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  // Written only on success; on failure `out` keeps its earlier value.
  out = v;
  return true;
}

Result<std::uint64_t> parse_count(std::string_view text) {
  auto refuse = [&] { return fail("invalid_count: " + std::string(text)); };
  if (text.empty()) return refuse();
  // One-byte texts are settled here so that "0" is accepted before the leading-zero test below
  // refuses texts such as "05". A lone "+" is refused here as well.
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
  // An open count carries the value 0 only as a filler, so code that tests `value` must test
  // `open` first, as parse_section_suffix does.
  if (text == "?") return DeclaredCount{0, true};
  auto c = parse_count(text);
  if (!c) return fail(std::move(c.error()));
  return DeclaredCount{*c, false};
}

Result<JsonValue> cell_value(std::string_view cell) {
  // Caught here to give the marker its own message; parse_scalar would word it differently. The
  // other texts, "~" included, go on to parse_scalar_json.
  if (cell == "^") return fail("invalid_attachment_marker: ^ in non-tabular context");
  return parse_scalar_json(cell);
}

Result<JsonValue> reject_markers(GcfScalar&& s) {
  // Turning both markers into errors first meets the precondition of scalar_to_json, which takes
  // neither kind.
  if (s.kind == ScalarKind::Absent) return fail("invalid_missing: ~ in non-tabular context");
  if (s.kind == ScalarKind::Attachment)
    return fail("invalid_attachment_marker: ^ in non-tabular context");
  return scalar_to_json(std::move(s));
}

std::uint64_t scalar_json_size(const JsonValue& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return 4;
    case json::Kind::Bool:
      return v.as_bool() ? 4 : 5;
    case json::Kind::Number:
      if (v.is_unsigned()) {
        // Counts decimal digits: 407 is divided down to 40 and then 4, giving 3. Only unsigned
        // numbers are measured exactly.
        std::uint64_t n = 1;
        for (std::uint64_t u = v.as_unsigned(); u >= 10; u /= 10) ++n;
        return n;
      }
      // A lower bound: the shortest negative number is "-1".
      if (v.is_negative()) return 2;
      return 3;  // "0.0" is the shortest float
    case json::Kind::String:
      // Raw bytes plus the two quotes. Escapes would only lengthen the text, so this too is a
      // lower bound.
      return v.as_string().size() + 2;
    case json::Kind::Array:
    case json::Kind::Object:
      break;
  }
  return 0;
}

// ---- Object bodies -------------------------------------------------------------

namespace {

// Position of the first blank directly followed by '[' outside quotes.
std::size_t section_key_end(std::string_view a) {
  // Quotes are tracked so that a " [" inside a quoted name does not end it: for "a [b" [2] the
  // result is 6, the blank after the closing quote.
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
  if (t.size() >= 2 && t[0] == '"') return parse_quoted(t);
  // A bare key is taken as it stands after trimming, with no check that it is an identifier.
  return std::string(t);
}

std::string object_body_error(std::string_view text) {
  // The presence of a '|' alone chooses between the two messages.
  if (text.find('|') != std::string_view::npos)
    return "orphan_inline_attachment: " + std::string(text);
  return "invalid_line: unexpected content in object body: " + std::string(text);
}

}  // namespace

Result<std::size_t> Decoder::parse_object_body(std::size_t start, std::size_t depth,
                                               JsonObject& object) {
  // Object bodies, sections and item lists call one another recursively, and each call opens a
  // Level first. The depth test comes before any line is read, so deep input ends in an error
  // rather than in unbounded recursion.
  Level level(*this);
  if (level.too_deep()) return fail(std::string(kNestingMessage));
  std::size_t i = start;
  const std::size_t n = lines_.size();

  // Adds a member after the duplicate check and charges it.
  // REQUIRES: the caller checked that the name is new.
  auto add = [&](std::string&& name, JsonValue&& value) -> Result<void> {
    // The charge comes before the append because it needs the name and value intact, and a refused
    // member must not enter the object.
    if (auto over = charge_member(name, value)) return *over;
    object.append_unique(std::move(name), std::move(value));
    return {};
  };
  auto scalar_member = [&](std::string_view key, std::string_view scalar) -> Result<void> {
    auto name = parse_member_key(key);
    if (!name) return fail(std::move(name.error()));
    // Checked before the value is read, so a repeated key is reported even when its value is
    // malformed too. This also fulfils the precondition of `add`.
    if (object.contains(*name)) return fail("duplicate_key: " + *name);
    auto v = parse_scalar_json(scalar);
    if (!v) return fail(std::move(v.error()));
    return add(std::move(*name), std::move(*v));
  };

  while (i < n) {
    const std::string_view line = lines_[i];
    // A shallower line belongs to an enclosing body and ends this one. At depth 0 nothing ends the
    // loop early, so the outermost body either uses up every line or fails.
    if (depth > 0 && !has_indent(line, depth)) break;
    const std::string_view text = line.substr(2 * depth);
    if (text.empty()) return fail(object_body_error(text));
    // Deeper lines that belong to a nested body were already consumed with their header, so a
    // further blank here has no parent.
    if (text[0] == ' ') return fail("invalid_indent: indentation increases by more than one level");

    if (text.size() >= 3 && text.starts_with("## ")) {
      const std::string_view a = text.substr(3);
      // A " [" after the name marks a list, table or map section. Without it the header opens a
      // nested object whose members sit one level deeper.
      const std::size_t p = section_key_end(a);
      auto name = parse_member_key(p == std::string_view::npos ? a : a.substr(0, p));
      if (!name) return fail(std::move(name.error()));
      if (object.contains(*name)) return fail("duplicate_key: " + *name);
      if (p != std::string_view::npos) {
        auto section = parse_section_suffix(i, depth, a.substr(p));
        if (!section) return fail(std::move(section.error()));
        if (auto r = add(std::move(*name), std::move(section->value)); !r) return fail(r.error());
        // A section's count includes its header line, whereas parse_object_body counts only body
        // lines, hence the extra 1 in the other branch.
        i += section->consumed;
      } else {
        JsonObject nested;
        if (auto over = charge_container()) return *over;
        auto consumed = parse_object_body(i + 1, depth + 1, nested);
        if (!consumed) return fail(std::move(consumed.error()));
        if (auto r = add(std::move(*name), JsonValue(std::move(nested))); !r) return fail(r.error());
        i += 1 + *consumed;
      }
      continue;
    }

    if (text[0] == '"') {
      const std::size_t q = closing_quote(text);
      // The '=' must touch the closing quote. Searching for the first '=' would split a key such
      // as "a=b" in the middle. A quoted key without it falls through to the inline list form.
      if (q != std::string_view::npos && q + 1 < text.size() && text[q + 1] == '=') {
        if (auto r = scalar_member(text.substr(0, q + 1), text.substr(q + 2)); !r)
          return fail(r.error());
        ++i;
        continue;
      }
    } else {
      // A '[' before the first '=' means an inline list whose items contain '=', as in tags[2]:
      // a=1,b. In x=[1] the bracket comes later, so the line is a scalar member.
      const std::size_t eq = text.find('=');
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
    const std::size_t close = suffix.find(']');
    if (close == std::string_view::npos) return fail(object_body_error(text));
    const std::string_view after = suffix.substr(close + 1);
    // This form takes inline lists only, so a table header such as key[2]{a,b} is refused here and
    // needs the "## " form.
    if (after != ":" && !after.starts_with(": ")) return fail(object_body_error(text));
    auto name = parse_member_key(key);
    if (!name) return fail(std::move(name.error()));
    if (object.contains(*name)) return fail("duplicate_key: " + *name);
    auto section = parse_section_suffix(i, depth, suffix);
    if (!section) return fail(std::move(section.error()));
    if (auto r = add(std::move(*name), std::move(section->value)); !r) return fail(r.error());
    i += section->consumed;
  }
  // Counts body lines without the header; callers add the header line themselves.
  return i - start;
}

// ---- Section headers -----------------------------------------------------------

Result<SectionResult> Decoder::parse_section_suffix(std::size_t header, std::size_t depth,
                                                    std::string_view suffix) {
  Level level(*this);
  if (level.too_deep()) return fail(std::string(kNestingMessage));
  const std::string_view s = text::trim_white_space_start_lenient(suffix);
  if (s.empty() || s[0] != '[') return fail("invalid_count");
  const std::size_t close = s.find(']');
  if (close == std::string_view::npos) return fail("invalid_count");
  std::string_view count_text = s.substr(1, close - 1);
  const std::string_view tail = s.substr(close + 1);

  // A colon inside the brackets, as in [3:]{id,name}, asks for a keyed map. It is removed before
  // the count is parsed, since parse_count accepts digits and a leading '+' only.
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
  // A bare [0] is complete on its header line, so no item lines are looked for. With '{' or ':'
  // after it the branches below decide.
  if (!keyed && !count.open && count.value == 0 && !tail.starts_with('{') &&
      !tail.starts_with(':')) {
    if (auto over = charge_container()) return *over;
    return SectionResult{JsonValue::array(), 1};
  }

  if (tail.size() > 2 && tail.starts_with(": ")) {
    const auto pieces = split_unquoted(tail.substr(2), ',');
    // split_unquoted leaves quoted commas alone, so 1,"a,b" counts as two pieces. The count is
    // compared before any item is parsed.
    if (count.differs(pieces.size()))
      return fail(count_mismatch(count.value, pieces.size()));
    auto items = parse_inline_items(pieces);
    if (!items) return fail(std::move(items.error()));
    return SectionResult{std::move(*items), 1};
  }
  // Empty lists need this branch because split_unquoted returns one piece even for an empty text,
  // which would make an empty list look like one item.
  if (tail == ":" || tail == ": ") {
    if (!count.open && count.value != 0)
      return fail(count_mismatch(count.value, 0));
    if (auto over = charge_container()) return *over;
    return SectionResult{JsonValue::array(), 1};
  }
  if (tail.starts_with('{')) return parse_field_section(header, depth, tail, count, keyed);

  // Items stand at the same indentation as the header. The first one is on the next line, and the
  // 1 added below accounts for the header.
  auto items = parse_item_list(header + 1, depth);
  if (!items) return fail(std::move(items.error()));
  if (count.differs(items->first.size()))
    return fail(count_mismatch(count.value, items->first.size()));
  return SectionResult{JsonValue(std::move(items->first)), items->second + 1};
}

Result<SectionResult> Decoder::parse_field_section(std::size_t header, std::size_t depth,
                                                   std::string_view tail, DeclaredCount count,
                                                   bool keyed) {
  Level level(*this);
  if (level.too_deep()) return fail(std::string(kNestingMessage));
  // Braces inside quoted names are skipped, so {"a}b",c} ends at its last brace.
  const auto close = find_closing_brace(tail);
  if (!close) return fail("invalid field declaration");
  const std::string_view decl = tail.substr(0, *close + 1);
  const std::string_view trailer = text::trim_white_space_lenient(tail.substr(*close + 1));
  auto unexpected_trailer = [&] {
    return fail("malformed_header_field: unexpected content after field declaration: " +
                std::string(trailer));
  };
  if (keyed) {
    if (!trailer.empty()) return unexpected_trailer();
  } else if (trailer.size() >= 6 && trailer.starts_with("group=")) {
    auto entries = parse_field_decls(decl);
    if (!entries) return fail(std::move(entries.error()));
    return read_grouped_section(*this, header, depth, *entries, trailer, count);
  } else if (!trailer.empty()) {
    // An '=' or '@' may mark a constant or a key column, but it can also sit inside a quoted name
    // such as "a=b". When parse_field_decls reports no constants, control falls through to the
    // plain table below.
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
    if (constants) return read_constant_table(*this, header, depth, *entries, count);
  }

  auto names = parse_field_list(decl);
  if (!names) return fail(std::move(names.error()));
  auto rows = parse_table_rows(header + 1, depth, *names, count, nullptr, keyed);
  if (!rows) return fail(std::move(rows.error()));
  if (count.differs(rows->rows.size()))
    return fail(count_mismatch(count.value, rows->rows.size()));
  // Saved now because the row results are moved away in both branches that follow.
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
  // The list itself is charged before its items, and each item before it is stored, so going over
  // the limit stops the work at once.
  if (auto over = charge_container()) return *over;
  for (std::string_view piece : pieces) {
    // Trimming lets "1, 2" read as two numbers; without it the second piece would be the string "
    // 2".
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
    // A line that is no item ends the list without an error here. The caller compares the count,
    // and the enclosing reader then judges the line that was left over.
    if (text.empty() || text[0] != '@') break;
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) break;
    const std::string_view id = text.substr(1, blank - 1);
    if (!id.empty() && id != "+" && id != "-") {
      // An id that reads as a number must be the item's position; any other
      // id text is a label and is not checked.
      std::uint64_t v = 0;
      // In third place "@2 =5" and "@+2 =5" pass while "@3 =5" fails, because items.size() is 2
      // before the push. A number too large for 64 bits is not readable as digits and therefore
      // counts as a label.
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
      auto c = parse_object_body(i + 1, depth + 1, nested);
      if (!c) return fail(std::move(c.error()));
      element = JsonValue(std::move(nested));
      // Adds the body lines to the item's own line, already counted by the initial 1. The section
      // branch below overwrites `consumed` instead, since its count includes that line.
      consumed += *c;
    } else if (value[0] == '[') {
      // A list nested in an item has no line of its own for its header, so its entries are read
      // one level deeper than this item.
      auto section = parse_section_suffix(i, depth + 1, value);
      if (!section) return fail(std::move(section.error()));
      element = std::move(section->value);
      consumed = section->consumed;
    } else {
      break;
    }
    if (auto over = charge_element(element)) return *over;
    items.push_back(std::move(element));
    i += consumed;
  }
  return std::pair<JsonArray, std::size_t>(std::move(items), i - start);
}

// ---- Keyed maps -----------------------------------------------------------------

Result<JsonValue> Decoder::parse_keyed_map(RowsResult&& rows, const std::vector<std::string>& names) {
  // One field supplies the member name, so at least one more must remain to form the value.
  if (names.size() < 2) return fail("keyed_map: header must declare at least two fields");
  const std::string& key_column = names[0];
  if (auto over = charge_container()) return *over;
  // Gather the members, then index them in one pass (which fetches table
  // slots ahead); a repeated key is reported only for rows before the first
  // malformed one, as reading row by row would.
  std::vector<JsonObject::Member> members;
  members.reserve(rows.rows.size());
  // Held back rather than returned at once, so that a duplicate among the rows gathered so far is
  // reported first.
  std::string row_error;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    JsonValue& row = rows.rows[r];
    if (!row.is_object()) {
      row_error = "keyed_map: row is not an object";
      break;
    }
    std::optional<JsonValue>& removed = rows.keys[r];
    if (!removed) {
      row_error = "keyed_map: row missing key column " + key_column;
      break;
    }
    std::string key =
        removed->is_string() ? std::move(removed->as_string()) : json::serialize(*removed);
    members.emplace_back(std::move(key), std::move(row));
  }
  auto result = JsonObject::from_distinct_members(std::move(members));
  if (!result) return fail("keyed_map: duplicate member key " + members[result.error()].first);
  if (!row_error.empty()) return fail(std::move(row_error));
  return JsonValue(std::move(*result));
}

}  // namespace detail

}  // namespace olnar::gcf
