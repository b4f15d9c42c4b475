/*
 * Maps tag fields between a format-neutral GenericKey and the names each tag format stores, and
 * holds the operations on the in-memory tag model. One static table per tag kind, picked by
 * table_of, drives both directions: key_to_native finds the name to write, key_from_native the key
 * for a name that was read. GenericTag asks key_to_native before it takes a keyed item, so a key
 * the format has no name for is refused. A second set of switches ties file kinds to the tag kinds
 * they may carry, and that list also fixes the order in which TaggedMedia keeps its tags. Table
 * order carries meaning throughout, because each lookup stops at the first matching row.
 */
#include "platform/audiometa/model.h"

#include <algorithm>
#include <utility>

#include "platform/text/text.h"

namespace olnar::audiometa {
namespace {

using K = GenericKey;

// Indexed by the numeric value of GenericKey, so the order here must match the enumerators
// exactly. Swapping two names, or adding an enumerator in the middle without its name at the same
// position, shifts the result of generic_key_name with no compile error. Too many names fail to
// compile, but too few leave the last entries empty.
constexpr std::array<std::string_view, kGenericKeyCount> kKeyNames = {
    "AlbumTitle", "SetSubtitle", "ShowName", "ContentGroup", "TrackTitle", "TrackSubtitle",
    "OriginalAlbumTitle", "OriginalArtist", "OriginalLyricist", "AlbumTitleSortOrder",
    "AlbumArtistSortOrder", "TrackTitleSortOrder", "TrackArtistSortOrder",
    "ShowNameSortOrder", "ComposerSortOrder", "AlbumArtist", "AlbumArtists", "TrackArtist",
    "TrackArtists", "Arranger", "Writer", "Composer", "Conductor", "Director", "Engineer",
    "Lyricist", "MixDj", "MixEngineer", "Performer", "Producer", "Publisher", "Label",
    "InternetRadioStationName", "InternetRadioStationOwner", "Remixer", "DiscNumber",
    "DiscTotal", "TrackNumber", "TrackTotal", "Popularimeter", "ParentalAdvisory",
    "RecordingDate", "Year", "ReleaseDate", "OriginalReleaseDate", "Isrc", "Barcode",
    "AcoustId", "AcoustIdFingerprint", "CatalogNumber", "Work", "Movement",
    "MovementNumber", "MovementTotal", "ReleaseCountry", "MusicBrainzRecordingId",
    "MusicBrainzTrackId", "MusicBrainzReleaseId", "MusicBrainzReleaseGroupId",
    "MusicBrainzArtistId", "MusicBrainzReleaseArtistId", "MusicBrainzWorkId",
    "MusicBrainzReleaseType", "FlagCompilation", "FlagPodcast", "FileOwner", "TaggingTime",
    "Length", "OriginalFileName", "OriginalMediaType", "EncodedBy", "EncoderSoftware",
    "EncoderSettings", "EncodingTime", "ReplayGainAlbumGain", "ReplayGainAlbumPeak",
    "ReplayGainTrackGain", "ReplayGainTrackPeak", "R128TrackGain", "R128AlbumGain",
    "AudioFileUrl", "AudioSourceUrl", "CommercialInformationUrl", "CopyrightUrl",
    "TrackArtistUrl", "RadioStationUrl", "PaymentUrl", "PublisherUrl", "Genre",
    "InitialKey", "Color", "Mood", "Bpm", "IntegerBpm", "CopyrightMessage", "License",
    "PodcastDescription", "PodcastSeriesCategory", "PodcastUrl", "PodcastGlobalUniqueId",
    "PodcastKeywords", "Comment", "Description", "Language", "Script", "Lyrics",
    "UnsyncLyrics", "AppleXid", "AppleId3v2ContentGroup",
};

// One row of a mapping table. A key may have several rows (alternative spellings), and a native
// name may serve several keys (TRCK holds both the track number and the total), so neither column
// is unique and the row order settles both cases.
struct KeyName {
  GenericKey key;
  // Views a string literal, so it stays valid for the whole run and lookups can hand it out
  // without copying. Similar words do not imply the same key: in Vorbis comments
  // MUSICBRAINZ_TRACKID is the recording id, and MOVEMENT is the movement number while
  // MOVEMENTNAME is its name.
  std::string_view native;
};

// Vorbis comment names. The first name of a key is the one written; later
// spellings are read only.
constexpr KeyName kVorbisNames[] = {
    {K::AlbumTitle, "ALBUM"},
    {K::SetSubtitle, "DISCSUBTITLE"},
    {K::ContentGroup, "GROUPING"},
    {K::TrackTitle, "TITLE"},
    {K::TrackSubtitle, "SUBTITLE"},
    {K::AlbumTitleSortOrder, "ALBUMSORT"},
    {K::AlbumArtistSortOrder, "ALBUMARTISTSORT"},
    {K::TrackTitleSortOrder, "TITLESORT"},
    {K::TrackArtistSortOrder, "ARTISTSORT"},
    {K::AlbumArtist, "ALBUMARTIST"},
    {K::AlbumArtists, "ALBUMARTISTS"},
    {K::TrackArtist, "ARTIST"},
    {K::TrackArtists, "ARTISTS"},
    {K::Arranger, "ARRANGER"},
    {K::Writer, "AUTHOR"},
    {K::Composer, "COMPOSER"},
    {K::Conductor, "CONDUCTOR"},
    {K::Director, "DIRECTOR"},
    {K::Engineer, "ENGINEER"},
    {K::Lyricist, "LYRICIST"},
    {K::MixDj, "DJMIXER"},
    {K::MixEngineer, "MIXER"},
    {K::Performer, "PERFORMER"},
    {K::Producer, "PRODUCER"},
    {K::Publisher, "PUBLISHER"},
    {K::Label, "LABEL"},
    {K::Remixer, "REMIXER"},
    {K::DiscNumber, "DISCNUMBER"},
    {K::DiscTotal, "DISCTOTAL"},
    {K::TrackNumber, "TRACKNUMBER"},
    {K::TrackTotal, "TRACKTOTAL"},
    {K::Popularimeter, "RATING"},
    {K::RecordingDate, "DATE"},
    {K::Year, "YEAR"},
    {K::ReleaseDate, "RELEASEDATE"},
    {K::OriginalReleaseDate, "ORIGINALDATE"},
    {K::Isrc, "ISRC"},
    {K::Barcode, "BARCODE"},
    {K::AcoustId, "ACOUSTID_ID"},
    {K::AcoustIdFingerprint, "ACOUSTID_FINGERPRINT"},
    {K::CatalogNumber, "CATALOGNUMBER"},
    {K::Work, "WORK"},
    {K::Movement, "MOVEMENTNAME"},
    {K::MovementNumber, "MOVEMENT"},
    {K::MovementTotal, "MOVEMENTTOTAL"},
    {K::ReleaseCountry, "RELEASECOUNTRY"},
    {K::MusicBrainzRecordingId, "MUSICBRAINZ_TRACKID"},
    {K::MusicBrainzTrackId, "MUSICBRAINZ_RELEASETRACKID"},
    {K::MusicBrainzReleaseId, "MUSICBRAINZ_ALBUMID"},
    {K::MusicBrainzReleaseGroupId, "MUSICBRAINZ_RELEASEGROUPID"},
    {K::MusicBrainzArtistId, "MUSICBRAINZ_ARTISTID"},
    {K::MusicBrainzReleaseArtistId, "MUSICBRAINZ_ALBUMARTISTID"},
    {K::MusicBrainzWorkId, "MUSICBRAINZ_WORKID"},
    {K::MusicBrainzReleaseType, "RELEASETYPE"},
    {K::FlagCompilation, "COMPILATION"},
    {K::OriginalMediaType, "MEDIA"},
    {K::EncodedBy, "ENCODEDBY"},
    {K::EncoderSoftware, "ENCODER"},
    {K::EncoderSettings, "ENCODING"},
    {K::ReplayGainAlbumGain, "REPLAYGAIN_ALBUM_GAIN"},
    {K::ReplayGainAlbumPeak, "REPLAYGAIN_ALBUM_PEAK"},
    {K::ReplayGainTrackGain, "REPLAYGAIN_TRACK_GAIN"},
    {K::ReplayGainTrackPeak, "REPLAYGAIN_TRACK_PEAK"},
    {K::R128TrackGain, "R128_TRACK_GAIN"},
    {K::R128AlbumGain, "R128_ALBUM_GAIN"},
    {K::Genre, "GENRE"},
    {K::InitialKey, "INITIALKEY"},
    {K::Color, "COLOR"},
    {K::Mood, "MOOD"},
    {K::Bpm, "BPM"},
    {K::CopyrightMessage, "COPYRIGHT"},
    {K::License, "LICENSE"},
    {K::Comment, "COMMENT"},
    {K::Description, "DESCRIPTION"},
    {K::Language, "LANGUAGE"},
    {K::Script, "SCRIPT"},
    {K::Lyrics, "LYRICS"},
    {K::UnsyncLyrics, "UNSYNCEDLYRICS"},
    // Further spellings, read only.
    {K::AlbumArtist, "ALBUM ARTIST"},
    {K::AlbumArtists, "ALBUM ARTISTS"},
    {K::Writer, "WRITER"},
    {K::Label, "ORGANIZATION"},
    {K::Remixer, "MIXARTIST"},
    {K::DiscTotal, "TOTALDISCS"},
    {K::TrackTotal, "TOTALTRACKS"},
    {K::OriginalReleaseDate, "ORIGINALYEAR"},
    {K::EncodedBy, "ENCODED-BY"},
    {K::EncodedBy, "ENCODED_BY"},
    {K::EncoderSettings, "ENCODERSETTINGS"},
    {K::InitialKey, "KEY"},
};

// ID3v2.4 frame ids; user frames as "TXXX:" / "WXXX:" + description. The
// first entry of a key is the one written. TrackTotal and DiscTotal live in
// TRCK / TPOS ("3/12"); v2.3 TYER reads as RecordingDate.
constexpr KeyName kId3v2Names[] = {
    {K::AlbumTitle, "TALB"},
    {K::SetSubtitle, "TSST"},
    {K::ContentGroup, "TIT1"},
    {K::TrackTitle, "TIT2"},
    {K::TrackSubtitle, "TIT3"},
    {K::OriginalAlbumTitle, "TOAL"},
    {K::OriginalArtist, "TOPE"},
    {K::OriginalLyricist, "TOLY"},
    {K::AlbumTitleSortOrder, "TSOA"},
    {K::AlbumArtistSortOrder, "TSO2"},
    {K::TrackTitleSortOrder, "TSOT"},
    {K::TrackArtistSortOrder, "TSOP"},
    {K::ComposerSortOrder, "TSOC"},
    {K::AlbumArtist, "TPE2"},
    {K::AlbumArtists, "TXXX:ALBUMARTISTS"},
    {K::TrackArtist, "TPE1"},
    {K::TrackArtists, "TXXX:ARTISTS"},
    {K::Writer, "TXXX:WRITER"},
    {K::Composer, "TCOM"},
    {K::Conductor, "TPE3"},
    {K::Director, "TXXX:DIRECTOR"},
    {K::Lyricist, "TEXT"},
    {K::Performer, "TXXX:PERFORMER"},
    {K::Publisher, "TPUB"},
    {K::Label, "TXXX:LABEL"},
    {K::InternetRadioStationName, "TRSN"},
    {K::InternetRadioStationOwner, "TRSO"},
    {K::Remixer, "TPE4"},
    {K::DiscNumber, "TPOS"},
    {K::DiscTotal, "TPOS"},
    {K::TrackNumber, "TRCK"},
    {K::TrackTotal, "TRCK"},
    {K::Popularimeter, "POPM"},
    {K::ParentalAdvisory, "TXXX:ITUNESADVISORY"},
    {K::RecordingDate, "TDRC"},
    {K::ReleaseDate, "TDRL"},
    {K::OriginalReleaseDate, "TDOR"},
    {K::Isrc, "TSRC"},
    {K::Barcode, "TXXX:BARCODE"},
    {K::AcoustId, "TXXX:Acoustid Id"},
    {K::AcoustIdFingerprint, "TXXX:Acoustid Fingerprint"},
    {K::CatalogNumber, "TXXX:CATALOGNUMBER"},
    {K::Work, "TXXX:WORK"},
    {K::Movement, "MVNM"},
    {K::MovementNumber, "MVIN"},
    {K::ReleaseCountry, "TXXX:MusicBrainz Album Release Country"},
    {K::MusicBrainzTrackId, "TXXX:MusicBrainz Release Track Id"},
    {K::MusicBrainzReleaseId, "TXXX:MusicBrainz Album Id"},
    {K::MusicBrainzReleaseGroupId, "TXXX:MusicBrainz Release Group Id"},
    {K::MusicBrainzArtistId, "TXXX:MusicBrainz Artist Id"},
    {K::MusicBrainzReleaseArtistId, "TXXX:MusicBrainz Album Artist Id"},
    {K::MusicBrainzWorkId, "TXXX:MusicBrainz Work Id"},
    {K::MusicBrainzReleaseType, "TXXX:MusicBrainz Album Type"},
    {K::FlagCompilation, "TCMP"},
    {K::FlagPodcast, "PCST"},
    {K::FileOwner, "TOWN"},
    {K::TaggingTime, "TDTG"},
    {K::Length, "TLEN"},
    {K::OriginalFileName, "TOFN"},
    {K::OriginalMediaType, "TMED"},
    {K::EncodedBy, "TENC"},
    {K::EncoderSoftware, "TSSE"},
    {K::EncodingTime, "TDEN"},
    {K::ReplayGainAlbumGain, "TXXX:REPLAYGAIN_ALBUM_GAIN"},
    {K::ReplayGainAlbumPeak, "TXXX:REPLAYGAIN_ALBUM_PEAK"},
    {K::ReplayGainTrackGain, "TXXX:REPLAYGAIN_TRACK_GAIN"},
    {K::ReplayGainTrackPeak, "TXXX:REPLAYGAIN_TRACK_PEAK"},
    {K::AudioFileUrl, "WOAF"},
    {K::AudioSourceUrl, "WOAS"},
    {K::CommercialInformationUrl, "WCOM"},
    {K::CopyrightUrl, "WCOP"},
    {K::TrackArtistUrl, "WOAR"},
    {K::RadioStationUrl, "WORS"},
    {K::PaymentUrl, "WPAY"},
    {K::PublisherUrl, "WPUB"},
    {K::Genre, "TCON"},
    {K::InitialKey, "TKEY"},
    {K::Mood, "TMOO"},
    {K::IntegerBpm, "TBPM"},
    {K::CopyrightMessage, "TCOP"},
    {K::License, "TXXX:LICENSE"},
    {K::PodcastDescription, "TDES"},
    {K::PodcastSeriesCategory, "TCAT"},
    {K::PodcastUrl, "WFED"},
    {K::PodcastGlobalUniqueId, "TGID"},
    {K::PodcastKeywords, "TKWD"},
    {K::Comment, "COMM"},
    {K::Description, "TXXX:DESCRIPTION"},
    {K::Language, "TLAN"},
    {K::Script, "TXXX:SCRIPT"},
    {K::UnsyncLyrics, "USLT"},
    {K::AppleId3v2ContentGroup, "GRP1"},
    // Read only: the v2.3 years.
    {K::RecordingDate, "TYER"},
    {K::OriginalReleaseDate, "TORY"},
};

// RIFF INFO chunk ids as common writers use them; IPRT is written, ITRK is
// read too.
constexpr KeyName kRiffNames[] = {
    {K::TrackTitle, "INAM"},       {K::TrackArtist, "IART"},
    {K::AlbumTitle, "IPRD"},       {K::RecordingDate, "ICRD"},
    {K::TrackNumber, "IPRT"},      {K::Genre, "IGNR"},
    {K::Comment, "ICMT"},          {K::CopyrightMessage, "ICOP"},
    {K::EncoderSoftware, "ISFT"},  {K::Engineer, "IENG"},
    {K::Composer, "IMUS"},         {K::Language, "ILNG"},
    {K::TrackNumber, "ITRK"},
};

// AIFF text chunk ids. They are four characters each and compared exactly, so the trailing space
// in "(c) " is part of the name. Only these four keys can be stored in such a tag; inserting
// AlbumTitle, for example, is refused.
constexpr KeyName kAiffNames[] = {
    {K::TrackTitle, "NAME"},
    {K::TrackArtist, "AUTH"},
    {K::CopyrightMessage, "(c) "},
    {K::Comment, "ANNO"},
};

// ID3v1 is a fixed layout without field names, so these are labels used inside the model and not
// bytes found in the file. They are matched with exact case, and there is no row for a track
// total.
constexpr KeyName kId3v1Names[] = {
    {K::TrackTitle, "Title"},     {K::TrackArtist, "Artist"},
    {K::AlbumTitle, "Album"},     {K::RecordingDate, "Year"},
    {K::Comment, "Comment"},      {K::TrackNumber, "Track"},
    {K::Genre, "Genre"},
};

// APEv2 item keys (compared without regard to ASCII case when read).
constexpr KeyName kApeNames[] = {
    {K::TrackTitle, "Title"},
    {K::TrackSubtitle, "Subtitle"},
    {K::TrackArtist, "Artist"},
    {K::TrackArtists, "Artists"},
    {K::AlbumTitle, "Album"},
    {K::AlbumArtist, "Album Artist"},
    {K::AlbumArtist, "AlbumArtist"},
    {K::Composer, "Composer"},
    {K::Conductor, "Conductor"},
    {K::Lyricist, "Lyricist"},
    {K::Arranger, "Arranger"},
    {K::Writer, "Writer"},
    {K::Publisher, "Publisher"},
    {K::Label, "Label"},
    {K::CopyrightMessage, "Copyright"},
    {K::Language, "Language"},
    {K::TrackNumber, "Track"},
    {K::TrackTotal, "Track"},
    {K::DiscNumber, "Disc"},
    {K::DiscTotal, "Disc"},
    {K::RecordingDate, "Year"},
    {K::Genre, "Genre"},
    {K::Comment, "Comment"},
    {K::Isrc, "ISRC"},
    {K::Barcode, "Barcode"},
    {K::CatalogNumber, "CatalogNumber"},
    {K::ContentGroup, "Grouping"},
    {K::InitialKey, "Key"},
    {K::Bpm, "BPM"},
    {K::Mood, "Mood"},
    {K::FlagCompilation, "Compilation"},
    {K::EncodedBy, "EncodedBy"},
    {K::EncoderSoftware, "Encoder"},
    {K::Lyrics, "Lyrics"},
    {K::AlbumTitleSortOrder, "AlbumSort"},
    {K::AlbumArtistSortOrder, "AlbumArtistSort"},
    {K::TrackTitleSortOrder, "TitleSort"},
    {K::TrackArtistSortOrder, "ArtistSort"},
    {K::ComposerSortOrder, "ComposerSort"},
    {K::ReplayGainAlbumGain, "REPLAYGAIN_ALBUM_GAIN"},
    {K::ReplayGainAlbumPeak, "REPLAYGAIN_ALBUM_PEAK"},
    {K::ReplayGainTrackGain, "REPLAYGAIN_TRACK_GAIN"},
    {K::ReplayGainTrackPeak, "REPLAYGAIN_TRACK_PEAK"},
    {K::MusicBrainzRecordingId, "MUSICBRAINZ_TRACKID"},
    {K::MusicBrainzReleaseId, "MUSICBRAINZ_ALBUMID"},
    {K::MusicBrainzArtistId, "MUSICBRAINZ_ARTISTID"},
    {K::MusicBrainzReleaseArtistId, "MUSICBRAINZ_ALBUMARTISTID"},
    {K::MusicBrainzReleaseGroupId, "MUSICBRAINZ_RELEASEGROUPID"},
    {K::MusicBrainzWorkId, "MUSICBRAINZ_WORKID"},
    {K::MusicBrainzReleaseType, "MUSICBRAINZ_ALBUMTYPE"},
    {K::ReleaseCountry, "RELEASECOUNTRY"},
    {K::AcoustId, "ACOUSTID_ID"},
    {K::AcoustIdFingerprint, "ACOUSTID_FINGERPRINT"},
};

// MP4 item-list atom names, stored as the 4 bytes of the file (0xA9 is the
// copyright sign byte), or "----:<mean>:<name>" for freeform atoms. Publisher
// has no atom: the LABEL freeform atom is the record label.
constexpr KeyName kMp4Names[] = {
    {K::TrackTitle, "\xA9nam"},
    {K::TrackArtist, "\xA9" "ART"},
    {K::AlbumTitle, "\xA9" "alb"},
    {K::AlbumArtist, "aART"},
    {K::RecordingDate, "\xA9" "day"},
    {K::TrackNumber, "trkn"},
    {K::TrackTotal, "trkn"},
    {K::DiscNumber, "disk"},
    {K::DiscTotal, "disk"},
    {K::Genre, "\xA9gen"},
    {K::Comment, "\xA9" "cmt"},
    {K::Composer, "\xA9wrt"},
    {K::Lyrics, "\xA9lyr"},
    {K::CopyrightMessage, "cprt"},
    {K::ContentGroup, "\xA9grp"},
    {K::IntegerBpm, "tmpo"},
    {K::FlagCompilation, "cpil"},
    {K::EncoderSoftware, "\xA9too"},
    {K::EncodedBy, "\xA9" "enc"},
    {K::Description, "desc"},
    {K::AlbumTitleSortOrder, "soal"},
    {K::AlbumArtistSortOrder, "soaa"},
    {K::TrackTitleSortOrder, "sonm"},
    {K::TrackArtistSortOrder, "soar"},
    {K::ComposerSortOrder, "soco"},
    {K::ShowName, "tvsh"},
    {K::ShowNameSortOrder, "sosn"},
    {K::FlagPodcast, "pcst"},
    {K::PodcastUrl, "purl"},
    {K::PodcastGlobalUniqueId, "egid"},
    {K::PodcastSeriesCategory, "catg"},
    {K::PodcastKeywords, "keyw"},
    {K::PodcastDescription, "ldes"},
    {K::ParentalAdvisory, "rtng"},
    {K::AppleXid, "xid "},
    {K::Work, "\xA9wrk"},
    {K::Movement, "\xA9mvn"},
    {K::MovementNumber, "\xA9mvi"},
    {K::MovementTotal, "\xA9mvc"},
    // Freeform atoms, all in the com.apple.iTunes namespace, in key order.
    {K::SetSubtitle, "----:com.apple.iTunes:DISCSUBTITLE"},
    {K::TrackSubtitle, "----:com.apple.iTunes:SUBTITLE"},
    {K::AlbumArtists, "----:com.apple.iTunes:ALBUMARTISTS"},
    {K::TrackArtists, "----:com.apple.iTunes:ARTISTS"},
    {K::Conductor, "----:com.apple.iTunes:CONDUCTOR"},
    {K::Engineer, "----:com.apple.iTunes:ENGINEER"},
    {K::Lyricist, "----:com.apple.iTunes:LYRICIST"},
    {K::MixDj, "----:com.apple.iTunes:DJMIXER"},
    {K::MixEngineer, "----:com.apple.iTunes:MIXER"},
    {K::Producer, "----:com.apple.iTunes:PRODUCER"},
    {K::Label, "----:com.apple.iTunes:LABEL"},
    {K::Remixer, "----:com.apple.iTunes:REMIXER"},
    {K::ReleaseDate, "----:com.apple.iTunes:RELEASEDATE"},
    {K::OriginalReleaseDate, "----:com.apple.iTunes:ORIGINALDATE"},
    {K::Isrc, "----:com.apple.iTunes:ISRC"},
    {K::Barcode, "----:com.apple.iTunes:BARCODE"},
    {K::AcoustId, "----:com.apple.iTunes:Acoustid Id"},
    {K::AcoustIdFingerprint, "----:com.apple.iTunes:Acoustid Fingerprint"},
    {K::CatalogNumber, "----:com.apple.iTunes:CATALOGNUMBER"},
    {K::ReleaseCountry, "----:com.apple.iTunes:MusicBrainz Album Release Country"},
    {K::MusicBrainzRecordingId, "----:com.apple.iTunes:MusicBrainz Track Id"},
    {K::MusicBrainzTrackId, "----:com.apple.iTunes:MusicBrainz Release Track Id"},
    {K::MusicBrainzReleaseId, "----:com.apple.iTunes:MusicBrainz Album Id"},
    {K::MusicBrainzReleaseGroupId, "----:com.apple.iTunes:MusicBrainz Release Group Id"},
    {K::MusicBrainzArtistId, "----:com.apple.iTunes:MusicBrainz Artist Id"},
    {K::MusicBrainzReleaseArtistId, "----:com.apple.iTunes:MusicBrainz Album Artist Id"},
    {K::MusicBrainzWorkId, "----:com.apple.iTunes:MusicBrainz Work Id"},
    {K::MusicBrainzReleaseType, "----:com.apple.iTunes:MusicBrainz Album Type"},
    {K::OriginalMediaType, "----:com.apple.iTunes:MEDIA"},
    {K::ReplayGainAlbumGain, "----:com.apple.iTunes:replaygain_album_gain"},
    {K::ReplayGainAlbumPeak, "----:com.apple.iTunes:replaygain_album_peak"},
    {K::ReplayGainTrackGain, "----:com.apple.iTunes:replaygain_track_gain"},
    {K::ReplayGainTrackPeak, "----:com.apple.iTunes:replaygain_track_peak"},
    {K::InitialKey, "----:com.apple.iTunes:initialkey"},
    {K::Color, "----:com.apple.iTunes:COLOR"},
    {K::Mood, "----:com.apple.iTunes:MOOD"},
    {K::Bpm, "----:com.apple.iTunes:BPM"},
    {K::License, "----:com.apple.iTunes:LICENSE"},
    {K::Language, "----:com.apple.iTunes:LANGUAGE"},
    {K::Script, "----:com.apple.iTunes:SCRIPT"},
};

// Non-owning view of one table as a half-open pointer range. It points at arrays with static
// storage, so it can be returned and copied freely.
struct NameTable {
  const KeyName* begin;
  const KeyName* end;
  // Applies to the comparison in key_from_native only; looking up a name by key does not use it.
  bool ignore_case;
};

// Selects the table and its case rule for a tag kind. The switch has no default, so a compiler
// that checks enum switches can report a new TagKind that was not given a table.
NameTable table_of(TagKind kind) {
  switch (kind) {
    case TagKind::VorbisComments:
      return {std::begin(kVorbisNames), std::end(kVorbisNames), true};
    case TagKind::Id3v2:
      return {std::begin(kId3v2Names), std::end(kId3v2Names), false};
    case TagKind::RiffInfo:
      return {std::begin(kRiffNames), std::end(kRiffNames), false};
    case TagKind::AiffText:
      return {std::begin(kAiffNames), std::end(kAiffNames), false};
    case TagKind::Id3v1:
      return {std::begin(kId3v1Names), std::end(kId3v1Names), false};
    case TagKind::Ape:
      return {std::begin(kApeNames), std::end(kApeNames), true};
    // Marked exact because the atom codes are, and key_from_native relaxes this for freeform
    // names. In that table some names are split after the \xA9 escape: a hex escape swallows every
    // hex digit that follows, so the A of ART or the d of day would otherwise become part of the
    // byte value.
    case TagKind::Mp4Ilst:
      return {std::begin(kMp4Names), std::end(kMp4Names), false};
  }
  // A value outside the enumerators gets an empty range. Both pointers are equal, so the lookup
  // loops end at once and report no match.
  return {nullptr, nullptr, false};
}

}  // namespace

// Returns an owned string and not a view, because the custom case is assembled at run time: a
// custom_name of foo gives Custom("foo").
std::string file_type_name(const MediaFileType& type) {
  switch (type.kind) {
    case FileKind::Aac: return "Aac";
    case FileKind::Aiff: return "Aiff";
    case FileKind::Ape: return "Ape";
    case FileKind::Flac: return "Flac";
    case FileKind::Mpeg: return "Mpeg";
    case FileKind::Mp4: return "Mp4";
    case FileKind::Mpc: return "Mpc";
    case FileKind::Opus: return "Opus";
    case FileKind::Vorbis: return "Vorbis";
    case FileKind::Speex: return "Speex";
    case FileKind::Wav: return "Wav";
    case FileKind::WavPack: return "WavPack";
    case FileKind::Custom: return "Custom(\"" + type.custom_name + "\")";
  }
  return {};
}

// Every name is a literal, so the returned view does not depend on the argument's lifetime. A
// value outside the enumerators gives an empty view.
std::string_view tag_kind_name(TagKind kind) {
  switch (kind) {
    case TagKind::Ape: return "Ape";
    case TagKind::Id3v1: return "Id3v1";
    case TagKind::Id3v2: return "Id3v2";
    case TagKind::Mp4Ilst: return "Mp4Ilst";
    case TagKind::VorbisComments: return "VorbisComments";
    case TagKind::RiffInfo: return "RiffInfo";
    case TagKind::AiffText: return "AiffText";
  }
  return {};
}

// Gives the one tag kind to prefer for a file type. For each listed file kind it equals the first
// entry of tag_kinds_of, so a change in one function needs the matching change in the other.
TagKind primary_tag_kind(const MediaFileType& type) {
  switch (type.kind) {
    case FileKind::Aac:
    case FileKind::Aiff:
    case FileKind::Mpeg:
    case FileKind::Wav:
      return TagKind::Id3v2;
    case FileKind::Flac:
    case FileKind::Opus:
    case FileKind::Vorbis:
    case FileKind::Speex:
      return TagKind::VorbisComments;
    case FileKind::Mp4:
      return TagKind::Mp4Ilst;
    case FileKind::Ape:
    case FileKind::Mpc:
    case FileKind::WavPack:
    // Custom types share the APE choice, and tag_kinds_of lists APE as their only tag kind.
    case FileKind::Custom:
      return TagKind::Ape;
  }
  return TagKind::Ape;
}

// Lists the tag kinds a file type may carry, with the preferred kind first. The order matters
// beyond display: insert_tag uses the position in this list as the rank of a tag, so reordering an
// entry changes where new tags are placed.
std::vector<TagKind> tag_kinds_of(const MediaFileType& type) {
  switch (type.kind) {
    case FileKind::Aac:
    case FileKind::Mpeg:
      return {TagKind::Id3v2, TagKind::Id3v1, TagKind::Ape};
    case FileKind::Wav:
      return {TagKind::Id3v2, TagKind::RiffInfo};
    case FileKind::Aiff:
      return {TagKind::Id3v2, TagKind::AiffText};
    case FileKind::Flac:
    case FileKind::Opus:
    case FileKind::Vorbis:
    case FileKind::Speex:
      return {TagKind::VorbisComments};
    case FileKind::Mp4:
      return {TagKind::Mp4Ilst};
    case FileKind::Ape:
    case FileKind::Mpc:
    case FileKind::WavPack:
      // APE comes before ID3v1 here, whereas for Aac and Mpeg it comes last, after both ID3 kinds.
      return {TagKind::Ape, TagKind::Id3v1};
    case FileKind::Custom:
      return {TagKind::Ape};
  }
  // An unlisted value yields no kinds, which makes tag_support answer Unsupported for every tag
  // kind.
  return {};
}

// Support follows from membership in tag_kinds_of alone, so the answer is either ReadWrite or
// Unsupported. For example, Id3v1 is ReadWrite for Mpeg but Unsupported for Wav, whose list holds
// only Id3v2 and RiffInfo.
TagSupport tag_support(const MediaFileType& type, TagKind kind) {
  const std::vector<TagKind> kinds = tag_kinds_of(type);
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return TagSupport::Unsupported;
  return TagSupport::ReadWrite;
}

std::string_view generic_key_name(GenericKey key) {
  const auto i = static_cast<std::size_t>(key);
  // The bound check covers values cast from arbitrary integers; they give an empty view and do not
  // read past the table.
  return i < kKeyNames.size() ? kKeyNames[i] : std::string_view{};
}

// Lists every key in enumerator order. The reference stays valid for the rest of the program
// because the array is a function-local static.
const std::array<GenericKey, kGenericKeyCount>& all_generic_keys() {
  // Built once, on the first call; the language guarantees that concurrent first calls wait for
  // the same initialisation.
  static const std::array<GenericKey, kGenericKeyCount> keys = [] {
    std::array<GenericKey, kGenericKeyCount> a{};
    // Turns indexes into keys by casting, which relies on the enumerators running from 0 to
    // kGenericKeyCount - 1 without gaps.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<GenericKey>(i);
    return a;
  }();
  return keys;
}

// Returns the name to write for a key, or nullopt if the format has none. The view refers to
// static table data, so callers may keep it while they change the tag.
std::optional<std::string_view> key_to_native(TagKind kind, GenericKey key) {
  const NameTable t = table_of(kind);
  // The first row wins, which is what makes the preferred spelling the written one. For Vorbis
  // comments TrackTotal has the rows TRACKTOTAL and, further down, TOTALTRACKS, so this returns
  // TRACKTOTAL.
  for (const KeyName* p = t.begin; p != t.end; ++p)
    if (p->key == key) return p->native;
  return std::nullopt;
}

// Finds the key for a name as read from a file, or nullopt if the table does not know it. Where
// one name serves two keys the earlier row decides: TRCK in ID3v2 gives TrackNumber and not
// TrackTotal, so splitting "3/12" into two items is not done here.
std::optional<GenericKey> key_from_native(TagKind kind, std::string_view native) {
  const NameTable t = table_of(kind);
  if (kind == TagKind::Id3v2) {
    // User frames: the description decides, without regard to case.
    for (std::string_view prefix : {std::string_view("TXXX:"), std::string_view("WXXX:")}) {
      // The prefix itself must match in exact case; only the description after it is compared
      // loosely. TXXX:barcode therefore finds the row TXXX:BARCODE, while txxx:BARCODE goes on to
      // the exact comparison below and matches nothing.
      if (!native.starts_with(prefix)) continue;
      for (const KeyName* p = t.begin; p != t.end; ++p)
        if (p->native.size() == native.size() && p->native.starts_with(prefix) &&
            text::ascii_iequals(p->native, native))
          return p->key;
      // A user frame ends here even without a match, since the exact scan below could not find
      // anything this looser one missed. The table has no WXXX: rows, so user URL frames currently
      // come back without a key.
      return std::nullopt;
    }
  }
  // MP4 freeform names are written by many taggers in varying case; the
  // four-byte codes are exact.
  const bool ignore_case =
      t.ignore_case || (kind == TagKind::Mp4Ilst && native.starts_with("----:"));
  // Scans from the top so that earlier rows take precedence, as in key_to_native. With case
  // ignored, totaltracks in a Vorbis comment gives TrackTotal; an MP4 code such as trkn has to
  // match byte for byte.
  for (const KeyName* p = t.begin; p != t.end; ++p) {
    if (ignore_case ? p->native.size() == native.size() && text::ascii_iequals(p->native, native)
                    : p->native == native)
      return p->key;
  }
  // Not an error: the caller can still keep the item without a key, and push_item accepts it under
  // its native name.
  return std::nullopt;
}

// Builds a text item whose raw and decoded forms are the same string. It does not check that
// native belongs to key; insert_text gets the name from key_to_native first.
TagItem TagItem::text_item(GenericKey key, std::string_view native, std::string value) {
  TagItem item;
  item.key = key;
  item.native_key = std::string(native);
  item.kind = ValueKind::Text;
  // Must be copied before the next statement moves value away; in the other order raw would be
  // taken from a moved-from string.
  item.raw = value;
  item.text = std::move(value);
  // XXX is the ID3v2 code for an unknown language. It is set for every tag kind, since this
  // function does not know which tag the item will join.
  item.language = "XXX";
  return item;
}

// Produces a readable label for an item: the generic name if it has a key, otherwise its native
// name in the form Unknown("...").
std::string item_key_name(const TagItem& item) {
  if (item.key) return std::string(generic_key_name(*item.key));
  // Native names are raw file bytes and need not be valid UTF-8. An MP4 atom starting with a lone
  // 0xA9 byte is one such case, hence the lossy decoding before the name goes into text.
  return "Unknown(\"" + text::decode_utf8_lossy(item.native_key) + "\")";
}

// Chooses the name to use for an item in a tag of the given kind, which may differ from the kind
// it was read from. The result can view item.native_key, so it must not outlive the item or a
// change to that string.
std::string_view item_native_name(const TagItem& item, TagKind kind) {
  if (!item.key) return item.native_key;
  // Keeps the spelling from the file as long as it still means the same key in this format:
  // TOTALTRACKS stays TOTALTRACKS in a Vorbis comment. An item that carries TIT2 into a Vorbis
  // comment fails this test and is written as TITLE.
  if (!item.native_key.empty() && key_from_native(kind, item.native_key) == item.key)
    return item.native_key;
  // Also reached by the second key of a shared name: a TrackTotal item named TRCK maps back to
  // TrackNumber, fails the test above, and gets TRCK again from the table. If the format has no
  // name for the key, the stored one is used as it is.
  return key_to_native(kind, *item.key).value_or(item.native_key);
}

// Accepts only these exact lower-case types; image/jpg and IMAGE/PNG both give nullopt. The view
// returned is the matching literal and not the argument, so it stays valid after the caller's
// buffer is gone.
std::optional<std::string_view> known_mime_type(std::string_view mime) {
  for (std::string_view known :
       {"image/png", "image/jpeg", "image/tiff", "image/bmp", "image/gif"})
    if (mime == known) return known;
  return std::nullopt;
}

// Returns the first text value in item order. Items of another value kind are passed over even if
// their key matches, and an item without a key never compares equal. The view points into the
// item, so it ends when that item is changed or removed.
std::optional<std::string_view> GenericTag::first_text(GenericKey key) const {
  for (const TagItem& item : items)
    if (item.key == key && item.kind == ValueKind::Text) return item.text;
  return std::nullopt;
}

// Collects every text value of a key in item order, as a key may occur more than once, for
// instance with several artists. The views refer to the items' own strings and become invalid when
// items change.
std::vector<std::string_view> GenericTag::texts(GenericKey key) const {
  std::vector<std::string_view> out;
  for (const TagItem& item : items)
    if (item.key == key && item.kind == ValueKind::Text) out.push_back(item.text);
  return out;
}

// Removes every item with this key, whatever its value kind. Items without a key stay, because an
// empty optional does not equal any key.
void GenericTag::remove_key(GenericKey key) {
  std::erase_if(items, [key](const TagItem& item) { return item.key == key; });
}

// Replaces all values of a key by one text value, or returns false if this tag kind has no name
// for it.
bool GenericTag::insert_text(GenericKey key, std::string value) {
  const std::optional<std::string_view> native = key_to_native(kind, key);
  // The check has to come before remove_key, so that a refused insert leaves the existing items
  // untouched. On an MP4 tag, for example, Publisher has no name and the call changes nothing.
  if (!native) return false;
  remove_key(key);
  // The new item goes to the end, so replacing a value does not keep its old position.
  items.push_back(TagItem::text_item(key, *native, std::move(value)));
  return true;
}

// Appends an item without removing others of the same key, which is how a key gets several values.
// Items without a key are accepted as they are, with no check of their native name; keyed items
// need a name in this tag kind.
bool GenericTag::push_item(TagItem item) {
  if (item.key) {
    const std::optional<std::string_view> native = key_to_native(kind, *item.key);
    if (!native) return false;
    // Fills in the preferred name only where none was given. A name already present is kept even
    // if it comes from another format, and item_native_name resolves that later.
    if (item.native_key.empty()) item.native_key = std::string(*native);
  }
  items.push_back(std::move(item));
  return true;
}

void GenericTag::remove_picture(std::size_t index) {
  // An index past the end is ignored. Later pictures move down by one, so to remove several by
  // index, start with the highest.
  if (index < pictures.size()) pictures.erase(pictures.begin() + static_cast<std::ptrdiff_t>(index));
}

// Returns the first tag of the kind, or null if there is none. The pointer refers to an element of
// tags and is good only while that element stays in place.
const GenericTag* TaggedMedia::tag(TagKind kind) const {
  for (const GenericTag& t : tags)
    if (t.kind == kind) return &t;
  return nullptr;
}

// Same search for callers that modify the tag; insert_tag uses it to find the tag to replace.
GenericTag* TaggedMedia::tag(TagKind kind) {
  for (GenericTag& t : tags)
    if (t.kind == kind) return &t;
  return nullptr;
}

// Adds a tag or replaces the one of the same kind, so this call does not create a second tag of a
// kind. It does not check that the file type supports the kind.
void TaggedMedia::insert_tag(GenericTag tag) {
  // The parameter hides the member function of the same name, so this-> is required here.
  if (GenericTag* same = this->tag(tag.kind)) {
    *same = std::move(tag);
    // The replacement keeps its place in the list, so no reordering is needed.
    return;
  }
  const std::vector<TagKind> order = tag_kinds_of(file_type);
  // Rank is the position in the file type's list. A kind that is not listed gets the list's size,
  // which is higher than any listed rank, and so sorts last.
  auto rank = [&order](TagKind k) {
    auto it = std::find(order.begin(), order.end(), k);
    return static_cast<std::size_t>(it - order.begin());
  };
  const std::size_t r = rank(tag.kind);
  // Finds the first tag that ranks after the new one, or the end. Example for Mpeg, with ranks
  // Id3v2 0, Id3v1 1 and Ape 2: inserting Id3v1 into a list of Id3v2 and Ape stops at Ape and goes
  // between them. The strict comparison puts a tag of equal rank after those already present,
  // which concerns unlisted kinds only.
  auto pos = std::find_if(tags.begin(), tags.end(),
                          [&](const GenericTag& t) { return rank(t.kind) > r; });
  tags.insert(pos, std::move(tag));
}

}  // namespace olnar::audiometa
