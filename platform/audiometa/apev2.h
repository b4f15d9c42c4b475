// APEv2 tags: the item model, the reader that finds a tag at the end of a
// stream (before an ID3v1 tag), the serialiser and the writer.
//
//   MemoryStream io(file_bytes);                       // or any Stream
//   auto found = read_ape_tag(io, ApeParseMode::Lenient);
//   if (!found) return found.error();                  // structural damage
//   ApeTag tag = found->tag;                           // empty when absent
//   ... change tag.items ...
//   auto written = write_ape_tag(io, tag);             // replaces the old span
//
// Items keep their stored order, their stored key spelling and their value
// bytes exactly; nothing is sorted, trimmed or re-encoded. Every size read
// from a stream is untrusted: a tag is at most kMaxApeTagSize bytes and
// every length is checked against the bytes that remain before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiometa/stream.h"
#include "platform/fail.h"

namespace olnar::audiometa {

// ---- Model -------------------------------------------------------------

enum class ApeValueKind : std::uint8_t { Text = 0, Binary = 1, Locator = 2 };

struct ApeItem {
  std::string key;    // as stored (2 to 255 printable ASCII bytes when well formed)
  std::string value;  // the value bytes as stored; Text and Locator hold UTF-8
  // The stored item flags: bit 0 read-only, bits 1-2 the kind. Written back
  // unchanged.
  std::uint32_t flags = 0;
  // False when the stored key or value breaks the rules the library writes
  // by (key length or characters, a reserved key, invalid UTF-8 in a Text or
  // Locator value, unknown flag bits). Such an item is shown lossily, kept
  // byte for byte on write, and must not be edited.
  bool well_formed = true;

  // Kind 3 (reserved) and unknown flag bits read as Binary: nothing is
  // shown of such a value as text.
  ApeValueKind kind() const;
  bool read_only() const { return (flags & 1u) != 0; }
};

struct ApeTag {
  std::vector<ApeItem> items;  // in stored order
  bool read_only = false;      // footer flag bit 0
  // Items that a later item of the same key (letters compared without
  // regard to case) hides from `items` when read leniently, in the order
  // they were hidden. Nobody shows them, but the tag keeps them while that
  // key stays untouched: ape_tag_to_bytes writes each right before the
  // visible item of its key, and ape_tag_remove drops them with the key.
  std::vector<ApeItem> shadowed;
};

inline constexpr std::uint32_t kApeVersion1 = 1000;
inline constexpr std::uint32_t kApeVersion2 = 2000;
inline constexpr std::size_t kApeFooterSize = 32;
// Largest tag size field (items plus footer) the reader accepts.
inline constexpr std::uint64_t kMaxApeTagSize = 16777216;  // 16 MiB
inline constexpr std::uint32_t kMaxApeItems = 65536;
inline constexpr std::size_t kMinApeKeyBytes = 2;
inline constexpr std::size_t kMaxApeKeyBytes = 255;

inline constexpr std::uint32_t kApeFlagHasHeader = 1u << 31;
inline constexpr std::uint32_t kApeFlagHasFooter = 1u << 30;
inline constexpr std::uint32_t kApeFlagIsHeader = 1u << 29;

// ---- Item operations ---------------------------------------------------
// Key comparisons ignore ASCII case only: A-Z match a-z, every other byte
// must be equal, keys of different length never match.

// The first item whose key matches, or null.
const ApeItem* ape_tag_get(const ApeTag& tag, std::string_view key);
// Removes every item whose key matches, the shadowed ones included; answers
// how many visible items went.
std::size_t ape_tag_remove(ApeTag& tag, std::string_view key);
// Removes every item of the item's key, then appends the item.
void ape_tag_insert(ApeTag& tag, ApeItem item);

// The parts of a Text or Locator value: the text split at every NUL, a
// trailing empty part kept (an empty value has one empty part). None for a
// Binary value.
std::vector<std::string_view> ape_value_parts(const ApeItem& item);

inline constexpr std::string_view kApeKeyLengthText =
    "item key has an invalid length (< 2 || > 255)";
inline constexpr std::string_view kApeKeyCharactersText = "item key contains invalid characters";

// The key rules of a new item: refuses a key of fewer than 2 or more than
// 255 bytes, then one of ID3, TAG, OGGS, MP+ in any letter case ("key
// '<key>' is illegal"), then a byte outside 0x20..0x7E.
Result<void> check_ape_key(std::string_view key);

// A new item that is not read-only, with a key that check_ape_key accepts.
Result<ApeItem> ape_item_new(std::string_view key, ApeValueKind kind, std::string value);

// True for ID3, TAG, OGGS and MP+ in any letter case: APEv2 forbids them.
bool is_forbidden_ape_key(std::string_view key);

// A picture value: description bytes, one NUL, then the image. Decodes only
// when the NUL exists, at least 8 bytes follow it and they begin with a
// PNG, JPEG, TIFF, BMP or GIF signature, which gives the MIME text.
struct ApePicture {
  std::string_view description;  // bytes, not necessarily UTF-8
  std::string_view data;
  std::string_view mime;  // "image/png", "image/jpeg", "image/tiff", "image/bmp", "image/gif"
};
std::optional<ApePicture> ape_picture_decode(std::string_view value);

// ---- Streams -----------------------------------------------------------
// The reader and the writer work on the library's Stream; a stream failure
// is reported as the stream's own message text.

// The stream as it would be after replacing everything from `at` with
// `tail`: bytes below `at` come from `base`, the rest from `tail`. Read-only;
// lets a writer read its result back before it writes anything.
class SplicedStream final : public Stream {
 public:
  SplicedStream(Stream& base, std::uint64_t at, std::string_view tail)
      : base_(base), at_(at), tail_(tail) {}
  StreamResult<std::uint64_t> read(void* buffer, std::uint64_t n) override;
  StreamResult<std::uint64_t> seek(std::uint64_t position) override {
    pos_ = position;
    return pos_;
  }
  StreamResult<std::uint64_t> length() override { return at_ + tail_.size(); }
  StreamResult<void> write(const void* bytes, std::uint64_t n) override;
  StreamResult<void> set_length(std::uint64_t length) override;
  StreamResult<void> flush() override { return {}; }

 private:
  Stream& base_;
  std::uint64_t at_;
  std::string_view tail_;
  std::uint64_t pos_ = 0;
};

// ---- Reading -----------------------------------------------------------

enum class ApeParseMode : std::uint8_t {
  // For files the library reads whole (Monkey's Audio, Musepack, WavPack,
  // MPEG): structural damage (sizes out of range, a truncated item, an item
  // count that does not fill the tag exactly, a missing header the footer
  // promises) fails; item-level oddities keep the item with well_formed
  // false; an item whose key repeats an earlier one (ignoring ASCII case)
  // replaces it and moves to the end. Version 1000 footers read as Text
  // items.
  Lenient,
  // Every rule checked, each with its own message: version 2000 only, only
  // flag bits 0, 30, 31, zero reserved bytes, a header equal to the footer,
  // well-formed items with unique keys.
  Strict,
};

// Where a tag sits. `data_end` is the stream length, or the length − 128
// when an ID3v1 tag closes the stream.
struct ApeTagSpan {
  std::uint64_t offset = 0;  // header when there is one; data_end without a tag
  std::uint64_t size = 0;    // offset to data_end; 0 without a tag
};

struct ApeTagFound {
  ApeTag tag;  // no items and not read-only when absent
  ApeTagSpan span;
  bool present = false;
};

// Reads the tag that ends at `data_end` (the 32 bytes before it are its
// footer), or answers an absent tag when those bytes do not begin with
// "APETAGEX". Strict messages: "Unsupported APEv2 footer", "Missing APEv2
// header", "APEv2 header/footer mismatch", "Truncated APEv2 item",
// "Unsupported APEv2 item flags", "Missing APEv2 key terminator", "Invalid
// APEv2 key length", "Invalid APEv2 key", "Ambiguous/truncated APEv2 item",
// "Invalid APEv2 UTF-8", "Invalid APEv2 locator", the texts of
// ape_item_new, "Unexpected bytes inside APEv2 span"; stream failures pass
// through. Lenient failures name the damage but callers show their own text.
Result<ApeTagFound> read_ape_tag_at(Stream& s, std::uint64_t data_end, ApeParseMode mode);

// Whether an ID3v1 tag closes a stream whose last 131 bytes (or fewer, for
// a shorter stream) are `tail`: "TAG" at length − 128, unless the 8 bytes at
// length − 131 are "APETAGEX" (the header of an APEv2 tag of exactly 131
// bytes) or the 32 bytes at length − 32 begin with "APETAGEX" (the footer
// of a tag that ends the stream, whose items hold those three bytes). Both
// are APEv2 bytes, not an ID3v1 tag; taking them for one would hide the tag
// and make a writer insert a new tag inside the old one.
bool ape_tail_has_id3v1(std::string_view tail);
inline constexpr std::size_t kId3v1Size = 128;
inline constexpr std::size_t kApeTailProbe = 131;

// The last bytes of a stream (at most kApeTailProbe of them, none before
// `from`) and what they say of its end.
struct StreamTail {
  std::uint64_t length = 0;
  std::string bytes;
  bool id3v1 = false;          // ape_tail_has_id3v1(bytes)
  std::uint64_t data_end = 0;  // the length, less an ID3v1 tag's 128 bytes
};
StreamResult<StreamTail> read_stream_tail(Stream& s, std::uint64_t from = 0);

struct ApeTagInStream {
  ApeTagFound found;
  std::uint64_t data_end = 0;
  bool id3v1 = false;
};

// Finds the data end (before an ID3v1 tag, see ape_tail_has_id3v1) and
// reads the tag that ends there.
Result<ApeTagInStream> read_ape_tag(Stream& s, ApeParseMode mode);

// Where the tags that close a stream begin: the APEv2 tag that ends at the
// data end (its header, or its items when the footer promises no header)
// or the ID3v1 tag; the stream length when neither is there. The footer and
// a promised header's preamble are judged as the lenient reader judges
// them; a tag without a header (its footer's flag clear, or version 1000)
// is read whole by the lenient reader, as its footer alone vouches for it.
// A footer the lenient reader refuses (a size, version or count out of
// range, a start before `audio_start`, a promised header whose preamble is
// not there, header-less items that do not fill the claimed bytes exactly)
// closes the stream with its own 32 bytes only: its claim is not trusted,
// so one damaged size field cannot hide the audio. Nothing before
// `audio_start` (the end of the leading tags) is looked at or counted, so
// the answer stays put, relative to the audio, when a leading tag changes.
StreamResult<std::uint64_t> tail_tags_start(Stream& s, std::uint64_t audio_start);

// ---- Writing -----------------------------------------------------------

// The tag in the published layout with a header and a footer (version 2000,
// flags bits 31, 30, and 29 in the header, bit 0 the tag's read-only flag);
// each item as value length, its stored flags, key, NUL, value; the
// shadowed items of a key go right before its visible item (those of a key
// with no visible item left are not written). A tag without items gives no
// bytes. Fails when the tag would exceed
// kMaxApeTagSize + 32 bytes or kMaxApeItems items.
Result<std::string> ape_tag_to_bytes(const ApeTag& tag);

inline constexpr std::string_view kApeWriteCheckText = "APEv2 tag did not read back as written";

// The mode a read-back check of `tag` uses: strict when every item is well
// formed and none is shadowed, else lenient (malformed and shadowed items
// are kept byte for byte).
ApeParseMode ape_check_mode(const ApeTag& tag);

// Whether `read` holds exactly the items of `expected` (keys, flags and
// values byte for byte, in order; the shadowed ones in order within each
// key) and its read-only flag; else kApeWriteCheckText.
Result<void> same_ape_tag(const ApeTag& read, const ApeTag& expected);

// Parses `bytes` (ape_tag_to_bytes output) back in the check mode of `tag`
// and compares it with same_ape_tag.
Result<void> verify_ape_tag_bytes(std::string_view bytes, const ApeTag& tag);

// Replaces the stream's APEv2 tag (or inserts one before an ID3v1 tag, or at
// the end) with `tag`; an ID3v1 tag after it is kept byte for byte; a tag
// without items removes the old one. Reads the old tag leniently; its damage
// fails the write before any change. Before anything is written, the stream
// as it would be is read back (SplicedStream): the new tag must be found
// where it is put, holding exactly `tag`, with the ID3v1 tag still seen as
// one; otherwise kApeWriteCheckText and the stream is untouched.
Result<void> write_ape_tag(Stream& s, const ApeTag& tag);

}  // namespace olnar::audiometa
