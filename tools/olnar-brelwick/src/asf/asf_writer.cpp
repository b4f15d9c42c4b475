/*
 * Applies edits to a tree of ASF objects and turns the tree into the bytes of a Header object. An
 * edit goes through store_asf_field: it clears the name with remove_asf_name, then fills a
 * description slot or builds a record with encode_asf_attribute and places it with
 * insert_asf_attribute. Writing runs from serialize_asf_header to serialize_asf_objects, which
 * puts a head before the body that serialize_body returns; a Header Extension makes these two call
 * each other for its children. The tree passed in by the caller is the only state shared between
 * the steps.
 */
#include "tools/olnar-brelwick/src/asf/asf_writer.h"

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/asf/asf_values.h"

namespace olnar::brelwick::asf {

namespace {

// Largest length or count a 16-bit field can hold. Sizes are compared with it before they are
// narrowed, because a cast alone would wrap: 65,536 would be written as 0.
constexpr std::uint64_t kMaxWord = 65535;

AsfObject new_attribute_list(const Guid& guid, AsfStorage storage) {
  AsfObject o;
  o.guid = guid;
  o.kind = AsfPayload::AttributeList;
  o.storage = storage;
  return o;
}

// Returns the body without the GUID and size, which serialize_asf_objects adds.
Result<std::string> serialize_body(const AsfObject& o) {
  std::string body;
  switch (o.kind) {
    case AsfPayload::Raw:
      return o.body;
    case AsfPayload::ContentDescription: {
      for (const std::string& s : o.slots)
        if (s.size() > kMaxWord) return fail("ASF content string exceeds WORD length");
      // The lengths of all slots come before the first text, hence two loops. An empty slot still
      // writes its length, 0, which keeps the later slots in position.
      for (const std::string& s : o.slots) bytes::append_u16le(body, static_cast<std::uint16_t>(s.size()));
      for (const std::string& s : o.slots) body += s;
      return body;
    }
    case AsfPayload::AttributeList: {
      if (o.records.size() > kMaxWord) return fail("Too many ASF attributes");
      bytes::append_u16le(body, static_cast<std::uint16_t>(o.records.size()));
      // Only raw reaches the output. Changing a record's name or value without rebuilding raw
      // would have no effect on the written header.
      for (const AsfAttribute& a : o.records) body += a.raw;
      return body;
    }
    case AsfPayload::HeaderExtension: {
      // Depth is bounded: the parse refuses deeper trees and the editor
      // creates extensions only at the top level.
      auto children = serialize_asf_objects(o.children);
      if (!children) return children;
      // The children had to be serialised first, since their total size stands before them.
      body.append(o.reserved_guid.data(), o.reserved_guid.size());
      bytes::append_u16le(body, o.reserved_word);
      bytes::append_u32le(body, static_cast<std::uint32_t>(children->size()));
      body += *children;
      return body;
    }
  }
  return body;
}

// Names must match byte for byte here, unlike in asf_name_eq. Comparing raw as well catches
// records that decode alike but are stored differently.
bool attributes_equal(const AsfAttribute& x, const AsfAttribute& y) {
  return x.storage == y.storage && x.language == y.language && x.stream == y.stream &&
         x.data_type == y.data_type && x.name == y.name && x.value == y.value && x.raw == y.raw;
}

}  // namespace

// The terminator is part of the returned size: "A" gives the 4 bytes 41 00 00 00, and empty text
// gives 2 bytes, not none.
std::string encode_asf_utf16(std::string_view utf8) {
  std::string out = text::encode_utf16(utf8, /*big_endian=*/false);
  out.append(2, '\0');
  return out;
}

// Fills both the decoded fields and raw, which must agree. For the name "Title" (12 bytes with its
// terminator) and a 4-byte value, raw takes 2+12+2+2+4 = 22 bytes in Extended Content and
// 2+2+2+2+4+12+4 = 28 in the other layout.
Result<AsfAttribute> encode_asf_attribute(std::string_view name, std::uint16_t data_type,
                                          std::string value, AsfStorage storage) {
  const std::string name_bytes = encode_asf_utf16(name);
  if (name_bytes.size() > kMaxWord) return fail("ASF name exceeds WORD length");
  AsfAttribute a;
  a.name = std::string(name);
  a.data_type = data_type;
  a.storage = storage;
  if (storage == AsfStorage::ExtendedContent) {
    if (value.size() > kMaxWord) return fail("ASF value needs metadata-library storage");
    bytes::append_u16le(a.raw, static_cast<std::uint16_t>(name_bytes.size()));
    a.raw += name_bytes;
    bytes::append_u16le(a.raw, data_type);
    bytes::append_u16le(a.raw, static_cast<std::uint16_t>(value.size()));
  } else {
    // A value beyond a u32 cannot reach here: the edits document and the
    // pictures are bounded far below it.
    bytes::append_u16le(a.raw, 0);
    // This zero is the stream number and the one before it the language index; zero in both leaves
    // the record unscoped.
    bytes::append_u16le(a.raw, 0);
    bytes::append_u16le(a.raw, static_cast<std::uint16_t>(name_bytes.size()));
    bytes::append_u16le(a.raw, data_type);
    bytes::append_u32le(a.raw, static_cast<std::uint32_t>(value.size()));
    a.raw += name_bytes;
  }
  // The value must be appended to raw before the next line moves it away.
  a.raw += value;
  a.value = std::move(value);
  return a;
}

// Cleared slots stay in the array and are written with length 0; the records that remain keep
// their order.
void remove_asf_name(std::vector<AsfObject>& objects, std::string_view name) {
  for (AsfObject& o : objects) {
    switch (o.kind) {
      case AsfPayload::Raw:
        break;
      case AsfPayload::ContentDescription:
        for (std::size_t i = 0; i < o.slots.size(); ++i)
          if (asf_name_eq(kAsfDescriptionSlots[i], name)) o.slots[i].clear();
        break;
      case AsfPayload::AttributeList:
        std::erase_if(o.records, [&](const AsfAttribute& a) { return asf_name_eq(a.name, name); });
        break;
      case AsfPayload::HeaderExtension:
        remove_asf_name(o.children, name);
        break;
    }
  }
}

// The caller must already have encoded the attribute for its storage, as raw is inserted unchanged
// and the two layouts differ.
void insert_asf_attribute(std::vector<AsfObject>& objects, AsfAttribute attribute) {
  if (attribute.storage == AsfStorage::ExtendedContent) {
    AsfObject* ext = find_asf_object(objects, kAsfExtendedContentGuid);
    if (ext == nullptr) {
      objects.push_back(new_attribute_list(kAsfExtendedContentGuid, AsfStorage::ExtendedContent));
      // The pointer is taken after push_back, which may move the whole vector.
      ext = &objects.back();
    }
    ext->records.push_back(std::move(attribute));
    return;
  }
  AsfObject* hx = find_asf_object(objects, kAsfHeaderExtensionGuid);
  if (hx == nullptr) {
    AsfObject o;
    o.guid = kAsfHeaderExtensionGuid;
    o.kind = AsfPayload::HeaderExtension;
    o.reserved_guid = kAsfExtensionReservedGuid;
    o.reserved_word = kAsfExtensionReservedWord;
    objects.push_back(std::move(o));
    hx = &objects.back();
  }
  // From here only hx->children can grow, not objects, so hx stays valid.
  AsfObject* lib = find_asf_object(hx->children, kAsfMetadataLibraryGuid);
  if (lib == nullptr) {
    hx->children.push_back(new_attribute_list(kAsfMetadataLibraryGuid, AsfStorage::MetadataLibrary));
    lib = &hx->children.back();
  }
  lib->records.push_back(std::move(attribute));
}

// With values A and B, "Title" puts A in slot 0 and B in the Metadata Library, while "WM/Genre"
// puts A in Extended Content and B in the Metadata Library. Removal comes first, so a failure
// while encoding leaves the old values already gone.
Result<void> store_asf_field(std::vector<AsfObject>& objects, std::string_view name,
                             const std::vector<std::string>& values) {
  remove_asf_name(objects, name);
  // The array's size serves as "no slot has this name".
  std::size_t slot = kAsfDescriptionSlots.size();
  for (std::size_t i = 0; i < kAsfDescriptionSlots.size(); ++i)
    if (asf_name_eq(kAsfDescriptionSlots[i], name)) {
      slot = i;
      break;
    }
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string text16 = encode_asf_utf16(values[i]);
    if (i == 0 && slot < kAsfDescriptionSlots.size()) {
      AsfObject* cd = find_asf_object(objects, kAsfContentDescriptionGuid);
      if (cd == nullptr) {
        AsfObject o;
        o.guid = kAsfContentDescriptionGuid;
        o.kind = AsfPayload::ContentDescription;
        objects.push_back(std::move(o));
        cd = &objects.back();
      }
      cd->slots[slot] = std::move(text16);
      continue;
    }
    // A first value that went to a slot never gets here. The size includes the terminator, so
    // Extended Content takes at most 32,766 UTF-16 units of text, 65,534 bytes in all.
    const AsfStorage storage = i == 0 && text16.size() <= kMaxWord ? AsfStorage::ExtendedContent
                                                                  : AsfStorage::MetadataLibrary;
    auto attribute = encode_asf_attribute(name, kAsfUnicode, std::move(text16), storage);
    if (!attribute) return std::unexpected(std::move(attribute.error()));
    insert_asf_attribute(objects, std::move(*attribute));
  }
  return {};
}

// A list with 3 records beside an extension that holds a list with 2 records counts (1+3) + 1 +
// (1+2) = 8.
std::uint64_t count_asf_objects(const std::vector<AsfObject>& objects) {
  std::uint64_t n = 0;
  for (const AsfObject& o : objects) {
    n += 1;
    if (o.kind == AsfPayload::AttributeList) n += o.records.size();
    if (o.kind == AsfPayload::HeaderExtension) n += count_asf_objects(o.children);
  }
  return n;
}

Result<std::string> serialize_asf_objects(const std::vector<AsfObject>& objects) {
  std::string out;
  for (const AsfObject& o : objects) {
    auto body = serialize_body(o);
    if (!body) return body;
    // The limits are subtracted rather than the sizes added, so nothing can overflow. The first
    // test must stay first: it guarantees that the subtraction of the body size in the second
    // cannot wrap below zero.
    if (body->size() > kMaxAsfObjectSize - kAsfObjectHeadSize ||
        out.size() > kMaxAsfObjectSize - kAsfObjectHeadSize - body->size())
      return fail(kAsfHeaderTooLargeText);
    out.append(o.guid.data(), o.guid.size());
    // The stored size covers the head too: a 10-byte body with the 24-byte head gives 34.
    bytes::append_u64le(out, body->size() + kAsfObjectHeadSize);
    out += *body;
  }
  return out;
}

Result<std::string> serialize_asf_header(const AsfHeader& header) {
  // Counted before any body is built, so an oversized tree is refused without the work of
  // serialising it.
  if (count_asf_objects(header.objects) > kMaxAsfObjects) return fail(kAsfCountBoundsText);
  auto body = serialize_asf_objects(header.objects);
  if (!body) return body;
  if (body->size() > kMaxAsfHeaderSize - kAsfHeaderHeadSize) return fail(kAsfHeaderTooLargeText);
  std::string out;
  out.reserve(body->size() + kAsfHeaderHeadSize);
  out.append(guid_view(kAsfHeaderGuid));
  bytes::append_u64le(out, body->size() + kAsfHeaderHeadSize);
  // Top-level objects only; the count checked above also includes nested objects and records.
  bytes::append_u32le(out, static_cast<std::uint32_t>(header.objects.size()));
  bytes::append_u16le(out, header.reserved);
  out += *body;
  return out;
}

// Compares position by position, so the same objects or records in another order are not equal.
bool asf_objects_equal(const std::vector<AsfObject>& a, const std::vector<AsfObject>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const AsfObject& x = a[i];
    const AsfObject& y = b[i];
    // Once the kinds match, switching on x.kind selects the members that matter for both objects.
    if (x.guid != y.guid || x.kind != y.kind) return false;
    switch (x.kind) {
      case AsfPayload::Raw:
        if (x.body != y.body) return false;
        break;
      case AsfPayload::ContentDescription:
        if (x.slots != y.slots) return false;
        break;
      case AsfPayload::AttributeList:
        if (x.storage != y.storage || x.records.size() != y.records.size()) return false;
        for (std::size_t k = 0; k < x.records.size(); ++k)
          if (!attributes_equal(x.records[k], y.records[k])) return false;
        break;
      case AsfPayload::HeaderExtension:
        if (x.reserved_guid != y.reserved_guid || x.reserved_word != y.reserved_word ||
            !asf_objects_equal(x.children, y.children))
          return false;
        break;
    }
  }
  return true;
}

}  // namespace olnar::brelwick::asf
