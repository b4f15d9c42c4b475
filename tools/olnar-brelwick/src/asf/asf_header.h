// The Header object of an ASF file as an editable object tree.
//
//   auto header = load_asf_header(stream);   // Result<AsfHeader>
//   if (!header) return header.error();      // e.g. "ASF Data must follow Header"
//   if (header->read_only) ...               // header->warnings says why
//
// Malformed structure fails the load with one message; structure that is
// well formed but not modelled (protection, markers, broadcast flags, an
// unknown extension version, a stale file size) loads and sets read_only
// with a warning, so the file stays inspectable but is never rewritten.
// Every size read from the file is checked against the bytes that remain
// before it is used; the whole Header object is read into memory (at most
// 16 MiB), and behind it only the 24-byte heads of objects are read.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick::asf {

// A GUID as the 16 bytes stored in the file.
using Guid = std::array<char, 16>;

// "75B22630-668E-11CF-A6D9-00AA0062CE6C" in its stored byte order: the first
// three groups little-endian, the last two as written.
consteval Guid guid_from_text(const char (&t)[37]) {
  auto hex = [](char c) -> int {
    return c <= '9' ? c - '0' : (c >= 'a' ? c - 'a' + 10 : c - 'A' + 10);
  };
  auto byte_at = [&](int i) { return static_cast<char>(hex(t[i]) * 16 + hex(t[i + 1])); };
  Guid g{};
  constexpr int kFrom[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 16; ++i) g[i] = byte_at(kFrom[i]);
  return g;
}

inline constexpr Guid kAsfHeaderGuid = guid_from_text("75B22630-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr Guid kAsfDataGuid = guid_from_text("75B22636-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr Guid kAsfFilePropertiesGuid =
    guid_from_text("8CABDCA1-A947-11CF-8EE4-00C00C205365");
inline constexpr Guid kAsfContentDescriptionGuid =
    guid_from_text("75B22633-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr Guid kAsfExtendedContentGuid =
    guid_from_text("D2D0A440-E307-11D2-97F0-00A0C95EA850");
inline constexpr Guid kAsfMetadataGuid = guid_from_text("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
inline constexpr Guid kAsfMetadataLibraryGuid =
    guid_from_text("44231C94-9498-49D1-A141-1D134E457054");
inline constexpr Guid kAsfHeaderExtensionGuid =
    guid_from_text("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
// The only reserved-field GUID of a Header Extension that is modelled
// (with reserved word kAsfExtensionReservedWord).
inline constexpr Guid kAsfExtensionReservedGuid =
    guid_from_text("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
inline constexpr std::uint16_t kAsfExtensionReservedWord = 6;
inline constexpr Guid kAsfContentEncryptionGuid =
    guid_from_text("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E");
inline constexpr Guid kAsfDigitalSignatureGuid =
    guid_from_text("2211B3FC-BD23-11D2-B4B7-00A0C955FC6E");
inline constexpr Guid kAsfExtendedContentEncryptionGuid =
    guid_from_text("298AE614-2622-4C17-B935-DAE07EE9289C");
inline constexpr Guid kAsfProtectionIdentifierGuid =
    guid_from_text("7A079BB6-DAA4-4E12-A5CA-91D38DC11A8D");
inline constexpr Guid kAsfMarkerGuid = guid_from_text("F487CD01-A951-11CF-8EE6-00C00C205365");

inline std::string_view guid_view(const Guid& g) { return std::string_view(g.data(), g.size()); }

// Which object kind holds an attribute. ContentDescription marks the
// pseudo-attributes made from the five Content Description strings.
enum class AsfStorage : std::uint8_t {
  ExtendedContent = 0,
  Metadata = 1,
  MetadataLibrary = 2,
  ContentDescription = 3,
};

// Attribute data types.
inline constexpr std::uint16_t kAsfUnicode = 0;
inline constexpr std::uint16_t kAsfByteArray = 1;
inline constexpr std::uint16_t kAsfBool = 2;
inline constexpr std::uint16_t kAsfDword = 3;
inline constexpr std::uint16_t kAsfQword = 4;
inline constexpr std::uint16_t kAsfWord = 5;

struct AsfAttribute {
  std::string name;   // UTF-8, never empty
  std::string value;  // as stored
  std::string raw;    // the whole record as stored; the writer copies it back
  std::uint16_t language = 0;  // language list index; 0 in Extended Content
  std::uint16_t stream = 0;    // stream number; 0 in Extended Content
  std::uint16_t data_type = kAsfUnicode;
  AsfStorage storage = AsfStorage::ExtendedContent;
};

enum class AsfPayload : std::uint8_t { Raw, ContentDescription, AttributeList, HeaderExtension };

// The five Content Description strings in their slot order.
inline constexpr std::size_t kAsfSlotTitle = 0;
inline constexpr std::size_t kAsfSlotAuthor = 1;
inline constexpr std::size_t kAsfSlotCopyright = 2;
inline constexpr std::size_t kAsfSlotDescription = 3;
inline constexpr std::size_t kAsfSlotRating = 4;

// One object; which members mean something depends on `kind`, which the
// GUID alone decides at every depth.
struct AsfObject {
  Guid guid{};
  AsfPayload kind = AsfPayload::Raw;
  std::string body;                       // Raw: the body as read
  std::array<std::string, 5> slots;       // ContentDescription: UTF-16LE bytes as stored
  std::vector<AsfAttribute> records;      // AttributeList, in file order
  AsfStorage storage = AsfStorage::ExtendedContent;  // AttributeList
  std::vector<AsfObject> children;        // HeaderExtension
  Guid reserved_guid{};                   // HeaderExtension, as read
  std::uint16_t reserved_word = 0;        // HeaderExtension, as read
};

struct AsfHeader {
  std::string bytes;                 // the Header object exactly as read
  std::vector<AsfObject> objects;    // top level, file order
  std::vector<std::string> warnings; // in the order found
  std::uint16_t reserved = 0x0201;   // the two reserved bytes, little-endian
  bool read_only = false;
};

// Objects and attribute records counted together over one header.
inline constexpr std::uint64_t kMaxAsfObjects = 65536;
// Header children are depth 0; each Header Extension adds one.
inline constexpr unsigned kMaxAsfObjectDepth = 3;
inline constexpr std::uint64_t kMaxAsfObjectSize = 16777216;  // head included
inline constexpr std::uint64_t kMaxAsfHeaderSize = 16777216;
inline constexpr std::uint64_t kMaxAsfTrailingObjects = 65536;
inline constexpr std::size_t kAsfHeaderHeadSize = 30;
inline constexpr std::size_t kAsfObjectHeadSize = 24;
inline constexpr std::size_t kAsfDataHeadSize = 50;
inline constexpr std::size_t kAsfFilePropertiesBodySize = 80;
// Offsets in the File Properties body.
inline constexpr std::size_t kAsfFileSizeOffset = 16;
inline constexpr std::size_t kAsfPacketCountOffset = 32;
inline constexpr std::size_t kAsfFlagsOffset = 64;
// Seekable, not broadcast, nothing else.
inline constexpr std::uint32_t kAsfModeledFlags = 2;
inline constexpr std::uint16_t kAsfDataReserved = 0x0101;

inline constexpr std::string_view kAsfTruncatedValueText = "Truncated ASF value";
inline constexpr std::string_view kAsfTruncatedQwordText = "Truncated ASF QWORD";
inline constexpr std::string_view kAsfTruncatedWordText = "Truncated ASF WORD";
inline constexpr std::string_view kAsfTruncatedDwordText = "Truncated ASF DWORD";
inline constexpr std::string_view kAsfCountBoundsText = "ASF object/attribute count exceeds bounds";
inline constexpr std::string_view kAsfProtectedText = "Protected/signed ASF is read only";
inline constexpr std::string_view kAsfMarkerText =
    "ASF markers need offset-aware review; retained read only";

// Reads the Header object and checks the objects behind it (Data first,
// once; no protection or markers). Reads through length, seeks from the
// start and read-exact; never writes.
Result<AsfHeader> load_asf_header(const CallerStream& stream);

// Parses a whole Header object held in memory. `stream_length` is compared
// with the File Properties file size. `bytes` is not kept.
Result<AsfHeader> parse_asf_header_objects(std::string_view bytes, std::uint64_t stream_length);

// Decodes UTF-16LE: an odd length, a 0 unit other than one final
// terminator, or an unpaired surrogate is refused.
Result<std::string> decode_asf_utf16(std::string_view bytes);

// The little-endian u64 at `offset`, or "Truncated ASF QWORD".
Result<std::uint64_t> read_asf_qword(std::string_view bytes, std::size_t offset);

// The first top-level object with this GUID, or null.
const AsfObject* find_asf_object(const std::vector<AsfObject>& objects, const Guid& guid);
AsfObject* find_asf_object(std::vector<AsfObject>& objects, const Guid& guid);

}  // namespace olnar::brelwick::asf
