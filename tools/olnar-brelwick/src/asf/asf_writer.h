// Changes to the ASF object tree and the writer of the whole Header object.
//
// Edits never patch bytes in place: they change the tree, and the Header
// object is written anew from it. Everything that was loaded and not
// changed is written back from the bytes it was read from, so an unedited
// header serialises to exactly the bytes it was loaded from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/asf/asf_header.h"

namespace olnar::brelwick::asf {

inline constexpr std::string_view kAsfHeaderTooLargeText = "ASF header exceeds 16 MiB";

// UTF-16LE code units of valid UTF-8 text, then one 0x0000 unit.
std::string encode_asf_utf16(std::string_view utf8);

// A new unscoped record: the Extended Content layout for storage
// ExtendedContent (value at most 65,535 bytes), the description-record
// layout otherwise. Refuses a name of 65,536 bytes or more in UTF-16.
Result<AsfAttribute> encode_asf_attribute(std::string_view name, std::uint16_t data_type,
                                          std::string value, AsfStorage storage);

// Empties every matching Content Description slot and removes every
// matching record, at every depth. No object is removed.
void remove_asf_name(std::vector<AsfObject>& objects, std::string_view name);

// Storage ExtendedContent: at the end of the first top-level Extended
// Content Description (appended when there is none). Any other storage: at
// the end of the first Metadata Library inside the first top-level Header
// Extension (each appended when missing).
void insert_asf_attribute(std::vector<AsfObject>& objects, AsfAttribute attribute);

// Replaces every value of `name` with `values`: the first goes to its
// Content Description slot when the name is one, else to Extended Content
// (or the Metadata Library when too long for it); the others go to the
// Metadata Library. An empty list only removes. On failure the tree stays
// as far as it was changed.
Result<void> store_asf_field(std::vector<AsfObject>& objects, std::string_view name,
                             const std::vector<std::string>& values);

// Objects plus attribute records over the whole tree.
std::uint64_t count_asf_objects(const std::vector<AsfObject>& objects);

Result<std::string> serialize_asf_objects(const std::vector<AsfObject>& objects);

// The Header object: head (GUID, size, top-level count, reserved word),
// then the objects. Refuses more than kMaxAsfObjects objects and records,
// and more than 16 MiB.
Result<std::string> serialize_asf_header(const AsfHeader& header);

// Structural equality of two object lists of the same length.
bool asf_objects_equal(const std::vector<AsfObject>& a, const std::vector<AsfObject>& b);

}  // namespace olnar::brelwick::asf
