// The shared ground of the generic-profile readers: the body lines of one
// document, the recursive readers over them, and the two bounds every decode
// carries (output size and nesting depth).
//
// The readers are methods of one Decoder so that the byte budget and the
// nesting counter follow every recursive path, including the constant and
// grouped tables that live in constant_grouping.cpp. Nothing here outlives
// one call of gcf_decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gcf/src/scalar.h"
#include "platform/fail.h"
#include "platform/json/json.h"

namespace olnar::gcf::detail {

// Nesting deeper than this is refused with kNestingMessage. A level is one
// active reader: a nested object counts one, an item inside an item list
// two, a table nested through an attachment four. That is far above the 127
// levels the JSON re-read admits, and keeps the recursion within the default
// 8 MiB stack even with sanitizer-sized frames.
inline constexpr std::size_t kMaxNestingDepth = 1024;
inline constexpr std::string_view kNestingMessage =
    "nesting_limit: document nests deeper than 1024 levels";
inline constexpr std::string_view kByteLimitMessage = "Decoded input exceeds byte limit";

// Body lines: trailing carriage returns removed, indentation kept; empty,
// comment and summary lines left out. Views into the document text.
using Lines = std::vector<std::string_view>;

// A section's declared count: a number, or the open count "?".
struct DeclaredCount {
  std::uint64_t value = 0;
  bool open = false;
  bool differs(std::size_t found) const { return !open && value != found; }
};

struct SectionResult {
  json::JsonValue value;
  std::size_t consumed = 0;  // lines, the header line included
};

struct RowsResult {
  std::vector<json::JsonValue> rows;  // objects
  // For a keyed map, each row's key-column value, kept out of the row.
  std::vector<std::optional<json::JsonValue>> keys;
  std::size_t consumed = 0;
};

// List schemas learned by a table (column name -> element field names).
// Nested tables see their parent's schemas through `parent` without copying
// them; what a nested table learns stays in its own scope.
struct ListSchemaScope {
  const ListSchemaScope* parent = nullptr;
  std::unordered_map<std::string, std::vector<std::string>> local;

  const std::vector<std::string>* find(const std::string& name) const {
    for (const ListSchemaScope* s = this; s != nullptr; s = s->parent) {
      auto it = s->local.find(name);
      if (it != s->local.end()) return &it->second;
    }
    return nullptr;
  }
};

// The order of a row's members: first the leading names (each declared
// name's text before its first '>', or the whole name when that text is
// empty or there is no '>'), each once, in declaration order; then every
// other member in the order it was set.
class MemberOrder {
 public:
  explicit MemberOrder(const std::vector<std::string>& declared);
  // The index holds views into leading_.
  MemberOrder(const MemberOrder&) = delete;
  MemberOrder& operator=(const MemberOrder&) = delete;

  // Position of a leading name, or -1.
  std::ptrdiff_t slot_of(std::string_view name) const;
  std::size_t size() const { return leading_.size(); }
  const std::string& name(std::size_t slot) const { return leading_[slot]; }

 private:
  std::vector<std::string> leading_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// One row's members while they are being set, kept in slots so that the
// final order costs no lookups.
class RowBuilder {
 public:
  explicit RowBuilder(const MemberOrder& order) : order_(&order) {}

  void reset();
  // Sets by slot (from MemberOrder::slot_of), replacing an earlier value.
  void set_slot(std::size_t slot, json::JsonValue v);
  // Sets by name, replacing an earlier member of the same name in place.
  void set(std::string_view name, json::JsonValue v);
  json::JsonValue* find(std::string_view name);

  // Moves the members out in their final order.
  json::JsonObject take();

 private:
  const MemberOrder* order_;
  std::vector<json::JsonValue> slots_;
  std::vector<char> has_;
  std::vector<std::pair<std::string, json::JsonValue>> extras_;
};

// ---- Shared readers -----------------------------------------------------

// A section count: digits with one optional leading '+', no leading zero
// except "0" itself, at most 2^64 - 1. Refuses with "invalid_count: " + text.
Result<std::uint64_t> parse_count(std::string_view text);

// "?" (open) or a count read by parse_count.
Result<DeclaredCount> read_declared_count(std::string_view text);

// The digits-only part shared by the decimal readers: a non-empty run of
// ASCII digits that fits in 64 bits.
bool read_decimal_digits(std::string_view digits, std::uint64_t& out);

// "count_mismatch: declared <declared>, got <found>"
std::string count_mismatch(std::uint64_t declared, std::uint64_t found);

// A table cell's value where "^" has no place (path columns, "="
// attachments, inline attachments). REQUIRES: the cell is not "~", which each
// caller handles first.
Result<json::JsonValue> cell_value(std::string_view cell);

// Converts a scalar outside table cells; the two markers are refused.
Result<json::JsonValue> reject_markers(GcfScalar&& s);

// Lower bound of the compact JSON size of a scalar value (0 for containers).
std::uint64_t scalar_json_size(const json::JsonValue& v);

// Index of the closing quote of a text that begins with '"' (a backslash
// escapes the byte after it), or npos.
std::size_t closing_quote(std::string_view text);

// A declared name holding '>' whose parts between the '>' signs are all
// non-empty ("pos>x"): its cells give a nested member.
bool is_path_column(std::string_view name);


// ---- The decoder --------------------------------------------------------

class Decoder {
 public:
  Decoder(const Lines& lines, std::uint64_t byte_limit)
      : lines_(lines), byte_limit_(byte_limit) {}

  const Lines& lines() const { return lines_; }

  // Fills `object` with the member lines at `depth` from `start`; returns
  // the lines consumed.
  Result<std::size_t> parse_object_body(std::size_t start, std::size_t depth,
                                        json::JsonObject& object);
  // Reads the section whose header (line `header`) ends in `suffix`, from
  // the count bracket on; rows or items stand at `depth`.
  Result<SectionResult> parse_section_suffix(std::size_t header, std::size_t depth,
                                             std::string_view suffix);
  Result<std::pair<json::JsonArray, std::size_t>> parse_item_list(std::size_t start,
                                                                  std::size_t depth);
  Result<json::JsonValue> parse_keyed_map(RowsResult&& rows, const std::vector<std::string>& names);
  Result<json::JsonValue> parse_inline_items(const std::vector<std::string_view>& pieces);
  // Reads table rows; stops at the declared count. `schemas` are the list
  // schemas inherited from an enclosing table, or null. `keyed` rows become
  // the members of a keyed map: their key-column values go to `keys`.
  Result<RowsResult> parse_table_rows(std::size_t start, std::size_t depth,
                                      const std::vector<std::string>& names,
                                      DeclaredCount count, const ListSchemaScope* schemas,
                                      bool keyed = false);

  // The rows as an array, charged for its brackets and commas.
  Result<json::JsonValue> rows_to_array(std::vector<json::JsonValue>&& rows);

  // ---- Output budget ----
  // Each charge adds to the running lower bound of the compact JSON size.
  // Once the bound passes the caller's limit (it then stays passed) a
  // charge gives the byte-limit failure, ready to return; within the limit
  // it gives nothing:
  //   if (auto over = charge_container()) return *over;
  using Overrun = std::optional<std::unexpected<std::string>>;
  Overrun charge(std::uint64_t bytes) {
    used_ += bytes;
    if (used_ < bytes) used_ = UINT64_MAX;  // saturate
    return budget();
  }
  // The failure when the budget is already exceeded (a callee charged past
  // it and the caller has not yet passed the failure on).
  Overrun budget() const {
    if (used_ <= byte_limit_) return std::nullopt;
    return fail(kByteLimitMessage);
  }
  // A member added to an object (name, quotes, colon, comma, scalar value).
  Overrun charge_member(std::string_view name, const json::JsonValue& v) {
    return charge(name.size() + 4 + scalar_json_size(v));
  }
  // An object or array: its brackets, less the comma its first member or
  // element was charged for.
  Overrun charge_container() { return charge(1); }
  // An element added to an array (comma and scalar value).
  Overrun charge_element(const json::JsonValue& v) { return charge(1 + scalar_json_size(v)); }

  // ---- Nesting ----
  class Level {
   public:
    explicit Level(Decoder& d) : d_(d) { ++d_.nesting_; }
    ~Level() { --d_.nesting_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    bool too_deep() const { return d_.nesting_ > kMaxNestingDepth; }

   private:
    Decoder& d_;
  };

 private:
  Result<SectionResult> parse_field_section(std::size_t header, std::size_t depth,
                                            std::string_view tail, DeclaredCount count,
                                            bool keyed);

  const Lines& lines_;
  std::uint64_t byte_limit_;
  std::uint64_t used_ = 0;
  std::size_t nesting_ = 0;
};

// The indentation of `depth` is at the start of `line`.
bool has_indent(std::string_view line, std::size_t depth);

}  // namespace olnar::gcf::detail
