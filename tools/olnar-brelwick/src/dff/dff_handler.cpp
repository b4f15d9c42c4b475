// The tag library's handler for DSDIFF streams: inspection, and edits that
// rewrite the native text chunk, the chunk holding the ID3v2 tag and the DST
// frame index, from the end of the file backwards, then the form size.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/dff/dff_edit.h"
#include "tools/olnar-brelwick/src/dff/dff_parse.h"
#include "tools/olnar-brelwick/src/dff/dff_report.h"
#include "tools/olnar-brelwick/src/id3/change_screen.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"
#include "tools/olnar-brelwick/src/id3/read_only.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"
#include "tools/olnar-brelwick/src/lib/span_edit.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"
#include "tools/olnar-brelwick/src/media/id3.h"
#include "tools/olnar-brelwick/src/rich/edits.h"
#include "tools/olnar-brelwick/src/rich/report.h"

namespace olnar::brelwick {

namespace {

// An edit passes through three callbacks: check_edits takes out and reads the `__dff` policy and
// decides whether anything would change, apply_edits plans the replacement spans, and read_back
// parses the result again and compares it with the plan. Each planned span is placed by its offset
// in the file before the edit, and the spans are sorted from the highest offset down so that
// writing one does not shift those still to come. The ID3 and native spans must be final before
// lengths, chapter offsets and the DST index are derived from them.
constexpr ScreenTexts kDffScreenTexts = {"Unknown DFF value field", "Unknown/invalid DFF field"};

// Anything other than an array counts as empty, so the callers need no separate check of the
// member's kind.
bool non_empty_list(const json::JsonValue& report, std::string_view name) {
  const json::JsonValue& v = member_or_null(report, name);
  return v.is_array() && !v.as_array().empty();
}

// `explicit_policy` tells a requested sync from the default one. Only a requested sync makes
// check_edits treat native text that differs from the report as a change in itself.
struct Policy {
  DffNativePolicy native = DffNativePolicy::Sync;
  bool explicit_policy = false;
};

Result<Policy> read_policy(const json::JsonValue* member) {
  if (member == nullptr) return Policy{};
  if (!member->is_object()) return fail("DFF policy must be an object");
  const auto& object = member->as_object();
  // Exactly one key is accepted, so {"native": "sync", "x": 1} is refused rather than half obeyed.
  // This check also guarantees that the find below has a result to dereference.
  if (object.size() != 1 || !object.contains("native")) return fail("Unknown DFF policy key");
  const json::JsonValue* native = object.find("native");
  if (!native->is_string()) return fail("DFF policy needs a native action");
  const std::string& action = native->as_string();
  if (action == "sync") return Policy{DffNativePolicy::Sync, true};
  if (action == "remove") return Policy{DffNativePolicy::Remove, true};
  if (action == "preserve") return Policy{DffNativePolicy::Preserve, true};
  return fail("Unknown DFF native policy");
}

// A UTF-8 text frame as a version 2.4 tag stores it, flags clear.
Id3Frame seed_frame(std::string_view id, std::string_view text) {
  Id3Frame frame;
  frame.id = std::string(id);
  // The leading byte 3 is the ID3v2 code for UTF-8, and the text follows without a terminator:
  // "AB" gives the body 03 41 42.
  append_id3_frame(frame.raw, id, "\x03" + std::string(text), 4);
  return frame;
}

// The edits without their __dff member, under the native policy it asks.
struct CheckedEdits {
  json::JsonObject document;
  Policy policy;
};

// What an accepted edit writes, from the end of the file backwards (the form
// size last), and what the file must read back as.
struct EditPlan {
  // Offsets and old lengths refer to the file as it was before the edit.
  std::vector<SpanReplacement> spans;
  json::JsonValue expected;  // the ID3v2 report of the tag written
  // Length of the whole file after the edit; the form size stored in the file is 12 less.
  std::uint64_t new_length = 0;
};

// The edits, or none when they change nothing; a change to a read-only file
// is refused.
Result<std::optional<CheckedEdits>> check_edits(const DffModel& model,
                                                const json::JsonValue& report,
                                                const json::JsonObject& edits) {
  CheckedEdits checked{edits, {}};
  // The policy has to leave the copy first, since what remains is screened and later applied as
  // tag edits.
  auto policy_member = checked.document.swap_remove("__dff");
  auto policy = read_policy(policy_member.get());
  if (!policy) return std::unexpected(policy.error());
  checked.policy = *policy;

  // An explicit sync can be the only change: with no field edited, a DIIN chunk whose text
  // disagrees with the report is still due for rewriting. A file without that chunk does not count
  // here.
  const bool native_differs = policy->explicit_policy && policy->native == DffNativePolicy::Sync &&
                              model.diin.has_value() && dff_native_differs(report, model);
  auto changes = edits_change_id3_report(checked.document, report, kDffScreenTexts);
  if (!changes) return std::unexpected(changes.error());
  // Removal counts only if some native text was decoded, so asking for it on a file without any is
  // no change.
  const bool remove_native = policy->native == DffNativePolicy::Remove && !model.native.empty();
  // This return must stay ahead of the read-only test, so that edits without effect are accepted
  // on a read-only file too.
  if (!native_differs && !*changes && !remove_native) return std::nullopt;
  if (source_read_only(report)) {
    return fail("DFF metadata is read only; unchanged copies preserve exact bytes");
  }
  return checked;
}

// The rewritten native text chunk, ID3 chunk and DST frame index, and the
// form size, or none when nothing needs writing.
Result<std::optional<EditPlan>> apply_edits(const CallerStream& stream, const DffModel& model,
                                            const json::JsonValue& report, const json::JsonValue&,
                                            const std::optional<CheckedEdits>& checked_edits) {
  // The dereference needs a value, so this step may run only after check_edits has returned edits.
  const CheckedEdits& checked = *checked_edits;
  const Policy& policy = checked.policy;
  auto old_tag = parse_id3_tag(model.tag);
  if (!old_tag) return std::unexpected(old_tag.error());
  // With no ID3 chunk, the native title and artist become the starting frames and the edits apply
  // on top of them. They go into old_tag itself, so the comparison below measures the change
  // against these frames and not against an empty tag.
  if (!model.id3) {
    for (auto [name, id] : {std::pair<std::string_view, std::string_view>{"title", "TIT2"},
                            {"artist", "TPE1"}}) {
      const std::string* text = model.native_text(name);
      if (text != nullptr && !text->empty()) old_tag->frames.push_back(seed_frame(id, *text));
    }
  }
  auto tag_bytes = apply_rich_edits(*old_tag, json::JsonValue(checked.document));
  if (!tag_bytes) return std::unexpected(tag_bytes.error());
  std::string new_tag = std::move(*tag_bytes);
  // The new tag is parsed back so that `after` describes the bytes to be stored and not the
  // request.
  auto parsed = parse_id3_tag(new_tag);
  if (!parsed) return std::unexpected(parsed.error());
  const json::JsonValue after = build_rich_report(*parsed);

  std::vector<SpanReplacement> spans;
  auto native_span =
      apply_dff_native_policy(stream, model, report, after, policy.native, policy.explicit_policy);
  if (!native_span) return std::unexpected(native_span.error());
  if (*native_span) spans.push_back(std::move(**native_span));

  const bool identical = id3_frames_identical(parsed->frames, old_tag->frames);
  bool rewrite_id3 = false;
  if (model.id3) {
    rewrite_id3 = !identical;
  } else {
    // Without an ID3 chunk the policy decides whether one is created. Sync leaves a change to the
    // native chunk if the file has native text. Remove needs a tag as soon as native text exists,
    // because the title and artist would otherwise be lost. Preserve leaves the native text alone,
    // so a changed frame must go into a tag.
    const bool has_native = !model.native.empty();
    bool by_policy = false;
    switch (policy.native) {
      case DffNativePolicy::Sync: by_policy = !identical && !has_native; break;
      case DffNativePolicy::Remove: by_policy = !identical || has_native; break;
      case DffNativePolicy::Preserve: by_policy = !identical; break;
    }
    // Content that the native title and artist cannot hold forces a tag under every policy, such
    // as artwork, chapters or a second value in a field.
    rewrite_id3 = non_empty_list(after, "artwork") || non_empty_list(after, "custom") ||
                  non_empty_list(after, "chapters") || non_empty_list(after, "lyrics") ||
                  has_non_native_field_text(after) || dff_fields_have_multiple(after) || by_policy;
  }
  if (rewrite_id3) {
    auto span = build_dff_id3_span(stream, model, new_tag);
    if (!span) return std::unexpected(span.error());
    spans.push_back(std::move(*span));
  }
  if (spans.empty()) return std::nullopt;

  // Chapter offsets follow the sound data when it moves.
  const std::vector<DffSoundChunk> sound = dff_sound_chunks(model.chunks);
  if (dff_sound_data_moves(sound, span_changes(spans)) && non_empty_list(after, "chapters")) {
    std::string patched = new_tag;
    auto relocated = relocate_dff_chapters(patched, sound, span_changes(spans));
    if (!relocated) return std::unexpected(relocated.error());
    if (patched != new_tag) {
      new_tag = std::move(patched);
      auto span = build_dff_id3_span(stream, model, new_tag);
      if (!span) return std::unexpected(span.error());
      // A tag already due for writing has a span at the same offset, which is replaced so that the
      // tag is not written twice. If only the chapter offsets changed, there is none yet and the
      // span is added.
      auto same = std::find_if(spans.begin(), spans.end(),
                               [&](const SpanReplacement& s) { return s.offset == span->offset; });
      if (same != spans.end()) {
        *same = std::move(*span);
      } else {
        spans.push_back(std::move(*span));
      }
    }
  }
  // The expectation comes from the tag after the chapter patch; the earlier report would hold the
  // old offsets and fail the comparison in read_back.
  auto expected_tag = parse_id3_tag(new_tag);
  if (!expected_tag) return std::unexpected(expected_tag.error());
  EditPlan plan;
  plan.expected = build_rich_report(*expected_tag);

  const std::vector<DffSpanChange> moves = span_changes(spans);
  // The old end of file is relocated like an offset, which adds up the growth of all spans: 1000
  // bytes with one span going from 100 to 140 gives 1040.
  auto new_length = relocate_dff_offset(moves, model.length);
  if (!new_length) return std::unexpected(new_length.error());
  plan.new_length = *new_length;

  if (model.dsti) {
    auto index = read_dff_chunk_data(stream, *model.dsti);
    if (!index) return std::unexpected(index.error());
    std::string patched = *index;
    // The smaller count keeps both the frame list and the 12-byte entries in range.
    const std::size_t n = std::min(model.dst_frames.size(), patched.size() / 12);
    for (std::size_t i = 0; i < n; ++i) {
      auto moved = relocate_dff_offset(moves, model.dst_frames[i].data_offset);
      if (!moved) return std::unexpected(moved.error());
      // Only the 8-byte offset is replaced, and the 4-byte size after it stays. Entry 2, for
      // example, is patched in bytes 24 to 31.
      bytes::store_u64be(patched.data() + 12 * i, *moved);
    }
    // The patched index keeps its length, so this span moves nothing and `moves` remains valid
    // although it was computed before.
    if (patched != *index) {
      spans.push_back(SpanReplacement{encode_dff_chunk(model.dsti->id, patched), model.dsti->offset,
                                      model.dsti->stored_size()});
    }
  }

  for (const auto& span : spans) {
    if (span.bytes.size() > DFF_METADATA_LIMIT) {
      return fail("DFF changed metadata exceeds the complete 16 MiB span budget");
    }
  }
  std::stable_sort(spans.begin(), spans.end(),
                   [](const SpanReplacement& a, const SpanReplacement& b) { return a.offset > b.offset; });
  // Every span keeps the stream within bounds on its own, so that no write
  // is left half-done behind a stale form size.
  std::uint64_t running = model.length;
  // The running length follows the write order. A file 10 bytes under the limit that grows by 20
  // at its end and shrinks by 30 near its front is refused, although the final length would fit.
  for (const auto& span : spans) {
    running = running - span.old_length + span.bytes.size();
    if (running > MAX_DFF_STREAM) return fail("Edited stream exceeds 4 GiB");
  }
  std::string form_size;
  // The form size leaves out its own 12-byte header, so a 1040-byte file stores 1028. The span
  // overwrites 8 bytes with 8 and is added after the sort to stay last.
  bytes::append_u64be(form_size, plan.new_length - 12);
  spans.push_back(SpanReplacement{std::move(form_size), 4, 8});
  plan.spans = std::move(spans);
  return plan;
}

// The edited file's report, once it reads back writable, with the planned
// length and the tag written.
Result<json::JsonValue> read_back(const CallerStream& stream, const EditPlan& plan) {
  auto reread = parse_dff(stream);
  if (!reread) return std::unexpected(reread.error());
  auto final_report = build_dff_report(*reread);
  if (!final_report) return std::unexpected(final_report.error());
  // parse_dff turns a stale form size or frame index into a warning that makes the model read
  // only, so this test also covers those two writes.
  bool matches = !source_read_only(*final_report) && reread->length == plan.new_length;
  for (std::string_view name : {"fields", "multiple", "artwork", "custom", "chapters", "lyrics"}) {
    matches = matches && json::json_equal(member_or_null(*final_report, name),
                                          member_or_null(plan.expected, name));
  }
  if (!matches) return fail("DFF complete metadata/index readback failed");
  return final_report;
}

}  // namespace

Result<json::JsonValue> inspect_or_edit_dff(const CallerStream& stream,
                                            const json::JsonValue* edits) {
  // read_back calls the same parser and report builder as are passed here, so the edited file is
  // judged by the rules applied to the source.
  return run_span_edit(stream, edits, parse_dff, build_dff_report, check_edits, apply_edits,
                       read_back);
}

}  // namespace olnar::brelwick
