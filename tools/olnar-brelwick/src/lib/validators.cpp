/*
 * Checks the values, names and pictures that come in as JSON edits, and writes pictures out as
 * JSON. Each validator returns either the accepted data or one fixed error text, and stops at the
 * first rule broken. Picture bytes are judged by their PNG or JPEG header alone, which yields the
 * width and height to hold against the limits. The same image check serves both directions: it
 * refuses a picture in an edit and marks a reported one read-only.
 */
#include "tools/olnar-brelwick/src/lib/validators.h"

#include "platform/base64/base64.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/text/text.h"

namespace olnar::brelwick {

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The C0 controls, then DEL together with the C1 controls.
bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Both limits are inclusive, and a side of 0 is refused.
bool dimensions_fit(std::uint64_t width, std::uint64_t height) {
  // Each side first, so the product below can never be a wrapped value.
  if (width < 1 || width > kMaxImageSide || height < 1 || height > kMaxImageSide) return false;
  return width * height <= kMaxImagePixels;
}

// IHDR must be the first chunk. Its four length bytes are skipped unread, and the width comes
// before the height, both big-endian.
bool png_fits(std::string_view image) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1A\n", 8);
  bytes::Cursor c(image);
  if (c.take(8) != kSignature || !c.skip(4) || c.fourcc() != "IHDR") return false;
  const auto width = c.u32be();
  const auto height = c.u32be();
  return width && height && dimensions_fit(*width, *height);
}

// C0 to CF are the start-of-frame codes except for three: C4 defines Huffman tables, C8 is
// reserved and CC sets arithmetic coding.
bool is_frame_header(unsigned char code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Walks the markers from the start of the image to the first frame header, which holds the
// dimensions. Running out of bytes, or meeting something other than a marker where one is due,
// refuses the image.
bool jpeg_fits(std::string_view image) {
  const auto* p = reinterpret_cast<const unsigned char*>(image.data());
  const std::size_t n = image.size();
  if (n < 6 || p[0] != 0xFF || p[1] != 0xD8) return false;
  bytes::Cursor c(image);
  std::size_t at = 2;  // where the next marker must start
  for (;;) {
    if (at >= n || p[at] != 0xFF) return false;
    std::size_t m = at + 1;
    while (m < n && p[m] == 0xFF) ++m;  // fill bytes
    if (m >= n) return false;
    const unsigned char code = p[m];
    // End of image or start of scan: a frame header would have had to come earlier.
    if (code == 0xD9 || code == 0xDA) return false;  // no frame header before it
    // These markers stand alone without a length field, so the next marker follows directly. Four
    // more bytes must remain, enough for a marker and a length.
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      if (m + 5 > n) return false;
      at = m + 1;
      continue;
    }
    c.seek(m + 1);
    const auto length = c.u16be();  // counts its own two bytes
    // A length below 2 could not cover its own field. The segment must also end within the image:
    // with the code at 3 and a length of 16, it ends at 20, where the next marker starts.
    if (!length || *length < 2 || m + 1 + *length > n) return false;
    // JPEG stores the height before the width, the reverse of PNG. A frame segment shorter than 8
    // is stepped over like any other segment.
    if (is_frame_header(code) && *length >= 8) {  // precision, height, width inside
      c.skip(1);
      const auto height = c.u16be();
      const auto width = c.u16be();
      return width && height && dimensions_fit(*width, *height);
    }
    at = m + 1 + *length;
    if (at + 4 > n) return false;
  }
}

}  // namespace

// All or nothing: one bad element refuses the whole array, while an empty array is accepted and
// gives an empty list.
Result<std::vector<std::string>> validate_values_array(const json::JsonValue& value) {
  if (!value.is_array()) return fail(kValuesNotArrayText);
  const json::JsonArray& items = value.as_array();
  if (items.size() > kMaxValuesPerField) return fail(kTooManyValuesText);
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const json::JsonValue& item : items) {
    auto text = validate_value_text(item);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

Result<std::string> validate_value_text(const json::JsonValue& element) {
  if (!element.is_string()) return fail(kValuesNotStringsText);
  const std::string& s = element.as_string();
  if (!value_text_fits(s)) return fail(kValueTextText);
  return s;
}

// The limit counts code points, not bytes, so a two-byte letter such as é counts once.
bool value_text_fits(std::string_view s) {
  return !s.empty() && !has_nul(s) && text::count_code_points(s) <= kMaxValueChars;
}

// Validity is settled first, so the loop decodes only well-formed UTF-8. White space is refused at
// either end but allowed inside.
Result<void> validate_custom_name(std::string_view name) {
  if (name.empty() || !text::is_valid_utf8(name)) return fail(kCustomNameText);
  std::size_t chars = 0;
  char32_t cp = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    cp = text::next_code_point(name, pos);
    if (++chars > kMaxCustomNameChars || is_control(cp) ||
        (chars == 1 && text::is_white_space(cp)))
      return fail(kCustomNameText);
  }
  // The name is not empty, so the loop ran at least once and cp holds its last character.
  if (text::is_white_space(cp)) return fail(kCustomNameText);  // the last character
  return {};
}

// An absent member is a success with a null pointer, so callers must test both the result and the
// pointer. A found one points into the given object and must not outlive it.
Result<const json::JsonObject*> optional_object_member(const json::JsonObject& object,
                                                       std::string_view name) {
  const json::JsonValue* member = object.find(name);
  if (member == nullptr) return nullptr;
  if (!member->is_object()) {
    std::string text(name);
    text += kMustBeObjectSuffix;
    return std::unexpected(std::move(text));
  }
  return &member->as_object();
}

// Members are checked in a fixed order, so with several faults the first in that order names the
// error. An empty description passes, but a missing one does not.
Result<PictureRecord> validate_picture_edit(const json::JsonObject& object) {
  PictureRecord picture;
  const json::JsonValue* mime = object.find("mime");
  if (mime == nullptr || !mime->is_string()) return fail(kPictureMimeText);
  const json::JsonValue* type = object.find("type");
  if (type == nullptr || !type->is_unsigned() || type->as_unsigned() > kMaxPictureType)
    return fail(kPictureTypeText);
  const json::JsonValue* description = object.find("description");
  if (description == nullptr || !description->is_string())
    return fail(kPictureDescriptionRequiredText);
  const std::string& desc = description->as_string();
  if (desc.size() > kMaxPictureDescriptionBytes || has_nul(desc))
    return fail(kPictureDescriptionText);
  const json::JsonValue* data = object.find("data");
  // The encoded size is bounded before decoding, so an oversized text never costs a decode.
  if (data == nullptr || !data->is_string() || data->as_string().size() > kMaxPictureBase64Bytes)
    return fail(kPictureBoundsText);
  std::optional<std::string> bytes = base64::decode(data->as_string());
  if (!bytes) return fail(kPictureEncodingText);
  // The value of mime is first judged here: a string other than the two supported types fails with
  // the image text, not the mime text.
  if (bytes->size() > kMaxPictureBytes || !check_picture_image(*bytes, mime->as_string()))
    return fail(kPictureImageText);
  picture.mime = mime->as_string();
  picture.type = static_cast<std::uint32_t>(type->as_unsigned());
  picture.description = desc;
  picture.data = std::move(*bytes);
  return picture;
}

// The match is exact and case-sensitive, and the bytes must fit the named type: PNG data given as
// image/jpeg is refused.
bool check_picture_image(std::string_view bytes, std::string_view mime) {
  if (mime == "image/png") return png_fits(bytes);
  if (mime == "image/jpeg") return jpeg_fits(bytes);
  return false;
}

namespace {

bool picture_read_only(std::string_view data, std::string_view mime) {
  return data.size() > kMaxPictureBytes || !check_picture_image(data, mime);
}

}  // namespace

template <json::JsonWriter W>
void picture_to_json(W& w, std::string_view mime, std::uint32_t type,
                     std::string_view description, std::string_view data,
                     std::uint64_t source_index, bool read_only) {
  w.begin_object();
  w.key("mime");
  w.string(mime);
  w.key("type");
  w.number(type);
  w.key("description");
  w.string(description);
  w.key("data");
  // The encoded size is given up front and the encoder writes straight to the place the writer
  // hands it, without an intermediate string.
  w.plain_string(base64::encoded_size(data.size()),
                 [&](char* at) { base64::encode_to(data, at); });
  w.key("sourceIndex");
  w.number(source_index);
  w.key("readOnly");
  // The caller's flag can only add the restriction: false still gives true for data that an edit
  // would not accept.
  w.boolean(read_only || picture_read_only(data, mime));
  w.end_object();
}

// The template body is in this source file, so each writer used elsewhere needs its own
// instantiation here.
template void picture_to_json(json::TextWriter&, std::string_view, std::uint32_t,
                              std::string_view, std::string_view, std::uint64_t, bool);
template void picture_to_json(json::TreeWriter&, std::string_view, std::uint32_t,
                              std::string_view, std::string_view, std::uint64_t, bool);

// Goes through the same template, so the tree has the same members in the same order as the text
// form.
json::JsonValue picture_to_json(std::string_view mime, std::uint32_t type,
                                std::string_view description, std::string_view data,
                                std::uint64_t source_index, bool read_only) {
  return json::build_tree([&](json::TreeWriter& w) {
    picture_to_json(w, mime, type, description, data, source_index, read_only);
  });
}

}  // namespace olnar::brelwick
