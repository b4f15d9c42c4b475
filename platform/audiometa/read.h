// Probing a stream's file type and reading its tags.
//
//   MemoryStream s(file_bytes, /*writable=*/false);     // or any Stream
//   auto type = probe_file_type(s);           // StreamResult<std::optional<MediaFileType>>
//   if (!type) return type.error().message;   // the stream's own failure text
//   auto media = read_tagged_file(s, **type, ReadOptions{});
//   if (!media) return media.error().message; // "failed to parse Flac file"
//
// Readers never read audio beyond the frame-sync check of the probe, never
// scan a whole file, allocate at most ReadOptions::max_piece bytes for any
// one piece, and never read past the stream. Damaged or truncated input
// gives an error or a result, never a crash.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audiometa/model.h"
#include "platform/audiometa/stream.h"

namespace olnar::audiometa {

// What a failed read displays: "failed to parse file" when no file type is
// known, else "failed to parse " + file_type_name + " file".
struct ReadError {
  std::string message;
};

std::string parse_failure_text(const std::optional<MediaFileType>& type);

// The file type from the leading bytes: leading ID3v2 tags are skipped (not
// counted as junk); then, in this order, "fLaC"; "OggS" whose first packet
// starts "\x01vorbis" (Vorbis), "OpusHead" (Opus) or "Speex   " (Speex);
// "RIFF"...."WAVE"; "FORM"...."AIFF"/"AIFC"; "MAC "; "MPCK"/"MP+"; "wvpk"; a
// box size followed by "ftyp" (Mp4). A container whose tags are not read
// here is untyped, whatever its payload holds: "OggS" whose first packet is
// none of the above; 1A 45 DF A3 (Matroska, WebM); ".snd" or "dns." (Sun
// AU); "riff" and the rest of Wave64's GUID; "nut/multimedia container"
// (NUT); ".SoX" or "XoS." (SoX). Only then at most max_junk bytes are looked
// through for frame sync: an ADTS header is Aac, an MPEG audio header whose
// next frame starts with a consistent header is Mpeg; both headers lie
// before the tags that close the file (an ID3v1 tag, an APEv2 tag, as
// tail_tags_start finds them). Nothing when no type fits. Fails only with a
// stream failure (its text unchanged).
StreamResult<std::optional<MediaFileType>> probe_file_type(Stream& s,
                                                           const ReadOptions& options = {});

// Reads the tags of a stream of a known type into a TaggedMedia: tags in the
// fixed order of tag_kinds_of(), only those present. Any failure (a stream
// failure included) displays as parse_failure_text(type).
std::expected<TaggedMedia, ReadError> read_tagged_file(Stream& s, const MediaFileType& type,
                                                       const ReadOptions& options = {});

// probe_file_type, then read_tagged_file; an unknown type fails with
// "failed to parse file".
std::expected<TaggedMedia, ReadError> read_tagged_file(Stream& s,
                                                       const ReadOptions& options = {});

// read_tagged_file of a Flac, Opus, Vorbis or Speex stream together with
// the native comment block that read_vorbis_comments gives for it, both from
// one read of the stream. Another type fails with parse_failure_text(type).
struct TaggedVorbisMedia {
  TaggedMedia media;
  VorbisComments comments;
};
std::expected<TaggedVorbisMedia, ReadError> read_tagged_vorbis_file(
    Stream& s, const MediaFileType& type, const ReadOptions& options = {});

// The native Vorbis comment block of a Flac, Opus, Vorbis or Speex stream.
// Flac: the VORBIS_COMMENT block (an empty block when there is none) and
// every PICTURE block in stored order, with its stored information, added
// through VorbisComments::insert_picture. Ogg: the comment packet of the
// logical stream; each METADATA_BLOCK_PICTURE comment that decodes to a
// picture is one of its pictures instead of a comment (when
// options.read_pictures), and an Opus packet keeps the data after its last
// comment that is to be kept. Another type fails with
// parse_failure_text(type).
std::expected<VorbisComments, ReadError> read_vorbis_comments(Stream& s,
                                                              const MediaFileType& type,
                                                              const ReadOptions& options = {});

// The GenericTag of a comment block: one item per comment in stored order
// (key from key_from_native, value text decoded lossily, raw bytes kept)
// and the block's pictures.
GenericTag vorbis_comments_to_tag(const VorbisComments& comments);

}  // namespace olnar::audiometa
