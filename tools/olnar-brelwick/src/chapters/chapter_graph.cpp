/*
 * Checks that chapter IDs can be stored as Latin-1 and that a list of chapter records forms a
 * usable graph. validate_chapter_graph makes three passes, each building on the one before: IDs
 * are mapped to record indices, table children are resolved to those indices, and a depth-first
 * walk then looks for cycles. A record that no table lists is not an error.
 */
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/fail.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/chapters/chapters.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"

namespace olnar::brelwick {

using id3model::fail;

// Code points below 0x100 become the byte of the same value: "é" (C3 A9) turns into E9, while "€"
// (U+20AC) gives nullopt. Empty input gives an empty string, which check_chapter_id refuses.
std::optional<std::string> encode_latin1(std::string_view utf8) {
  if (!text::is_valid_utf8(utf8)) return std::nullopt;
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = text::next_code_point(utf8, pos);
    if (cp >= 0x100) return std::nullopt;
    out += static_cast<char>(cp);
  }
  return out;
}

Result<std::string> check_chapter_id(std::string_view id) {
  auto bytes = encode_latin1(id);
  if (!bytes) return fail("Chapter IDs must use Latin-1 bytes");
  // The length counts converted bytes, so an ID of 200 "é", 400 bytes in UTF-8, is within the
  // limit.
  if (bytes->empty() || bytes->size() > 255 || bytes->find('\0') != std::string::npos)
    return fail("Chapter IDs need 1\u2013255 non-NUL bytes");
  return std::move(*bytes);
}

namespace {

bool is_toc(const json::JsonValue& record) {
  const json::JsonValue* kind = record.get("kind");
  return kind && kind->is_string() && kind->as_string() == "toc";
}

}  // namespace

Result<void> validate_chapter_graph(const json::JsonArray& records) {
  // Pass 1: identities.
  std::unordered_map<std::string_view, std::size_t> index_of;
  index_of.reserve(records.size());
  std::optional<std::string_view> top_level;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const json::JsonValue* id = records[i].get("elementId");
    if (!id || !id->is_string()) return fail(kOpaqueChapterIdsText);
    auto checked = check_chapter_id(id->as_string());
    if (!checked) return std::unexpected(std::move(checked.error()));
    // The keys are views into `records`. Comparing the UTF-8 text is enough, since different valid
    // texts convert to different Latin-1 bytes.
    if (!index_of.emplace(id->as_string(), i).second)
      return fail("Chapter and TOC IDs must be unique");
    if (is_toc(records[i])) {
      const json::JsonValue* top = records[i].get("topLevel");
      if (top && top->is_bool() && top->as_bool()) {
        if (top_level) return fail("Only one top-level TOC is allowed");
        top_level = id->as_string();
      }
    }
  }

  // Pass 2: the children of every table.
  std::vector<std::vector<std::size_t>> children(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!is_toc(records[i])) continue;
    const json::JsonValue* list = records[i].get("children");
    if (!list || !list->is_array()) return fail("TOC children must be an array");
    const json::JsonArray& entries = list->as_array();
    if (entries.empty() || entries.size() > 255) return fail("Each TOC needs 1\u2013255 children");
    std::unordered_set<std::string_view> seen;
    for (const json::JsonValue& entry : entries) {
      if (!entry.is_string()) return fail("TOC children must be IDs");
      std::string_view child = entry.as_string();
      if (!seen.insert(child).second || (top_level && child == *top_level))
        return fail("Repeated child or top-level TOC used as a child");
      // Pass 1 has indexed every record by now, so a table may name a child that comes later in
      // the list.
      auto found = index_of.find(child);
      if (found == index_of.end()) return fail("TOC references a missing chapter/TOC");
      children[i].push_back(found->second);
    }
  }

  // Pass 3: cycles, by an explicit stack so that a long chain cannot exhaust
  // the call stack.
  enum class Colour : std::uint8_t { Unvisited, OnPath, Finished };
  std::vector<Colour> colour(records.size(), Colour::Unvisited);
  // Each item is a record and the position of its next child to visit; the items together are the
  // path from `start`.
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  for (std::size_t start = 0; start < records.size(); ++start) {
    if (colour[start] != Colour::Unvisited) continue;
    colour[start] = Colour::OnPath;
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
      // Both names refer into the stack, so `next` must advance before the emplace_back below,
      // which may move the storage and leave them dangling.
      auto& [record, next] = stack.back();
      if (next == children[record].size()) {
        colour[record] = Colour::Finished;
        stack.pop_back();
        continue;
      }
      const std::size_t child = children[record][next++];
      // If A lists B and B lists A, A is still OnPath when B reaches it, and the walk fails. A
      // child shared by two tables is Finished at the second visit and is skipped, so sharing is
      // allowed.
      if (colour[child] == Colour::OnPath) return fail("TOC graph contains a cycle");
      if (colour[child] == Colour::Unvisited) {
        colour[child] = Colour::OnPath;
        stack.emplace_back(child, 0);
      }
    }
  }
  return {};
}

}  // namespace olnar::brelwick
