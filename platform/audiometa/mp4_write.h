// Writing an MP4 item list back: the ilst bytes, and where they go.
//
//   std::string ilst = render_ilst(atoms);            // no merging: atoms as given
//   auto edit = plan_mp4_ilst_write(src, layout, ilst);
//   if (edit) replace_span(edit->offset, edit->old_length, edit->bytes);
//
// The plan is made entirely in memory, before anything is written, and
// changes exactly one span of the file:
//   - When the new ilst fits into the old one plus the free/skip boxes right
//     beside it (leaving 0 or at least 8 bytes, which become a free box), the
//     span is that region: nothing else in the file moves.
//   - Otherwise the whole moov is rebuilt with kMp4Padding bytes of free space
//     after the ilst, the sizes of meta/udta/moov (32- or 64-bit) are fixed,
//     and every stco/co64 chunk offset that points behind the moov is moved
//     by the growth. A file with absolute offsets the writer does not fix
//     (fragments, sample auxiliary offsets) is refused when its media would
//     move.
//   - Without an ilst one is added in moov/udta/meta, creating the meta (with
//     an "mdir" handler) and the udta as needed. Without a moov nothing can
//     be written.
// The rebuilt moov is walked again with the box-walk rules before the plan
// is returned, and must show the new ilst where it was put.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiometa/mp4.h"
#include "platform/fail.h"

namespace olnar::audiometa {

inline constexpr std::string_view kMp4WriteFailedText = "failed to write Mp4 file";
// Free space left after the ilst when the moov has to be rebuilt anyway.
inline constexpr std::uint64_t kMp4Padding = 1024;
// The largest span the plan hands out: the largest rebuilt moov.
inline constexpr std::uint64_t kMaxMp4RewriteSpan = 16777216;

// Appends one atom: its stored bytes when it has them, otherwise the item
// header, mean and name for a freeform atom, and one data box per value
// (type set byte and locale 0).
void render_atom(const Mp4Atom& atom, std::string& out);

// The whole ilst box holding `atoms` in order.
std::string render_ilst(const std::vector<Mp4Atom>& atoms);

// One span of the file to replace.
struct Mp4SpanEdit {
  std::uint64_t offset = 0;
  std::uint64_t old_length = 0;
  std::string bytes;
};

// Where `new_ilst` (a whole ilst box, at most MAX_ILST_BYTES) goes in the
// file that `layout` describes. REQUIRES: !layout.read_only. Fails with
// kMp4WriteFailedText when there is no moov, the moov would pass
// kMaxMp4RewriteSpan, a size or chunk offset would overflow, the media
// would move under offsets the writer does not fix, or the rebuilt moov
// does not walk back; the source's read failure text when reading fails.
Result<Mp4SpanEdit> plan_mp4_ilst_write(Mp4Source& src, const Mp4Layout& layout,
                                        std::string_view new_ilst);

}  // namespace olnar::audiometa
