// APEv2 tags at the end of MPEG and ADTS files, through this library's
// stream, and their items in the generic model.
#pragma once

#include <expected>
#include <string>

#include "platform/audiometa/apev2.h"
#include "platform/audiometa/model.h"
#include "platform/audiometa/stream.h"

namespace olnar::audiometa {

// The generic form of an APEv2 tag: one item per stored item in order (a
// Text value holding several NUL-separated parts gives one item per part),
// key from key_from_native(Ape, ...), `raw` the stored value bytes.
GenericTag ape_tag_to_generic(const ApeTag& tag);

// The APEv2 tag of a generic tag for writing back: the items of `original`
// whose generic items are all still present are kept byte for byte, in
// place; every other item is rendered from the generic items as Text.
ApeTag generic_to_ape_tag(const GenericTag& tag, const ApeTag& original);

}  // namespace olnar::audiometa
