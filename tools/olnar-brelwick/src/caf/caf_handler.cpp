// The tag library's handler for CAF streams: inspection, and edits that
// rewrite the 'info' chunk (or add one in front of the audio data) in one
// span.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/caf/caf_edit.h"
#include "tools/olnar-brelwick/src/caf/caf_fields.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"

namespace olnar::brelwick {

namespace {

bool same_metadata(const CafModel& a, const std::vector<CafInfoEntry>& entries,
                   std::string_view tail) {
  return a.entries == entries && a.info_tail == tail;
}

}  // namespace

Result<json::JsonValue> inspect_or_edit_caf(const CallerStream& stream,
                                            const json::JsonValue* edits) {
  auto parsed = parse_caf(stream);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  CafModel& model = *parsed;
  const std::vector<CafInfoEntry> snapshot_entries = model.entries;
  const std::string snapshot_tail = model.info_tail;
  if (edits == nullptr) return build_caf_report(model);

  if (auto ok = apply_caf_edits(model, *edits); !ok) return std::unexpected(std::move(ok.error()));
  if (same_metadata(model, snapshot_entries, snapshot_tail)) return build_caf_report(model);

  auto chunk = encode_caf_info_chunk(model.entries, model.info_tail);
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  std::uint64_t offset = 0;
  std::uint64_t old_length = 0;
  if (model.info_chunk) {
    const CafChunk& info = model.chunks[*model.info_chunk];
    offset = info.offset;
    old_length = kCafChunkHeaderBytes + info.size;
  } else {
    // A new chunk goes in front of the audio data; parse_caf guarantees one.
    auto data = std::find_if(model.chunks.begin(), model.chunks.end(),
                             [](const CafChunk& c) { return c.id == "data"; });
    offset = data->offset;
  }
  if (auto ok = replace_stream_span(stream, offset, old_length, *chunk); !ok)
    return std::unexpected(std::move(ok.error()));

  auto reread = parse_caf(stream);
  if (!reread) return std::unexpected(std::move(reread.error()));
  if (!same_metadata(*reread, model.entries, model.info_tail))
    return fail("Complete CAF metadata readback failed");
  return build_caf_report(*reread);
}

}  // namespace olnar::brelwick
