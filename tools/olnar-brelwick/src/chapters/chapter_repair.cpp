/*
 * Plans and applies a repair of a tag's chapter records, and moves chapter byte offsets inside a
 * tag after an edit of the surrounding file. repair_chapters inspects the tag afresh, requires the
 * request's source to equal that result, lets plan_chapter_repair work out the target from it, and
 * compares the target with the caller's chapters before encoding a frame. The plan therefore has
 * to come out the same for the same input, generated IDs and order included. relocate_dff_chapters
 * takes no part in this: it patches offsets straight into the tag's bytes.
 */
#include <algorithm>
#include <unordered_set>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/chapters/chapter_edits.h"
#include "tools/olnar-brelwick/src/chapters/chapters.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"

namespace olnar::brelwick {

using id3model::fail;

namespace {

// A table this library generates never collides with a kept ID: the
// counter skips every ID in use.
constexpr std::string_view kContentsIdPrefix = "pallimer-contents-";
constexpr std::size_t kMaxRepairRemovals = 512;
constexpr std::uint64_t kMaxInspectedOrdinal = 65535;

// Adds the ID it returns to used, so later calls cannot hand it out again. If a kept chapter is
// called pallimer-contents-1, the first table becomes pallimer-contents-2.
std::string next_contents_id(std::uint64_t& counter, std::unordered_set<std::string>& used) {
  for (;;) {
    std::string id = std::string(kContentsIdPrefix) + std::to_string(++counter);
    if (used.insert(id).second) return id;
  }
}

// The record carries no sourceIndex, and by that repair_chapters knows it must be encoded as a new
// frame.
json::JsonValue build_contents_toc(std::string id, bool top_level, json::JsonArray children) {
  json::JsonObject toc;
  toc.insert("kind", json::JsonValue("toc"));
  toc.insert("elementId", json::JsonValue(std::move(id)));
  toc.insert("title", json::JsonValue("Contents"));
  toc.insert("titlePresent", json::JsonValue(true));
  toc.insert("extraFrames", json::JsonValue(""));
  toc.insert("topLevel", json::JsonValue(top_level));
  toc.insert("ordered", json::JsonValue(true));
  toc.insert("children", json::JsonValue(std::move(children)));
  return json::JsonValue(std::move(toc));
}

bool is_editable_chapter(const json::JsonValue& record) {
  const json::JsonValue& kind = member_or_null(record, "kind");
  const json::JsonValue& ro = member_or_null(record, "readOnly");
  return kind.is_string() && kind.as_string() == "chapter" && ro.is_bool() && !ro.as_bool();
}

json::JsonValue removed_entry(const json::JsonValue& record, std::string_view cause) {
  json::JsonObject entry;
  entry.insert("sourceIndex", member_or_null(record, "sourceIndex"));
  entry.insert("record", record);
  entry.insert("cause", json::JsonValue(cause));
  return json::JsonValue(std::move(entry));
}

}  // namespace

// Splits the records into removed and kept, then, for a rebuild, sorts the kept chapters and adds
// fresh tables, and last validates what remains. Without a rebuild the kept records stay in input
// order.
Result<json::JsonValue> plan_chapter_repair(const json::JsonArray& records,
                                            const json::JsonValue& remove, bool rebuild) {
  if (records.size() > kMaxChapterRecords) return fail("Repair requires all chapter records within the 512-record limit");
  std::unordered_set<std::uint64_t> ordinals;
  for (const json::JsonValue& r : records) {
    const json::JsonValue& source = member_or_null(r, "sourceIndex");
    if (!source.is_unsigned() || source.as_unsigned() > kMaxInspectedOrdinal) return fail("Invalid inspected chapter ordinal");
    if (!ordinals.insert(source.as_unsigned()).second || !member_or_null(r, "readOnly").is_bool())
      return fail("Invalid inspected repair source");
  }
  if (!remove.is_array() || remove.as_array().size() > kMaxRepairRemovals)
    return fail("Repair removals must be an array of at most 512 source ordinals");
  std::unordered_set<std::uint64_t> removals;
  for (const json::JsonValue& r : remove.as_array()) {
    if (!r.is_unsigned()) return fail("Repair removals must be source ordinals");
    if (!ordinals.contains(r.as_unsigned()) || !removals.insert(r.as_unsigned()).second)
      return fail("Unknown or repeated repair removal ordinal");
  }

  json::JsonArray removed;
  json::JsonArray kept;
  for (const json::JsonValue& r : records) {
    const json::JsonValue& kind = member_or_null(r, "kind");
    // Tested first, so a table that is both listed for removal and replaced by the rebuild is
    // recorded as an explicit removal.
    if (removals.contains(member_or_null(r, "sourceIndex").as_unsigned()))
      removed.push_back(removed_entry(r, "Explicit removal"));
    else if (rebuild && kind.is_string() && kind.as_string() == "toc")
      removed.push_back(removed_entry(
          r, "Contents reconstruction replaces the complete old TOC, including its nested metadata"));
    else
      kept.push_back(r);
  }

  if (rebuild) {
    // The old tables are already out of kept, protected ones included, but a protected chapter has
    // to be removed by its ordinal before a rebuild gets past this point.
    if (!std::all_of(kept.begin(), kept.end(), is_editable_chapter))
      return fail("Remove or resolve protected chapter records before rebuilding contents");
    // Holds the IDs of kept chapters, not of dropped tables, so a rebuild may give an old table's
    // ID to a new one.
    std::unordered_set<std::string> used;
    std::vector<std::uint32_t> starts;
    for (const json::JsonValue& r : kept) {
      const json::JsonValue& id = member_or_null(r, "elementId");
      if (!id.is_string()) return fail("Chapter elementId must be a string");
      if (auto ok = check_chapter_id(id.as_string()); !ok) return std::unexpected(std::move(ok.error()));
      if (!used.insert(id.as_string()).second)
        return fail("Choose which duplicate chapter ID to retain before rebuilding contents");
      // The sort below reads startTime as unsigned without asking, so the type has to be settled
      // here.
      for (std::string_view time : {"startTime", "endTime"}) {
        const json::JsonValue& t = member_or_null(r, time);
        if (!t.is_unsigned() || t.as_unsigned() > 0xFFFFFFFFu)
          return fail("Chapter " + std::string(time) + " must be a uint32");
      }
    }
    // Chapters with equal start times keep their input order, which keeps the plan repeatable.
    std::stable_sort(kept.begin(), kept.end(), [](const json::JsonValue& a, const json::JsonValue& b) {
      return member_or_null(a, "startTime").as_unsigned() < member_or_null(b, "startTime").as_unsigned();
    });
    json::JsonArray ids;
    for (const json::JsonValue& r : kept) ids.push_back(member_or_null(r, "elementId"));
    std::uint64_t counter = 0;
    // A CTOC stores its child count in one byte, so one table holds up to 255 IDs. With no
    // chapters left, no table is built.
    if (!ids.empty() && ids.size() < 256) {
      kept.push_back(build_contents_toc(next_contents_id(counter, used), true, std::move(ids)));
    } else if (!ids.empty()) {
      json::JsonArray groups;
      // 300 chapters give two groups, of 255 and 45 IDs, with contents numbers 1 and 2 if those
      // are free; the top-level table below lists the groups and takes 3.
      for (std::size_t at = 0; at < ids.size(); at += 255) {
        const std::size_t end = std::min(ids.size(), at + 255);
        std::string id = next_contents_id(counter, used);
        groups.emplace_back(id);
        kept.push_back(build_contents_toc(std::move(id), false, json::JsonArray(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                                                                ids.begin() + static_cast<std::ptrdiff_t>(end))));
      }
      kept.push_back(build_contents_toc(next_contents_id(counter, used), true, std::move(groups)));
    }
  }
  // The added tables count too: 509 chapters need two groups and a top table, 512 records in all,
  // while 510 come to 513 and are refused.
  if (kept.size() > kMaxChapterRecords) return fail("Rebuilt contents would exceed the 512-record limit");
  // Without a rebuild this is where removing a chapter that a kept table still lists fails, since
  // a table's children must exist.
  if (auto graph = validate_chapter_graph(kept); !graph) return std::unexpected(std::move(graph.error()));

  json::JsonObject plan;
  plan.insert("records", json::JsonValue(std::move(kept)));
  plan.insert("removed", json::JsonValue(std::move(removed)));
  plan.insert("rebuildContents", json::JsonValue(rebuild));
  return json::JsonValue(std::move(plan));
}

Result<FrameReplacements> repair_chapters(const Id3Tag& tag, const json::JsonValue& request,
                                          const json::JsonValue& chapters) {
  if (!request.is_object()) return fail("Chapter repair must be an object");
  const json::JsonObject& r = request.as_object();
  const json::JsonValue& reviewed = member_or_null(request, "reviewed");
  // A misnamed member is met by the check of the member it stands for: a
  // missing source reads as changed, a missing choice as not boolean.
  if (r.size() != 4 || !reviewed.is_bool() || !reviewed.as_bool())
    return fail("Chapter repair requires source/remove/rebuildContents and explicit reviewed approval");
  const json::JsonValue report = inspect_chapters(tag);
  // A limited report lacks the records past the first 512, so a plan made from it would miss
  // frames.
  if (report.get("limited")->as_bool() || !json::json_equal(member_or_null(request, "source"), *report.get("records")))
    return fail("Chapter repair source is incomplete or changed; review again");
  const json::JsonValue& rebuild = member_or_null(request, "rebuildContents");
  if (!rebuild.is_bool()) return fail("Rebuild choice must be boolean");
  auto plan = plan_chapter_repair(report.get("records")->as_array(), member_or_null(request, "remove"), rebuild.as_bool());
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (!json::json_equal(chapters, *plan->get("records"))) return fail("Chapter repair differs from the approved complete target");

  FrameReplacements out;
  for (const json::JsonValue& entry : plan->get("removed")->as_array())
    out.dropped.insert(entry.get("sourceIndex")->as_unsigned());
  for (const json::JsonValue& record : plan->get("records")->as_array()) {
    // Records from the inspection have a sourceIndex and are not encoded again; the generated
    // tables go on to become frames.
    if (record.get("sourceIndex")) continue;
    auto frame = encode_chapter_frame(record, nullptr, tag.version);
    if (!frame) return std::unexpected(std::move(frame.error()));
    out.frames.push_back(std::move(*frame));
  }
  return out;
}

Result<void> relocate_dff_chapters(std::string& tag_bytes, const std::vector<DffSoundChunk>& sound,
                                   const std::vector<DffSpanChange>& changes) {
  auto tag = parse_id3_tag(tag_bytes);
  if (!tag) return std::unexpected(std::move(tag.error()));
  std::uint64_t frame_at = 10;
  for (const Id3Frame& frame : tag->frames) {
    const std::uint64_t this_frame = frame_at;
    // Advanced before the skip below, because frames of other kinds take up space too. The count
    // starts behind the 10-byte tag header and assumes that the frames follow at once.
    frame_at += frame.raw.size();
    if (frame.id != "CHAP" && frame.id != "CTOC") continue;
    const std::string_view body = frame.body();
    std::size_t pos = 0;
    if (auto id = read_chapter_id(body, pos); !id) return std::unexpected(std::move(id.error()));
    if (frame.status_flags != 0 || frame.format_flags != 0) return fail("Cannot relocate flagged chapter data");
    if (frame.id == "CTOC") {
      if (auto parsed = parse_chapter_frame(frame, 0, tag->version); !parsed)
        return std::unexpected(std::move(parsed.error()));
      continue;
    }
    if (body.size() - pos < 16) return fail("Cannot relocate truncated chapter data");
    if (auto sub = parse_chapter_subframes(body.substr(pos + 16), tag->version); !sub)
      return std::unexpected(std::move(sub.error()));
    for (std::size_t field : {pos + 8, pos + 12}) {
      const std::uint32_t v = bytes::load_u32be(body.data() + field);
      if (v == kNoChapterOffset) continue;
      // A sound chunk header takes 12 bytes. With the header at 100 and 50 data bytes, 112 to 162
      // is accepted, the end position included; the first comparison keeps the subtraction from
      // wrapping.
      const bool inside = std::any_of(sound.begin(), sound.end(), [&](const DffSoundChunk& c) {
        return v >= c.header_offset + 12 && v - (c.header_offset + 12) <= c.data_size;
      });
      if (!inside) return fail("DFF chapter byte offset lies outside sound payload");
      // Signed: a shrinking span ahead of the offset moves it back, and a
      // result below zero is as much out of bounds as one above.
      std::int64_t moved = v;
      // A span counts when it ends at or before v, measured against the old offset and not the
      // running sum. A span at 40 going from 20 to 30 bytes moves 60 to 70 and leaves 59 alone.
      for (const DffSpanChange& c : changes)
        if (c.old_length <= v && c.offset <= v - c.old_length)
          moved += static_cast<std::int64_t>(c.new_length) - static_cast<std::int64_t>(c.old_length);
      if (moved < 0 || moved > (std::int64_t{1} << 32)) return fail("DFF relocated offset exceeds bounds");
      if (moved == (std::int64_t{1} << 32)) return fail("DFF chapter offset overflows");
      if (moved == 0xFFFFFFFF) return fail("Relocated chapter offset collides with ignore sentinel");
      // field counts from the start of the body, so the 10-byte frame header is added. The tag
      // keeps its length, and so the positions of later frames hold.
      bytes::store_u32be(tag_bytes.data() + this_frame + 10 + field, static_cast<std::uint32_t>(moved));
    }
  }
  return {};
}

}  // namespace olnar::brelwick
