// Edits of DSDIFF files: the native text policy, the span replacements that
// new metadata needs (the DIIN chunk, the ID3 chunk or the PROP chunk that
// holds it, the DST frame index), and the relocation of offsets behind them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/chapters/chapter_edits.h"
#include "tools/olnar-brelwick/src/dff/dff_parse.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"

namespace olnar::brelwick {

enum class DffNativePolicy { Sync, Preserve, Remove };

// (offset, old length, new length) of each replacement, as the chapter
// relocation takes them.
std::vector<DffSpanChange> span_changes(const std::vector<SpanReplacement>& spans);
// The sound chunks ("DSD " or "DST ") among a file's top-level chunks.
std::vector<DffSoundChunk> dff_sound_chunks(const std::vector<DffChunk>& chunks);

// Where the byte at old offset p lies after the changes: p plus the growth
// of every change that ends at or before p. Computed in signed 64 bits; a
// result below 0 or above 4 GiB is "DFF relocated offset exceeds bounds".
Result<std::uint64_t> relocate_dff_offset(const std::vector<DffSpanChange>& changes,
                                          std::uint64_t p);
// A sound chunk's data would start elsewhere after the changes.
bool dff_sound_data_moves(const std::vector<DffSoundChunk>& sound,
                          const std::vector<DffSpanChange>& changes);

bool dff_native_differs(const json::JsonValue& report, const DffModel& model);
bool has_non_native_field_text(const json::JsonValue& report);
bool dff_fields_have_multiple(const json::JsonValue& report);

// Appends encode_dff_chunk(id, count + text) unless the text is empty.
void encode_dff_native_chunk(std::string& out, std::string_view id, std::string_view text);

// The rewritten DIIN chunk under the policy, or none when it stays.
Result<std::optional<SpanReplacement>> apply_dff_native_policy(
    const CallerStream& s, const DffModel& model, const json::JsonValue& before,
    const json::JsonValue& after, DffNativePolicy policy, bool explicit_policy);

// The span that stores `tag`: the ID3 chunk, the PROP chunk holding it, or
// a new "ID3 " chunk appended at the end of the file.
Result<SpanReplacement> build_dff_id3_span(const CallerStream& s, const DffModel& model,
                                           std::string_view tag);

}  // namespace olnar::brelwick
