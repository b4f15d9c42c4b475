/*
 * Finds the provider code held inside one song file, picking the reader by the first bytes and
 * then by the extension. probe_file reads the header once; probe_id3 carries on from that
 * position, while probe_through_entry goes back to the start and lets the media adapter read
 * through a callback. The adapter answers with JSON text, which receive_inspection_json parses
 * into a slot on the caller's stack. A failed open, read or parse gives an empty ProviderProbe.
 */
#include "src/provider_probe.h"

#include <optional>
#include <string_view>

#include "platform/json/json.h"
#include "platform/os/os.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/lib/file_stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::indexer {

namespace {

using brelwick::FileStreamContext;

constexpr std::string_view kProbeExtensions[] = {"m4a", "mp4", "wav", "ogg", "flac"};

// Loops because one read may return fewer bytes than asked. An error or the end of the file before
// n bytes gives false, and the buffer may then be partly filled.
bool read_exactly(os::File& file, char* buffer, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    auto got = file.read(buffer + done, n - done);
    if (!got || *got == 0) return false;
    done += *got;
  }
  return true;
}

// The text after the file name's last dot; none when the only dot starts
// the name.
std::optional<std::string_view> extension_of(std::string_view path) {
  std::string_view name = os::file_name(path);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_probe_extension(std::string_view ext) {
  if (!text::is_valid_utf8(ext)) return false;
  const std::string lower = text::ascii_lower(ext);
  for (std::string_view e : kProbeExtensions)
    if (lower == e) return true;
  return false;
}

// Expects the file position to be just after the header, so only the rest of the tag is read. The
// size counts the header too: with 10 header bytes and a size of 500, 490 bytes land at offset 10.
ProviderProbe probe_id3(os::File& file, const std::string& header) {
  auto size = brelwick::probe_id3_header(header);
  if (!size || *size == 0) return {};
  std::string tag = header;
  // probe_id3_header bounds the size, so this allocation is bounded too.
  tag.resize(static_cast<std::size_t>(*size));
  if (!read_exactly(file, tag.data() + header.size(), tag.size() - header.size())) return {};
  auto parsed = brelwick::parse_id3_tag(tag);
  if (!parsed || !brelwick::has_provider_frame(parsed->frames)) return {};
  auto code = brelwick::provider_from_frames(parsed->frames);
  // The provider frame is there but yields no code, which is Invalid; a tag without such a frame
  // was already answered as empty above.
  if (!code) return {ProviderProbe::Kind::Invalid, {}};
  return {ProviderProbe::Kind::Code, std::move(*code)};
}

ProviderProbe probe_through_entry(os::File& file) {
  // The header check has moved the position, so it is put back to the start before the adapter
  // reads.
  if (auto at = file.seek(0); !at || *at != 0) return {};
  FileStreamContext ctx{file.descriptor(), /*writable=*/false};
  std::optional<json::JsonValue> slot;
  brelwick::run_media_adapter(brelwick::file_stream_callback, &ctx, nullptr, 0,
                              receive_inspection_json, &slot);
  if (!slot) return {};
  return brelwick::provider_from_report(*slot);
}

ProviderProbe probe_file(const std::string& path) {
  // A regular file, never a link, FIFO or device, so a name swapped in
  // cannot hang the build or send it elsewhere.
  auto opened = os::File::open_regular_no_link(path);
  if (!opened || !*opened) return {};
  os::File& file = **opened;
  std::string header(brelwick::kId3HeaderSize, '\0');
  if (!read_exactly(file, header.data(), header.size())) return {};
  if (header.starts_with("ID3")) return probe_id3(file, header);
  auto ext = extension_of(path);
  if (!ext || !is_probe_extension(*ext)) return {};
  return probe_through_entry(file);
}

}  // namespace

std::int64_t receive_inspection_json(const char* text, std::uint64_t length, std::uint64_t,
                                     std::uint64_t, void* slot) noexcept {
  auto* answer = static_cast<std::optional<json::JsonValue>*>(slot);
  try {
    auto parsed = json::parse(std::string_view(text, static_cast<std::size_t>(length)));
    if (parsed) *answer = std::move(*parsed);
  } catch (...) {
    // An exception leaving a noexcept function would end the process, so it stops here and the
    // slot reads as no answer.
    answer->reset();
  }
  return 0;
}

ProviderProbe probe_karaoke_provider(const std::string& path) noexcept {
  try {
    return probe_file(path);
  } catch (...) {
    return {};
  }
}

}  // namespace olnar::indexer
