// A table row under construction: the order of its members and their
// values kept in slots until the row is taken.

#include "gcf/src/generic.h"

namespace olnar::gcf {

using json::JsonObject;
using json::JsonValue;

namespace detail {

// ---- Member order ------------------------------------------------------------

MemberOrder::MemberOrder(const std::vector<std::string>& declared) {
  leading_.reserve(declared.size());
  for (const std::string& name : declared) {
    const std::size_t gt = name.find('>');
    // "pos>x" and "pos>y" both lead with "pos", the member that will hold the nested values, while
    // ">x" has nothing before its '>' and keeps its whole name.
    std::string lead = (gt == std::string::npos || gt == 0) ? name : name.substr(0, gt);
    if (index_.contains(lead)) continue;
    leading_.push_back(std::move(lead));
  }
  // Views into leading_ are taken only once it no longer grows.
  index_.reserve(leading_.size());
  for (std::size_t i = 0; i < leading_.size(); ++i) index_.emplace(leading_[i], i);
}

std::ptrdiff_t MemberOrder::slot_of(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

void RowBuilder::reset() {
  // Sizes the slots to the order, so this must run before the first set_slot or find of a row.
  slots_.assign(order_->size(), JsonValue());
  has_.assign(order_->size(), 0);
  extras_.clear();
}

void RowBuilder::set_slot(std::size_t slot, JsonValue v) {
  // The slot is not checked: the caller must have ruled out the -1 that slot_of gives for other
  // names.
  slots_[slot] = std::move(v);
  has_[slot] = 1;
}

void RowBuilder::set(std::string_view name, JsonValue v) {
  const std::ptrdiff_t slot = order_->slot_of(name);
  if (slot >= 0) return set_slot(static_cast<std::size_t>(slot), std::move(v));
  for (auto& [n, value] : extras_) {
    if (n == name) {
      // Overwriting in place keeps the member's first position among the extras.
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
    // has_ tells a member set to JSON null from one never set. The pointer is good only until the
    // next set, reset or take.
    return has_[s] ? &slots_[s] : nullptr;
  }
  for (auto& [n, value] : extras_)
    if (n == name) return &value;
  return nullptr;
}

JsonObject RowBuilder::take() {
  JsonObject out;
  out.reserve(slots_.size() + extras_.size());
  // The values are moved out but has_ stays set, so call reset before building another row.
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (has_[i]) out.append_unique(order_->name(i), std::move(slots_[i]));
  for (auto& [n, value] : extras_) out.append_unique(std::move(n), std::move(value));
  extras_.clear();
  return out;
}

}  // namespace detail

}  // namespace olnar::gcf
