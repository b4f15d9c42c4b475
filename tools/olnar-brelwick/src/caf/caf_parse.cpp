/*
 * Walks a CAF stream chunk by chunk and builds the model that inspection and editing work from.
 * parse_caf fetches each header, and the few bodies it needs, through read_caf_range and hands the
 * bytes to check_desc, check_pakt or parse_info_body. Faults visible in one chunk end the walk at
 * once, while facts that only make sense together, such as variable packets without a packet
 * table, gather in AudioLayout and are judged after the last chunk. Text and duplicate-key checks
 * on the entries also wait until then, and they restrict the model to reading instead of failing.
 */
#include "tools/olnar-brelwick/src/caf/caf_parse.h"

#include <bit>
#include <cmath>
#include <unordered_set>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/text/text.h"

namespace olnar::brelwick {

namespace {

// What the walk learns of the audio chunks; nothing of it is kept.
struct AudioLayout {
  // A chunk that finds its own flag already set is a repeat, and parse_caf refuses the file.
  bool has_desc = false;
  bool has_data = false;
  bool has_pakt = false;
  bool variable_packets = false;
};

// REQUIRES: body holds the 32 bytes of 'desc'.
Result<void> check_desc(std::string_view body, AudioLayout& audio) {
  // The body holds 32 bytes, so the unchecked dereferences below always find a value; the reads
  // stop at byte 28 and the last four bytes are not examined.
  bytes::Cursor c(body);
  const double rate = std::bit_cast<double>(*c.u64be());
  c.skip(8);  // format id and flags
  const std::uint32_t bytes_per_packet = *c.u32be();
  const std::uint32_t frames_per_packet = *c.u32be();
  const std::uint32_t channels = *c.u32be();
  // Written so that NaN fails both comparisons.
  if (!(rate > 0.0) || !(rate <= MAX_CAF_SAMPLE_RATE) || channels < 1 ||
      channels > MAX_CAF_CHANNELS)
    return fail("CAF rate/channels exceed supported bounds");
  // A zero in either field means the value varies from packet to packet, and parse_caf then
  // insists on a 'pakt' chunk. With 4 bytes and 1 frame per packet the flag is false; with 0 bytes
  // and 1024 frames it is true.
  audio.variable_packets = bytes_per_packet == 0 || frames_per_packet == 0;
  return {};
}

// REQUIRES: body holds the first 24 bytes of 'pakt'.
Result<void> check_pakt(std::string_view body) {
  // Packet and frame counts (i64) and priming and remainder frames (i32).
  bytes::Cursor c(body);
  // Each unsigned read is cast to the signed type of the same width, so a set top bit shows as
  // negative: 0xFFFFFFFF in a 32-bit field becomes -1 and is refused.
  const bool negative = static_cast<std::int64_t>(*c.u64be()) < 0 ||
                        static_cast<std::int64_t>(*c.u64be()) < 0 ||
                        static_cast<std::int32_t>(*c.u32be()) < 0 ||
                        static_cast<std::int32_t>(*c.u32be()) < 0;
  if (negative) return fail("Invalid CAF Packet Table counts");
  return {};
}

struct InfoBody {
  std::vector<CafInfoEntry> entries;
  std::string tail;
};

Result<InfoBody> parse_info_body(std::string_view body) {
  const std::optional<std::uint32_t> count = bytes::Cursor(body).u32be();
  // Passing this check proves that the body has at least four bytes, which the subtraction in the
  // reserve below relies on.
  if (!count) return fail("Truncated CAF Information count");
  if (*count > MAX_CAF_INFO_ENTRIES || body.size() > MAX_CAF_INFO_BYTES)
    return fail("CAF Information exceeds bounds");
  InfoBody info;
  // Each entry takes at least three bytes, so a lying count cannot make
  // this reserve more than the body can hold.
  info.entries.reserve(std::min<std::size_t>(*count, (body.size() - 4) / 3));
  // Entries start right after the 4-byte count. read_caf_cstring moves the cursor past each
  // terminator, so keys and values alternate without any stored lengths.
  std::size_t cursor = 4;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto key = read_caf_cstring(body, cursor);
    if (!key) return std::unexpected(std::move(key.error()));
    // Only the key must have text; an empty value is accepted.
    if (key->empty()) return fail("Empty CAF Information key");
    auto value = read_caf_cstring(body, cursor);
    if (!value) return std::unexpected(std::move(value.error()));
    info.entries.push_back({std::string(*key), std::string(*value)});
  }
  // The cursor is at most body.size() here, so substr cannot throw and gives an empty tail when
  // nothing follows the entries. With a count of zero, everything after the count becomes the
  // tail.
  info.tail = std::string(body.substr(cursor));
  return info;
}

}  // namespace

Result<std::string> read_caf_range(const CallerStream& stream, std::uint64_t offset,
                                   std::uint64_t length) {
  // Each read seeks to an absolute offset, so the walk can skip bodies without tracking where the
  // stream stands.
  if (auto at = caller_seek_start(stream, offset); !at)
    return std::unexpected(std::string(at.error().message));
  // The full length is allocated before anything is read, so callers must bound it first, as
  // parse_caf does for 'info' bodies.
  std::string bytes(length, '\0');
  if (auto r = caller_read_exact(stream, bytes.data(), length); !r)
    return std::unexpected(std::string(r.error().message));
  return bytes;
}

Result<std::string_view> read_caf_cstring(std::string_view body, std::size_t& cursor) {
  // A cursor equal to body.size() passes this test and is then reported as a missing terminator.
  if (body.size() < cursor) return fail("Truncated CAF string");
  const std::size_t nul = body.find('\0', cursor);
  if (nul == std::string_view::npos) return fail("Missing CAF string terminator");
  std::string_view s = body.substr(cursor, nul - cursor);
  cursor = nul + 1;
  return s;
}

Result<std::string_view> decode_caf_utf8(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes)) return fail(kCafInvalidUtf8Text);
  return bytes;
}

Result<CafModel> parse_caf(const CallerStream& stream) {
  auto length = caller_length(stream);
  if (!length) return std::unexpected(std::string(length.error().message));
  const std::uint64_t L = *length;
  if (L < MIN_CAF_FILE || L > MAX_CAF_FILE) return fail("CAF file length exceeds bounds");

  auto header = read_caf_range(stream, 0, 8);
  if (!header) return std::unexpected(std::move(header.error()));
  bytes::Cursor file_header(*header);
  const bool is_caff = file_header.fourcc() == "caff";
  const std::uint16_t version = *file_header.u16be();
  const std::uint16_t flags = *file_header.u16be();
  if (!is_caff || version != 1) return fail("Unsupported CAF header/version");

  CafModel model;
  if (flags != 0) {
    model.warnings.emplace_back("Unknown CAF file flags; metadata read only");
    model.read_only = true;
  }

  AudioLayout audio;
  std::uint64_t info_bytes = 0;
  std::uint64_t pos = 8;
  while (pos < L) {
    // The second test keeps `room` below from wrapping under zero; it also refuses one to eleven
    // stray bytes after the last chunk.
    if (model.chunks.size() == MAX_CAF_CHUNKS || L - pos < kCafChunkHeaderBytes)
      return fail("CAF chunk count/extent exceeds bounds");
    auto chunk_header = read_caf_range(stream, pos, kCafChunkHeaderBytes);
    if (!chunk_header) return std::unexpected(std::move(chunk_header.error()));
    bytes::Cursor c(*chunk_header);
    const std::string id(*c.fourcc());
    const std::uint64_t stored = *c.u64be();
    const std::uint64_t room = L - pos - kCafChunkHeaderBytes;
    std::uint64_t size = 0;
    if (id == "data" && stored == ~std::uint64_t{0}) {
      size = room;  // audio data that runs to the end of the stream
    } else {
      // An all-ones size on any chunk other than 'data' arrives here and reads as -1. The size is
      // then compared with `room` instead of being added to `pos`, so no sum can overflow: with
      // 100 bytes of room, a stored size of 101 is refused.
      if (static_cast<std::int64_t>(stored) < 0)
        return fail("Unsupported negative CAF chunk extent");
      if (stored > room) return fail("Truncated CAF chunk");
      size = stored;
    }
    if (model.chunks.empty() && (id != "desc" || size != 32))
      return fail("CAF description must be first and 32 bytes");
    const std::uint64_t body_at = pos + kCafChunkHeaderBytes;

    if (id == "desc") {
      // The first chunk has already set this flag, so a later 'desc' is refused whatever its size,
      // before the fixed 32-byte read.
      if (audio.has_desc) return fail("Ambiguous CAF description");
      audio.has_desc = true;
      auto body = read_caf_range(stream, body_at, 32);
      if (!body) return std::unexpected(std::move(body.error()));
      if (auto ok = check_desc(*body, audio); !ok) return std::unexpected(std::move(ok.error()));
    } else if (id == "data") {
      // The four bytes are the edit count that opens a CAF audio data body, so a chunk without any
      // audio after it still passes.
      if (size < 4 || audio.has_data) return fail("CAF requires exactly one Audio Data chunk");
      audio.has_data = true;
    } else if (id == "pakt") {
      if (size < 24 || audio.has_pakt) return fail("Invalid/duplicate CAF Packet Table");
      audio.has_pakt = true;
      auto body = read_caf_range(stream, body_at, 24);
      if (!body) return std::unexpected(std::move(body.error()));
      if (auto ok = check_pakt(*body); !ok) return std::unexpected(std::move(ok.error()));
    } else if (id == "midi") {
      model.has_midi = true;
    } else if (id == "info") {
      // Checked before the body is read: no allocation above the limit.
      info_bytes += size;
      // The sum cannot wrap: the earlier total is within the limit and `size` is below the file
      // length.
      if (info_bytes > MAX_CAF_INFO_BYTES) return fail("CAF Information exceeds 16 MiB");
      auto body = read_caf_range(stream, body_at, size);
      if (!body) return std::unexpected(std::move(body.error()));
      // A second 'info' chunk is still parsed in full, so damage inside it fails the file, but its
      // entries and tail are not kept.
      auto info = parse_info_body(*body);
      if (!info) return std::unexpected(std::move(info.error()));
      if (model.info_chunk) {
        model.warnings.emplace_back("Multiple CAF Information chunks retained read only");
        model.read_only = true;
      } else {
        // This chunk's record is pushed after the branches, so the current count is the index it
        // will get: 2 when it is the third chunk.
        model.info_chunk = model.chunks.size();
        model.entries = std::move(info->entries);
        model.info_tail = std::move(info->tail);
      }
    }
    model.chunks.push_back({pos, size, id});
    // After a 'data' chunk stored with an all-ones size this equals L and ends the loop. Otherwise
    // `pos` grows by at least 12 each turn, so the loop always finishes.
    pos = body_at + size;
  }

  if (!audio.has_desc) return fail("Missing CAF Audio Description");
  if (!audio.has_data) return fail("Missing CAF Audio Data");
  if (audio.variable_packets && !audio.has_pakt)
    return fail("Variable CAF packets require a Packet Table");

  // Entries this model could not write back as they are: text that is not
  // UTF-8, or a key that appears twice (which one would an edit change?).
  bool doubtful = false;
  // The views point into model.entries, which must not change while this set is in use.
  std::unordered_set<std::string_view> keys;
  keys.reserve(model.entries.size());
  for (const CafInfoEntry& e : model.entries) {
    if (!text::is_valid_utf8(e.key) || !text::is_valid_utf8(e.value)) {
      doubtful = true;
      continue;
    }
    // Keys compare byte for byte, so "Title" and "title" count as two different keys.
    if (!keys.insert(e.key).second) doubtful = true;
  }
  if (doubtful) {
    if (model.warnings.empty())
      model.warnings.emplace_back("Duplicate/invalid UTF-8 CAF entries retained read only");
    model.read_only = true;
  }
  // Unlike the doubts above, MIDI leaves read_only as it is; has_midi carries the fact to the
  // users of the model.
  if (model.has_midi)
    model.warnings.emplace_back(
        "MIDI takes precedence over CAF key/tempo text; those fields are read only");
  model.warnings.emplace_back(
      "CAF has no standard embedded-picture field; other chunks are preserved");
  return model;
}

}  // namespace olnar::brelwick
