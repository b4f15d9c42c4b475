// Reading a stream's tags: one reader per container, chosen by file type.
#include "platform/audiometa/read.h"

#include <algorithm>

#include "platform/audiometa/ape_bridge.h"
#include "platform/audiometa/flac.h"
#include "platform/audiometa/id3v1.h"
#include "platform/audiometa/id3v2.h"
#include "platform/audiometa/ogg.h"
#include "platform/audiometa/riff.h"
#include "platform/fail.h"
#include "platform/text/text.h"

namespace olnar::audiometa {
namespace {

// The tags at the end of a stream, after `start`: an ID3v1 tag and an
// APEv2 tag before it. A damaged APEv2 tag is passed over: the audio and the
// other tags stay readable. A failing stream is no damage: it fails the read.
Result<void> read_tail_tags(Stream& source, TaggedMedia& media, std::uint64_t start) {
  // The wrapper remembers the first failure of the stream beneath it, so the check after the
  // lenient APEv2 parse can tell a failing stream from a damaged tag.
  WatchedStream s(source);
  auto tail = read_stream_tail(s, start);
  if (!tail) return fail(tail.error().message);
  // A start beyond the length leaves no tail to search, and the read succeeds with nothing added.
  if (tail->length < start) return {};
  const std::string_view bytes = tail->bytes;
  if (tail->id3v1) {
    // The ID3v1 tag is the last kId3v1TagSize bytes of the tail. The substr relies on the id3v1
    // flag being set just when that many bytes are there, since a shorter tail would wrap the
    // subtraction. A tag that does not parse is skipped.
    if (auto v1 = parse_id3v1_tag(bytes.substr(bytes.size() - kId3v1TagSize)))
      media.insert_tag(std::move(*v1));
  }
  auto ape = read_ape_tag(s, ApeParseMode::Lenient);
  // This has to come before the result is looked at: a missing or failed `ape` alone would pass
  // for a file without a usable APEv2 tag.
  if (s.first_failure()) return fail(*s.first_failure());
  // A tag that begins before `start` lies in bytes the caller has already accounted for. With a
  // leading tag ending at 1000, one found at offset 900 is ignored.
  if (ape && ape->found.present && ape->found.span.offset >= start)
    media.insert_tag(ape_tag_to_generic(ape->found.tag));
  return {};
}

// MPEG and ADTS: a leading ID3v2 tag, then the tags at the end.
Result<void> read_mpeg(Stream& s, TaggedMedia& media, const ReadOptions& options) {
  auto id3 = read_id3v2_at(s, 0, options.max_piece);
  if (!id3) return fail(id3.error().message);
  if (id3->tag) media.insert_tag(std::move(*id3->tag));
  // The end of the leading tag is the lower bound for the tail search, so bytes inside the ID3v2
  // tag are not taken for a closing tag.
  return read_tail_tags(s, media, id3->end);
}

Result<void> read_riff(Stream& s, TaggedMedia& media, const ReadOptions& options) {
  auto layout = scan_riff(s);
  if (!layout) return fail(layout.error());
  auto tags = read_riff_tags(s, *layout, options);
  if (!tags) return fail(tags.error());
  // Either tag may be absent, and a file with neither still reads successfully, with no tags.
  if (tags->id3v2) media.insert_tag(std::move(*tags->id3v2));
  if (tags->text) media.insert_tag(std::move(*tags->text));
  return {};
}

// FLAC and the Ogg codecs also hand the native comment block they read to
// `native` when it is given (what read_vorbis_comments reads).
Result<void> read_flac(Stream& s, TaggedMedia& media, const ReadOptions& options,
                       VorbisComments* native) {
  auto layout = scan_flac(s);
  if (!layout) return fail(layout.error());
  auto comments = read_flac_comments(s, *layout, options);
  if (!comments) return fail(comments.error());
  // read_flac_comments gives an empty block for a file that has none, so the layout is asked
  // whether one is stored. A stored but empty block yields an empty tag; no block and no pictures
  // yields no tag; pictures alone are enough for one.
  const bool has_block = std::any_of(layout->blocks.begin(), layout->blocks.end(),
                                     [](const FlacBlock& b) { return b.type == kFlacVorbisComment; });
  if (has_block || !comments->pictures.empty())
    media.insert_tag(vorbis_comments_to_tag(*comments));
  // The move comes last because the conversion above still reads `comments`. `native` is filled
  // even when no tag was inserted.
  if (native) *native = std::move(*comments);
  return {};
}

Result<void> read_ogg(Stream& s, TaggedMedia& media, const ReadOptions& options,
                      VorbisComments* native) {
  auto comments = read_ogg_comments(s, media.file_type.kind, options);
  if (!comments) return fail(comments.error());
  // Unlike FLAC, a tag is inserted even when the comment packet holds no comments.
  media.insert_tag(vorbis_comments_to_tag(*comments));
  if (native) *native = std::move(*comments);
  return {};
}

}  // namespace

namespace {

// Picks the reader by file kind, then applies what is common to all kinds: one failure text and
// the filter for unknown items. `native` is touched by the FLAC and Ogg readers alone, so for
// other kinds it stays as the caller passed it.
std::expected<TaggedMedia, ReadError> read_tagged(Stream& s, const MediaFileType& type,
                                                  const ReadOptions& options,
                                                  VorbisComments* native) {
  TaggedMedia media;
  media.file_type = type;
  Result<void> done;
  switch (type.kind) {
    case FileKind::Mpeg:
    case FileKind::Aac:
      done = read_mpeg(s, media, options);
      break;
    case FileKind::Wav:
    case FileKind::Aiff:
      done = read_riff(s, media, options);
      break;
    case FileKind::Flac:
      done = read_flac(s, media, options, native);
      break;
    case FileKind::Vorbis:
    case FileKind::Opus:
    case FileKind::Speex:
      done = read_ogg(s, media, options, native);
      break;
    // Monkey's Audio, Musepack and WavPack keep their tags at the end.
    case FileKind::Ape:
    case FileKind::Mpc:
    case FileKind::WavPack:
      // These kinds are not searched for a leading tag, so the tail may begin at offset 0.
      done = read_tail_tags(s, media, 0);
      break;
    default:
      done = fail("no reader for this type");
      break;
  }
  // The reader's own message is dropped here; the caller sees just the text for the file type.
  if (!done) return std::unexpected(ReadError{parse_failure_text(type)});
  // Items without a generic key go unless the caller asked to keep them. Pictures stay, a tag left
  // without items stays in the list, and a block already handed to `native` keeps all its
  // comments.
  if (!options.keep_unknown) {
    for (GenericTag& tag : media.tags)
      std::erase_if(tag.items, [](const TagItem& item) { return !item.key; });
  }
  return media;
}

}  // namespace

std::expected<TaggedMedia, ReadError> read_tagged_file(Stream& s, const MediaFileType& type,
                                                       const ReadOptions& options) {
  return read_tagged(s, type, options, nullptr);
}

std::expected<TaggedVorbisMedia, ReadError> read_tagged_vorbis_file(Stream& s,
                                                                    const MediaFileType& type,
                                                                    const ReadOptions& options) {
  // Checked before reading, because a reader that ignores `native` would otherwise succeed and
  // leave `comments` empty.
  if (primary_tag_kind(type) != TagKind::VorbisComments)
    return std::unexpected(ReadError{parse_failure_text(type)});
  TaggedVorbisMedia out;
  auto media = read_tagged(s, type, options, &out.comments);
  if (!media) return std::unexpected(std::move(media.error()));
  out.media = std::move(*media);
  return out;
}

std::expected<TaggedMedia, ReadError> read_tagged_file(Stream& s, const ReadOptions& options) {
  auto type = probe_file_type(s, options);
  // Two cases share one message: the outer result is empty when the stream failed, the inner one
  // when no known type fits.
  if (!type || !*type) return std::unexpected(ReadError{parse_failure_text(std::nullopt)});
  return read_tagged_file(s, **type, options);
}

std::expected<VorbisComments, ReadError> read_vorbis_comments(Stream& s,
                                                              const MediaFileType& type,
                                                              const ReadOptions& options) {
  // Starts as a failure, so a kind that matches neither branch below falls through to the error
  // return.
  Result<VorbisComments> got = fail("not a Vorbis-tagged type");
  if (type.kind == FileKind::Flac) {
    auto layout = scan_flac(s);
    got = layout ? read_flac_comments(s, *layout, options) : fail(layout.error());
  } else if (type.kind == FileKind::Vorbis || type.kind == FileKind::Opus ||
             type.kind == FileKind::Speex) {
    got = read_ogg_comments(s, type.kind, options);
  }
  if (!got) return std::unexpected(ReadError{parse_failure_text(type)});
  return std::move(*got);
}

GenericTag vorbis_comments_to_tag(const VorbisComments& comments) {
  GenericTag tag(TagKind::VorbisComments);
  // An upper bound, as comments without an equals sign are left out.
  tag.items.reserve(comments.comments.size());
  for (std::size_t i = 0; i < comments.comments.size(); ++i) {
    const VorbisComment& c = comments.comments[i];
    // The index counts skipped comments too, so it points back into the block as stored. If the
    // second of three comments has no equals sign, the two items carry sources 0 and 2.
    const auto source = static_cast<std::uint32_t>(i);
    if (!c.has_equals) continue;  // no name, no value: nothing to show
    TagItem item;
    item.key = key_from_native(TagKind::VorbisComments, c.key);
    item.native_key = c.key;
    // The lossy text is for display and may differ from the stored bytes when they are not valid
    // UTF-8; `raw` keeps those unchanged.
    item.text = text::decode_utf8_lossy(c.value);
    item.raw = c.value;
    item.source = source;
    tag.items.push_back(std::move(item));
  }
  for (const Picture& p : comments.pictures) tag.pictures.push_back(p);
  return tag;
}

}  // namespace olnar::audiometa
