// MP4 item lists (`ilst`): the box walk that locates the list and decides
// whether it can be rewritten without loss, and the reader of its atoms.
//
//   Mp4MemorySource src(bytes);                      // or an adapter over a stream
//   auto layout = scan_mp4(src, bytes.size());       // Mp4Layout or an error text
//   auto list = read_mp4_ilst(src, *layout);         // Mp4ItemList or an error text
//   for (const Mp4Atom& a : list->atoms) ...
//
// The walk reads box headers and a few fixed fields only; media payloads are
// skipped by position. Every value keeps its stored payload, so an atom that
// is not edited renders back to the bytes it was read from (see mp4_write.h).
// Doubt makes the list read-only, not unreadable: structures the writer does
// not model set Mp4Layout::read_only or Mp4ItemList::read_only, and the file
// still reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiometa/model.h"
#include "platform/audiometa/stream.h"
#include "platform/fail.h"

namespace olnar::audiometa {

// ---- Byte sources ------------------------------------------------------

// Where the walk and the reader get their bytes. Failures carry the text
// that is shown to the user (a stream adapter passes its stream's texts).
class Mp4Source {
 public:
  virtual ~Mp4Source() = default;
  // Reads exactly n bytes starting at `offset`.
  virtual Result<void> read_at(std::uint64_t offset, void* out, std::size_t n) = 0;
};

// Bytes in memory; a read past the end fails with kMp4ShortReadText.
class Mp4MemorySource final : public Mp4Source {
 public:
  explicit Mp4MemorySource(std::string_view bytes) : bytes_(bytes) {}
  Result<void> read_at(std::uint64_t offset, void* out, std::size_t n) override;

 private:
  std::string_view bytes_;
};

inline constexpr std::string_view kMp4ShortReadText = kFillWholeBufferText;

// The library's stream as a source, failures with the stream's own texts.
// Small requests (box headers, which lie close together) are served from a
// window read ahead of them; larger ones are a seek and a read-exact. The
// source must not outlive a change of the stream.
class Mp4StreamSource final : public Mp4Source {
 public:
  explicit Mp4StreamSource(Stream& s) : ahead_(s, kReadAhead) {}
  Result<void> read_at(std::uint64_t offset, void* out, std::size_t n) override;

 private:
  static constexpr std::size_t kReadAhead = 4096;
  ReadAheadStream ahead_;
};

// ---- Limits and texts ---------------------------------------------------

inline constexpr std::uint64_t MAX_MP4_BOX_HEADERS = 65536;  // per walk
inline constexpr std::uint64_t MAX_ILST_BYTES = 16777216;    // the whole ilst box
inline constexpr std::uint8_t kMaxMp4ScanDepth = 3;

inline constexpr std::string_view kMp4HeaderBoundsText =
    "MP4 box bounds exceeded or truncated header";
inline constexpr std::string_view kMp4OutsideParentText = "MP4 box extends outside its parent";
inline constexpr std::string_view kMp4IlstCountText = "MP4 requires one ilst of at most 16 MiB";
inline constexpr std::string_view kMp4MetaTruncatedText = "Truncated MP4 metadata container";
inline constexpr std::string_view kMp4DataTruncatedText = "Truncated MP4 data header";
inline constexpr std::string_view kMp4FreeformTruncatedText = "Truncated MP4 freeform header";
// The reader's failure on item-list bytes it cannot take apart.
inline constexpr std::string_view kMp4ParseFailedText = "failed to parse Mp4 file";

// ---- Box walk -----------------------------------------------------------

using FourCC = std::string;  // four bytes as stored (0xA9 stays one byte)

struct Mp4BoxHeader {
  std::uint64_t start = 0;          // first byte of the header
  std::uint64_t content_start = 0;  // start + 8, or + 16 with a 64-bit size
  std::uint64_t end = 0;            // one past the last byte
  FourCC type;
  // How the size was stored: 0 (runs to the parent's end), 1 (64-bit size
  // follows) or the 32-bit size itself.
  std::uint32_t size_field = 0;
  std::uint64_t size() const { return end - start; }
  std::uint64_t header_size() const { return content_start - start; }
};

// The running state of one walk, shared by every level.
struct Mp4ScanState {
  std::uint64_t header_count = 0;
  bool ilst_seen = false;
  bool flagged = false;  // the item list holds data the editor does not model
};

// Reads the header at `start` inside a parent that ends at `parent_end`,
// counting it in `header_count`. Refuses a 65,537th header of the walk and
// fewer than 8 bytes left (kMp4HeaderBoundsText), and a size below the
// header or past the parent (kMp4OutsideParentText).
Result<Mp4BoxHeader> read_mp4_box_header(Mp4Source& src, std::uint64_t start,
                                         std::uint64_t parent_end, std::uint64_t& header_count);

// What the walk learned about the file.
struct Mp4Layout {
  // The item list holds, or sits in, something the writer cannot reproduce
  // byte for byte (locale or flags on a data atom, versioned mean/name/meta,
  // an unmodelled child of an item, a keyed or QuickTime-style meta, an
  // ilst outside moov/udta/meta, more than one top-level moov). The file
  // stays readable.
  bool read_only = false;
  // Movie fragments (a top-level moof or mfra, or an mvex in the moov): the
  // fragments hold absolute offsets (base data offsets, the random-access
  // index) that the writer does not move, so the file is not to be
  // rewritten either (a reason of its own, apart from read_only).
  bool fragmented = false;
  std::uint64_t header_count = 0;
  std::uint64_t length = 0;  // the walked length
  // Every top-level box, in order.
  std::vector<Mp4BoxHeader> top_level;
  // The first top-level moov, when there is one.
  std::optional<Mp4BoxHeader> moov;
  // The one ilst, and its ancestors from the top level down.
  std::optional<Mp4BoxHeader> ilst;
  std::vector<Mp4BoxHeader> ilst_path;
  // The boxes beside the ilst in its parent, in order (the ilst included).
  std::vector<Mp4BoxHeader> ilst_siblings;
};

// Walks [0, length) as the top level. Fails on the first structural fault
// with the texts above or the source's own read failure text. An ilst over
// MAX_ILST_BYTES or a second ilst anywhere within depth 3 fails the walk.
Result<Mp4Layout> scan_mp4(Mp4Source& src, std::uint64_t length);

// ---- Atoms --------------------------------------------------------------

struct AtomIdentity {
  enum class Kind : std::uint8_t { Fourcc, Freeform };
  Kind kind = Kind::Fourcc;
  FourCC code;       // Fourcc: the four bytes; Freeform: "----"
  std::string mean;  // Freeform only, UTF-8
  std::string name;  // Freeform only, UTF-8

  static AtomIdentity fourcc(std::string_view code);
  static AtomIdentity freeform(std::string_view mean, std::string_view name);
  bool is_freeform() const { return kind == Kind::Freeform; }
  bool operator==(const AtomIdentity&) const = default;
};

enum class AtomValueKind : std::uint8_t {
  Utf8Text,
  Utf16Text,
  Picture,
  SignedInteger,
  UnsignedInteger,
  Boolean,
  TypedBytes,
};

// Data type codes the reader and writer name.
inline constexpr std::uint32_t kMp4TypeReserved = 0;
inline constexpr std::uint32_t kMp4TypeUtf8 = 1;
inline constexpr std::uint32_t kMp4TypeUtf16 = 2;
inline constexpr std::uint32_t kMp4TypeGif = 12;
inline constexpr std::uint32_t kMp4TypeJpeg = 13;
inline constexpr std::uint32_t kMp4TypePng = 14;
inline constexpr std::uint32_t kMp4TypeBeSigned = 21;
inline constexpr std::uint32_t kMp4TypeBeUnsigned = 22;
inline constexpr std::uint32_t kMp4TypeBmp = 27;

// One data value. `payload` is exactly what follows the 8-byte data header
// in the file (or what the writer will store there), so two values are the
// same when their kind, type code and payload are.
struct AtomValue {
  AtomValueKind kind = AtomValueKind::TypedBytes;
  std::uint32_t type_code = 0;  // the stored 24-bit data type
  std::string payload;
  std::string utf16_text;  // Utf16Text: the payload decoded to UTF-8
  std::int64_t signed_value = 0;     // SignedInteger, Boolean (0 or 1)
  std::uint64_t unsigned_value = 0;  // UnsignedInteger
  std::string mime;  // Picture: "image/png", "image/jpeg", "image/bmp", "image/gif" or ""

  bool is_text() const {
    return kind == AtomValueKind::Utf8Text || kind == AtomValueKind::Utf16Text;
  }
  // REQUIRES: is_text().
  std::string_view text() const {
    return kind == AtomValueKind::Utf16Text ? std::string_view(utf16_text)
                                            : std::string_view(payload);
  }
  bool operator==(const AtomValue& o) const {
    return kind == o.kind && type_code == o.type_code && payload == o.payload;
  }

  static AtomValue utf8(std::string_view text);
  // Type 21, in 2 bytes up to 32,767 and in 4 bytes above, so a value
  // never reads back negative.
  static AtomValue tempo(std::uint32_t bpm);
  // Type 0: trkn as 8 bytes (0,0,N,N,T,T,0,0), disk as 6 (0,0,N,N,T,T).
  static AtomValue number_pair(std::uint16_t number, std::uint16_t total, bool disk);
  // Type 13 for "image/jpeg", 14 for "image/png", 27 for "image/bmp", 12 for
  // "image/gif", 0 otherwise.
  static AtomValue picture(std::string_view data, std::string_view mime);
};

// Decodes one stored value of an item: 1 valid UTF-8 and 2 valid UTF-16BE
// are text; 12, 13, 14, 27 pictures (and 0 inside covr, without MIME); 21
// and 22 of 1, 2, 3, 4 or 8 bytes integers; anything else typed bytes.
AtomValue decode_atom_value(const AtomIdentity& item, std::uint32_t type_code,
                            std::string_view payload);

struct Mp4Atom {
  AtomIdentity identity;
  std::vector<AtomValue> values;
  // The atom's stored bytes when rendering it would not give them back
  // (a 64-bit or to-the-end size somewhere inside); empty otherwise.
  std::string stored;
  // Same identity and values.
  bool operator==(const Mp4Atom& o) const {
    return identity == o.identity && values == o.values;
  }
};

struct Mp4ItemList {
  std::vector<Mp4Atom> atoms;  // file order; an identity may repeat
  // An item the reader keeps without modelling it (a freeform atom whose
  // mean/name is missing, repeated, out of order or not UTF-8, kept as a
  // plain "----" atom; a mean or name inside another item): the list is
  // readable but must not be rewritten.
  bool read_only = false;
};

// Takes apart the bytes of one whole ilst box (header included). free and
// skip items are padding and not atoms. Fails with kMp4ParseFailedText on a
// structure the walk would have refused.
Result<Mp4ItemList> parse_ilst(std::string_view ilst_box);

// Reads the ilst the walk found (an empty list when there is none).
Result<Mp4ItemList> read_mp4_ilst(Mp4Source& src, const Mp4Layout& layout);

// The printed name of a data type code ("Utf8", "Jpeg", "Other(99)" ...).
std::string mp4_data_type_name(std::uint32_t code);

// The code a value shows: text 1 or 2, pictures by format (0 without one),
// integers 21 or 22, booleans 21, typed bytes their stored code.
std::uint32_t mp4_value_type_code(const AtomValue& v);

// ---- Keys and the generic view --------------------------------------

// The native key of an identity as the key map holds it: the four stored
// bytes ("\xA9nam"), or "----:" + mean + ":" + name.
std::string mp4_native_key(const AtomIdentity& id);
// The identity of a native key: "----:mean:name" splits at the first colon
// after the marker (later colons stay in the name); anything else is a
// four-byte code.
AtomIdentity mp4_identity_of_native(std::string_view native);
// The atom a key lives in, from the key map (key_to_native with Mp4Ilst),
// or nothing when the key has no MP4 form.
std::optional<AtomIdentity> mp4_identity_of_key(GenericKey key);

// The item list as a GenericTag of kind Mp4Ilst, one item per value in list
// order, keyed by key_from_native of the atom's native key (Unknown when the
// map does not know it):
//   - text values are text items;
//   - a trkn or disk value of 6 or more non-text bytes is a number item and,
//     when its total is not zero, a total item (TrackTotal / DiscTotal);
//   - an integer in tmpo is its decimal text;
//   - a gnre atom (an ID3v1 genre number plus one, as older taggers store
//     the genre) is the genre's name, unless the list holds a \xA9gen atom,
//     which then is the genre;
//   - any other non-text value is a Binary item of its payload.
// Pictures are not items and are not copied; they stay in the covr atom.
GenericTag ilst_to_tag(const std::vector<Mp4Atom>& atoms);

}  // namespace olnar::audiometa
