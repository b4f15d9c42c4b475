#include "gcf/src/encode.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gcf/src/scalar.h"

namespace olnar::gcf {
namespace {

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

using FieldList = std::vector<std::string_view>;

bool is_scalar(const JsonValue& v) { return !v.is_array() && !v.is_object(); }
bool is_path_like(std::string_view name) { return name.find('>') != std::string_view::npos; }

bool all_scalar(const JsonArray& a) {
  for (const JsonValue& e : a)
    if (!is_scalar(e)) return false;
  return true;
}

bool all_members_scalar(const JsonObject& o) {
  for (const auto& [name, v] : o)
    if (!is_scalar(v)) return false;
  return true;
}

// Member names of several objects in first-seen order. Rows of a uniform
// table repeat the names already seen in the same order; that case is
// recognised by position and costs no hash lookup.
class NameUnion {
 public:
  void add(const JsonObject& o) {
    std::size_t j = 0;
    for (const auto& m : o) {
      if (j < names_.size() && names_[j] == m.first) {
        ++j;
        continue;
      }
      if (seen_.empty()) seen_.insert(names_.begin(), names_.end());
      if (seen_.insert(m.first).second) names_.push_back(m.first);
      ++j;
    }
  }
  FieldList take() { return std::move(names_); }
  const FieldList& names() const { return names_; }

 private:
  FieldList names_;
  std::unordered_set<std::string_view> seen_;
};

// The field list of an array whose elements are all objects with at least
// one member name among them; nothing otherwise.
std::optional<FieldList> table_schema(const JsonArray& a) {
  if (a.empty()) return std::nullopt;
  NameUnion u;
  for (const JsonValue& e : a) {
    if (!e.is_object()) return std::nullopt;
    u.add(e.as_object());
  }
  if (u.names().empty()) return std::nullopt;
  return u.take();
}

struct KeyedMapPlan {
  FieldList fields;        // union of the values' member names
  std::string key_column;  // "key", "_key", "__key", ...
};

std::optional<KeyedMapPlan> keyed_map_plan(const JsonObject& o) {
  if (o.size() < 2) return std::nullopt;
  NameUnion u;
  for (const auto& m : o) {
    if (!m.second.is_object()) return std::nullopt;
    u.add(m.second.as_object());
  }
  if (u.names().empty()) return std::nullopt;
  bool plain = false;
  for (std::string_view n : u.names())
    if (!is_path_like(n)) plain = true;
  if (!plain) return std::nullopt;
  KeyedMapPlan plan{u.take(), "key"};
  std::unordered_set<std::string_view> taken(plan.fields.begin(), plan.fields.end());
  while (taken.contains(plan.key_column)) plan.key_column.insert(0, 1, '_');
  return plan;
}

std::optional<std::string> check_range(const JsonValue& v) {
  if (v.is_unsigned()) {
    if (v.as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    if (auto t = canonical_number(v); !t) return std::move(t.error().message);
  } else if (v.is_array()) {
    for (const JsonValue& e : v.as_array())
      if (auto err = check_range(e)) return err;
  } else if (v.is_object()) {
    for (const auto& m : v.as_object())
      if (auto err = check_range(m.second)) return err;
  }
  return std::nullopt;
}

// One row of a table: an object, and for a keyed map the member name that
// fills the key column (always field 0).
struct Row {
  const JsonObject* object;
  std::string_view key;
};

class Encoder {
 public:
  Encoder(std::string& out, std::size_t budget) : out_(out), budget_(budget) {}

  bool over() const { return over_; }

  void write_root(const JsonValue& v) {
    if (v.is_array()) {
      out_ += "## ";
      write_array(v.as_array(), 0, /*allow_constants=*/true);
    } else if (v.is_object()) {
      const JsonObject& o = v.as_object();
      if (auto plan = keyed_map_plan(o)) {
        out_ += "## ";
        write_keyed_map(o, *plan, 0);
      } else {
        write_members(o, 0);
      }
    } else {
      out_ += '=';
      scalar(v, 0);
      end_line();
    }
  }

 private:
  void indent(std::size_t depth) { out_.append(2 * depth, ' '); }

  void end_line() {
    out_ += '\n';
    if (out_.size() > budget_) over_ = true;
  }

  void number(std::size_t n) {
    char buf[24];
    char* p = buf + sizeof buf;
    do {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    out_.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
  }

  void key(std::string_view name) {
    if (is_identifier(name))
      out_ += name;
    else
      json::append_quoted(name, out_);
  }

  // A string scalar; with the delimiters in use ('|', ',') needs_quoting
  // already covers the delimiter, the explicit test keeps any other safe.
  void string_scalar(std::string_view s, char delimiter) {
    if (needs_quoting(s) || (delimiter != 0 && s.find(delimiter) != std::string_view::npos))
      json::append_quoted(s, out_);
    else
      out_ += s;
  }

  void scalar(const JsonValue& v, char delimiter) {
    if (v.is_string()) {
      string_scalar(v.as_string(), delimiter);
    } else if (v.is_number()) {
      auto t = canonical_number(v);
      out_ += t ? *t : t.error().plain;
    } else if (v.is_bool()) {
      out_ += v.as_bool() ? "true" : "false";
    } else {
      out_ += '-';
    }
  }

  void inline_items(const JsonArray& a) {
    bool first = true;
    for (const JsonValue& e : a) {
      if (!first) out_ += ',';
      first = false;
      scalar(e, ',');
    }
  }

  // A non-empty inline list after its prefix: "[n]: items".
  void inline_list(const JsonArray& a) {
    out_ += '[';
    number(a.size());
    out_ += "]: ";
    inline_items(a);
    end_line();
  }

  // Any array, its line's prefix already written. Root, item and attachment
  // arrays share this; members write their inline lists differently.
  void write_array(const JsonArray& a, std::size_t depth, bool allow_constants) {
    if (a.empty()) {
      out_ += "[0]";
      end_line();
    } else if (all_scalar(a)) {
      inline_list(a);
    } else if (auto fields = table_schema(a)) {
      std::vector<Row> rows;
      rows.reserve(a.size());
      for (const JsonValue& e : a) rows.push_back(Row{&e.as_object(), {}});
      write_table(rows, *fields, depth, /*keyed=*/false, allow_constants, &a);
    } else {
      write_item_list(a, depth);
    }
  }

  void write_members(const JsonObject& o, std::size_t depth) {
    for (const auto& [name, v] : o) {
      if (over_) return;
      if (is_scalar(v)) {
        indent(depth);
        key(name);
        out_ += '=';
        scalar(v, 0);
        end_line();
      } else if (v.is_array()) {
        const JsonArray& a = v.as_array();
        if (!a.empty() && all_scalar(a)) {
          indent(depth);
          key(name);
          inline_list(a);
        } else {
          indent(depth);
          out_ += "## ";
          key(name);
          out_ += ' ';
          write_array(a, depth, /*allow_constants=*/true);
        }
      } else {
        const JsonObject& inner = v.as_object();
        indent(depth);
        out_ += "## ";
        key(name);
        if (auto plan = keyed_map_plan(inner)) {
          out_ += ' ';
          write_keyed_map(inner, *plan, depth);
        } else {
          end_line();
          write_members(inner, depth + 1);
        }
      }
    }
  }

  // After its prefix: "[n]", then one "@i" line (and what nests under it)
  // per element at `depth`.
  void write_item_list(const JsonArray& a, std::size_t depth) {
    out_ += '[';
    number(a.size());
    out_ += ']';
    end_line();
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (over_) return;
      const JsonValue& e = a[i];
      indent(depth);
      out_ += '@';
      number(i);
      if (is_scalar(e)) {
        out_ += " =";
        scalar(e, 0);
        end_line();
      } else if (e.is_array()) {
        out_ += ' ';
        write_array(e.as_array(), depth + 1, /*allow_constants=*/false);
      } else {
        const JsonObject& o = e.as_object();
        if (auto plan = keyed_map_plan(o)) {
          out_ += ' ';
          write_keyed_map(o, *plan, depth + 1);
        } else {
          out_ += " {}";
          end_line();
          write_members(o, depth + 1);
        }
      }
    }
  }

  void write_keyed_map(const JsonObject& o, const KeyedMapPlan& plan, std::size_t depth) {
    FieldList fields;
    fields.reserve(plan.fields.size() + 1);
    fields.push_back(plan.key_column);
    fields.insert(fields.end(), plan.fields.begin(), plan.fields.end());
    std::vector<Row> rows;
    rows.reserve(o.size());
    for (const auto& [name, v] : o) rows.push_back(Row{&v.as_object(), name});
    write_table(rows, fields, depth, /*keyed=*/true, /*allow_constants=*/false, nullptr);
  }

  // What a table has decided about one field before its rows are written.
  struct FieldPlan {
    bool path_like = false;
    bool constant = false;
    std::string constant_text;
    // Inline schema: the first row's object, whose member names every row's
    // object repeats in order.
    const JsonObject* inline_schema = nullptr;
    // List schema: the element field list every row's array shares.
    std::optional<FieldList> list_schema;
  };

  // Maps each member of a row to its field once per row. Planning and
  // writing then touch only the members a row has, so a wide, sparse table
  // costs its members plus its cells, never rows x fields.
  class RowIndex {
   public:
    RowIndex(const FieldList& fields, bool keyed)
        : fields_(fields), offset_(keyed ? 1 : 0), slots_(fields.size(), nullptr) {
      positions_.reserve(fields.size());
      for (std::size_t f = 0; f < fields.size(); ++f) positions_.emplace(fields[f], f);
    }

    void load(const JsonObject& o) {
      for (std::size_t f : present_) slots_[f] = nullptr;
      present_.clear();
      std::size_t f = offset_;
      for (const auto& [name, v] : o) {
        // Uniform rows repeat the field order; only a shifted row pays a lookup.
        std::size_t at = (f < fields_.size() && fields_[f] == name) ? f : positions_.at(name);
        slots_[at] = &v;
        present_.push_back(at);
        f = at + 1;
      }
    }

    // The row's member for field f, or nullptr when absent.
    const JsonValue* operator[](std::size_t f) const { return slots_[f]; }
    // The fields the row has, in the row's member order.
    const std::vector<std::size_t>& present() const { return present_; }

   private:
    const FieldList& fields_;
    std::size_t offset_;
    std::vector<const JsonValue*> slots_;
    std::vector<std::size_t> present_;
    std::unordered_map<std::string_view, std::size_t> positions_;
  };

  static bool same_names(const JsonObject& a, const JsonObject& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a.members()[i].first != b.members()[i].first) return false;
    return true;
  }

  // The text a constant column declares in its header entry.
  static void constant_text(const JsonValue& v, std::string& out) {
    if (v.is_string()) {
      const std::string& s = v.as_string();
      if (needs_quoting(s) || s.find('}') != std::string::npos)
        json::append_quoted(s, out);
      else
        out += s;
    } else {
      out += render_scalar(v);
    }
  }

  static bool list_schema_fits(const JsonArray& a, const FieldList& schema) {
    auto fields = table_schema(a);
    if (!fields || *fields != schema) return false;
    for (const JsonValue& e : a)
      if (!all_members_scalar(e.as_object())) return false;
    return true;
  }

  // Decides inline schemas, list schemas and constant columns in one pass
  // over the rows. Candidates come from the first row; a row without the
  // member (or with null, for schemas) passes over it, any other
  // disagreement drops it.
  std::vector<FieldPlan> plan_fields(const std::vector<Row>& rows, const FieldList& fields,
                                     const std::vector<std::size_t>& columns, RowIndex& index,
                                     bool constants) {
    const std::size_t n = fields.size();
    std::vector<FieldPlan> plans(n);
    for (std::size_t f = 0; f < n; ++f) plans[f].path_like = is_path_like(fields[f]);
    std::vector<bool> inline_ok(n, false), list_ok(n, false), const_ok(n, false);
    // Rows holding the constant candidate; it must be every row.
    std::vector<std::size_t> const_rows(n, 0);
    std::vector<std::optional<FieldList>> list_first(n);
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      index.load(*rows[r].object);
      if (r == 0) {
        for (std::size_t f : index.present()) {
          const JsonValue* v = index[f];
          if (v->is_object() && !v->as_object().empty()) {
            plans[f].inline_schema = &v->as_object();
            inline_ok[f] = true;
          } else if (v->is_array()) {
            list_ok[f] = true;
          } else if (constants && !plans[f].path_like && is_scalar(*v)) {
            const_ok[f] = true;
            constant_text(*v, plans[f].constant_text);
          }
        }
      }
      for (std::size_t f : index.present()) {
        const JsonValue* v = index[f];
        if (inline_ok[f] && !v->is_null()) {
          inline_ok[f] = v->is_object() && same_names(v->as_object(), *plans[f].inline_schema) &&
                         all_members_scalar(v->as_object());
        }
        if (list_ok[f] && !v->is_null()) {
          if (!v->is_array()) {
            list_ok[f] = false;
          } else if (!list_first[f]) {
            auto schema = table_schema(v->as_array());
            list_ok[f] = schema && list_schema_fits(v->as_array(), *schema);
            if (list_ok[f]) list_first[f] = std::move(schema);
          } else {
            list_ok[f] = list_schema_fits(v->as_array(), *list_first[f]);
          }
        }
        if (const_ok[f]) {
          ++const_rows[f];
          if (r > 0) {
            text.clear();
            if (is_scalar(*v)) constant_text(*v, text);
            const_ok[f] = is_scalar(*v) && text == plans[f].constant_text;
          }
        }
      }
    }
    for (std::size_t f = 0; f < n; ++f) {
      if (!inline_ok[f] || plans[f].inline_schema->size() <= 2) plans[f].inline_schema = nullptr;
      // A list schema holding a path-like name would declare fewer columns
      // than later rows' element lines need; such arrays are written in full
      // in every row instead.
      if (list_ok[f] && list_first[f]) {
        bool path = false;
        for (std::string_view name : *list_first[f]) path = path || is_path_like(name);
        if (!path) plans[f].list_schema = std::move(list_first[f]);
      }
      plans[f].constant = const_ok[f] && const_rows[f] == rows.size();
    }
    if (constants) {
      bool all = true;
      for (std::size_t f : columns) all = all && plans[f].constant;
      if (all) plans[columns.back()].constant = false;
    }
    return plans;
  }

  // A table after its prefix. `as_items` is the array itself, written as an
  // item list when no field can be a column (keyed maps always have one).
  void write_table(const std::vector<Row>& rows, const FieldList& fields, std::size_t depth,
                   bool keyed, bool allow_constants, const JsonArray* as_items) {
    std::vector<std::size_t> columns;
    for (std::size_t f = 0; f < fields.size(); ++f)
      if (!is_path_like(fields[f])) columns.push_back(f);
    if (columns.empty()) {
      write_item_list(*as_items, depth);
      return;
    }
    RowIndex index(fields, keyed);
    const bool constants = !keyed && allow_constants && rows.size() >= 2;
    std::vector<FieldPlan> plans = plan_fields(rows, fields, columns, index, constants);

    out_ += '[';
    number(rows.size());
    out_ += keyed ? ":]{" : "]{";
    std::size_t cells = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const FieldPlan& p = plans[columns[c]];
      if (c > 0) out_ += ',';
      key(fields[columns[c]]);
      if (p.constant) {
        out_ += '=';
        out_ += p.constant_text;
      } else {
        ++cells;
      }
    }
    out_ += '}';
    end_line();

    // Every row line holds at least one byte per cell, the separators, its
    // indentation and a line feed; refuse a table that cannot fit before
    // writing any row.
    const std::size_t smallest_row = 2 * depth + 2 * cells;
    if (over_ || rows.size() > (budget_ - out_.size()) / smallest_row) {
      over_ = true;
      return;
    }

    // Fields whose values this row defers, in field-list order: the columns'
    // come first because path-like fields follow them in writing order.
    std::vector<std::size_t> deferred, deferred_paths;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (over_) return;
      const Row& row = rows[r];
      index.load(*row.object);
      deferred.clear();
      deferred_paths.clear();
      for (std::size_t f : index.present()) {
        if (plans[f].path_like)
          deferred_paths.push_back(f);
        else if (!is_scalar(*index[f]))
          deferred.push_back(f);
      }
      std::sort(deferred.begin(), deferred.end());
      std::sort(deferred_paths.begin(), deferred_paths.end());
      const bool attached = !deferred.empty() || !deferred_paths.empty();

      indent(depth);
      if (attached) {
        out_ += '@';
        number(r);
        out_ += ' ';
      }
      bool first = true;
      for (std::size_t f : columns) {
        const FieldPlan& p = plans[f];
        if (p.constant) continue;
        if (!first) out_ += '|';
        first = false;
        const JsonValue* v = index[f];
        if (keyed && f == 0) {
          string_scalar(row.key, '|');
        } else if (v == nullptr) {
          out_ += '~';
        } else if (is_scalar(*v)) {
          scalar(*v, '|');
        } else if (v->is_object() && p.inline_schema != nullptr && r == 0) {
          out_ += "^{";
          bool first_name = true;
          for (const auto& m : *p.inline_schema) {
            if (!first_name) out_ += ',';
            first_name = false;
            key(m.first);
          }
          out_ += '}';
        } else {
          out_ += '^';
        }
      }
      end_line();

      for (std::size_t f : deferred) {
        write_attachment(fields[f], *index[f], plans[f], r, depth, /*may_inline=*/true);
        if (over_) return;
      }
      // Path-like members are always plain attachments.
      for (std::size_t f : deferred_paths) {
        write_attachment(fields[f], *index[f], plans[f], r, depth, /*may_inline=*/false);
        if (over_) return;
      }
    }
  }

  void write_attachment(std::string_view name, const JsonValue& v, const FieldPlan& plan,
                        std::size_t r, std::size_t depth, bool may_inline) {
    if (may_inline && v.is_object() && plan.inline_schema != nullptr) {
      // Every row's object repeats the schema's names in order.
      indent(depth);
      bool first = true;
      for (const auto& m : v.as_object()) {
        if (!first) out_ += '|';
        first = false;
        scalar(m.second, '|');
      }
      end_line();
      return;
    }
    indent(depth);
    out_ += '.';
    key(name);
    if (is_scalar(v)) {
      out_ += " =";
      scalar(v, 0);
      end_line();
    } else if (v.is_object()) {
      const JsonObject& o = v.as_object();
      if (auto keyed = keyed_map_plan(o)) {
        out_ += ' ';
        write_keyed_map(o, *keyed, depth + 2);
      } else {
        out_ += " {}";
        end_line();
        write_members(o, depth + 2);
      }
    } else if (plan.list_schema && r > 0) {
      write_list_schema_rows(v.as_array(), *plan.list_schema, depth);
    } else {
      out_ += ' ';
      write_array(v.as_array(), depth + 2, /*allow_constants=*/false);
    }
  }

  // A later row's array under a list schema that the first row declared:
  // " [n]" and one line of cells per element, or the full form when the
  // array does not share the schema.
  void write_list_schema_rows(const JsonArray& a, const FieldList& schema, std::size_t depth) {
    out_ += ' ';
    if (a.empty() || all_scalar(a) || table_schema(a) != schema) {
      write_array(a, depth + 2, /*allow_constants=*/false);
      return;
    }
    out_ += '[';
    number(a.size());
    out_ += ']';
    end_line();
    for (const JsonValue& e : a) {
      if (over_) return;
      if (!e.is_object()) continue;
      const JsonObject& o = e.as_object();
      indent(depth + 2);
      const auto& members = o.members();
      for (std::size_t i = 0; i < schema.size(); ++i) {
        if (i > 0) out_ += '|';
        // Elements usually hold the schema's names in its order.
        const JsonValue* v = i < members.size() && members[i].first == schema[i]
                                 ? &members[i].second
                                 : o.find(schema[i]);
        if (v == nullptr)
          out_ += '~';
        else
          scalar(*v, '|');
      }
      end_line();
    }
  }

  std::string& out_;
  std::size_t budget_;
  bool over_ = false;
};

}  // namespace

std::optional<std::string> check_integer_range(const JsonValue& value) { return check_range(value); }

std::expected<std::string, EncodeError> gcf_encode(const JsonValue& value, std::uint8_t /*options*/,
                                                   std::size_t max_bytes) {
  if (auto err = check_range(value))
    return std::unexpected(EncodeError{EncodeFailure::OutOfRange, std::move(*err)});
  std::string out = "GCF profile=generic\n";
  Encoder enc(out, max_bytes);
  if (out.size() <= max_bytes) enc.write_root(value);
  if (enc.over() || out.size() > max_bytes)
    return std::unexpected(EncodeError{EncodeFailure::OverBudget, std::string(kOverBudgetMessage)});
  return out;
}

}  // namespace olnar::gcf
