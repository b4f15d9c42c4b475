// The writer of each tag format, as save_tag and save_vorbis_comments call
// them. Each fails with a short reason (never shown: the caller shows the
// save failure of the file type) and writes nothing when it fails a check.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/audiometa/model.h"
#include "platform/audiometa/riff.h"
#include "platform/audiometa/span_replacer.h"
#include "platform/audiometa/stream.h"
#include "platform/fail.h"

namespace olnar::audiometa {

// ID3v2 rendered as version 2.4: frames kept from the read are copied as
// stored; frames made from edited or new items are written with UTF-8 text.
// Fails for a stored frame that version 2.4 cannot hold unchanged.
Result<std::string> render_id3v2_frames(const GenericTag& tag);
// A whole tag: header and frames, padded to `padding` more bytes.
std::string id3v2_tag_bytes(std::string_view frames, std::uint64_t padding);

Result<void> save_leading_id3v2(Stream& s, SpanReplacer& spans, const GenericTag& tag,
                                const WriteOptions& options);
Result<void> save_riff_id3v2(Stream& s, SpanReplacer& spans, const GenericTag& tag,
                             const WriteOptions& options);
Result<void> save_id3v1(Stream& s, SpanReplacer& spans, const GenericTag& tag);
Result<void> save_ape_at_end(Stream& s, const GenericTag& tag);
Result<void> save_riff_text(Stream& s, SpanReplacer& spans, const GenericTag& tag);
Result<void> save_flac_comments(Stream& s, SpanReplacer& spans, const VorbisComments& comments,
                                const WriteOptions& options);
Result<void> save_ogg_comments(Stream& s, SpanReplacer& spans, FileKind kind,
                               const VorbisComments& comments);

// Replaces the top-level chunk `old` (its header, body and pad byte) of a
// walked RIFF/AIFF layout with a chunk `id` holding `body`, or adds one at
// the end of the form when `old` is null; an empty body removes the chunk.
// The form size follows the change.
Result<void> replace_riff_chunk(Stream& s, SpanReplacer& spans, const RiffLayout& layout,
                                const RiffChunk* old, std::string_view id, std::string_view body);

}  // namespace olnar::audiometa
