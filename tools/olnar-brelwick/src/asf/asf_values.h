// The values of one ASF attribute name, gathered from the four places that
// can hold them (a Content Description slot, Extended Content Description,
// Metadata and Metadata Library records), turned into text, and judged
// editable or not. Only unscoped text (and, for numeric fields, unscoped
// integers) is editable: anything else could not be written back without
// losing its type, language or stream.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/asf/asf_header.h"
#include "tools/olnar-brelwick/src/lib/fields.h"

namespace olnar::brelwick::asf {

struct AsfFieldRow {
  std::string_view field;     // canonical field name
  std::string_view asf_name;  // attribute name
  bool numeric;               // unscoped integers are editable too
};

// The attribute of each canonical field, in the fields' order.
struct AsfFieldAttribute {
  std::string_view asf_name;
  bool numeric = false;
};
inline constexpr auto kAsfFieldMap = field_rows(
    std::to_array<AsfFieldAttribute>({
        {"Title"},
        {"Author"},
        {"WM/AlbumTitle"},
        {"WM/Year", true},
        {"WM/TrackNumber", true},
        {"WM/Genre"},
        {"Description"},
        {"WM/AlbumArtist"},
        {"WM/Composer"},
        {"WM/Conductor"},
        {"WM/Writer"},
        {"WM/Publisher"},
        {"Copyright"},
        {"WM/Language"},
        {"WM/PartOfSet", true},
        {"WM/ISRC"},
        {"WM/InitialKey"},
        {"WM/BeatsPerMinute", true},
        {"WM/ContentGroupDescription"},
        {"WM/SubTitle"},
        {"WM/CatalogNo"},
        {"WM/Barcode"},
    }),
    [](const FieldSpec& field, const AsfFieldAttribute& attribute) {
      return AsfFieldRow{field.name, attribute.asf_name, attribute.numeric};
    });

// The names of the Content Description strings, in slot order.
inline constexpr std::array<std::string_view, 5> kAsfDescriptionSlots = {
    "Title", "Author", "Copyright", "Description", "Rating"};

inline constexpr std::string_view kAsfPictureName = "WM/Picture";
inline constexpr std::string_view kAsfTrackName = "WM/Track";

inline constexpr std::string_view kAsfNotEditableText =
    "Scoped/non-text native ASF values are read only";
inline constexpr std::string_view kAsfNonTextText = "Non-text/invalid typed ASF value";

// Names compare by their full lower-case forms, byte for byte.
bool asf_name_eq(std::string_view a, std::string_view b);
// A name of kAsfFieldMap, WM/Picture or WM/Track, in any letter case.
bool is_modeled_asf_name(std::string_view name);

// Content Description comes first, then Extended Content Description,
// Metadata and Metadata Library.
int asf_storage_rank(AsfStorage storage);
// Stable: attributes of one storage keep their order.
void sort_by_storage_rank(std::vector<AsfAttribute>& attributes);

// Every attribute of the tree (or only those whose name matches), in object
// order, Header Extension children at the extension's place; each non-empty
// Content Description slot stands as a Unicode pseudo-attribute of storage
// ContentDescription named as in kAsfDescriptionSlots.
std::vector<AsfAttribute> collect_all_asf_attributes(const std::vector<AsfObject>& objects);
std::vector<AsfAttribute> collect_asf_attributes(const std::vector<AsfObject>& objects,
                                                 std::string_view name);

// The value as text: Unicode decoded, BOOL as "1" or "0" (4 bytes in
// Extended Content, 2 elsewhere), DWORD, QWORD and WORD as decimal; any
// other type or length is kAsfNonTextText.
Result<std::string> asf_value_text(const AsfAttribute& attribute);

// The non-empty texts of the unscoped attributes whose value decodes.
std::vector<std::string> asf_unscoped_texts(const std::vector<AsfAttribute>& attributes);

// The non-empty texts of the attributes named `name` (scoped and typed ones
// included), each cut to 4,096 characters, at most `limit` of them.
std::vector<std::string> asf_value_texts_named(const std::vector<AsfAttribute>& attributes,
                                               std::string_view name, std::size_t limit);

// The editable values of a name in storage-rank order, empty texts skipped,
// or why they are not editable: a scoped or non-text value (integers are
// text when `numeric`), more than 64 values, or one above 4,096 characters.
Result<std::vector<std::string>> asf_native_values(const std::vector<AsfObject>& objects,
                                                   std::string_view name, bool numeric);

}  // namespace olnar::brelwick::asf
