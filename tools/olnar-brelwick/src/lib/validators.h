// The checks every container applies to an edits document before it changes
// anything, and the one JSON form of a picture. Each validator answers its
// value or exactly one error text, which the caller passes on unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "platform/json/text_writer.h"
#include "platform/json/tree_writer.h"

namespace olnar::brelwick {

inline constexpr std::size_t kMaxValuesPerField = 64;
inline constexpr std::size_t kMaxValueChars = 4096;      // Unicode scalar values
inline constexpr std::size_t kMaxCustomNameChars = 128;  // Unicode scalar values
inline constexpr std::uint64_t kMaxPictureType = 20;
inline constexpr std::size_t kMaxPictureDescriptionBytes = 4096;
inline constexpr std::size_t kMaxPictureBase64Bytes = 12582912;  // 12 MiB of base64 text
inline constexpr std::size_t kMaxPictureBytes = 8388608;         // 8 MiB decoded
inline constexpr std::uint32_t kMaxImageSide = 4096;             // pixels
inline constexpr std::uint64_t kMaxImagePixels = 16000000;

// The shape of an edits document, the same for every container.
inline constexpr std::size_t kMaxArtworkEdits = 64;
// Members of one `__custom` object.
inline constexpr std::size_t kMaxCustomEdits = 128;
inline constexpr std::string_view kTooManyCustomEditsText = "At most 128 custom edits are supported";
inline constexpr std::string_view kEditsNotObjectText = "Edits must be an object";
inline constexpr std::string_view kUnknownFieldText = "Unknown metadata field";
inline constexpr std::string_view kFieldsMustBeStringsText = "Fields must be strings";
inline constexpr std::string_view kInvalidFieldText = "Invalid metadata field";
inline constexpr std::string_view kUnknownMultiFieldText = "Unknown multiple-value field";
inline constexpr std::string_view kArtworkNotArrayText = "Artwork must be an array";
inline constexpr std::string_view kTooManyPicturesText = "At most 64 pictures are supported";
// The new pictures of one edit together (those kept as stored not counted).
inline constexpr std::uint64_t kMaxNewArtworkBytes = 16777216;
inline constexpr std::string_view kArtworkTooLargeText = "Artwork exceeds 16 MiB";
// A report's warning when the file stores pictures its artwork list does not
// show (a second file icon, a second covr atom): an artwork edit keeps them
// only when it sends the list back unchanged.
inline constexpr std::string_view kUnlistedArtworkWarning =
    "artwork: the file stores pictures not listed here; changing artwork replaces them";

inline constexpr std::string_view kValuesNotArrayText = "Values must be an array";
inline constexpr std::string_view kTooManyValuesText = "At most 64 values are supported";
inline constexpr std::string_view kValuesNotStringsText = "Values must be strings";
inline constexpr std::string_view kValueTextText =
    "Each value must contain 1\u20134096 characters and no NUL";
inline constexpr std::string_view kCustomNameText =
    "Custom names must contain 1\u2013128 characters without surrounding spaces or control "
    "characters";
inline constexpr std::string_view kMustBeObjectSuffix = " must be an object";
inline constexpr std::string_view kPictureMimeText = "Picture MIME required";
inline constexpr std::string_view kPictureTypeText = "Invalid picture type";
inline constexpr std::string_view kPictureDescriptionRequiredText =
    "Picture description required";
inline constexpr std::string_view kPictureDescriptionText = "Invalid picture description";
inline constexpr std::string_view kPictureBoundsText = "Picture exceeds bounds";
inline constexpr std::string_view kPictureEncodingText = "Invalid picture encoding";
inline constexpr std::string_view kPictureImageText =
    "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels";

// One picture. `data` holds the image bytes.
struct PictureRecord {
  std::string mime;
  std::uint32_t type = 0;  // ID3v2 and FLAC picture-type numbers, 0 to 20
  std::string description;
  std::string data;
};

// The texts of a values array, in order. Refuses a non-array, more than 64
// elements (before looking at any), then the first element that
// validate_value_text refuses. An empty array gives an empty list.
Result<std::vector<std::string>> validate_values_array(const json::JsonValue& value);

// A string of 1 to 4,096 characters without U+0000.
Result<std::string> validate_value_text(const json::JsonValue& element);
// Whether validate_value_text accepts the string holding `text`.
bool value_text_fits(std::string_view text);
// Whether validate_values_array accepts the array of these strings: for a
// report that tells whether stored values could be written back as they are.
template <typename Texts>
bool values_fit(const Texts& texts) {
  if (texts.size() > kMaxValuesPerField) return false;
  for (const auto& t : texts)
    if (!value_text_fits(t)) return false;
  return true;
}

// 1 to 128 characters, no White_Space at either end, no code point in
// U+0000..U+001F or U+007F..U+009F, valid UTF-8. Case and every other
// character are accepted.
Result<void> validate_custom_name(std::string_view name);

// Nothing when the member is absent, its object when it is one, otherwise
// (null included) the error "<name> must be an object".
Result<const json::JsonObject*> optional_object_member(const json::JsonObject& object,
                                                       std::string_view name);

// Reads a new picture from `mime`, `type`, `description` and `data` (base64)
// of an object, checking them in that order; other members are ignored.
Result<PictureRecord> validate_picture_edit(const json::JsonObject& object);

// True for a PNG or JPEG (by the exact MIME text "image/png" or
// "image/jpeg") whose header gives 1 to 4,096 pixels per side and at most
// 16,000,000 pixels. Reads only header bytes: the PNG IHDR, or JPEG segment
// headers up to the first frame header. Never reads outside `bytes`.
bool check_picture_image(std::string_view bytes, std::string_view mime);

// {mime, type, description, data (base64), sourceIndex, readOnly}; readOnly
// is false exactly when `read_only` is false and the data is at most 8 MiB
// and passes check_picture_image with `mime`. Written to text (the data
// encoded in place) or to a tree: W is json::TextWriter or json::TreeWriter.
template <json::JsonWriter W>
void picture_to_json(W& w, std::string_view mime, std::uint32_t type,
                     std::string_view description, std::string_view data,
                     std::uint64_t source_index, bool read_only = false);
// The same object as a tree.
json::JsonValue picture_to_json(std::string_view mime, std::uint32_t type,
                                std::string_view description, std::string_view data,
                                std::uint64_t source_index, bool read_only = false);

}  // namespace olnar::brelwick
