// The handler of every stream whose metadata is an APEv2 tag: Monkey's
// Audio, Musepack and WavPack files read through the audio-metadata
// library, and TAK streams parsed natively.
#include <optional>

#include "platform/audiometa/apev2.h"
#include "tools/olnar-brelwick/src/ape/ape_edits.h"
#include "tools/olnar-brelwick/src/ape/ape_keys.h"
#include "tools/olnar-brelwick/src/ape/ape_report.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"
#include "tools/olnar-brelwick/src/tak/tak.h"

namespace olnar::brelwick {

namespace {

using audiometa::ApeItem;
using audiometa::ApeTag;

// Pictures are decoded for the report, so their bytes are bounded before
// anything else happens.
inline constexpr std::uint64_t kMaxApeInspectedArtwork = 16777216;

bool is_library_type(std::string_view file_type) {
  return file_type == "Ape" || file_type == "Mpc" || file_type == "WavPack";
}

std::uint64_t picture_bytes(const ApeTag& tag) {
  std::uint64_t total = 0;
  for (const ApeItem& item : tag.items)
    if (item.kind() == audiometa::ApeValueKind::Binary && ape_picture_type(item.key))
      total += item.value.size();
  return total;
}

}  // namespace

HandlerAnswer inspect_or_edit_ape(const CallerStream& stream, std::string_view file_type,
                                  const json::JsonValue* edits) {
  if (auto r = caller_seek_start(stream, 0); !r)
    return std::unexpected(std::string(r.error().message));

  ApeTag tag;
  std::optional<TakLayout> tak;
  if (file_type == "Tak") {
    auto layout = parse_tak(stream);
    if (!layout) return std::unexpected(std::move(layout.error()));
    tak = std::move(*layout);
    tag = tak->tag;
  } else if (is_library_type(file_type)) {
    CallerMediaStream media(stream);
    audiometa::WatchedStream io(media);
    auto found = audiometa::read_ape_tag(io, audiometa::ApeParseMode::Lenient);
    if (!found) {
      if (io.first_failure()) return std::unexpected(*io.first_failure());
      return std::unexpected("failed to parse " + std::string(file_type) + " file");
    }
    tag = std::move(found->found.tag);
  } else {
    return std::unexpected(std::string("Not an APE-tagged container"));
  }

  if (picture_bytes(tag) > kMaxApeInspectedArtwork)
    return std::unexpected(std::string("Artwork exceeds 16 MiB inspection bounds"));

  if (edits) {
    // Where the tag ends is not certain, so no edit can be written soundly.
    if (tak && tak->ambiguous_tail) return std::unexpected(std::string(kTakAmbiguousTailText));
    auto must_write = apply_ape_edits(tag, *edits);
    if (!must_write) return std::unexpected(std::move(must_write.error()));
    if (*must_write) {
      if (auto ok = check_ape_tag_size(tag); !ok) return std::unexpected(ok.error());
      if (auto r = caller_seek_start(stream, 0); !r)
        return std::unexpected(std::string(r.error().message));
      if (tak) {
        if (auto w = write_tak_tag(stream, *tak, tag); !w) return std::unexpected(w.error());
      } else {
        CallerMediaStream media(stream);
        audiometa::WatchedStream io(media);
        if (auto w = audiometa::write_ape_tag(io, tag); !w) {
          if (io.first_failure()) return std::unexpected(*io.first_failure());
          return std::unexpected("failed to write " + std::string(file_type) + " file");
        }
      }
    }
  }
  return build_ape_report(tag, file_type);
}

}  // namespace olnar::brelwick
