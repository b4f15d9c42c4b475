// The audio-metadata model: file types, tag kinds, format-neutral keys, and
// the tags of one file as read from its stream.
//
//   TaggedMedia media = ...;                       // from read_tagged_media()
//   const GenericTag* tag = media.tag(primary_tag_kind(media.file_type));
//   if (tag) std::optional<std::string_view> t = tag->first_text(GenericKey::TrackTitle);
//   for (const TagItem& item : tag->items)         // stored order, duplicates kept
//     print(item_key_name(item), item.text());
//
// Items keep what the file stored: the native key as written (original case),
// the value bytes as stored, and, for formats that split one stored field
// into several values, which stored field they came from. Nothing is sorted,
// merged or dropped: duplicates and empty values stay. Text values are
// decoded lossily (U+FFFD) for display only; `raw` keeps the bytes.
//
// This library knows nothing of the code above it and never builds JSON.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olnar::audiometa {

// ---- File types ------------------------------------------------------------

enum class FileKind : std::uint8_t {
  Aac,
  Aiff,
  Ape,
  Flac,
  Mpeg,
  Mp4,
  Mpc,
  Opus,
  Vorbis,
  Speex,
  Wav,
  WavPack,
  Custom,  // a type named by the code above the library (e.g. "Tak")
};

struct MediaFileType {
  FileKind kind = FileKind::Mpeg;
  std::string custom_name;  // only for FileKind::Custom

  MediaFileType() = default;
  MediaFileType(FileKind k) : kind(k) {}  // NOLINT: a kind is a type
  static MediaFileType custom(std::string name) {
    MediaFileType t(FileKind::Custom);
    t.custom_name = std::move(name);
    return t;
  }
  bool operator==(const MediaFileType&) const = default;
};

// "Aac", "Aiff", "Ape", "Flac", "Mpeg", "Mp4", "Mpc", "Opus", "Vorbis",
// "Speex", "Wav", "WavPack"; a custom type prints as Custom("<name>").
std::string file_type_name(const MediaFileType& type);

// ---- Tag kinds -------------------------------------------------------------

enum class TagKind : std::uint8_t {
  Ape,
  Id3v1,
  Id3v2,
  Mp4Ilst,
  VorbisComments,
  RiffInfo,
  AiffText,
};
inline constexpr std::size_t kTagKindCount = 7;

// "Ape", "Id3v1", "Id3v2", "Mp4Ilst", "VorbisComments", "RiffInfo", "AiffText".
std::string_view tag_kind_name(TagKind kind);

// Aac, Aiff, Mpeg, Wav -> Id3v2; Flac, Opus, Vorbis, Speex -> VorbisComments;
// Ape, Mpc, WavPack -> Ape; Mp4 -> Mp4Ilst; a custom type -> Ape.
TagKind primary_tag_kind(const MediaFileType& type);

// The tag kinds a file type can hold, in the fixed order a TaggedMedia keeps
// them (primary first): Mpeg and Aac: Id3v2, Id3v1, Ape; Wav: Id3v2,
// RiffInfo; Aiff: Id3v2, AiffText; Flac, Opus, Vorbis, Speex:
// VorbisComments; Ape, Mpc, WavPack: Ape, Id3v1; Mp4: Mp4Ilst; custom: Ape.
std::vector<TagKind> tag_kinds_of(const MediaFileType& type);

enum class TagSupport : std::uint8_t { Unsupported, ReadOnly, ReadWrite };
// What this library can do with a tag kind in a file type: every kind of
// tag_kinds_of() is read and written (an ADTS stream closes with its tags
// as an MPEG stream does, so its APEv2 tag is kept up to date alike).
TagSupport tag_support(const MediaFileType& type, TagKind kind);

// ---- Generic keys ----------------------------------------------------------

// The format-neutral item keys, values 0 to 108 in this order.
enum class GenericKey : std::uint8_t {
  AlbumTitle, SetSubtitle, ShowName, ContentGroup, TrackTitle, TrackSubtitle,
  OriginalAlbumTitle, OriginalArtist, OriginalLyricist, AlbumTitleSortOrder,
  AlbumArtistSortOrder, TrackTitleSortOrder, TrackArtistSortOrder, ShowNameSortOrder,
  ComposerSortOrder, AlbumArtist, AlbumArtists, TrackArtist, TrackArtists, Arranger,
  Writer, Composer, Conductor, Director, Engineer, Lyricist, MixDj, MixEngineer,
  Performer, Producer, Publisher, Label, InternetRadioStationName,
  InternetRadioStationOwner, Remixer, DiscNumber, DiscTotal, TrackNumber, TrackTotal,
  Popularimeter, ParentalAdvisory, RecordingDate, Year, ReleaseDate,
  OriginalReleaseDate, Isrc, Barcode, AcoustId, AcoustIdFingerprint, CatalogNumber,
  Work, Movement, MovementNumber, MovementTotal, ReleaseCountry,
  MusicBrainzRecordingId, MusicBrainzTrackId, MusicBrainzReleaseId,
  MusicBrainzReleaseGroupId, MusicBrainzArtistId, MusicBrainzReleaseArtistId,
  MusicBrainzWorkId, MusicBrainzReleaseType, FlagCompilation, FlagPodcast, FileOwner,
  TaggingTime, Length, OriginalFileName, OriginalMediaType, EncodedBy,
  EncoderSoftware, EncoderSettings, EncodingTime, ReplayGainAlbumGain,
  ReplayGainAlbumPeak, ReplayGainTrackGain, ReplayGainTrackPeak, R128TrackGain,
  R128AlbumGain, AudioFileUrl, AudioSourceUrl, CommercialInformationUrl, CopyrightUrl,
  TrackArtistUrl, RadioStationUrl, PaymentUrl, PublisherUrl, Genre, InitialKey, Color,
  Mood, Bpm, IntegerBpm, CopyrightMessage, License, PodcastDescription,
  PodcastSeriesCategory, PodcastUrl, PodcastGlobalUniqueId, PodcastKeywords, Comment,
  Description, Language, Script, Lyrics, UnsyncLyrics, AppleXid,
  AppleId3v2ContentGroup,
};
inline constexpr std::size_t kGenericKeyCount = 109;

// The printed name of a key, e.g. "TrackTitle".
std::string_view generic_key_name(GenericKey key);
// All keys in value order (for tables and tests).
const std::array<GenericKey, kGenericKeyCount>& all_generic_keys();

// The native key this library writes for `key` in a tag of `kind`, or
// nothing when the kind has no place for it. Vorbis names are upper case
// ("TITLE"); ID3v2 keys are v2.4 frame ids, or "TXXX:"/"WXXX:" + the
// description for user frames ("TXXX:CATALOGNUMBER"); RIFF INFO and AIFF
// keys are chunk ids ("INAM", "NAME", "(c) "); ID3v1 keys are field names.
std::optional<std::string_view> key_to_native(TagKind kind, GenericKey key);
// The key a native key reads as, or nothing (the item is then Unknown).
// Vorbis names, APE keys, ID3v2 user-frame descriptions and MP4 freeform
// names ("----:com.apple.iTunes:ISRC") compare ASCII letters without regard
// to case; frame and chunk ids and MP4 four-byte codes compare exactly.
std::optional<GenericKey> key_from_native(TagKind kind, std::string_view native);

// ---- Items -----------------------------------------------------------------

enum class ValueKind : std::uint8_t {
  Text,     // `text` holds the decoded value
  Binary,   // bytes with no text meaning (an unknown frame body, a rating...)
  Locator,  // a URL
};

struct TagItem {
  // Nothing when the native key has no GenericKey: printed Unknown("<native>").
  std::optional<GenericKey> key;
  // The key as the file stores it: the Vorbis name as written, the ID3v2
  // frame id ("TXXX:" / "WXXX:" + description for user frames, "COMM:" +
  // description for a described comment), the RIFF/AIFF chunk id, the ID3v1
  // field name, the APEv2 item key.
  std::string native_key;
  ValueKind kind = ValueKind::Text;
  // Text and Locator values: UTF-8 (decoded lossily from the stored coding).
  std::string text;
  // The value bytes as stored, in their stored coding: a Vorbis value after
  // '=', an ID3v2 frame body (shared by every value split from it), a chunk
  // body, an ID3v1 field. For a Binary value this is the value.
  std::string raw;
  // ID3v2 COMM/USLT and user frames: description and 3-letter language.
  std::string description;
  std::string language;
  // Which stored field (frame, comment, chunk) of the tag the item came
  // from, counted from 0 in stored order; nothing for an item added in
  // memory. Several items share a field when one stored field held several
  // values (an ID3v2.4 text list, TRCK "3/12").
  std::optional<std::uint32_t> source;

  // A text item added in memory: description empty, language "XXX".
  static TagItem text_item(GenericKey key, std::string_view native, std::string value);
  bool is_text() const { return kind == ValueKind::Text; }
};

// "TrackTitle" for a keyed item, Unknown("<native key>") otherwise (a key
// that is not valid UTF-8 is shown with U+FFFD).
std::string item_key_name(const TagItem& item);

// The name a writer of `kind` stores an item under: its own native key where
// that reads as the item's key in `kind` (so a value that replaces a stored
// one keeps the stored name: "YEAR" in APEv2, ITRK in RIFF INFO), else the
// key's native name; an item without a key, or whose key has no name in
// `kind`, keeps its native key.
std::string_view item_native_name(const TagItem& item, TagKind kind);

// ---- Pictures --------------------------------------------------------------

// Picture information a FLAC PICTURE block (or a Vorbis picture) stores.
struct PictureInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t color_depth = 0;
  std::uint32_t num_colors = 0;
  bool operator==(const PictureInfo&) const = default;
};

struct Picture {
  // The stored picture type (0 to 20 in well-formed files; kept as stored).
  std::uint32_t type = 3;
  // The MIME text as stored; empty when none is stored. ID3v2.2 image
  // formats are kept as their MIME equivalents ("PNG" -> "image/png").
  std::string mime;
  // Text as stored: FLAC and Vorbis pictures keep their MIME and
  // description bytes unchanged (they need not be UTF-8, so a write gives
  // them back); ID3v2 descriptions are decoded to UTF-8. Decode lossily for
  // display.
  std::string description;
  std::string data;
  // Stored picture information (FLAC blocks, Vorbis pictures); nothing for
  // pictures from ID3v2 and other formats that store none.
  std::optional<PictureInfo> info;
  // Which stored field of the tag the picture came from (see TagItem).
  std::optional<std::uint32_t> source;

  // Same picture for write-back purposes: type, MIME, description, data.
  bool same_content(const Picture& o) const {
    return type == o.type && mime == o.mime && description == o.description &&
           data == o.data;
  }
};

// The MIME texts of the five image types this library knows: "image/png",
// "image/jpeg", "image/tiff", "image/bmp", "image/gif"; nothing otherwise.
std::optional<std::string_view> known_mime_type(std::string_view mime);

// ---- Tags ------------------------------------------------------------------

// A field of a tag as the file stores it, kept so a writer can copy what
// the model does not represent: for ID3v2 a frame (id, the two flag bytes of
// the version read, the body after any tag-level unsynchronisation).
struct StoredField {
  std::string id;
  std::uint8_t status_flags = 0;
  std::uint8_t format_flags = 0;
  std::string body;
  // How many items and pictures the reader made from it; a writer copies the
  // field as stored only while all of them are still in the tag.
  std::uint32_t item_count = 0;
  std::uint32_t picture_count = 0;
};

// One tag of one kind: items and pictures in stored order.
struct GenericTag {
  TagKind kind = TagKind::Id3v2;
  std::vector<TagItem> items;
  std::vector<Picture> pictures;
  // ID3v2: the major version read (2, 3 or 4); 4 for a tag made in memory.
  std::uint8_t id3_version = 4;
  // ID3v2: the header flags of the tag read (unsynchronisation 0x80...).
  std::uint8_t id3_flags = 0;
  // The stored fields in order (ID3v2 frames); items and pictures refer to
  // them by `source`.
  std::vector<StoredField> stored;

  explicit GenericTag(TagKind k) : kind(k) {}

  // The first item of the key whose value is text.
  std::optional<std::string_view> first_text(GenericKey key) const;
  // The text values of the key's items, in stored order.
  std::vector<std::string_view> texts(GenericKey key) const;
  // Removes every item of the key.
  void remove_key(GenericKey key);
  // Replaces the key's items by one text item, appended at the end. False,
  // and nothing changed, when the key has no native form in this tag's kind.
  bool insert_text(GenericKey key, std::string value);
  // Appends an item; false when its key has no native form in this kind.
  // An Unknown item is taken as it is.
  bool push_item(TagItem item);
  void push_picture(Picture picture) { pictures.push_back(std::move(picture)); }
  // REQUIRES: index < pictures.size().
  void remove_picture(std::size_t index);
};

// The tags of one file, in the fixed order of tag_kinds_of(), only those
// present. The primary tag, when present, is first.
struct TaggedMedia {
  MediaFileType file_type;
  std::vector<GenericTag> tags;

  const GenericTag* tag(TagKind kind) const;
  GenericTag* tag(TagKind kind);
  // Puts the tag in its place in the fixed order, replacing one of the same
  // kind.
  void insert_tag(GenericTag tag);
};

// ---- Native Vorbis comments -------------------------------------------------

// One comment as stored: the bytes before the first '=' and the bytes after
// it. Neither has to be valid UTF-8. A stored comment without '=' is kept
// whole in `key` with `has_equals` false, so that a write gives it back as
// it was; it is no item of any name (it has neither key nor value).
struct VorbisComment {
  std::string key;
  std::string value;
  bool has_equals = true;
  bool operator==(const VorbisComment&) const = default;
};

// A Vorbis comment block: vendor, comments in stored order, and the pictures
// kept with it (FLAC PICTURE blocks, or the METADATA_BLOCK_PICTURE comments
// of an Ogg stream that decode to a picture).
struct VorbisComments {
  std::string vendor;
  std::vector<VorbisComment> comments;
  std::vector<Picture> pictures;
  // Opus: the data an encoder keeps after the last comment, when its first
  // byte has the lowest bit set (data with that bit clear may be dropped);
  // written back as it is. Empty otherwise.
  std::string trailing;
  // File icons that insert_picture let a later one of the same type replace
  // (a FLAC file may store two PICTURE blocks of type 1): nobody lists them,
  // but a writer that keeps the stored blocks keeps them too.
  std::size_t replaced_pictures = 0;

  // Appends a comment at the end of the list.
  void push(std::string key, std::string value) {
    comments.push_back({std::move(key), std::move(value)});
  }
  // Adds a picture at the end; a picture of type 1 or 2 (the file icons)
  // replaces an earlier picture of the same type. Without `info` the
  // picture information is computed from the image (PNG and JPEG headers;
  // zeros for other data).
  void insert_picture(Picture picture);
};

// Picture information read from the image's own header: width, height,
// colour depth and palette size for PNG, JPEG and GIF; zeros otherwise.
PictureInfo picture_info_from_image(std::string_view data);

// ---- Read options and results ----------------------------------------------

// The largest single piece (a tag, a block, a packet, a picture) any reader
// allocates for.
inline constexpr std::uint64_t kMaxPieceBytes = 16777216;  // 16 MiB
// How far the probe and the MPEG/ADTS readers look past leading junk.
inline constexpr std::uint64_t kMaxJunkBytes = 1024;

struct ReadOptions {
  std::uint64_t max_piece = kMaxPieceBytes;
  std::uint64_t max_junk = kMaxJunkBytes;
  bool read_tags = true;
  bool read_pictures = true;
  // Audio properties are never read by this library; the switch exists so a
  // caller can state it.
  bool read_properties = false;
  // Items with no GenericKey are kept (as Unknown) so a later save keeps
  // them.
  bool keep_unknown = true;
};

}  // namespace olnar::audiometa
