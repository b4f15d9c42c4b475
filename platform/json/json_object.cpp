// Objects: members in insertion order, with an open-addressing index of
// their names once they grow; and the equality of values.

#include "platform/json/json.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace olnar::json {

namespace {

// Names are mostly short: hash them eight bytes at a time and finish with a
// full avalanche, since the table uses the low bits.
std::size_t hash_name(std::string_view name) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = name.data();
  std::size_t n = name.size();
  // Seeding with the length keeps names apart that the zero padding of the tail would otherwise
  // make alike, such as "a" and "a" followed by a zero byte.
  std::uint64_t h = n * kMul;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = std::rotl((h ^ w) * kMul, 29);
  }
  if (n > 0) {
    // The last one to seven bytes fill the start of a zeroed word, so nothing past the end of the
    // name is read.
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
  // The length and first byte settle most mismatches without a call to memcmp. An empty b returns
  // early, since its data pointer may be null.
  return a.size() == b.size() && (b.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), b.size()) == 0));
}

}  // namespace

// ---- JsonObject ---------------------------------------------------------

JsonObject::JsonObject() = default;
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
JsonObject::~JsonObject() = default;

// The index stores positions and hashes, not pointers, so its words stay valid beside the copied
// members.
JsonObject::JsonObject(const JsonObject& other) : members_(other.members_) {
  if (other.index_) {
    // Word 0 holds the mask, which is the slot count minus one, and the slots follow it. A table
    // of 64 slots has 63 there and takes 65 words.
    const std::size_t n = other.index_[0] + 2;
    index_ = std::make_unique<std::uint64_t[]>(n);
    std::memcpy(index_.get(), other.index_.get(), n * sizeof(std::uint64_t));
  }
}

JsonObject& JsonObject::operator=(const JsonObject& other) {
  if (this != &other) {
    // The full copy is made first, so if an allocation throws, this object still has its old
    // members and index.
    JsonObject copy(other);
    *this = std::move(copy);
  }
  return *this;
}

namespace {

inline std::uint32_t slot_hash(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> 32); }
inline std::uint32_t slot_position(std::uint64_t slot) {
  return static_cast<std::uint32_t>(slot) - 1;
}
// A slot packs the hash in the high half and the position plus one in the low half. The added one
// keeps position 0 with hash 0 distinct from an empty slot, which is 0.
inline std::uint64_t make_slot(std::uint32_t hash, std::uint32_t position) {
  return (std::uint64_t{hash} << 32) | (std::uint64_t{position} + 1);
}

}  // namespace

// Walks the run from the home slot to a match or to the first empty slot, which is returned with
// kNoMember as the place for a new entry. It needs an index, and it ends on a miss only because
// inserts keep the table at most half full.
JsonObject::Probe JsonObject::probe(std::string_view name, std::uint32_t hash) const {
  const std::size_t mask = index_[0];
  const std::uint64_t* table = index_.get() + 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t s = table[i];
    if (s == 0) return {kNoMember, i};
    // Comparing the stored hash first avoids touching members_ for most entries that merely share
    // the run.
    if (slot_hash(s) == hash && same_name(members_[slot_position(s)].first, name))
      return {slot_position(s), i};
  }
}

std::uint32_t JsonObject::index_of(std::string_view name) const {
  // Without an index the names are scanned in order. Removals never drop an index, so an object
  // that shrinks keeps using its own.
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
  index_ = std::make_unique<std::uint64_t[]>(slots + 1);  // zeroed
  // The slot count must be a power of two, because the mask replaces a modulo here and in every
  // later probe.
  index_[0] = slots - 1;
  std::uint64_t* table = index_.get() + 1;
  const std::size_t mask = slots - 1;
  // The names are already known to be distinct, so each entry takes the first free slot without
  // comparing names.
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
  // Counting starts at 1 to skip the mask word.
  for (std::size_t k = 1; k <= old_slots; ++k) {
    const std::uint64_t s = index_[k];
    if (s == 0) continue;
    // One more hash bit now picks the home: hash 21 has home 5 among 16 slots and home 21 among
    // 32.
    std::size_t i = slot_hash(s) & mask;
    while (table[i] != 0) i = (i + 1) & mask;
    table[i] = s;
  }
  index_ = std::move(grown);
}

// Finds the slot that refers to a given member. The member must be in the index with its name
// intact, since the hash is computed again from that name and the loop has no exit for an absent
// entry.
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
    // With 8 slots and the hole at 6, an entry at 7 with home 7 stays, while one at 0 with home 6
    // moves into slot 6 and leaves the hole at 0.
    const std::size_t home = slot_hash(table[j]) & mask;
    // Move the entry into the hole when its home is not cyclically in (hole, j].
    const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!stays) {
      table[hole] = table[j];
      hole = j;
    }
  }
  table[hole] = 0;
}

// Returns the member count when all names differ, else the position of the first member that
// repeats an earlier name. In the indexed case a repeat leaves a table covering only the members
// before it, so the callers do not return that object.
std::size_t JsonObject::index_distinct() {
  const std::size_t n = members_.size();
  if (n < kObjectIndexThreshold) {
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (same_name(members_[j].first, members_[i].first)) return i;
    return n;
  }
  // Twice the count rounded up to a power of two leaves at least half the slots empty: 100 members
  // get 256 slots.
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
    const Probe found = probe(members_[p].first, h);
    if (found.position != kNoMember) return p;
    // The failed probe has already found the free slot, so the check for repeats and the placement
    // share one walk.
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
  // A repeated name keeps its first place and takes its last value: a=1, b=2, a=3 becomes a=3,
  // b=2.
  for (Member& m : o.members_) merged.insert(std::move(m.first), std::move(m.second));
  return merged;
}

std::expected<JsonObject, std::size_t> JsonObject::from_distinct_members(
    std::vector<Member>&& members) {
  JsonObject o;
  o.members_ = std::move(members);
  const std::size_t repeat = o.index_distinct();
  if (repeat == o.members_.size()) return o;
  // On a repeat the caller gets the vector back with its members in their original order, along
  // with the position of the repeat.
  members = std::move(o.members_);
  return std::unexpected(repeat);
}

// Reuses the index of an object with the same names in the same order, so nothing is hashed. The
// caller must guarantee that match, as the asserts vanish in builds with NDEBUG.
JsonObject JsonObject::from_members_like(std::vector<Member>&& members, const JsonObject& like) {
  assert(members.size() == like.size());
  assert(std::equal(members.begin(), members.end(), like.members_.begin(),
                    [](const Member& a, const Member& b) { return a.first == b.first; }));
  JsonObject o;
  o.members_ = std::move(members);
  if (like.index_) {
    const std::size_t n = like.index_[0] + 2;
    // The words need no zeroing because the copy below overwrites all of them.
    o.index_ = std::make_unique_for_overwrite<std::uint64_t[]>(n);
    std::memcpy(o.index_.get(), like.index_.get(), n * sizeof(std::uint64_t));
  }
  return o;
}

// Replaces the value of an existing name in place, or appends a new member. The returned reference
// points into members_, so a later append or removal can invalidate it.
JsonValue& JsonObject::insert(std::string name, JsonValue value) {
  if (!index_) {
    const std::uint32_t at = index_of(name);
    if (at != kNoMember) {
      members_[at].second = std::move(value);
      return members_[at].second;
    }
    return append_unique(std::move(name), std::move(value));
  }
  const auto h = static_cast<std::uint32_t>(hash_name(name));
  // On a miss, found.slot is where the new entry belongs, as long as the table does not grow
  // first.
  const Probe found = probe(name, h);
  if (found.position != kNoMember) {
    members_[found.position].second = std::move(value);
    return members_[found.position].second;
  }
  const auto position = static_cast<std::uint32_t>(members_.size());
  members_.emplace_back(std::move(name), std::move(value));
  // The new member is already counted: with 16 slots, the ninth gives 18 > 16 and doubles the
  // table.
  if (members_.size() * 2 > index_[0] + 1) {
    grow_index();
    // Growing moved the entries, so the earlier slot is stale and the probe is repeated. The new
    // member is not in the table yet, so this ends at an empty slot.
    index_[1 + probe(members_.back().first, h).slot] = make_slot(h, position);
  } else {
    index_[1 + found.slot] = make_slot(h, position);
  }
  return members_.back().second;
}

// The caller must know that the name is absent. Nothing here checks it, and a repeat would break
// the uniqueness that lookup and equality rely on.
JsonValue& JsonObject::append_unique(std::string name, JsonValue value) {
  members_.emplace_back(std::move(name), std::move(value));
  const auto position = static_cast<std::uint32_t>(members_.size() - 1);
  if (!index_) {
    // The member just added is already in members_, so build_index enters it with the rest.
    if (members_.size() >= kObjectIndexThreshold)
      build_index(std::bit_ceil(std::max(members_.size(), members_.capacity()) * 2));
  } else {
    if (members_.size() * 2 > index_[0] + 1) grow_index();
    const auto h = static_cast<std::uint32_t>(hash_name(members_.back().first));
    index_[1 + probe(members_.back().first, h).slot] = make_slot(h, position);
  }
  return members_.back().second;
}

const JsonValue* JsonObject::find(std::string_view name) const {
  const std::uint32_t at = index_of(name);
  return at == kNoMember ? nullptr : &members_[at].second;
}

JsonValue* JsonObject::find(std::string_view name) {
  const std::uint32_t at = index_of(name);
  return at == kNoMember ? nullptr : &members_[at].second;
}

std::unique_ptr<JsonValue> JsonObject::swap_remove(std::string_view name) {
  const std::uint32_t at = index_of(name);
  if (at == kNoMember) return nullptr;
  // Only the value is moved out here. The name must stay, because slot_of hashes it below.
  auto removed = std::make_unique<JsonValue>(std::move(members_[at].second));
  const auto last = static_cast<std::uint32_t>(members_.size() - 1);
  if (index_) {
    index_erase(slot_of(at));
    if (at != last) {
      // The slot of the last member is looked up after the erase, which may have shifted it, and
      // before the member itself moves, while its name is still at the old position.
      std::uint64_t& moved = index_[1 + slot_of(last)];
      moved = make_slot(slot_hash(moved), at);
    }
  }
  // The last member fills the gap, so removing b from a, b, c, d gives a, d, c. The test avoids
  // moving a member onto itself.
  if (at != last) members_[at] = std::move(members_[last]);
  members_.pop_back();
  return removed;
}

std::unique_ptr<JsonValue> JsonObject::shift_remove(std::string_view name) {
  const std::uint32_t at = index_of(name);
  if (at == kNoMember) return nullptr;
  auto removed = std::make_unique<JsonValue>(std::move(members_[at].second));
  if (index_) {
    index_erase(slot_of(at));
    // Every later member moves one place forward.
    for (std::size_t k = 1; k <= index_[0] + 1; ++k) {
      const std::uint64_t s = index_[k];
      // Subtracting one lowers the position and leaves the hash alone. The low half is at least 2
      // here, so it neither borrows from the hash nor turns the slot empty.
      if (s != 0 && slot_position(s) > at) index_[k] = s - 1;
    }
  }
  members_.erase(members_.begin() + at);
  return removed;
}

// ---- JsonValue ----------------------------------------------------------

const JsonValue* JsonValue::get(std::string_view name) const {
  // A value that is not an object and an object without the name both give null.
  return is_object() ? as_object().find(name) : nullptr;
}

bool operator==(const JsonValue& a, const JsonValue& b) { return json_equal(a, b); }

bool json_equal(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::Number:
      // Numbers of different kinds are unequal even at the same value: an Unsigned 1 does not
      // equal a Float 1.
      if (a.number_kind() != b.number_kind()) return false;
      switch (a.number_kind()) {
        case NumberKind::Unsigned: return a.as_unsigned() == b.as_unsigned();
        case NumberKind::Negative: return a.as_negative() == b.as_negative();
        // Floats follow the usual rules, so 0.0 equals -0.0 and a NaN makes any value holding it
        // unequal to its own copy.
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
        // Looking members up by name makes their order irrelevant, whereas arrays are compared
        // place by place.
        const JsonValue* other = y.find(name);
        if (other == nullptr || !json_equal(value, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace olnar::json
