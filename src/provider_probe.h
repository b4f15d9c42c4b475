// The provider a song file's own tags name, looked up during a build.
//
// A file that begins with an ID3v2 header is read with the tag library's
// ID3v2 reader, whatever its extension; an m4a, mp4, wav, ogg or flac file
// goes through the tag library's entry, read-only; any other file is not
// looked into beyond its first 10 bytes. Only regular files are opened (a
// FIFO, device or link named like a song is never opened), and the probe
// never writes.
#pragma once

#include <cstdint>
#include <string>

#include "tools/olnar-brelwick/src/providers/provider_tag.h"

namespace olnar::indexer {

using ProviderProbe = brelwick::ProviderProbe;

// Never fails: every failure answers Absent, so the build falls back to the
// file name; Invalid only when a tag exists but does not give one code.
ProviderProbe probe_karaoke_provider(const std::string& path) noexcept;

// The entry's result callback: parses the answer text into the slot (a
// std::optional<json::JsonValue>), leaving it empty when the text is not
// JSON.
std::int64_t receive_inspection_json(const char* text, std::uint64_t length, std::uint64_t,
                                     std::uint64_t, void* slot) noexcept;

}  // namespace olnar::indexer
