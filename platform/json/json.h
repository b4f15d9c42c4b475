// Ordered JSON value model.
//
//   auto v = olnar::json::parse(text);           // std::expected<JsonValue, ParseError>
//   if (!v) report(v.error().display());           // "expected value at line 1 column 3"
//   std::string out = olnar::json::serialize(*v);   // compact text
//
// Objects keep their members in insertion order, which is the order of every
// JSON output of the program. Numbers keep their kind: a non-negative integer
// (unsigned 64-bit), a negative integer (signed 64-bit) or a float; 1 and 1.0
// are different values.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/fail.h"

namespace olnar::json {

class JsonValue;

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// The kind of a number, which takes part in equality.
enum class NumberKind : std::uint8_t { Unsigned, Negative, Float };

using JsonArray = std::vector<JsonValue>;

// A member list in insertion order. Once the object reaches
// kObjectIndexThreshold members it also keeps a hash index of the names, so
// lookups, inserts and swap_remove stay O(1) and parsing, equality and
// building stay linear on objects with millions of members. Names are unique:
// insert replaces the value of an existing member in its position.
// At most 2^32 - 2 members.
class JsonObject {
 public:
  using Member = std::pair<std::string, JsonValue>;

  JsonObject();
  JsonObject(const JsonObject&);
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(const JsonObject&);
  JsonObject& operator=(JsonObject&&) noexcept;
  ~JsonObject();

  std::size_t size() const;
  bool empty() const;

  // Builds an object from members in their order; a repeated name keeps the
  // position of its first occurrence and takes the value of its last.
  static JsonObject from_members(std::vector<Member> members);
  // Builds an object from members whose names are all different, in their
  // order, as fast as from_members. Refuses when a name repeats: returns the
  // position of the first member whose name an earlier member has, and
  // leaves `members` as they were given.
  static std::expected<JsonObject, std::size_t> from_distinct_members(
      std::vector<Member>&& members);
  // Builds an object from members named exactly as the members of `like`,
  // in the same order, taking a copy of its name index instead of hashing
  // the names again: for many objects of one shape (the rows of a table).
  // REQUIRES: members.size() == like.size() and each name equals the name
  // at the same position in `like`.
  static JsonObject from_members_like(std::vector<Member>&& members, const JsonObject& like);

  // Inserts a new member at the end, or replaces the value of an existing
  // member in its position. Returns the stored value.
  JsonValue& insert(std::string name, JsonValue value);
  // Appends without looking for an existing member.
  // REQUIRES: no member of that name exists.
  JsonValue& append_unique(std::string name, JsonValue value);

  const JsonValue* find(std::string_view name) const;
  JsonValue* find(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // Removes a member by moving the last member into its place.
  // Returns the removed value, or nothing when absent. O(1).
  std::unique_ptr<JsonValue> swap_remove(std::string_view name);
  // Removes a member keeping the order of the remaining members. O(size).
  std::unique_ptr<JsonValue> shift_remove(std::string_view name);

  void reserve(std::size_t n);

  const std::vector<Member>& members() const { return members_; }
  // Values may be changed through this. Names must not be changed and
  // members not added, removed or reordered (the name index would go stale),
  // unless the object is discarded or reassigned right after, as when its
  // members are moved out to build another one.
  std::vector<Member>& members_mut() { return members_; }

  auto begin() const { return members_.begin(); }
  auto end() const { return members_.end(); }

 private:
  static constexpr std::uint32_t kNoMember = 0xFFFFFFFFu;
  // Where a name is, or the empty slot where it would go.
  struct Probe {
    std::uint32_t position;  // kNoMember when absent
    std::size_t slot;        // meaningful with an index only
  };
  Probe probe(std::string_view name, std::uint32_t hash) const;
  // Indexes members_ (when large enough) while looking for a repeated name;
  // returns the position of the first repetition, or size() when none.
  std::size_t index_distinct();
  std::uint32_t index_of(std::string_view name) const;
  void build_index(std::size_t slots);
  void grow_index();
  std::size_t slot_of(std::uint32_t position) const;
  void index_erase(std::size_t slot);

  std::vector<Member> members_;
  // Open-addressing (linear probing) table, null while the object is small.
  // Element 0 holds the slot mask; each slot holds the name's 32-bit hash in
  // its upper half and the member position + 1 in its lower half (0: empty),
  // so probing rarely touches the members and growing needs no rehash.
  std::unique_ptr<std::uint64_t[]> index_;
};

// An object builds its name index once it holds this many members.
inline constexpr std::size_t kObjectIndexThreshold = 16;

// GCC 12 at -O1/-O2 reports moving a JsonValue that holds a scalar as a read
// of the uninitialised array alternative (its variant move visits every
// alternative); the warning is a false positive and would fail -Werror builds
// of every caller that writes `array.push_back(JsonValue(x))`.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
class JsonValue {
 public:
  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : v_(b) {}
  // Integers normalise to their kind: any value >= 0 is Unsigned. One
  // template for every integer type, so each is an exact match whatever
  // the widths of long and long long are (int64_t is long on 64-bit Linux
  // and long long on Windows).
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  JsonValue(T v) : v_(integer(v)) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(std::string_view s) : v_(std::in_place_index<5>, s) {}
  JsonValue(const char* s) : v_(std::in_place_index<5>, s) {}
  JsonValue(JsonArray a) : v_(std::move(a)) {}
  JsonValue(JsonObject o) : v_(std::move(o)) {}

  static JsonValue array() { return JsonValue(JsonArray{}); }
  static JsonValue object() { return JsonValue(JsonObject{}); }

  Kind kind() const {
    constexpr Kind kinds[] = {Kind::Null,   Kind::Bool,   Kind::Number, Kind::Number,
                              Kind::Number, Kind::String, Kind::Array,  Kind::Object};
    return kinds[v_.index()];
  }
  bool is_null() const { return v_.index() == 0; }
  bool is_bool() const { return v_.index() == 1; }
  bool is_number() const { return v_.index() >= 2 && v_.index() <= 4; }
  bool is_unsigned() const { return v_.index() == 2; }
  bool is_negative() const { return v_.index() == 3; }
  bool is_float() const { return v_.index() == 4; }
  bool is_string() const { return v_.index() == 5; }
  bool is_array() const { return v_.index() == 6; }
  bool is_object() const { return v_.index() == 7; }
  // REQUIRES: is_number().
  NumberKind number_kind() const {
    return v_.index() == 2 ? NumberKind::Unsigned
                           : v_.index() == 3 ? NumberKind::Negative : NumberKind::Float;
  }

  // REQUIRES: the matching is_*() holds.
  bool as_bool() const { return std::get<1>(v_); }
  std::uint64_t as_unsigned() const { return std::get<2>(v_); }
  std::int64_t as_negative() const { return std::get<3>(v_); }
  double as_float() const { return std::get<4>(v_); }
  const std::string& as_string() const { return std::get<5>(v_); }
  std::string& as_string() { return std::get<5>(v_); }
  const JsonArray& as_array() const { return std::get<6>(v_); }
  JsonArray& as_array() { return std::get<6>(v_); }
  const JsonObject& as_object() const { return std::get<7>(v_); }
  JsonObject& as_object() { return std::get<7>(v_); }

  // Member lookup on an object; nullptr for a missing member or a non-object.
  const JsonValue* get(std::string_view name) const;

  // Order-blind structural equality (see json_equal).
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                               std::string, JsonArray, JsonObject>;
  template <std::integral T>
  static Storage integer(T v) {
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) return Storage(std::in_place_index<3>, static_cast<std::int64_t>(v));
    }
    return Storage(std::in_place_index<2>, static_cast<std::uint64_t>(v));
  }

  Storage v_;
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Defined here, where JsonValue is complete: clang checks the member type's
// constructibility when the vector's members are instantiated.
inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline void JsonObject::reserve(std::size_t n) { members_.reserve(n); }

// Objects equal when they hold the same names with equal values in any order;
// arrays element by element; strings byte for byte; numbers only when of the
// same NumberKind and equal in value (0.0 equals -0.0, NaN equals nothing).
bool json_equal(const JsonValue& a, const JsonValue& b);

// At most this many nested arrays and objects; the next level fails with
// "recursion limit exceeded".
inline constexpr int kMaxParseDepth = 127;

struct ParseError {
  std::string message;  // one of the parser's fixed messages
  std::size_t line = 0;    // from 1
  std::size_t column = 0;  // bytes of the line up to and including the offending byte
  // message + " at line " + line + " column " + column
  std::string display() const;
};

// Parses exactly one value from the whole text; only space, tab, LF and CR
// may surround it. Duplicate member names: the last value wins at the first
// name's position. Integers too large for their kind become floats; `-0` is
// the unsigned 0; a float that underflows becomes a (signed) zero.
//
// Where an error points: line counts LF bytes before the offending byte
// (from 1); column counts the bytes of that line up to and including it.
// At the end of the text the position is the end itself, so the column is
// the length of the last line ("" gives line 1 column 0).
//
// Which condition gives which message:
//   end of text where a value must start, inside a number
//     or inside true/false/null                  "EOF while parsing a value"
//   end of text inside [...] / {...} / "..."      "EOF while parsing a list" /
//                                                 "... an object" / "... a string"
//   a byte that cannot start a value              "expected value"
//   a wrong letter in true/false/null             "expected ident"
//   malformed number (`-x`, `01`, `1.x`, `1e+]`)  "invalid number"
//   a float beyond the double range               "number out of range" (at
//                                                 the number's last byte)
//   a member name that starts like another value
//     (digit, '-', '[', '{', t, f, n)             "key must be a string"
//   any other byte where a member name must be    the text: expected `"`
//   missing ':' / ',' or ']' / ',' or '}'         "expected `:`", "expected
//                                                 `,` or `]`", "expected `,` or `}`"
//   ']' or '}' right after a comma                "trailing comma"
//   anything but white space after the value      "trailing characters"
//   the 128th nested '[' or '{'                   "recursion limit exceeded"
//   in strings: a raw byte below 0x20             "control character
//                                                 (\u0000-\u001F) found while
//                                                 parsing a string"
//   '\' followed by a byte that is no escape      "invalid escape"
//   \u with a non-hex byte among its four digits  "unexpected end of hex escape"
//   \uD800-\uDBFF not followed by \uDC00-\uDFFF  "lone leading surrogate in
//                                                 hex escape"
//   \uDC00-\uDFFF on its own                      "invalid unicode code point"
//   raw bytes that are not UTF-8 (overlong,
//     surrogate, beyond U+10FFFF, stray or
//     missing continuation byte)                  "invalid unicode code point"
//                                                 (at the sequence's first byte)
// A sequence cut short by the end of the text is "EOF while parsing a string".
//
// Keeps its working stacks per thread between calls; a call that needed more
// than 2^20 entries releases them.
std::expected<JsonValue, ParseError> parse(std::string_view text);

// Reads a member name as a number, for objects whose names stand for
// numbers (a map keyed by numbers): the name must be a JSON number text and
// gives the number the parser would give. Errors: "invalid value: expected
// key to be a number in quotes" for any other name, "float key must be
// finite (got NaN or +/-inf)" for a float beyond the double range.
Result<JsonValue> number_key(std::string_view name);

// Compact text: no white space, only '"', '\\' and controls escaped, floats
// as the shortest round-trip digits (plain notation for decimal exponents
// -5..15 with a fractional part, otherwise mantissa 'e' sign exponent),
// non-finite floats as null. Arrays and objects are written into a buffer
// kept per thread (up to 64 MiB of capacity) and copied out at their size.
std::string serialize(const JsonValue& v);
void serialize_to(const JsonValue& v, std::string& out);
// Appends a quoted, escaped string as serialize would write it.
// REQUIRES: s does not view out (out may move while it grows).
void append_quoted(std::string_view s, std::string& out);
// Appends the text escaped for a string of a hand-written JSON template,
// without the quotes: '"' and '\\' as \" and \\, TAB, LF and CR as \t \n \r,
// every other character below U+0020 (backspace and form feed included) as
// \u00xx in lowercase hex. The indexer's fixed-text reports keep this form.
// REQUIRES: s does not view out.
void append_escaped_for_template(std::string_view s, std::string& out);
// Appends a float in the compact layout (e.g. "3.0", "1e+16", "1.5e-6").
void append_float(double d, std::string& out);

}  // namespace olnar::json
