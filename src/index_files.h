// The files of an index directory and their reading.
//
//   tracks.tsv     header + one escaped row per track, in ordinal order
//   postings.tsv   one line per key in byte order: key, then TAB ordinal ...
//   keys.fst       key -> posting id (its line in postings.tsv)
//   manifest.json  a fixed template with the build's numbers and roots
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/os.h"
#include "src/track.h"
#include "src/error.h"
#include "src/keymap/fst.h"
#include "src/keys.h"

namespace olnar::indexer {

// The files of an index directory.
inline constexpr std::string_view TRACKS_FILE = "tracks.tsv";
inline constexpr std::string_view POSTINGS_FILE = "postings.tsv";
inline constexpr std::string_view KEYS_FILE = "keys.fst";
inline constexpr std::string_view MANIFEST_FILE = "manifest.json";
// Every file a build writes.
inline constexpr std::string_view INDEX_FILES[] = {TRACKS_FILE, POSTINGS_FILE, KEYS_FILE,
                                                   MANIFEST_FILE};

// The bounds the readers hold index files to, each checked against the
// file's size before it is read and again while it is read, so that a
// damaged or foreign file gives its error at once and in bounded memory.
//
// The manifest: a fixed template of a few hundred bytes and the roots' paths.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 64ull << 20;
// A tracks.tsv line: an ordinal, two paths of at most 32,767 UTF-16 units
// (each character up to three bytes, doubled when escaped) and three fields
// taken from a file name.
inline constexpr std::uint64_t MAX_TRACK_LINE_BYTES = 1ull << 20;
// The key of a postings.tsv line: a normalised text from one song's names.
inline constexpr std::uint64_t MAX_POSTING_KEY_BYTES = 64ull << 10;
// One ordinal of a postings.tsv line: a TAB and at most ten digits.
inline constexpr std::uint64_t POSTING_ORDINAL_BYTES = 11;

inline constexpr std::string_view TRACKS_HEADER =
    "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n";

// '\' -> "\\", TAB -> "\t", LF -> "\n", CR -> "\r"; nothing else changes.
std::string escape_tsv_field(std::string_view text);
// The inverse for those four; any other "\x" and a lone final '\' are kept.
std::string unescape_tsv_field(std::string_view text);

// TAB, LF, CR, '"' and '\' as \t \n \r \" \\; the other characters below
// U+0020 as \u00xx (lower-case hex), so the result is always valid inside a
// JSON string; everything else unchanged (json::append_escaped_for_template).
std::string escape_json_string(std::string_view text);

// A root path rendered as text (invalid UTF-8 replaced by U+FFFD), escaped
// and put in double quotes.
std::string quote_manifest_root(std::string_view root);
// The quoted roots joined by ", ".
std::string manifest_root_list(const std::vector<std::string>& roots);

// Milliseconds as the reports print them: fixed point, six decimals.
std::string format_ms(double ms);

// The writers, in the order a build calls them. Each returns the first error.
CommandStatus write_tracks_file(const std::string& dir, const std::vector<TrackRecord>& tracks);
// Writes postings.tsv and keys.fst in one walk of the finished map; returns
// the size of keys.fst.
CommandResult<std::uint64_t> write_postings_and_keys(const std::string& dir,
                                                     const PostingMap& map);
// Takes away the manifest of an index that `dir` may hold, before a build
// writes its first file there: until the new manifest is written, last, the
// folder is not a whole index, whatever a failure leaves in it.
CommandStatus remove_manifest(const std::string& dir);
// Refuses roots whose paths would make manifest.json larger than
// MAX_MANIFEST_BYTES, so a build never writes an index no search can read.
CommandStatus check_manifest_roots(const std::vector<std::string>& roots);
// createdUnix is whole seconds since the Unix epoch.
CommandStatus write_manifest(const std::string& dir, const std::vector<std::string>& roots,
                             const BuildStats& stats, std::uint64_t created_unix);

// An index directory read back. Song rows keep their text as it stands in
// tracks.tsv, one after another in one buffer; a row is unescaped only when
// asked for, so a search pays for the few it prints, not for every row.
struct LoadedIndex {
  FstMap keys;
  // Posting list i is ordinals[posting_offsets[i] .. posting_offsets[i + 1]).
  std::vector<std::size_t> posting_offsets;  // posting_count() + 1 entries
  std::vector<std::uint32_t> ordinals;
  std::string tracks_text;  // the kept rows' lines, without their line ends
  struct Row {
    std::size_t begin = 0;  // the row's line in tracks_text
    std::size_t size = 0;
    std::uint32_t ordinal = 0;
  };
  std::vector<Row> rows;  // the rows kept, in file order; row r answers ordinal r

  std::size_t posting_count() const {
    return posting_offsets.empty() ? 0 : posting_offsets.size() - 1;
  }
  std::span<const std::uint32_t> postings(std::size_t id) const {
    return {ordinals.data() + posting_offsets[id],
            posting_offsets[id + 1] - posting_offsets[id]};
  }

  std::size_t track_count() const { return rows.size(); }
  // Row `r` (< track_count()) with its fields unescaped and its provider
  // worked out.
  TrackRecord track(std::size_t r) const;
};

// What manifest.json says of the files written with it.
struct ManifestCounts {
  std::uint64_t tracks = 0;
  std::uint64_t keys = 0;
  std::uint64_t index_bytes = 0;  // the size of keys.fst
};
// The counts of a whole manifest.json as write_manifest writes it (the
// roots' texts are not examined); nothing for any other text, a cut one
// included.
std::optional<ManifestCounts> parse_manifest(std::string_view text);

// Reads keys.fst, postings.tsv and tracks.tsv, after manifest.json, which
// is written last and so tells a whole index from the files a failed build
// left: the index is refused when it is missing ("index is incomplete:
// manifest.json is missing"), cut or not one ("manifest.json is not a
// complete index manifest"), or when the files do not agree with it:
// keys.fst of another size than indexBytes, postings.tsv without one line
// per key, tracks.tsv without a header and one line per track, or a file
// or line larger than those counts allow (each message names the file).
// Sizes are checked before a file is read and lines while it is read.
// Rows of tracks.tsv with other than 5 or 6 fields are dropped; a 6th field
// is normalised as a provider code, a missing one taken from the media file
// name's bracket code. Fails on a missing file, one that is not a regular
// file ("<name> is not a regular file"), a refused key map, a line
// that is not UTF-8 or an ordinal that is not an unsigned 32-bit number.
CommandResult<LoadedIndex> load_index(const std::string& dir);

// At most `limit` + 1 bytes of `file` from its position, so that a caller
// can tell a file over its bound without reading the rest of it.
CommandResult<std::string> read_at_most(os::File& file, std::uint64_t limit);
// The rest of `file`, whose name is `file_name`: refused ("<name> is larger
// than <limit> bytes") unread when its size is past `limit`, and when it
// grows past it while it is read.
CommandResult<std::string> read_bounded(os::File& file, std::string_view file_name,
                                        std::uint64_t limit);

// Removes the file (or, with `tree`, the folder and all below it) at
// `path` if anything is there; answers whether something was.
CommandResult<bool> remove_if_present(const std::string& path, bool tree);

}  // namespace olnar::indexer
