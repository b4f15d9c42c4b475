/*
 * Reads an ASF header into a tree of objects and decides whether the file may be edited. Loading
 * bounds and reads the header bytes, parses them recursively, and then walks the heads of the
 * objects behind the header up to the end of the stream. Structural errors stop the load, while
 * protection, markers and unmodeled flags or versions let it succeed with a warning and the
 * read-only flag set. One counter runs through all nesting levels, so objects and attribute
 * records share a single limit. The loaded header also keeps its original bytes, whose size tells
 * the handler which span to replace.
 */
#include "tools/olnar-brelwick/src/asf/asf_header.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/text/text.h"

namespace olnar::brelwick::asf {

namespace {

bool is_protection(const Guid& g) {
  return g == kAsfContentEncryptionGuid || g == kAsfDigitalSignatureGuid ||
         g == kAsfExtendedContentEncryptionGuid || g == kAsfProtectionIdentifierGuid;
}

// Adds the warning of a protection or marker object; true when it is one.
bool review_guid(const Guid& g, std::vector<std::string>& warnings) {
  if (is_protection(g)) {
    warnings.emplace_back(kAsfProtectedText);
    return true;
  }
  if (g == kAsfMarkerGuid) {
    warnings.emplace_back(kAsfMarkerText);
    return true;
  }
  return false;
}

// Passed by reference through the whole recursion. A counter per level would let nested extensions
// multiply the limit.
struct ParseState {
  std::uint64_t counter = 0;
};

// REQUIRES: at least 16 bytes; the length is not checked here.
Guid to_guid(std::string_view sixteen) {
  Guid g;
  std::memcpy(g.data(), sixteen.data(), 16);
  return g;
}

// One record of the attribute list at the cursor. The messages name the
// field that does not fit, in the order the fields are read.
Result<AsfAttribute> parse_attribute(std::string_view list, bytes::Cursor& c, AsfStorage storage) {
  // Marks where the record begins, so that its exact bytes can be cut out of the list at the end.
  const std::size_t start = c.pos();
  AsfAttribute a;
  a.storage = storage;
  std::uint64_t value_length = 0;
  std::string_view name_bytes;
  // In this layout the name comes between its length and the value's type and length. The other
  // two lists put all the fixed fields before the name.
  if (storage == AsfStorage::ExtendedContent) {
    auto n = c.u16le();
    if (!n) return fail(kAsfTruncatedWordText);
    auto name = c.take(*n);
    if (!name) return fail(kAsfTruncatedValueText);
    name_bytes = *name;
  } else {
    // The fixed part is four 16-bit words and one 32-bit length, 8 + 4 = 12 bytes. With 10 bytes
    // left the words fit and the length does not, so the second message is the one given. After
    // both tests the reads below cannot fail.
    if (c.remaining() < 8) return fail(kAsfTruncatedWordText);
    if (c.remaining() < 12) return fail(kAsfTruncatedDwordText);
    a.language = *c.u16le();
    a.stream = *c.u16le();
    const std::uint16_t n = *c.u16le();
    a.data_type = *c.u16le();
    value_length = *c.u32le();
    auto name = c.take(n);
    if (!name) return fail(kAsfTruncatedValueText);
    name_bytes = *name;
  }
  auto name = decode_asf_utf16(name_bytes);
  if (!name) return std::unexpected(std::move(name.error()));
  // A name made up of a lone terminator also decodes to an empty text and is refused here.
  if (name->empty()) return fail("Empty ASF attribute name");
  a.name = std::move(*name);
  if (storage == AsfStorage::ExtendedContent) {
    // Covers the type and the value length together, two bytes each.
    if (c.remaining() < 4) return fail(kAsfTruncatedWordText);
    a.data_type = *c.u16le();
    value_length = *c.u16le();
  }
  auto value = c.take(value_length);
  if (!value) return fail(kAsfTruncatedValueText);
  a.value = std::string(*value);
  // Keeps the record as it stood in the file, length words included, next to the decoded name and
  // value.
  a.raw = std::string(list.substr(start, c.pos() - start));
  return a;
}

Result<std::vector<AsfAttribute>> parse_attribute_list(std::string_view body, AsfStorage storage,
                                                       ParseState& st) {
  bytes::Cursor c(body);
  auto count = c.u16le();
  if (!count) return fail(kAsfTruncatedWordText);
  std::vector<AsfAttribute> records;
  // Each record takes at least 4 bytes, so a lying count reserves little.
  records.reserve(std::min<std::size_t>(*count, body.size() / 4));
  for (std::uint32_t k = 0; k < *count; ++k) {
    auto a = parse_attribute(body, c, storage);
    if (!a) return std::unexpected(std::move(a.error()));
    records.push_back(std::move(*a));
  }
  // The declared count must use up the list exactly; leftover bytes would have no place in the
  // parsed records.
  if (c.remaining() != 0) return fail("Unmodeled ASF attribute trailing bytes");
  // Records are added to the same counter as objects. The count is a 16-bit word, so one list adds
  // at most 65535 before the limit is tested.
  st.counter += *count;
  if (st.counter > kMaxAsfObjects) return fail(kAsfCountBoundsText);
  return records;
}

// REQUIRES: body.size() >= 2. The title test counts the five length words
// too, so the other four are read only once it has passed.
Result<void> parse_content_description(std::string_view body, AsfObject& obj) {
  bytes::Cursor c(body);
  std::uint16_t lengths[5];
  lengths[0] = *c.u16le();
  // The five length words take 10 bytes, so a title of 6 bytes needs a body of at least 16.
  // Passing this also proves that the other four words can be read.
  if (body.size() < std::uint64_t{lengths[0]} + 10) return fail(kAsfTruncatedValueText);
  for (int i = 1; i < 5; ++i) lengths[i] = *c.u16le();
  for (int i = 0; i < 5; ++i) {
    auto text = c.take(lengths[i]);
    if (!text) return fail(kAsfTruncatedValueText);
    // The slots keep the raw UTF-16 bytes; nothing is decoded at this point.
    obj.slots[static_cast<std::size_t>(i)] = std::string(*text);
  }
  if (c.remaining() != 0) return fail("Unmodeled ASF content description tail");
  return {};
}

// Declared ahead because it and parse_objects call each other.
Result<void> parse_header_extension(std::string_view body, unsigned depth, AsfObject& obj,
                                    ParseState& st);

// Reads objects back to back until the bytes run out; empty input gives an empty list. The limits
// are tested per object, so an extension without children passes even at the deepest level.
Result<std::vector<AsfObject>> parse_objects(std::string_view b, unsigned depth, ParseState& st) {
  std::vector<AsfObject> out;
  bytes::Cursor c(b);
  while (c.remaining() > 0) {
    st.counter += 1;
    if (depth >= kMaxAsfObjectDepth || st.counter > kMaxAsfObjects)
      return fail("ASF object bounds exceeded");
    auto guid = c.guid();
    if (!guid) return fail(kAsfTruncatedValueText);
    auto z = c.u64le();
    if (!z) return fail(kAsfTruncatedQwordText);
    // The size includes the object's own head. The lower bound keeps the subtraction below from
    // wrapping; a size equal to the head gives an empty body.
    if (*z < kAsfObjectHeadSize || *z > kMaxAsfObjectSize) return fail("Invalid ASF object size");
    auto body = c.take(*z - kAsfObjectHeadSize);
    if (!body) return fail(kAsfTruncatedValueText);
    AsfObject obj;
    obj.guid = to_guid(*guid);
    if (obj.guid == kAsfExtendedContentGuid || obj.guid == kAsfMetadataGuid ||
        obj.guid == kAsfMetadataLibraryGuid) {
      obj.kind = AsfPayload::AttributeList;
      // The three lists share one payload kind, and the storage records which of them it was,
      // because the record layout depends on it.
      obj.storage = obj.guid == kAsfExtendedContentGuid ? AsfStorage::ExtendedContent
                    : obj.guid == kAsfMetadataGuid      ? AsfStorage::Metadata
                                                        : AsfStorage::MetadataLibrary;
      auto records = parse_attribute_list(*body, obj.storage, st);
      if (!records) return std::unexpected(std::move(records.error()));
      obj.records = std::move(*records);
    } else if (obj.guid == kAsfHeaderExtensionGuid) {
      if (auto ok = parse_header_extension(*body, depth, obj, st); !ok)
        return std::unexpected(std::move(ok.error()));
    } else if (obj.guid == kAsfContentDescriptionGuid) {
      if (body->size() < 2) return fail(kAsfTruncatedWordText);
      obj.kind = AsfPayload::ContentDescription;
      if (auto ok = parse_content_description(*body, obj); !ok)
        return std::unexpected(std::move(ok.error()));
    } else {
      // Unrecognised objects are kept byte for byte. The file properties object lands here too,
      // which is why later code reads its fields from body at fixed offsets.
      obj.kind = AsfPayload::Raw;
      obj.body = std::string(*body);
    }
    out.push_back(std::move(obj));
  }
  return out;
}

Result<void> parse_header_extension(std::string_view body, unsigned depth, AsfObject& obj,
                                    ParseState& st) {
  bytes::Cursor c(body);
  // 16 bytes of GUID and a 2-byte word make 18, and the 4-byte length brings it to 22. A body of
  // 18 to 21 bytes therefore lacks just the length.
  if (body.size() < 18) return fail("Truncated ASF header extension");
  if (body.size() < 22) return fail(kAsfTruncatedDwordText);
  obj.kind = AsfPayload::HeaderExtension;
  obj.reserved_guid = to_guid(*c.guid());
  obj.reserved_word = *c.u16le();
  if (*c.u32le() != c.remaining()) return fail("ASF extension extent mismatch");
  // Depth grows by one per extension and is refused at kMaxAsfObjectDepth.
  auto children = parse_objects(body.substr(c.pos()), depth + 1, st);
  if (!children) return std::unexpected(std::move(children.error()));
  obj.children = std::move(*children);
  return {};
}

// Sets the flag but never clears it, so what the caller found earlier stands. Warnings follow the
// order of the objects, with one for each match.
void review_read_only(const std::vector<AsfObject>& objects, bool& read_only,
                      std::vector<std::string>& warnings) {
  for (const AsfObject& o : objects) {
    if (review_guid(o.guid, warnings)) read_only = true;
    if (o.kind == AsfPayload::HeaderExtension) {
      if (o.reserved_guid != kAsfExtensionReservedGuid ||
          o.reserved_word != kAsfExtensionReservedWord) {
        warnings.emplace_back("Unmodeled ASF extension version; read only");
        read_only = true;
      }
      // Depth is bounded by the parse (kMaxAsfObjectDepth).
      review_read_only(o.children, read_only, warnings);
    }
  }
}

std::string stream_text(const StreamError& e) { return std::string(e.message); }

}  // namespace

// Fails when the offset or the eight bytes from it lie outside the body, so callers may
// dereference the result only where the body's length is already known.
Result<std::uint64_t> read_asf_qword(std::string_view body, std::size_t offset) {
  bytes::Cursor c(body);
  std::optional<std::uint64_t> v;
  if (c.seek(offset)) v = c.u64le();
  if (!v) return fail(kAsfTruncatedQwordText);
  return *v;
}

Result<std::string> decode_asf_utf16(std::string_view utf16) {
  if (utf16.size() % 2 != 0) return fail("Odd ASF UTF-16 length");
  // One terminator may end the text; a zero unit anywhere else is refused.
  constexpr std::string_view kZeroUnit("\0\0", 2);
  // One trailing zero unit is dropped; if a second stands before it, the loop below refuses the
  // text. An empty input gives an empty text.
  if (utf16.ends_with(kZeroUnit)) utf16.remove_suffix(2);
  // Steps by whole units. In the bytes 41 00 00 4E the two zeros belong to different units, so
  // this is not a terminator.
  for (std::size_t i = 0; i < utf16.size(); i += 2)
    if (utf16.substr(i, 2) == kZeroUnit) return fail("Embedded ASF text terminator");
  auto out = text::decode_utf16_strict(utf16, /*big_endian=*/false);
  if (!out) return fail("Invalid ASF UTF-16");
  return std::move(*out);
}

// Looks at the given list alone, not at children of extensions. The pointer holds until that list
// is changed.
const AsfObject* find_asf_object(const std::vector<AsfObject>& objects, const Guid& guid) {
  for (const AsfObject& o : objects)
    if (o.guid == guid) return &o;
  return nullptr;
}

AsfObject* find_asf_object(std::vector<AsfObject>& objects, const Guid& guid) {
  for (AsfObject& o : objects)
    if (o.guid == guid) return &o;
  return nullptr;
}

// stream_length is the physical length of the whole stream, not of b; it is compared with the size
// the file properties declare.
Result<AsfHeader> parse_asf_header_objects(std::string_view b, std::uint64_t stream_length) {
  bytes::Cursor c(b);
  auto guid = c.guid();
  auto size = c.u64le();
  auto count = c.u32le();
  auto reserved = c.u16le();
  if (!reserved || *guid != guid_view(kAsfHeaderGuid) || *size != b.size() ||
      b.size() > kMaxAsfHeaderSize)
    return fail("Invalid ASF header extent");
  if (*reserved != 0x0201) return fail("Unsupported ASF header reserved bytes");
  ParseState st;
  // Parsing starts behind the fixed head, at depth 0, with a fresh counter.
  auto objects = parse_objects(b.substr(kAsfHeaderHeadSize), 0, st);
  if (!objects) return std::unexpected(std::move(objects.error()));
  if (objects->size() != *count) return fail("ASF header object count mismatch");
  // These objects are later looked up by first match, so a second one at the top level would make
  // the choice ambiguous. Nested objects are not counted.
  for (const Guid* g : {&kAsfFilePropertiesGuid, &kAsfContentDescriptionGuid,
                        &kAsfExtendedContentGuid, &kAsfHeaderExtensionGuid}) {
    if (std::count_if(objects->begin(), objects->end(),
                      [&](const AsfObject& o) { return o.guid == *g; }) >= 2)
      return fail("Ambiguous duplicate ASF header object");
  }
  const AsfObject* props = find_asf_object(*objects, kAsfFilePropertiesGuid);
  if (props == nullptr) return fail("Missing ASF file properties");
  // The exact length makes the fixed-offset reads below valid, as well as those in load_asf_header
  // and the handler's update of the file size.
  if (props->body.size() != kAsfFilePropertiesBodySize)
    return fail("Unsupported ASF file properties length");

  AsfHeader h;
  h.reserved = *reserved;
  bytes::Cursor fields(props->body);
  fields.seek(kAsfFlagsOffset);
  // Compared as a whole: one flag more or fewer than the modeled value makes the file read-only.
  h.read_only = *fields.u32le() != kAsfModeledFlags;
  if (h.read_only)
    h.warnings.emplace_back("Broadcast/non-seekable or unmodeled ASF flags are read only");
  // A mismatch is a warning and not an error, so such a file can still be inspected. When the
  // handler rewrites a header it stores the new length in this field, so the result passes the
  // same test on reload.
  if (*read_asf_qword(props->body, kAsfFileSizeOffset) != stream_length) {
    h.warnings.emplace_back("ASF declared file size differs from its physical size; read only");
    h.read_only = true;
  }
  // Runs before the objects are moved into the header, since it still reads them through the local
  // result.
  review_read_only(*objects, h.read_only, h.warnings);
  h.objects = std::move(*objects);
  return h;
}

Result<AsfHeader> load_asf_header(const CallerStream& stream) {
  auto length = caller_length(stream);
  if (!length) return fail(length.error().message);
  const std::uint64_t l = *length;
  if (auto at = caller_seek_start(stream, 0); !at) return fail(at.error().message);

  std::string head(kAsfHeaderHeadSize, '\0');
  if (auto r = caller_read_exact(stream, head.data(), head.size()); !r)
    return std::unexpected(stream_text(r.error()));
  bytes::Cursor head_fields(head);
  // Skips the GUID, which parse_asf_header_objects checks once the whole header has been read.
  head_fields.seek(16);
  const std::uint64_t s = *head_fields.u64le();
  // The header must leave room for at least the head of a Data object. A stream shorter than that
  // gives 0 instead of wrapping around, and the test below then refuses any size.
  const std::uint64_t room = l < kAsfDataHeadSize ? 0 : l - kAsfDataHeadSize;
  if (s < kAsfHeaderHeadSize || s > kMaxAsfHeaderSize || s > room)
    return fail("ASF header exceeds bounds or missing Data object");
  std::string header_bytes = std::move(head);
  header_bytes.resize(s);
  // The stream already stands behind the head, so this fills in the rest without a seek.
  if (auto r = caller_read_exact(stream, header_bytes.data() + kAsfHeaderHeadSize,
                                 s - kAsfHeaderHeadSize);
      !r)
    return std::unexpected(stream_text(r.error()));

  auto parsed = parse_asf_header_objects(header_bytes, l);
  if (!parsed) return parsed;
  AsfHeader h = std::move(*parsed);
  // Kept for the handler, which takes the old span's size from it and compares it with the written
  // header after a reload.
  h.bytes = std::move(header_bytes);

  // The objects behind the header: only their heads are read.
  std::uint64_t p = s;
  std::uint64_t count = 0;
  // p cannot pass l, because each size is checked against l - p before it is added. The room left
  // behind the header means the loop runs at least once, so the Data object is always checked.
  while (p < l) {
    ++count;
    // The count bounds the number of seeks and reads that a file of many tiny objects can cause.
    if (count > kMaxAsfTrailingObjects || l - p < kAsfObjectHeadSize)
      return fail("ASF trailing object bounds exceeded");
    if (auto at = caller_seek_start(stream, p); !at) return fail(at.error().message);
    char obj_head[kAsfObjectHeadSize];
    if (auto r = caller_read_exact(stream, obj_head, sizeof obj_head); !r)
      return std::unexpected(stream_text(r.error()));
    bytes::Cursor oh(std::string_view(obj_head, sizeof obj_head));
    const Guid g = to_guid(*oh.guid());
    const std::uint64_t z = *oh.u64le();
    // The minimum size guarantees progress, and the maximum keeps the object inside the stream.
    // With 100 bytes left, a size of 101 is refused and one of 100 ends the walk.
    if (z < kAsfObjectHeadSize || z > l - p) return fail("Invalid ASF trailing object extent");
    // True for the first object alone, as p grows with each step. It must be the Data object and
    // large enough for its longer head.
    if (p == s) {
      if (g != kAsfDataGuid || z < kAsfDataHeadSize) return fail("ASF Data must follow Header");
      // Continues right behind the object head just read, so no seek is needed.
      char data_head[kAsfDataHeadSize - kAsfObjectHeadSize];
      if (auto r = caller_read_exact(stream, data_head, sizeof data_head); !r)
        return std::unexpected(stream_text(r.error()));
      bytes::Cursor dh(std::string_view(data_head, sizeof data_head));
      const std::string_view file_id = *dh.guid();
      const std::uint64_t packets = *dh.u64le();
      const std::uint16_t data_reserved = *dh.u16le();
      // Not null here: the parse has already refused a header without file properties.
      const AsfObject* props = find_asf_object(h.objects, kAsfFilePropertiesGuid);
      // The Data object repeats the file's GUID and packet count. A difference means that the two
      // do not describe the same content, which is an error and not merely a read-only file.
      if (std::string_view(props->body).substr(0, 16) != file_id ||
          *read_asf_qword(props->body, kAsfPacketCountOffset) != packets)
        return fail("ASF Data/File properties identity mismatch");
      if (data_reserved != kAsfDataReserved) {
        h.warnings.emplace_back("Unmodeled ASF Data reserved bytes; read only");
        h.read_only = true;
      }
    } else if (g == kAsfDataGuid) {
      return fail("Multiple ASF Data objects are unsupported");
    } else if (review_guid(g, h.warnings)) {
      h.read_only = true;
    }
    p += z;
  }
  return h;
}

}  // namespace olnar::brelwick::asf
