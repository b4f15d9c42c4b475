/*
 * Converts Vorbis comment blocks and picture structures between bytes and objects. The two formats
 * meet in picture comments: picture_comment renders a picture structure and puts its base64 text
 * in a comment's value, and decode_picture_comment takes the same steps backwards. The parsers
 * read through a cursor and give nothing once a field does not fit, so a caller gets no partial
 * result. Each renderer reserves what its size function computes, so a change of layout must be
 * made in both.
 */
#include "platform/audiometa/vorbis_comment.h"

#include "platform/base64/base64.h"
#include "platform/bytes/cursor.h"
#include "platform/text/text.h"

namespace olnar::audiometa {

// Comments keep their stored order and duplicates, and picture comments stay undecoded among them.
std::optional<VorbisComments> parse_vorbis_comment_block(std::string_view bytes) {
  bytes::Cursor c(bytes);
  VorbisComments out;
  auto vendor_len = c.u32le();
  if (!vendor_len) return std::nullopt;
  auto vendor = c.take(*vendor_len);
  auto count = c.u32le();
  if (!vendor || !count) return std::nullopt;
  out.vendor = std::string(*vendor);
  // Each comment needs at least its 4 length bytes: a count beyond what the
  // bytes can hold is refused before anything is reserved.
  if (*count > c.remaining() / 4) return std::nullopt;
  out.comments.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto len = c.u32le();
    if (!len) return std::nullopt;
    auto comment = c.take(*len);
    if (!comment) return std::nullopt;
    // Only the first '=' splits, so "A=b=c" gives key "A" and value "b=c".
    const std::size_t eq = comment->find('=');
    if (eq == std::string_view::npos) {
      out.comments.push_back({std::string(*comment), std::string(), false});
      continue;
    }
    out.comments.push_back(
        {std::string(comment->substr(0, eq)), std::string(comment->substr(eq + 1))});
  }
  return out;
}

// Counts the '=' even before an empty value: "KEY=" takes 4 bytes and "KEY" 3. The renderer writes
// this number as the length prefix, so it must match the bytes that follow.
std::uint64_t stored_comment_size(const VorbisComment& c) {
  return c.has_equals ? c.key.size() + 1 + c.value.size() : c.key.size();
}

std::optional<Picture> decode_picture_comment(const VorbisComment& c) {
  if (!c.has_equals || !text::ascii_iequals(c.key, kPictureCommentName)) return std::nullopt;
  auto data = base64::decode(c.value);
  if (!data) return std::nullopt;
  return parse_picture_structure(*data);
}

VorbisComment picture_comment(const Picture& p) {
  return {std::string(kPictureCommentName), base64::encode(render_picture_structure(p)), true};
}

std::uint64_t vorbis_comment_block_size(const VorbisComments& c) {
  // Two 4-byte fields surround the vendor. Vendor "abc" and one comment "A=b" give 4 + 3 + 4, then
  // 4 + 3: 18 bytes.
  std::uint64_t size = 4 + c.vendor.size() + 4;
  for (const VorbisComment& v : c.comments) size += 4 + stored_comment_size(v);
  return size;
}

std::string render_vorbis_comment_block(const VorbisComments& c) {
  std::string out;
  out.reserve(vorbis_comment_block_size(c));
  bytes::append_u32le(out, static_cast<std::uint32_t>(c.vendor.size()));
  out += c.vendor;
  bytes::append_u32le(out, static_cast<std::uint32_t>(c.comments.size()));
  for (const VorbisComment& v : c.comments) {
    bytes::append_u32le(out, static_cast<std::uint32_t>(stored_comment_size(v)));
    out += v.key;
    if (v.has_equals) {
      out += '=';
      out += v.value;
    }
  }
  return out;
}

std::optional<Picture> parse_picture_structure(std::string_view bytes) {
  bytes::Cursor c(bytes);
  Picture p;
  auto type = c.u32be();
  if (!type) return std::nullopt;
  p.type = *type;
  auto mime_len = c.u32be();
  if (!mime_len) return std::nullopt;
  auto mime = c.take(*mime_len);
  if (!mime) return std::nullopt;
  p.mime = std::string(*mime);
  auto desc_len = c.u32be();
  if (!desc_len) return std::nullopt;
  auto desc = c.take(*desc_len);
  if (!desc) return std::nullopt;
  p.description = std::string(*desc);
  auto width = c.u32be();
  auto height = c.u32be();
  auto depth = c.u32be();
  auto colors = c.u32be();
  auto data_len = c.u32be();
  // This check covers the four reads above too: all five take 4 bytes, so if one ran short, this
  // one did as well. The dereferences below rely on that.
  if (!data_len) return std::nullopt;
  auto data = c.take(*data_len);
  if (!data || c.remaining() != 0) return std::nullopt;
  p.info = PictureInfo{*width, *height, *depth, *colors};
  p.data = std::string(*data);
  return p;
}

std::uint64_t picture_structure_size(const Picture& p) {
  // 32 is the eight 4-byte fields: type, three lengths and four image numbers. A 9-byte MIME, no
  // description and 100 data bytes give 141.
  return 32 + std::uint64_t{p.mime.size()} + p.description.size() + p.data.size();
}

std::string render_picture_structure(const Picture& p) {
  // Stored numbers win over those derived from the image data, so a parsed picture renders with
  // the numbers it was read with.
  const PictureInfo info = p.info ? *p.info : picture_info_from_image(p.data);
  std::string out;
  out.reserve(picture_structure_size(p));
  bytes::append_u32be(out, p.type);
  bytes::append_u32be(out, static_cast<std::uint32_t>(p.mime.size()));
  out += p.mime;
  bytes::append_u32be(out, static_cast<std::uint32_t>(p.description.size()));
  out += p.description;
  bytes::append_u32be(out, info.width);
  bytes::append_u32be(out, info.height);
  bytes::append_u32be(out, info.color_depth);
  bytes::append_u32be(out, info.num_colors);
  bytes::append_u32be(out, static_cast<std::uint32_t>(p.data.size()));
  out += p.data;
  return out;
}

}  // namespace olnar::audiometa
