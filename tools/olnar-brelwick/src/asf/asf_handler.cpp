// The tag library's handler for ASF streams: the report of a file, or its
// edits applied to the object tree and the whole Header object rewritten in
// one span.
#include <string>
#include <vector>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/asf/asf_edit.h"
#include "tools/olnar-brelwick/src/asf/asf_header.h"
#include "tools/olnar-brelwick/src/asf/asf_report.h"
#include "tools/olnar-brelwick/src/asf/asf_writer.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"

namespace olnar::brelwick {

namespace {

using namespace asf;

Result<json::JsonValue> inspect(const CallerStream& stream) {
  auto header = load_asf_header(stream);
  if (!header) return std::unexpected(std::move(header.error()));
  return build_asf_report(*header);
}

Result<json::JsonValue> edit(const CallerStream& stream, const json::JsonValue& edits) {
  auto loaded = load_asf_header(stream);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  AsfHeader& header = *loaded;
  const std::vector<AsfObject> objects_before = header.objects;
  const std::uint64_t old_size = header.bytes.size();

  auto report = apply_asf_edits(header, edits);
  if (!report) return report;

  auto written_header = serialize_asf_header(header);
  if (!written_header) return std::unexpected(std::move(written_header.error()));
  // The edits change only the objects; the flag, reserved word and warnings
  // come from the load and stay as they were.
  if (asf_objects_equal(header.objects, objects_before)) return report;

  auto length = caller_length(stream);
  if (!length) return fail(length.error().message);
  const std::uint64_t new_length = *length - old_size + written_header->size();
  if (new_length > MAX_MEDIA_STREAM) return fail("Edited ASF exceeds 4 GiB");
  AsfObject* props = find_asf_object(header.objects, kAsfFilePropertiesGuid);
  bytes::store_u64le(props->body.data() + kAsfFileSizeOffset, new_length);
  written_header = serialize_asf_header(header);
  if (!written_header) return std::unexpected(std::move(written_header.error()));

  if (auto written = replace_stream_span(stream, 0, old_size, *written_header); !written)
    return std::unexpected(std::move(written.error()));
  auto reloaded = load_asf_header(stream);
  if (!reloaded) return std::unexpected(std::move(reloaded.error()));
  if (reloaded->bytes != *written_header)
    return fail("Complete ASF header readback mismatch; do not publish staging");
  return inspect(stream);
}

}  // namespace

Result<json::JsonValue> inspect_or_edit_asf(const CallerStream& stream,
                                            const json::JsonValue* edits) {
  if (edits == nullptr) return inspect(stream);
  return edit(stream, *edits);
}

}  // namespace olnar::brelwick
