#include "platform/audiometa/ape_bridge.h"

#include <algorithm>

#include "platform/text/text.h"

namespace olnar::audiometa {

GenericTag ape_tag_to_generic(const ApeTag& tag) {
  GenericTag out(TagKind::Ape);
  for (std::size_t i = 0; i < tag.items.size(); ++i) {
    const ApeItem& a = tag.items[i];
    const auto source = static_cast<std::uint32_t>(i);
    const std::optional<GenericKey> key = key_from_native(TagKind::Ape, a.key);
    auto make = [&](ValueKind kind, std::string text) {
      TagItem item;
      item.key = key;
      item.native_key = a.key;
      item.kind = kind;
      item.text = std::move(text);
      item.raw = a.value;
      item.source = source;
      return item;
    };
    switch (a.kind()) {
      case ApeValueKind::Text:
        for (std::string_view part : ape_value_parts(a))
          out.items.push_back(make(ValueKind::Text, text::decode_utf8_lossy(part)));
        break;
      case ApeValueKind::Locator:
        out.items.push_back(make(ValueKind::Locator, text::decode_utf8_lossy(a.value)));
        break;
      case ApeValueKind::Binary:
        out.items.push_back(make(ValueKind::Binary, std::string()));
        break;
    }
  }
  return out;
}

ApeTag generic_to_ape_tag(const GenericTag& tag, const ApeTag& original) {
  // How many generic items each stored item made, and how many survive.
  std::vector<std::size_t> made(original.items.size(), 0);
  for (std::size_t i = 0; i < original.items.size(); ++i) {
    const ApeItem& a = original.items[i];
    made[i] = a.kind() == ApeValueKind::Text ? ape_value_parts(a).size() : 1;
  }
  std::vector<std::size_t> kept(original.items.size(), 0);
  for (const TagItem& item : tag.items)
    if (item.source && *item.source < kept.size()) ++kept[*item.source];

  ApeTag out;
  out.read_only = original.read_only;
  std::vector<bool> emitted(original.items.size(), false);
  // Items rendered anew go where the first of their key stands in the tag,
  // so an item replaced in place keeps its place among the stored ones;
  // later values of the same key join it.
  std::vector<std::size_t> fresh;
  for (const TagItem& item : tag.items) {
    if (item.source && *item.source < kept.size() && kept[*item.source] == made[*item.source]) {
      if (!emitted[*item.source]) out.items.push_back(original.items[*item.source]);
      emitted[*item.source] = true;
      continue;
    }
    if (item.kind == ValueKind::Binary) continue;  // a changed binary value has no text form
    const std::string key(item_native_name(item, TagKind::Ape));
    if (key.empty()) continue;
    const auto same_key = std::ranges::find_if(
        fresh, [&](std::size_t i) { return text::ascii_iequals(out.items[i].key, key); });
    if (same_key != fresh.end()) {
      out.items[*same_key].value += '\0';
      out.items[*same_key].value += item.text;
      continue;
    }
    ApeItem a;
    a.key = key;
    a.value = item.text;
    a.flags = 0;
    fresh.push_back(out.items.size());
    out.items.push_back(std::move(a));
  }
  // The hidden items of a key stay while its stored item stays unchanged.
  for (const ApeItem& hidden : original.shadowed) {
    for (std::size_t i = 0; i < original.items.size(); ++i) {
      if (emitted[i] && text::ascii_iequals(original.items[i].key, hidden.key)) {
        out.shadowed.push_back(hidden);
        break;
      }
    }
  }
  return out;
}

}  // namespace olnar::audiometa
