/*
 * Turns JSON text into JsonValue trees and back, and keeps object members in a vector with a hash
 * index beside it once there are enough of them. A parse descends recursively and pushes finished
 * values on per-thread stacks; each closing bracket moves its share into one container, and object
 * members pass through JsonObject::from_members, which settles repeated names. The first failure
 * is kept as a pointer into the text and becomes a line and column at the end. Serialising walks
 * the tree through a Writer that appends to a string. The index stores positions, so code that
 * moves members must update it too.
 */
#include "platform/json/json.h"

#include "platform/bytes/word_scan.h"
#include "platform/text/text.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <system_error>
#include <tuple>

namespace olnar::json {

namespace {

// Names are mostly short: hash them eight bytes at a time and finish with a
// full avalanche, since the table uses the low bits.
std::size_t hash_name(std::string_view name) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = name.data();
  std::size_t n = name.size();
  // The length seeds the hash because the last partial word is padded with zeros: "ab" and "ab"
  // followed by a zero byte load the same word and differ only through n.
  std::uint64_t h = n * kMul;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = std::rotl((h ^ w) * kMul, 29);
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = std::rotl((h ^ w) * kMul, 29);
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

inline bool same_name(const std::string& a, std::string_view b) {
  // The test for an empty name must come before the first bytes are compared, since an empty view
  // has no first byte to read. That comparison settles many unequal names of the same length
  // without calling memcmp.
  return a.size() == b.size() && (b.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), b.size()) == 0));
}

}  // namespace

// ---- JsonObject ---------------------------------------------------------

JsonObject::JsonObject() = default;
// The index holds positions and not pointers, so it stays right when it moves along with the
// vector.
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
JsonObject::~JsonObject() = default;

JsonObject::JsonObject(const JsonObject& other) : members_(other.members_) {
  if (other.index_) {
    // Word 0 of the index is the mask, slots minus one, and the slots follow it, so the allocation
    // is mask + 2 words: 16 slots give mask 15 and 17 words. The slots can be copied as they are
    // because the copied members keep their positions.
    const std::size_t n = other.index_[0] + 2;
    index_ = std::make_unique<std::uint64_t[]>(n);
    std::memcpy(index_.get(), other.index_.get(), n * sizeof(std::uint64_t));
  }
}

JsonObject& JsonObject::operator=(const JsonObject& other) {
  if (this != &other) {
    // The copy is finished before this object changes. A failed allocation therefore leaves it as
    // it was, and a source that lives inside this object's own members is read before they are
    // destroyed.
    JsonObject copy(other);
    *this = std::move(copy);
  }
  return *this;
}

namespace {

// A slot packs the hash into the upper 32 bits and the position plus one into the lower 32, so
// that a zero word can mean an empty slot. Hash 7 at position 0 is 0x0000000700000001; without the
// plus one, a first member whose hash is 0 would look like an empty slot.
inline std::uint32_t slot_hash(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> 32); }
inline std::uint32_t slot_position(std::uint64_t slot) {
  return static_cast<std::uint32_t>(slot) - 1;
}
inline std::uint64_t make_slot(std::uint32_t hash, std::uint32_t position) {
  return (std::uint64_t{hash} << 32) | (std::uint64_t{position} + 1);
}

}  // namespace

// REQUIRES: an index with at least one empty slot, which is what ends the loop for an absent name;
// the insertion paths keep at least half of the slots empty. Answers the member's position and its
// slot, or kNoMember and the empty slot where the name belongs, which callers then fill directly.
JsonObject::Probe JsonObject::probe(std::string_view name, std::uint32_t hash) const {
  const std::size_t mask = index_[0];
  const std::uint64_t* table = index_.get() + 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t s = table[i];
    if (s == 0) return {kNoMember, i};
    // The member's name is read only when all 32 hash bits agree, so other entries of the same run
    // cost no visit to members_.
    if (slot_hash(s) == hash && same_name(members_[slot_position(s)].first, name))
      return {slot_position(s), i};
  }
}

std::uint32_t JsonObject::index_of(std::string_view name) const {
  // The presence of the index decides here, not the member count: removals leave an existing index
  // in place even when the object shrinks below kObjectIndexThreshold.
  if (!index_) {
    for (std::size_t i = 0; i < members_.size(); ++i)
      if (same_name(members_[i].first, name)) return static_cast<std::uint32_t>(i);
    return kNoMember;
  }
  return probe(name, static_cast<std::uint32_t>(hash_name(name))).position;
}

// The first index of an object: sized for the reserved capacity, so that an
// object built to a known size never grows its table.
void JsonObject::build_index(std::size_t slots) {
  // REQUIRES: slots is a power of two, so that slots - 1 works as the mask, and is larger than the
  // member count. The names are taken to be distinct: each entry goes into the first empty slot of
  // its run without a comparison.
  index_ = std::make_unique<std::uint64_t[]>(slots + 1);  // zeroed
  index_[0] = slots - 1;
  std::uint64_t* table = index_.get() + 1;
  const std::size_t mask = slots - 1;
  for (std::size_t p = 0; p < members_.size(); ++p) {
    const auto h = static_cast<std::uint32_t>(hash_name(members_[p].first));
    std::size_t i = h & mask;
    while (table[i] != 0) i = (i + 1) & mask;
    table[i] = make_slot(h, static_cast<std::uint32_t>(p));
  }
}

// Doubles the table from the hashes it already holds.
void JsonObject::grow_index() {
  const std::size_t old_slots = index_[0] + 1;
  const std::size_t slots = old_slots * 2;
  auto grown = std::make_unique<std::uint64_t[]>(slots + 1);
  grown[0] = slots - 1;
  std::uint64_t* table = grown.get() + 1;
  const std::size_t mask = slots - 1;
  // Slots are numbered from 1 here because word 0 holds the mask.
  for (std::size_t k = 1; k <= old_slots; ++k) {
    const std::uint64_t s = index_[k];
    if (s == 0) continue;
    // The wider mask uses one more bit of the stored hash: with 16 slots the hashes 5 and 21 both
    // have home 5, with 32 they part to 5 and 21. Positions do not change, so no name has to be
    // read or hashed again.
    std::size_t i = slot_hash(s) & mask;
    while (table[i] != 0) i = (i + 1) & mask;
    table[i] = s;
  }
  index_ = std::move(grown);
}

// REQUIRES: the member is in the index and its name is still in place, since the name is hashed
// again here; otherwise the loop may never end. Comparing hash and position as one word finds the
// entry without comparing names.
std::size_t JsonObject::slot_of(std::uint32_t position) const {
  const std::size_t mask = index_[0];
  const std::uint64_t* table = index_.get() + 1;
  const auto h = static_cast<std::uint32_t>(hash_name(members_[position].first));
  for (std::size_t i = h & mask;; i = (i + 1) & mask)
    if (table[i] == make_slot(h, position)) return i;
}

// Linear-probing deletion by backward shift: later entries of the same probe
// run move up so that no lookup stops early at the hole.
void JsonObject::index_erase(std::size_t hole) {
  const std::size_t mask = index_[0];
  std::uint64_t* table = index_.get() + 1;
  for (std::size_t j = (hole + 1) & mask; table[j] != 0; j = (j + 1) & mask) {
    const std::size_t home = slot_hash(table[j]) & mask;
    // Move the entry into the hole when its home is not cyclically in (hole, j].
    const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    // With mask 7, a hole at 6 and an entry at 1, the homes 7, 0 and 1 lie after the hole and the
    // entry stays. With home 6 it must move, because a lookup starting at 6 would meet the hole
    // and report the name as absent.
    if (!stays) {
      table[hole] = table[j];
      // The slot just vacated is the hole for the rest of the run; the last such slot is cleared
      // after the loop.
      hole = j;
    }
  }
  table[hole] = 0;
}

// Answers the member count when all names differ, else the position of the first member whose name
// occurred before: a, b, a, b gives 2. From kObjectIndexThreshold members on it builds the index
// on the way. After a repeat that index is only partly filled, so the object must not be used with
// it.
std::size_t JsonObject::index_distinct() {
  const std::size_t n = members_.size();
  if (n < kObjectIndexThreshold) {
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (same_name(members_[j].first, members_[i].first)) return i;
    return n;
  }
  // At most half of the slots get filled: 20 members give bit_ceil(40) = 64 slots. This also
  // guarantees the empty slot that probe() needs to stop.
  const std::size_t slots = std::bit_ceil(n * 2);
  index_ = std::make_unique<std::uint64_t[]>(slots + 1);
  index_[0] = slots - 1;
  // Hash everything first, so that the table slot of a member some places
  // ahead can be fetched while the current one is placed: on a large
  // object each placement is otherwise a cache miss.
  constexpr std::size_t kAhead = 8;
  std::vector<std::uint32_t> hashes(n);
  for (std::size_t p = 0; p < n; ++p)
    hashes[p] = static_cast<std::uint32_t>(hash_name(members_[p].first));
  for (std::size_t p = 0; p < n; ++p) {
    if (p + kAhead < n) __builtin_prefetch(&index_[1 + (hashes[p + kAhead] & (slots - 1))]);
    const std::uint32_t h = hashes[p];
    // One probe serves both purposes: it finds an earlier member of the same name, or the empty
    // slot for this one.
    const Probe found = probe(members_[p].first, h);
    if (found.position != kNoMember) return p;
    index_[1 + found.slot] = make_slot(h, static_cast<std::uint32_t>(p));
  }
  return n;
}

JsonObject JsonObject::from_members(std::vector<Member> members) {
  JsonObject o;
  o.members_ = std::move(members);
  const std::size_t n = o.members_.size();
  if (o.index_distinct() == n) return o;
  // Rare: merge the repeated names one by one.
  JsonObject merged;
  merged.reserve(n);
  // insert() keeps the place of a name's first occurrence and the value of its last: a:1, b:2, a:3
  // becomes a:3, b:2. The partly filled index of o plays no part in this, so moving its names away
  // does no harm.
  for (Member& m : o.members_) merged.insert(std::move(m.first), std::move(m.second));
  return merged;
}

std::expected<JsonObject, std::size_t> JsonObject::from_distinct_members(
    std::vector<Member>&& members) {
  JsonObject o;
  o.members_ = std::move(members);
  const std::size_t repeat = o.index_distinct();
  if (repeat == o.members_.size()) return o;
  // The check only read the members, so the caller gets them back in their original order, along
  // with the position of the repeat. On success the caller's vector has been moved from.
  members = std::move(o.members_);
  return std::unexpected(repeat);
}

// REQUIRES: the same names in the same order as in `like`. Hashes and positions then agree, so its
// index is copied and no name is hashed. The asserts vanish when NDEBUG is defined; with other
// names, lookups would miss members that are there.
JsonObject JsonObject::from_members_like(std::vector<Member>&& members, const JsonObject& like) {
  assert(members.size() == like.size());
  assert(std::equal(members.begin(), members.end(), like.members_.begin(),
                    [](const Member& a, const Member& b) { return a.first == b.first; }));
  JsonObject o;
  o.members_ = std::move(members);
  if (like.index_) {
    const std::size_t n = like.index_[0] + 2;
    // The copy below fills every word, so the allocation need not be zeroed first, unlike the
    // tables that are filled slot by slot.
    o.index_ = std::make_unique_for_overwrite<std::uint64_t[]>(n);
    std::memcpy(o.index_.get(), like.index_.get(), n * sizeof(std::uint64_t));
  }
  return o;
}

// A name that is already present keeps its place, and only its value is replaced.
JsonValue& JsonObject::insert(std::string name, JsonValue value) {
  if (!index_) {
    const std::uint32_t at = index_of(name);
    if (at != kNoMember) {
      members_[at].second = std::move(value);
      return members_[at].second;
    }
    return append_unique(std::move(name), std::move(value));
  }
  // The hash is taken before the name is moved into the vector, and serves both the probe and the
  // new slot.
  const auto h = static_cast<std::uint32_t>(hash_name(name));
  const Probe found = probe(name, h);
  if (found.position != kNoMember) {
    members_[found.position].second = std::move(value);
    return members_[found.position].second;
  }
  const auto position = static_cast<std::uint32_t>(members_.size());
  members_.emplace_back(std::move(name), std::move(value));
  // The table doubles once more than half of it would be used: with 16 slots the ninth member does
  // it, as 9 * 2 > 16. The slot found earlier belongs to the old table, so the empty place is
  // searched again in the new one.
  if (members_.size() * 2 > index_[0] + 1) {
    grow_index();
    index_[1 + probe(members_.back().first, h).slot] = make_slot(h, position);
  } else {
    index_[1 + found.slot] = make_slot(h, position);
  }
  return members_.back().second;
}

// REQUIRES: no member has this name yet, which is not checked. The member that brings the count to
// kObjectIndexThreshold is already in the vector when build_index runs, so it is indexed with the
// others and needs no slot of its own here.
JsonValue& JsonObject::append_unique(std::string name, JsonValue value) {
  members_.emplace_back(std::move(name), std::move(value));
  const auto position = static_cast<std::uint32_t>(members_.size() - 1);
  if (!index_) {
    if (members_.size() >= kObjectIndexThreshold)
      build_index(std::bit_ceil(std::max(members_.size(), members_.capacity()) * 2));
  } else {
    if (members_.size() * 2 > index_[0] + 1) grow_index();
    const auto h = static_cast<std::uint32_t>(hash_name(members_.back().first));
    index_[1 + probe(members_.back().first, h).slot] = make_slot(h, position);
  }
  return members_.back().second;
}

// The pointer leads into the member vector, so adding or removing members can invalidate it.
const JsonValue* JsonObject::find(std::string_view name) const {
  const std::uint32_t at = index_of(name);
  return at == kNoMember ? nullptr : &members_[at].second;
}

JsonValue* JsonObject::find(std::string_view name) {
  const std::uint32_t at = index_of(name);
  return at == kNoMember ? nullptr : &members_[at].second;
}

// Fills the gap with the last member instead of shifting the rest, so the order changes: removing
// b from a, b, c, d leaves a, d, c. Answers null when the name is absent.
std::unique_ptr<JsonValue> JsonObject::swap_remove(std::string_view name) {
  const std::uint32_t at = index_of(name);
  if (at == kNoMember) return nullptr;
  auto removed = std::make_unique<JsonValue>(std::move(members_[at].second));
  const auto last = static_cast<std::uint32_t>(members_.size() - 1);
  if (index_) {
    // The index is updated while the members are still in place, because slot_of() hashes the
    // names at their old positions. The last member's slot is looked up only after index_erase(),
    // which may have shifted that entry.
    index_erase(slot_of(at));
    if (at != last) {
      std::uint64_t& moved = index_[1 + slot_of(last)];
      moved = make_slot(slot_hash(moved), at);
    }
  }
  // Skipped when the removed member is itself the last, which would otherwise be moved onto
  // itself.
  if (at != last) members_[at] = std::move(members_[last]);
  members_.pop_back();
  return removed;
}

// Keeps the order of the remaining members, at the cost of a pass over the whole table and a shift
// of the later members. swap_remove() avoids both where the order does not matter.
std::unique_ptr<JsonValue> JsonObject::shift_remove(std::string_view name) {
  const std::uint32_t at = index_of(name);
  if (at == kNoMember) return nullptr;
  auto removed = std::make_unique<JsonValue>(std::move(members_[at].second));
  if (index_) {
    index_erase(slot_of(at));
    // Every later member moves one place forward.
    for (std::size_t k = 1; k <= index_[0] + 1; ++k) {
      const std::uint64_t s = index_[k];
      // The position sits in the low half of the slot, so subtracting 1 from the word lowers it by
      // one. Only positions above `at` are touched, so the low half is at least 2 and nothing is
      // borrowed from the hash.
      if (s != 0 && slot_position(s) > at) index_[k] = s - 1;
    }
  }
  members_.erase(members_.begin() + at);
  return removed;
}

// ---- JsonValue ----------------------------------------------------------

const JsonValue* JsonValue::get(std::string_view name) const {
  // A value that is not an object answers like an object without that member, so the caller needs
  // no check of the kind first.
  return is_object() ? as_object().find(name) : nullptr;
}

bool operator==(const JsonValue& a, const JsonValue& b) { return json_equal(a, b); }

// Arrays compare in order, objects regardless of it. Numbers of different kinds are unequal even
// when their values agree: a parsed 1 is Unsigned and 1.0 is Float, so the two differ.
bool json_equal(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::Number:
      if (a.number_kind() != b.number_kind()) return false;
      switch (a.number_kind()) {
        case NumberKind::Unsigned: return a.as_unsigned() == b.as_unsigned();
        case NumberKind::Negative: return a.as_negative() == b.as_negative();
        // This is the floating-point comparison: 0.0 equals -0.0, and a NaN is unequal even to
        // itself, as is any array or object compared with itself that holds one.
        case NumberKind::Float: return a.as_float() == b.as_float();
      }
      return false;
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Array: {
      const JsonArray& x = a.as_array();
      const JsonArray& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!json_equal(x[i], y[i])) return false;
      return true;
    }
    case Kind::Object: {
      const JsonObject& x = a.as_object();
      const JsonObject& y = b.as_object();
      if (x.size() != y.size()) return false;
      // Names are unique on both sides, so equal sizes and every member of x
      // found equal in y means the member sets are equal.
      for (const auto& [name, value] : x) {
        const JsonValue* other = y.find(name);
        if (other == nullptr || !json_equal(value, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

// ---- Parser ---------------------------------------------------------------

namespace {

constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedQuote = "expected `\"`";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";
constexpr const char* kKeyNotNumber = "invalid value: expected key to be a number in quotes";
constexpr const char* kKeyNotFinite = "float key must be finite (got NaN or +/-inf)";

// A double holds powers of ten exactly up to 1e22 and no further, which is what the short path in
// number() relies on.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Values of the open arrays and objects, innermost last; a closing bracket
// moves its values into one exactly sized container. Kept per thread between
// parses so that large documents do not grow fresh stacks every time.
struct ParseStacks {
  std::vector<JsonValue> values;
  // Member names of the open objects: views into the text, or into
  // escaped_names for names with escapes (a deque keeps them in place).
  std::vector<std::string_view> names;
  std::deque<std::string> escaped_names;
};

// Stacks larger than this are released after a parse rather than kept.
constexpr std::size_t kKeptStackEntries = std::size_t{1} << 20;

// The parsing methods return false once a failure is recorded, and their callers pass that up at
// once. The stacks belong to the thread and not to the parser, so at most one parser may be alive
// on a thread at a time.
class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  // A failed parse leaves values and names behind, and the names view a text that may soon be
  // gone, so the stacks are emptied here for the next parser. clear() keeps the capacity; only the
  // swap with an empty vector releases it.
  ~Parser() {
    values_.clear();
    names_.clear();
    if (values_.capacity() > kKeptStackEntries) std::vector<JsonValue>().swap(values_);
    if (names_.capacity() > kKeptStackEntries) std::vector<std::string_view>().swap(names_);
    escaped_names_.clear();
  }

  std::expected<JsonValue, ParseError> run() {
    if (!value()) return std::unexpected(error());
    skip_space();
    if (p_ != end_) {
      fail(p_, kTrailingCharacters);
      return std::unexpected(error());
    }
    return std::move(values_.back());
  }

  // Reads a whole text as a number; false when it is not exactly one.
  bool number_only(JsonValue& out) {
    // number() reads its first character unchecked, so the end of the text must be ruled out
    // before the call. Spaces are not skipped: "12" is accepted, " 12" and "12 " are not. When the
    // first character is wrong or text is left over, no message is recorded.
    if (p_ == end_ || !(is_digit(*p_) || *p_ == '-') || !number() || p_ != end_) return false;
    out = std::move(values_.back());
    return true;
  }

  const char* message() const { return message_; }

 private:
  // Keeps the first failure and returns false, so that a caller can record and leave in one
  // statement. Only the pointer to the message is stored, so the text must be a constant.
  bool fail(const char* at, const char* message) {
    if (message_ == nullptr) {
      error_at_ = at;
      message_ = message;
    }
    return false;
  }
  bool fail_eof(const char* message) { return fail(end_, message); }

  ParseError error() const {
    ParseError e;
    e.message = message_;
    std::size_t line = 1;
    const char* line_start = begin_;
    const char* stop = error_at_ < end_ ? error_at_ + 1 : end_;
    for (const char* q = begin_; q < stop; ++q) {
      q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(stop - q)));
      if (q == nullptr) break;
      if (q == error_at_) break;  // a LF that is itself at fault ends its own line
      ++line;
      line_start = q + 1;
    }
    e.line = line;
    e.column = static_cast<std::size_t>(stop - line_start);
    return e;
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Parses one value and pushes it onto values_.
  bool value() {
    skip_space();
    if (p_ == end_) return fail_eof(kEofValue);
    switch (*p_) {
      case '"': {
        std::string_view s;
        if (!string(s)) return false;
        values_.emplace_back(s);
        return true;
      }
      case '[': return array();
      case '{': return object();
      case 't':
        if (!ident("true")) return false;
        values_.emplace_back(true);
        return true;
      case 'f':
        if (!ident("false")) return false;
        values_.emplace_back(false);
        return true;
      case 'n':
        if (!ident("null")) return false;
        values_.emplace_back(nullptr);
        return true;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return number();
      default: return fail(p_, kExpectedValue);
    }
  }

  bool ident(std::string_view word) {
    // The comparison in one piece settles correct words; the loop below runs to place the error.
    // "trux" fails at the x with the ident message, while "tru" ends too early and is reported as
    // an end of the text.
    if (static_cast<std::size_t>(end_ - p_) >= word.size() &&
        std::memcmp(p_, word.data(), word.size()) == 0) {
      p_ += word.size();
      return true;
    }
    for (char c : word) {  // find where it goes wrong
      if (p_ == end_) return fail_eof(kEofValue);
      if (*p_ != c) return fail(p_, kExpectedIdent);
      ++p_;
    }
    return true;
  }

  bool number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative && ++p_ == end_) return fail_eof(kEofValue);
    // All significant digits accumulate into mantissa; it is exact while
    // there are at most 19 of them.
    std::uint64_t mantissa = 0;
    long int_digits = 0;
    // A leading zero must stand alone, so 01 fails at the 1. It leaves int_digits at 0, because it
    // is not a significant digit.
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) return fail(p_, kInvalidNumber);
    } else if (is_digit(*p_)) {
      const char* digits = p_;
      do {
        // Beyond 19 digits this may wrap around, which is defined for unsigned numbers. The
        // wrapped value is never used: integer() recounts 20 digits, and longer numbers are read
        // again from the text by float_text().
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p_ - '0');
        ++p_;
      } while (p_ != end_ && is_digit(*p_));
      int_digits = p_ - digits;
    } else {
      return fail(p_, kInvalidNumber);
    }
    if (p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E')) return integer(start, negative, mantissa, int_digits);

    long significant = int_digits;
    long fraction_digits = 0;
    // Decimal exponent of the first significant digit relative to the point,
    // to tell overflow from underflow when the float is out of range.
    long magnitude = int_digits;
    if (*p_ == '.') {
      if (++p_ == end_) return fail_eof(kEofValue);
      if (!is_digit(*p_)) return fail(p_, kInvalidNumber);
      const char* fraction = p_;
      // Zeros directly after the point are places but not significant digits. In 0.00123 two of
      // them are skipped, so magnitude is -2, the mantissa becomes 123 and fraction_digits is 5,
      // which gives 123 / 10^5.
      if (int_digits == 0) {
        while (p_ != end_ && *p_ == '0') ++p_;
        magnitude = fraction - p_;
      }
      const char* digits = p_;
      while (p_ != end_ && is_digit(*p_)) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p_ - '0');
        ++p_;
      }
      significant += p_ - digits;
      fraction_digits = p_ - fraction;
    }
    long exponent = 0;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      if (++p_ == end_) return fail_eof(kEofValue);
      bool exp_negative = false;
      if (*p_ == '+' || *p_ == '-') {
        exp_negative = *p_ == '-';
        if (++p_ == end_) return fail_eof(kEofValue);
      }
      if (!is_digit(*p_)) return fail(p_, kInvalidNumber);
      while (p_ != end_ && is_digit(*p_)) {
        // The cap keeps a long row of exponent digits from overflowing even a 32-bit long: the
        // result stays below 10^9. float_text() reads the exponent from the text again, so only
        // the range tests see the capped value.
        if (exponent < 100000000) exponent = exponent * 10 + (*p_ - '0');
        ++p_;
      }
      if (exp_negative) exponent = -exponent;
      magnitude += exponent;
    }
    // Exact when the digits fit in a double's mantissa and the power of ten
    // is exact too: one correctly rounded multiplication or division.
    const long power = exponent - fraction_digits;
    // For 1.5e3 the mantissa is 15 and the power 3 - 1 = 2, so the result is 15 * 100 = 1500. A
    // negative power divides, because 0.01 itself has no exact double: 2.75 is 275 / 100.
    if (significant <= 19 && mantissa <= (std::uint64_t{1} << 53) && power >= -22 && power <= 22) {
      double d = static_cast<double>(mantissa);
      d = power < 0 ? d / kPowersOfTen[-power] : d * kPowersOfTen[power];
      values_.emplace_back(negative ? -d : d);
      return true;
    }
    return float_text(start, negative, magnitude);
  }

  // A number without fraction or exponent: an integer of its kind when it
  // fits, else a float.
  bool integer(const char* start, bool negative, std::uint64_t mantissa, long digits) {
    bool fits = digits <= 19;
    if (digits == 20) {  // 10^19 <= value < 10^20: recount with overflow checks
      const char* p = negative ? start + 1 : start;
      fits = true;
      mantissa = 0;
      for (; p != p_; ++p)
        fits = fits && !__builtin_mul_overflow(mantissa, 10, &mantissa) &&
               !__builtin_add_overflow(mantissa, static_cast<std::uint64_t>(*p - '0'), &mantissa);
    }
    if (fits) {
      if (!negative || mantissa == 0) {
        values_.emplace_back(mantissa);
        return true;
      }
      // The negative side reaches one further than the positive side of a signed number:
      // -9223372036854775808 has the mantissa 2^63 and still fits. Subtracting from 0 in unsigned
      // arithmetic avoids the signed overflow that negating that value would cause.
      if (mantissa <= std::uint64_t{1} << 63) {
        values_.emplace_back(static_cast<std::int64_t>(0 - mantissa));
        return true;
      }
    }
    // An integer outside 64 bits lands here and becomes a float: 18446744073709551616 is 2^64, has
    // 20 digits and overflows in the recount.
    return float_text(start, negative, digits);
  }

  bool float_text(const char* start, bool negative, long magnitude) {
    double d = 0;
    const auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars gives the same error for too large and too small, so the magnitude tells them
      // apart. 1e400 has 1 + 400 = 401 and fails; 1e-400 has 1 - 400 = -399 and becomes a zero
      // that keeps its sign.
      if (magnitude > 0) return fail(p_ - 1, kNumberOutOfRange);
      d = negative ? -0.0 : 0.0;
    }
    values_.emplace_back(d);
    return true;
  }

  // Reads a string starting at the opening quote into out.
  // `out` views the decoded text: in the input when the string has no
  // escapes, else in unescaped_ (valid until the next string).
  bool string(std::string_view& out) {
    ++p_;
    bool escaped = false;
    for (;;) {
      // A run of bytes that stand for themselves, up to a quote, a backslash,
      // a control or the end; bytes above 0x7F are validated per run.
      const char* run = p_;
      std::uint64_t high = 0;
      while (end_ - p_ >= 8) {
        const std::uint64_t w = bytes::load8(p_);
        const std::uint64_t special = bytes::quote_escape_bytes(w);
        // The whole word is taken, including bytes after the one that ends the run. That can cause
        // a validation that was not needed, but cannot skip one that was.
        high |= w;
        if (special != 0) {
          p_ += std::countr_zero(special) / 8;
          break;
        }
        p_ += 8;
      }
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c == '"' || c == '\\') break;
        high |= c;
        ++p_;
      }
      if ((high & bytes::kByteHighs) != 0) {
        if (const auto bad = text::validate_utf8(std::string_view(run, static_cast<std::size_t>(p_ - run)))) {
          // A sequence cut short by the end of the text is an unfinished
          // string; anything else is a bad code point at its first byte.
          if (bad->error_len || p_ != end_) return fail(run + bad->valid_up_to, kInvalidCodePoint);
          return fail_eof(kEofString);
        }
      }
      if (p_ == end_) return fail_eof(kEofString);
      const char c = *p_;
      if (c == '"') {
        if (escaped) {
          unescaped_.append(run, p_);
          out = unescaped_;
        } else {
          out = std::string_view(run, static_cast<std::size_t>(p_ - run));
        }
        ++p_;
        return true;
      }
      if (c != '\\') return fail(p_, kControlCharacter);
      // The buffer is emptied at the first escape of a string only; later escapes and runs add to
      // what is already decoded. Strings without escapes never touch it.
      if (!escaped) unescaped_.clear();
      escaped = true;
      unescaped_.append(run, p_);
      if (!escape(unescaped_)) return false;
    }
  }

  // Reads four hex digits into cp.
  bool hex4(std::uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_eof(kEofString);
      const int h = text::hex_digit_value(*p_);
      if (h < 0) return fail(p_, kEndOfHexEscape);
      cp = cp * 16 + static_cast<std::uint32_t>(h);
      ++p_;
    }
    return true;
  }

  // At a backslash: appends the escaped character.
  bool escape(std::string& out) {
    // Steps over the backslash, after which p_++ takes the escape letter. An unknown letter is
    // therefore already behind p_, and its error is placed at p_ - 1.
    if (++p_ == end_) return fail_eof(kEofString);
    const char c = *p_++;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail(p_ - 1, kInvalidEscape);
    }
    std::uint32_t cp;
    if (!hex4(cp)) return false;
    // A trailing surrogate is only valid after a leading one, which the branch below reads
    // together with its partner, so one met here stands alone.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(p_ - 1, kInvalidCodePoint);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p_ == end_) return fail_eof(kEofString);
      if (*p_ != '\\') return fail(p_, kLoneLeadingSurrogate);
      if (++p_ == end_) return fail_eof(kEofString);
      if (*p_ != 'u') return fail(p_, kLoneLeadingSurrogate);
      ++p_;
      std::uint32_t low;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(p_ - 1, kLoneLeadingSurrogate);
      // Each half carries ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    text::append_utf8(cp, out);
    return true;
  }

  bool enter() {
    // Nested containers recurse through value(), so the limit also bounds the use of the call
    // stack. The check comes before the bracket is passed, which places the error at the bracket
    // that is one too deep.
    if (++depth_ > kMaxParseDepth) return fail(p_, kRecursionLimit);
    ++p_;
    return true;
  }

  bool array() {
    if (!enter()) return false;
    // A nested container has shrunk to one value by the time it returns, so everything from base
    // on is an item of this array. For [1,[2,3]] the stack grows to 1, 2, 3, shrinks to 1, [2,3]
    // and then to the outer array alone.
    const std::size_t base = values_.size();
    skip_space();
    if (p_ == end_) return fail_eof(kEofList);
    if (*p_ != ']') {
      for (;;) {
        if (!value()) return false;
        skip_space();
        if (p_ == end_) return fail_eof(kEofList);
        if (*p_ == ']') break;
        if (*p_ != ',') return fail(p_, kExpectedListEnd);
        ++p_;
        skip_space();
        // Only a bracket right after the comma is caught here. If the text ends instead, value()
        // reports the missing value.
        if (p_ != end_ && *p_ == ']') return fail(p_, kTrailingComma);
      }
    }
    ++p_;
    --depth_;
    JsonArray items(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                    std::make_move_iterator(values_.end()));
    // The items have been moved out by now; what is cut off are their empty shells, so that the
    // finished array takes their place as a single value.
    values_.resize(base);
    values_.emplace_back(std::move(items));
    return true;
  }

  bool object() {
    if (!enter()) return false;
    const std::size_t base = values_.size();
    const std::size_t name_base = names_.size();
    skip_space();
    if (p_ == end_) return fail_eof(kEofObject);
    if (*p_ != '}') {
      for (;;) {
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ != '"') return fail(p_, key_error(*p_));
        std::string_view name;
        if (!string(name)) return false;
        // A name with escapes views unescaped_, which the next string with escapes overwrites, so
        // it is copied into the deque. Other names view the input, which stays put during the
        // parse.
        if (name.data() == unescaped_.data()) name = escaped_names_.emplace_back(name);
        names_.push_back(name);
        skip_space();
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ != ':') return fail(p_, kExpectedColon);
        ++p_;
        if (!value()) return false;
        skip_space();
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ == '}') break;
        if (*p_ != ',') return fail(p_, kExpectedObjectEnd);
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == '}') return fail(p_, kTrailingComma);
      }
    }
    ++p_;
    --depth_;
    // Names and values run in step from their two bases, because a nested object removes its own
    // names before it returns. Name name_base + i therefore belongs to value base + i.
    const std::size_t n = values_.size() - base;
    std::vector<JsonObject::Member> members;
    members.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      members.emplace_back(std::piecewise_construct, std::forward_as_tuple(names_[name_base + i]),
                           std::forward_as_tuple(std::move(values_[base + i])));
    values_.resize(base);
    names_.resize(name_base);
    values_.emplace_back(JsonObject::from_members(std::move(members)));
    return true;
  }

  // A character that could begin some other value gets the message about the key's type, anything
  // else the one about the missing quote: {1:2} and {x:2} fail differently.
  static const char* key_error(char c) {
    switch (c) {
      case '-':
      case '[':
      case '{':
      case 't':
      case 'f':
      case 'n': return kKeyMustBeString;
      default: return is_digit(c) ? kKeyMustBeString : kExpectedQuote;
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  static ParseStacks& stacks() {
    thread_local ParseStacks s;
    return s;
  }
  std::vector<JsonValue>& values_ = stacks().values;
  std::vector<std::string_view>& names_ = stacks().names;
  std::deque<std::string>& escaped_names_ = stacks().escaped_names;
  std::string unescaped_;
  const char* error_at_ = nullptr;
  const char* message_ = nullptr;
};

}  // namespace

std::string ParseError::display() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<JsonValue, ParseError> parse(std::string_view text) { return Parser(text).run(); }

std::expected<JsonValue, std::string> number_key(std::string_view name) {
  Parser parser(name);
  JsonValue v;
  if (parser.number_only(v)) return v;
  // Comparing pointers is enough, because message_ is set from this very constant. "1e999" is thus
  // reported as not finite, while "abc" leaves no message and counts as not a number.
  if (parser.message() == kNumberOutOfRange) return std::unexpected(std::string(kKeyNotFinite));
  return std::unexpected(std::string(kKeyNotNumber));
}

// ---- Serialiser -------------------------------------------------------------

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Which controls have a short escape: compact JSON writes \b and \f, the
// report templates only \t, \n and \r (the others as \u00xx).
enum class ControlForm { Json, ReportTemplate };

// Appends to a string through a raw cursor: room is made in large steps and
// every token writes without further size checks. The string is cut to the
// written length when the writer goes away.
class Writer {
 public:
  // Cursor and limit both start at the end of the existing text, which is kept, so there is no
  // room yet and the first write of any length calls grow().
  explicit Writer(std::string& out) : out_(out), start_(out.size()) {
    cursor_ = begin();
    limit_ = cursor_;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Until this runs the string may be longer than what was written, so its contents and size must
  // not be relied on while a writer is alive.
  ~Writer() { out_.resize(static_cast<std::size_t>(cursor_ - out_.data())); }

  // Returns a cursor with room for at least n bytes; hand it back with done().
  char* room(std::size_t n) {
    // Growing may move the buffer and keeps only what lies before cursor_. Bytes written through
    // an earlier result must be reported with done() before more room is requested.
    if (static_cast<std::size_t>(limit_ - cursor_) < n) grow(n);
    return cursor_;
  }
  void done(char* cursor) { cursor_ = cursor; }

  void put(char c) { *room(1) = c, ++cursor_; }
  void put(std::string_view s) {
    char* p = room(s.size());
    std::memcpy(p, s.data(), s.size());
    cursor_ = p + s.size();
  }

  void value(const JsonValue& v);
  void quoted(std::string_view s);
  template <ControlForm kForm>
  void escaped(std::string_view s);
  void real(double d);

 private:
  char* begin() { return out_.data() + start_; }
  void grow(std::size_t n) {
    // The offset is taken before the resize, after which cursor_ may point into memory that has
    // been given back.
    const auto used = static_cast<std::size_t>(cursor_ - out_.data());
    // The new tail is written before it is read: no need to clear it. Room
    // up to the capacity costs nothing; past it the string grows
    // geometrically by itself, so a writer that only appends one string
    // does not inflate the capacity of a long text.
    out_.resize_and_overwrite(std::max({used + n, out_.capacity(), std::size_t{256}}),
                              [](char*, std::size_t size) { return size; });
    cursor_ = out_.data() + used;
    limit_ = out_.data() + out_.size();
  }

  std::string& out_;
  std::size_t start_;
  char* cursor_;
  char* limit_;
};

void Writer::value(const JsonValue& v) {
  switch (v.kind()) {
    case Kind::Null: put("null"); return;
    case Kind::Bool: put(v.as_bool() ? std::string_view("true") : std::string_view("false")); return;
    case Kind::Number: {
      if (v.number_kind() == NumberKind::Float) {
        real(v.as_float());
        return;
      }
      // The longest integers take 20 characters: the digits of 2^64 - 1, or a minus sign and the
      // 19 digits of 2^63. The conversion therefore always fits.
      char* p = room(24);
      p = v.number_kind() == NumberKind::Unsigned ? std::to_chars(p, p + 24, v.as_unsigned()).ptr
                                                   : std::to_chars(p, p + 24, v.as_negative()).ptr;
      done(p);
      return;
    }
    case Kind::String: quoted(v.as_string()); return;
    case Kind::Array: {
      put('[');
      bool first = true;
      for (const JsonValue& item : v.as_array()) {
        if (!first) put(',');
        first = false;
        value(item);
      }
      put(']');
      return;
    }
    case Kind::Object: {
      put('{');
      bool first = true;
      for (const auto& [name, item] : v.as_object()) {
        if (!first) put(',');
        first = false;
        quoted(name);
        put(':');
        value(item);
      }
      put('}');
      return;
    }
  }
}

void Writer::quoted(std::string_view s) {
  put('"');
  escaped<ControlForm::Json>(s);
  put('"');
}

template <ControlForm kForm>
void Writer::escaped(std::string_view s) {
  // Room for the text unescaped; each escape asks for its own extra room.
  char* o = room(s.size() + 1);
  const char* p = s.data();
  const char* end = p + s.size();
  for (;;) {
    const char* run = p;
    while (end - p >= 8) {
      const std::uint64_t special = bytes::quote_escape_bytes(bytes::load8(p));
      if (special != 0) {
        p += std::countr_zero(special) / 8;
        break;
      }
      p += 8;
    }
    while (p != end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++p;
    }
    std::memcpy(o, run, static_cast<std::size_t>(p - run));
    o += p - run;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    // Hands back what has been written so far, since the call to room() below may move the buffer.
    done(o);
    // The byte to escape is already behind p. Its longest form, a backslash, u and four hex
    // digits, takes 6 bytes, so this leaves room for it and for the whole rest of the text
    // unescaped, and the copy of the next run needs no check.
    o = room(static_cast<std::size_t>(end - p) + 7);
    *o++ = '\\';
    switch (c) {
      case '"': *o++ = '"'; continue;
      case '\\': *o++ = '\\'; continue;
      case '\t': *o++ = 't'; continue;
      case '\n': *o++ = 'n'; continue;
      case '\r': *o++ = 'r'; continue;
      case '\b':
        if constexpr (kForm == ControlForm::Json) {
          *o++ = 'b';
          continue;
        }
        break;
      case '\f':
        if constexpr (kForm == ControlForm::Json) {
          *o++ = 'f';
          continue;
        }
        break;
      default:
        break;
    }
    *o++ = 'u';
    *o++ = '0';
    *o++ = '0';
    *o++ = kHex[c >> 4];
    *o++ = kHex[c & 15];
  }
  done(o);
}

void Writer::real(double d) {
  // JSON has no spelling for NaN or the infinities, so they are written as null and do not come
  // back as numbers.
  if (!std::isfinite(d)) {
    put("null");
    return;
  }
  const text::ShortestDigitBuffer sd = text::shortest_digit_buffer(d);
  const char* digits = sd.digits;
  const int n = sd.count;
  const int exponent = sd.exponent;
  const bool exp_negative = exponent < 0;
  char* o = room(40);  // sign, 17 digits, up to 5 zeros and ".0" or "e-324"
  if (sd.negative) *o++ = '-';
  // The exponent is that of the first digit, and this range is written without one: 1e15 gives
  // 1000000000000000.0 and 1e16 gives 1e+16, while 1e-5 gives 0.00001 and 1e-6 gives 1e-6.
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      *o++ = '0';
      *o++ = '.';
      // The digits 12 with exponent -3 get two zeros after the point, which gives 0.0012.
      for (int i = -1; i > exponent; --i) *o++ = '0';
      for (int i = 0; i < n; ++i) *o++ = digits[i];
    } else {
      // Places beyond the last digit are filled with zeros: the digits 12 with exponent 3 become
      // 1200. The ".0" added below makes the parser read the number back as a float and not as an
      // integer.
      for (int i = 0; i <= exponent; ++i) *o++ = i < n ? digits[i] : '0';
      *o++ = '.';
      if (n > exponent + 1)
        for (int i = exponent + 1; i < n; ++i) *o++ = digits[i];
      else
        *o++ = '0';
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      for (int i = 1; i < n; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    *o++ = exp_negative ? '-' : '+';
    o = std::to_chars(o, o + 4, exp_negative ? -exponent : exponent).ptr;
  }
  done(o);
}

}  // namespace

// The temporary writer is destroyed at the end of the statement, which cuts the string to its
// written length before the function returns. The same holds for the three functions below.
void append_quoted(std::string_view s, std::string& out) { Writer(out).quoted(s); }

void append_escaped_for_template(std::string_view s, std::string& out) {
  Writer(out).escaped<ControlForm::ReportTemplate>(s);
}

void append_float(double d, std::string& out) { Writer(out).real(d); }

void serialize_to(const JsonValue& v, std::string& out) { Writer(out).value(v); }

// Large texts are written into a buffer kept per thread and copied out once
// at their exact size: growing a fresh string by doubling would copy and
// fault in about twice the memory of the text on every call.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 26;

std::string serialize(const JsonValue& v) {
  // A single scalar is written straight into the result, without going through the thread's
  // buffer.
  if (!v.is_array() && !v.is_object()) {
    std::string out;
    serialize_to(v, out);
    return out;
  }
  thread_local std::string buffer;
  buffer.clear();
  serialize_to(v, buffer);
  std::string out(buffer);
  // A buffer above 2^26 bytes (64 MiB) is given back; otherwise one huge document would hold that
  // memory for as long as the thread lives.
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
  return out;
}

}  // namespace olnar::json
