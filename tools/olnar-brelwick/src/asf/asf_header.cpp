#include "tools/olnar-brelwick/src/asf/asf_header.h"

#include <algorithm>
#include <cstring>

#include "platform/text/text.h"

namespace olnar::brelwick::asf {

namespace {

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool guid_is(std::string_view bytes, std::size_t at, const Guid& g) {
  return bytes.size() >= at + 16 && std::memcmp(bytes.data() + at, g.data(), 16) == 0;
}

Guid guid_at(std::string_view bytes, std::size_t at) {
  Guid g;
  std::memcpy(g.data(), bytes.data() + at, 16);
  return g;
}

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

struct ParseState {
  std::uint64_t counter = 0;
};

AsfResult<std::vector<AsfAttribute>> parse_attribute_list(std::string_view m, AsfStorage storage,
                                                          ParseState& st) {
  const std::uint64_t size = m.size();
  if (size < 2) return fail(kAsfTruncatedWordText);
  const std::uint16_t count = asf_u16(m, 0);
  std::vector<AsfAttribute> records;
  records.reserve(std::min<std::size_t>(count, size / 4));
  std::uint64_t q = 2;
  for (std::uint32_t k = 0; k < count; ++k) {
    AsfAttribute a;
    a.storage = storage;
    std::uint64_t end = 0;
    if (storage == AsfStorage::ExtendedContent) {
      if (size - q < 2) return fail(kAsfTruncatedWordText);
      const std::uint64_t n = asf_u16(m, q);
      if (size - q - 2 < n) return fail(kAsfTruncatedValueText);
      auto name = decode_asf_utf16(m.substr(q + 2, n));
      if (!name) return std::unexpected(std::move(name.error()));
      if (name->empty()) return fail("Empty ASF attribute name");
      const std::uint64_t e = q + 2 + n;
      if (size - e < 4) return fail(kAsfTruncatedWordText);
      a.data_type = asf_u16(m, e);
      const std::uint64_t v = asf_u16(m, e + 2);
      if (size - e - 4 < v) return fail(kAsfTruncatedValueText);
      a.name = std::move(*name);
      a.value = std::string(m.substr(e + 4, v));
      end = e + 4 + v;
    } else {
      if (size - q < 8) return fail(kAsfTruncatedWordText);
      if (size - q < 12) return fail(kAsfTruncatedDwordText);
      a.language = asf_u16(m, q);
      a.stream = asf_u16(m, q + 2);
      const std::uint64_t n = asf_u16(m, q + 4);
      a.data_type = asf_u16(m, q + 6);
      const std::uint64_t d = asf_u32(m, q + 8);
      if (size - q - 12 < n) return fail(kAsfTruncatedValueText);
      auto name = decode_asf_utf16(m.substr(q + 12, n));
      if (!name) return std::unexpected(std::move(name.error()));
      if (name->empty()) return fail("Empty ASF attribute name");
      if (size - q - 12 - n < d) return fail(kAsfTruncatedValueText);
      a.name = std::move(*name);
      a.value = std::string(m.substr(q + 12 + n, d));
      end = q + 12 + n + d;
    }
    a.raw = std::string(m.substr(q, end - q));
    records.push_back(std::move(a));
    q = end;
  }
  if (q != size) return fail("Unmodeled ASF attribute trailing bytes");
  st.counter += count;
  if (st.counter > kMaxAsfObjects) return fail(kAsfCountBoundsText);
  return records;
}

AsfResult<void> parse_content_description(std::string_view body, AsfObject& obj) {
  // REQUIRES: body.size() >= 2. The other four length words are read only
  // once the title test, which counts all five words, has passed.
  const std::uint64_t size = body.size();
  std::uint64_t lengths[5];
  lengths[0] = asf_u16(body, 0);
  if (size < lengths[0] + 10) return fail(kAsfTruncatedValueText);
  for (int i = 1; i < 5; ++i) lengths[i] = asf_u16(body, 2 * static_cast<std::size_t>(i));
  std::uint64_t pos = 10;
  for (int i = 0; i < 5; ++i) {
    if (size - pos < lengths[i]) return fail(kAsfTruncatedValueText);
    obj.slots[static_cast<std::size_t>(i)] = std::string(body.substr(pos, lengths[i]));
    pos += lengths[i];
  }
  if (pos != size) return fail("Unmodeled ASF content description tail");
  return {};
}

AsfResult<std::vector<AsfObject>> parse_objects(std::string_view b, unsigned depth,
                                                ParseState& st) {
  std::vector<AsfObject> out;
  const std::uint64_t n = b.size();
  std::uint64_t p = 0;
  while (p < n) {
    st.counter += 1;
    if (depth >= kMaxAsfObjectDepth || st.counter > kMaxAsfObjects)
      return fail("ASF object bounds exceeded");
    if (n - p < 16) return fail(kAsfTruncatedValueText);
    if (n - p < 24) return fail(kAsfTruncatedQwordText);
    const std::uint64_t z = asf_u64(b, p + 16);
    if (z < kAsfObjectHeadSize || z > kMaxAsfObjectSize) return fail("Invalid ASF object size");
    if (z > n - p) return fail(kAsfTruncatedValueText);
    AsfObject obj;
    obj.guid = guid_at(b, p);
    std::string_view body = b.substr(p + kAsfObjectHeadSize, z - kAsfObjectHeadSize);
    if (obj.guid == kAsfExtendedContentGuid || obj.guid == kAsfMetadataGuid ||
        obj.guid == kAsfMetadataLibraryGuid) {
      obj.kind = AsfPayload::AttributeList;
      obj.storage = obj.guid == kAsfExtendedContentGuid ? AsfStorage::ExtendedContent
                    : obj.guid == kAsfMetadataGuid      ? AsfStorage::Metadata
                                                        : AsfStorage::MetadataLibrary;
      auto records = parse_attribute_list(body, obj.storage, st);
      if (!records) return std::unexpected(std::move(records.error()));
      obj.records = std::move(*records);
    } else if (obj.guid == kAsfHeaderExtensionGuid) {
      if (z < 42) return fail("Truncated ASF header extension");
      if (z < 46) return fail(kAsfTruncatedDwordText);
      if (asf_u32(body, 18) != z - 46) return fail("ASF extension extent mismatch");
      obj.kind = AsfPayload::HeaderExtension;
      obj.reserved_guid = guid_at(body, 0);
      obj.reserved_word = asf_u16(body, 16);
      auto children = parse_objects(body.substr(22), depth + 1, st);
      if (!children) return std::unexpected(std::move(children.error()));
      obj.children = std::move(*children);
    } else if (obj.guid == kAsfContentDescriptionGuid) {
      if (z < 26) return fail(kAsfTruncatedWordText);
      obj.kind = AsfPayload::ContentDescription;
      auto ok = parse_content_description(body, obj);
      if (!ok) return std::unexpected(std::move(ok.error()));
    } else {
      obj.kind = AsfPayload::Raw;
      obj.body = std::string(body);
    }
    out.push_back(std::move(obj));
    p += z;
  }
  return out;
}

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

std::uint16_t asf_u16(std::string_view b, std::size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t asf_u32(std::string_view b, std::size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

std::uint64_t asf_u64(std::string_view b, std::size_t at) {
  return std::uint64_t{asf_u32(b, at)} | (std::uint64_t{asf_u32(b, at + 4)} << 32);
}

AsfResult<std::uint64_t> read_asf_qword(std::string_view bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 8) return fail(kAsfTruncatedQwordText);
  return asf_u64(bytes, offset);
}

AsfResult<std::string> decode_asf_utf16(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return fail("Odd ASF UTF-16 length");
  std::size_t units = bytes.size() / 2;
  if (units > 0 && asf_u16(bytes, 2 * (units - 1)) == 0) --units;
  for (std::size_t i = 0; i < units; ++i)
    if (asf_u16(bytes, 2 * i) == 0) return fail("Embedded ASF text terminator");
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = asf_u16(bytes, 2 * i);
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (u >= 0xDC00 || i + 1 >= units) return fail("Invalid ASF UTF-16");
      const char32_t lo = asf_u16(bytes, 2 * (i + 1));
      if (lo < 0xDC00 || lo > 0xDFFF) return fail("Invalid ASF UTF-16");
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    }
    text::append_utf8(u, out);
  }
  return out;
}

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

AsfResult<AsfHeader> parse_asf_header_objects(std::string_view b, std::uint64_t stream_length) {
  const std::uint64_t n = b.size();
  if (n < kAsfHeaderHeadSize || !guid_is(b, 0, kAsfHeaderGuid) || asf_u64(b, 16) != n ||
      n > kMaxAsfHeaderSize)
    return fail("Invalid ASF header extent");
  if (static_cast<unsigned char>(b[28]) != 0x01 || static_cast<unsigned char>(b[29]) != 0x02)
    return fail("Unsupported ASF header reserved bytes");
  ParseState st;
  auto objects = parse_objects(b.substr(kAsfHeaderHeadSize), 0, st);
  if (!objects) return std::unexpected(std::move(objects.error()));
  if (objects->size() != asf_u32(b, 24)) return fail("ASF header object count mismatch");
  for (const Guid* g : {&kAsfFilePropertiesGuid, &kAsfContentDescriptionGuid,
                        &kAsfExtendedContentGuid, &kAsfHeaderExtensionGuid}) {
    if (std::count_if(objects->begin(), objects->end(),
                      [&](const AsfObject& o) { return o.guid == *g; }) >= 2)
      return fail("Ambiguous duplicate ASF header object");
  }
  const AsfObject* props = find_asf_object(*objects, kAsfFilePropertiesGuid);
  if (props == nullptr) return fail("Missing ASF file properties");
  if (props->body.size() != kAsfFilePropertiesBodySize)
    return fail("Unsupported ASF file properties length");

  AsfHeader h;
  h.reserved = asf_u16(b, 28);
  h.read_only = asf_u32(props->body, kAsfFlagsOffset) != kAsfModeledFlags;
  if (h.read_only) h.warnings.emplace_back("Broadcast/non-seekable or unmodeled ASF flags are read only");
  if (asf_u64(props->body, kAsfFileSizeOffset) != stream_length) {
    h.warnings.emplace_back("ASF declared file size differs from its physical size; read only");
    h.read_only = true;
  }
  review_read_only(*objects, h.read_only, h.warnings);
  h.objects = std::move(*objects);
  return h;
}

AsfResult<AsfHeader> load_asf_header(const CallerStream& stream) {
  auto length = caller_length(stream);
  if (!length) return fail(length.error().message);
  const std::uint64_t l = *length;
  if (auto at = caller_seek_start(stream, 0); !at) return fail(at.error().message);

  std::string head(kAsfHeaderHeadSize, '\0');
  if (auto r = caller_read_exact(stream, head.data(), head.size()); !r)
    return std::unexpected(stream_text(r.error()));
  const std::uint64_t s = asf_u64(head, 16);
  const std::uint64_t room = l < kAsfDataHeadSize ? 0 : l - kAsfDataHeadSize;
  if (s < kAsfHeaderHeadSize || s > kMaxAsfHeaderSize || s > room)
    return fail("ASF header exceeds bounds or missing Data object");
  std::string bytes = std::move(head);
  bytes.resize(s);
  if (auto r = caller_read_exact(stream, bytes.data() + kAsfHeaderHeadSize, s - kAsfHeaderHeadSize);
      !r)
    return std::unexpected(stream_text(r.error()));

  auto parsed = parse_asf_header_objects(bytes, l);
  if (!parsed) return parsed;
  AsfHeader h = std::move(*parsed);
  h.bytes = std::move(bytes);

  // The objects behind the header: only their heads are read.
  std::uint64_t p = s;
  std::uint64_t count = 0;
  while (p < l) {
    ++count;
    if (count > kMaxAsfTrailingObjects || l - p < kAsfObjectHeadSize)
      return fail("ASF trailing object bounds exceeded");
    if (auto at = caller_seek_start(stream, p); !at) return fail(at.error().message);
    char obj_head[kAsfObjectHeadSize];
    if (auto r = caller_read_exact(stream, obj_head, sizeof obj_head); !r)
      return std::unexpected(stream_text(r.error()));
    std::string_view oh(obj_head, sizeof obj_head);
    const Guid g = guid_at(oh, 0);
    const std::uint64_t z = asf_u64(oh, 16);
    if (z < kAsfObjectHeadSize || z > l - p) return fail("Invalid ASF trailing object extent");
    if (p == s) {
      if (g != kAsfDataGuid || z < kAsfDataHeadSize) return fail("ASF Data must follow Header");
      char data_head[kAsfDataHeadSize - kAsfObjectHeadSize];
      if (auto r = caller_read_exact(stream, data_head, sizeof data_head); !r)
        return std::unexpected(stream_text(r.error()));
      std::string_view dh(data_head, sizeof data_head);
      const AsfObject* props = find_asf_object(h.objects, kAsfFilePropertiesGuid);
      if (std::memcmp(props->body.data(), dh.data(), 16) != 0 ||
          asf_u64(props->body, kAsfPacketCountOffset) != asf_u64(dh, 16))
        return fail("ASF Data/File properties identity mismatch");
      if (asf_u16(dh, 24) != kAsfDataReserved) {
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
