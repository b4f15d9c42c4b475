// The tag library's handler for MP4 files: the item list walked and read,
// then reported or edited.
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/ilst/mp4_edit.h"
#include "tools/olnar-brelwick/src/ilst/mp4_report.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick {

Result<std::string> inspect_or_edit_mp4(const CallerStream& stream, const json::JsonValue* edits) {
  audiometa::Mp4Layout layout;
  auto list = ilst::walk_and_read(stream, layout);
  if (!list) return std::unexpected(std::move(list.error()));
  if (edits) return ilst::edit_mp4(stream, *edits, layout, std::move(*list));
  return ilst::build_mp4_report(list->atoms, layout.read_only, layout.fragmented);
}

}  // namespace olnar::brelwick
