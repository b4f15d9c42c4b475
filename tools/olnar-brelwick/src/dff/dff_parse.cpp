/*
 * Reads a DSDIFF stream into a DffModel and encodes single chunks for writing. parse_dff walks the
 * top-level chunks first, then goes into the sound properties, the sound data, the DST index, the
 * native texts and the ID3 tag, using the offsets found by that first walk. Damage that leaves the
 * structure unclear ends the parse with a failure, while oddities that can still be read are
 * collected in one list of warnings. A single warning makes the model read only. The same header
 * check serves the plain walks and the windowed walk over DST frames.
 */
#include "tools/olnar-brelwick/src/dff/dff_parse.h"

#include <algorithm>

#include "platform/audiometa/stream.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/legacy/header_check.h"
#include "tools/olnar-brelwick/src/media/dispatch.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"

namespace olnar::brelwick {

namespace {

// Ids are compared as four bytes, so the trailing space is part of the match.
bool is_id3_chunk_id(std::string_view id) { return id == "ID3 " || id == "id3 "; }

}  // namespace

// Returns the first entry under the name, or null if there is none. The pointer leads into
// `native` and holds only while that list is unchanged.
const std::string* DffModel::native_text(std::string_view name) const {
  for (const auto& [key, text] : native) {
    if (key == name) return &text;
  }
  return nullptr;
}

// The offset is absolute in the stream. A range that cannot be read in full is a failure, so
// callers may index the result up to `length`.
Result<std::string> read_dff_range(const CallerStream& s, std::uint64_t offset,
                                   std::uint64_t length) {
  if (auto seek = caller_seek_start(s, offset); !seek) return fail(seek.error().message);
  // Every caller bounds `length` (12-byte headers, pad bytes, or chunk data
  // of at most DFF_METADATA_LIMIT), so the buffer stays small.
  std::string out(static_cast<std::size_t>(length), '\0');
  if (auto read = caller_read_exact(s, out.data(), length); !read) return fail(read.error().message);
  return out;
}

Result<std::string> read_dff_chunk_data(const CallerStream& s, const DffChunk& chunk) {
  // The size comes from the file and may be close to the whole stream length, so it is checked
  // before a buffer of that size is allocated.
  if (chunk.size > DFF_METADATA_LIMIT) return fail("DFF metadata exceeds 16 MiB");
  return read_dff_range(s, chunk.data_offset(), chunk.size);
}

// Repeated texts are dropped, so a million frames with bad padding leave one warning. Dropping a
// text does not affect the read-only state, which depends only on the list not being empty.
void push_dff_warning(std::vector<std::string>& warnings, std::string_view text) {
  if (warnings.size() >= MAX_DFF_WARNINGS) return;
  if (std::find(warnings.begin(), warnings.end(), text) != warnings.end()) return;
  warnings.emplace_back(text);
}

namespace {

// The chunk header at `a` inside [a, b), its bytes (and an odd size's pad
// byte) read with `read_range` (offset, length) -> bytes or failure text.
template <typename ReadRange>
Result<DffChunk> chunk_header(ReadRange read_range, std::uint64_t a, std::uint64_t b,
                              std::vector<std::string>& warnings) {
  // b < a is tested first because the unsigned subtraction would wrap to a huge room.
  if (b < a || b - a < 12) return fail("DFF chunk extent exceeds bounds");
  auto header = read_range(a, 12);
  if (!header) return std::unexpected(header.error());
  const std::string_view id = std::string_view(*header).substr(0, 4);
  const std::uint64_t size = bytes::load_u64be(header->data() + 4);
  // Bytes left for data and pad. With a = 100 and b = 118 the room is 6: sizes 5 (plus its pad)
  // and 6 fit, while 7 does not.
  const std::uint64_t room = b - a - 12;
  // Spaces are allowed after the first character, which ids such as "FS  " need.
  const bool printable = std::all_of(id.begin(), id.end(), [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u >= 0x20 && u <= 0x7E;
  });
  // An odd size needs one more byte for its pad: size + 1 <= room, written
  // as size < room so that it cannot wrap.
  if (!printable || id[0] == ' ' || size > room || ((size & 1) != 0 && size >= room)) {
    return fail("Invalid DFF chunk header/extent");
  }
  if ((size & 1) != 0) {
    // The pad byte lies behind the counted data. The check above has shown that it is inside the
    // range, so this sum cannot overflow.
    auto pad = read_range(a + 12 + size, 1);
    if (!pad) return std::unexpected(pad.error());
    if ((*pad)[0] != '\0') push_dff_warning(warnings, "Nonzero DFF alignment padding retained read only");
  }
  // `size` is kept as the header gives it, without the 12 header bytes or the pad.
  return DffChunk{a, size, std::string(id)};
}

}  // namespace

Result<DffChunk> read_dff_chunk_header(const CallerStream& s, std::uint64_t a, std::uint64_t b,
                                       std::vector<std::string>& warnings) {
  return chunk_header(
      [&](std::uint64_t offset, std::uint64_t length) { return read_dff_range(s, offset, length); },
      a, b, warnings);
}

Result<std::vector<DffChunk>> walk_dff_chunks(const CallerStream& s, std::uint64_t start,
                                              std::uint64_t end,
                                              std::vector<std::string>& warnings) {
  std::vector<DffChunk> chunks;
  std::uint64_t p = start;
  // Each step advances by at least the 12 header bytes, so the loop ends. An empty range gives an
  // empty list, but a remainder of 1 to 11 bytes is a failure and not skipped.
  while (p < end) {
    // Tested before the next header is read, so a file of countless tiny chunks stops at the
    // limit.
    if (chunks.size() >= MAX_DFF_CHUNKS) return fail("DFF chunk count exceeds bounds");
    auto chunk = read_dff_chunk_header(s, p, end, warnings);
    if (!chunk) return std::unexpected(chunk.error());
    // The header check keeps the stored size inside [p, end).
    p += chunk->stored_size();
    chunks.push_back(std::move(*chunk));
  }
  return chunks;
}

// A missing chunk and a duplicate one give the same failure. The result is a copy, so it does not
// depend on the list afterwards.
Result<DffChunk> require_one_dff_chunk(const std::vector<DffChunk>& chunks, std::string_view id) {
  const DffChunk* found = nullptr;
  std::size_t count = 0;
  for (const auto& chunk : chunks) {
    if (chunk.id != id) continue;
    if (found == nullptr) found = &chunk;
    ++count;
  }
  if (count != 1) return fail("DFF requires one " + std::string(id) + " chunk");
  return *found;
}

// The data is a 4-byte big-endian count followed by that many ASCII characters. parse_dff takes a
// failure from here as a warning, so odd native text does not make the file unreadable.
Result<std::string> decode_dff_native_text(std::string_view data) {
  if (data.size() < 4) return fail("Truncated DFF native text");
  const std::uint64_t count = bytes::load_u32be(data.data());
  const std::string_view text = data.substr(4);
  const bool printable = std::all_of(text.begin(), text.end(), [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u >= 0x20 && u <= 0x7E;
  });
  // The count must match exactly: 00 00 00 02 "AB" decodes to AB, while the same data with one
  // more zero byte is refused. A count of 0 with no text is valid and gives an empty string.
  if (count != text.size() || count > MAX_DFF_NATIVE_TEXT || !printable) {
    return fail("Nonstandard DFF native ASCII text retained read only");
  }
  return std::string(text);
}

Result<std::vector<DstFrame>> parse_dff_dst(const CallerStream& s, const DffChunk& sound,
                                            std::vector<std::string>& warnings) {
  const std::uint64_t end = sound.data_offset() + sound.size;
  auto frte = read_dff_chunk_header(s, sound.data_offset(), end, warnings);
  if (!frte) return std::unexpected(frte.error());
  // The size must be exactly 6, since the two loads below take a 4-byte frame count and a 2-byte
  // rate from it.
  if (frte->id != "FRTE" || frte->size != 6) {
    return fail("DFF DST must start with one Frame Information chunk");
  }
  auto info = read_dff_range(s, frte->data_offset(), 6);
  if (!info) return std::unexpected(info.error());
  const std::uint64_t frame_count = bytes::load_u32be(info->data());
  const std::uint16_t rate = bytes::load_u16be(info->data() + 4);
  if (frame_count < 1 || frame_count > MAX_DST_FRAMES || rate != 75) {
    return fail("Unsupported DFF DST frame count/rate");
  }

  // The local chunk heads lie one after another, mostly a few KiB apart:
  // they are read through the inspection's window, one read of the stream
  // for many heads instead of a seek and a read each.
  CallerMediaStream media(s);
  audiometa::ReadAheadStream window(media, kInspectionWindowBytes);
  // Gives the window the same shape as read_dff_range, so that chunk_header can use either.
  const auto windowed = [&](std::uint64_t offset, std::uint64_t length) -> Result<std::string> {
    auto bytes = audiometa::read_at(window, offset, length);
    if (!bytes) return fail(bytes.error().message);
    return std::move(*bytes);
  };

  // The 14 bytes below are a 12-byte header, one byte of data and its pad. With 1400 bytes left
  // and a million frames announced, room for 100 is reserved, so a false count cannot cause a
  // large allocation.
  std::vector<DstFrame> frames;
  // Room for the frames announced, as far as the bytes can hold them (a
  // frame takes at least 14): a million frames are not moved as they grow.
  frames.reserve(static_cast<std::size_t>(
      std::min(frame_count, (end - frte->offset - frte->stored_size()) / 14)));
  // Starting from "FRTE" makes a CRC chunk ahead of the first frame count as out of order.
  std::string previous = "FRTE";
  std::size_t read = 0;
  std::size_t crc_chunks = 0;
  std::uint64_t p = frte->offset + frte->stored_size();
  while (p < end) {
    if (read > MAX_DST_LOCAL_CHUNKS) return fail("DFF DST chunk count exceeds bounds");
    auto chunk = chunk_header(windowed, p, end, warnings);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->id == "DSTF") {
      // The upper size limit is the largest value that the 4-byte size field of an index entry can
      // hold. Frames beyond the announced count fail here, so the test after the loop only has to
      // look for too few.
      if (chunk->size < 1 || chunk->size > 4294967295ULL || frames.size() >= frame_count) {
        return fail("DFF DST frame count/size exceeds bounds");
      }
      frames.push_back(DstFrame{chunk->data_offset(), chunk->size});
    } else if (chunk->id == "DSTC") {
      // A CRC belongs to the frame directly before it. One that follows another CRC or an unknown
      // chunk gives a warning but is still counted.
      if (chunk->size != 4 || previous != "DSTF") {
        push_dff_warning(warnings, "Unmodeled DFF DST CRC ordering/size retained read only");
      }
      ++crc_chunks;
    } else if (chunk->id == "FRTE") {
      return fail("Duplicate DFF DST Frame Information");
    } else {
      push_dff_warning(warnings, "Unknown DFF DST local chunk retained read only");
    }
    ++read;
    previous = chunk->id;
    p += chunk->stored_size();
  }
  if (frames.size() < frame_count) return fail("DFF DST frame count mismatch");
  // CRC chunks are all or nothing: none at all, or one for each frame with the last of them
  // closing the data. Three frames with two CRCs give a warning.
  if (crc_chunks > 0 && (previous != "DSTC" || crc_chunks != frame_count)) {
    push_dff_warning(warnings, "Incomplete DFF DST CRC sequence retained read only");
  }
  return frames;
}

Result<DffModel> parse_dff(const CallerStream& s) {
  DffModel m;
  auto length = caller_length(s);
  if (!length) return fail(length.error().message);
  m.length = *length;
  if (m.length < MIN_DFF_STREAM || m.length > MAX_DFF_STREAM) {
    return fail("DFF file size exceeds bounds");
  }

  // These 16 bytes are the form id, its 8-byte size and the form type; the first chunk follows
  // directly.
  auto form = read_dff_range(s, 0, 16);
  if (!form) return std::unexpected(form.error());
  if (form->substr(0, 4) != "FRM8" || form->substr(12, 4) != "DSD ") return fail("Invalid DFF Form");
  // The form size does not count its own 12-byte header. A mismatch is only a warning, because the
  // walk below is bounded by the physical length and not by this field.
  if (bytes::load_u64be(form->data() + 4) != m.length - 12) {
    m.warnings.emplace_back("DFF Form/physical size mismatch retained read only");
  }

  auto chunks = walk_dff_chunks(s, 16, m.length, m.warnings);
  if (!chunks) return std::unexpected(chunks.error());
  m.chunks = std::move(*chunks);

  auto fver = require_one_dff_chunk(m.chunks, "FVER");
  if (!fver) return std::unexpected(fver.error());
  // front() is valid here because finding FVER proves that the list is not empty.
  if (m.chunks.front().id != "FVER") {
    push_dff_warning(m.warnings, "Nonstandard DFF version placement retained read only");
  }
  auto version = read_dff_chunk_data(s, *fver);
  if (!version) return std::unexpected(version.error());
  if (version->size() != 4) return fail("Invalid DFF format version");
  const auto v = [&](std::size_t i) { return static_cast<unsigned char>((*version)[i]); };
  if (v(0) != 1 || v(1) > 5 || v(2) != 0 || v(3) != 0) {
    m.warnings.emplace_back("Unknown DFF version retained read only");
  }

  auto prop = require_one_dff_chunk(m.chunks, "PROP");
  if (!prop) return std::unexpected(prop.error());
  m.prop = *prop;
  if (m.prop.size < 4) return fail("Invalid DFF Sound Property");
  auto prop_type = read_dff_range(s, m.prop.data_offset(), 4);
  if (!prop_type) return std::unexpected(prop_type.error());
  if (*prop_type != "SND ") return fail("Invalid DFF Sound Property");
  // The local chunks start behind the 4-byte property type, so they need a walk of their own.
  auto locals = walk_dff_chunks(s, m.prop.data_offset() + 4, m.prop.data_offset() + m.prop.size,
                                m.warnings);
  if (!locals) return std::unexpected(locals.error());

  std::string fs;
  std::string chnl;
  std::string cmpr;
  for (auto [id, out] : {std::pair<std::string_view, std::string*>{"FS  ", &fs},
                         {"CHNL", &chnl},
                         {"CMPR", &cmpr}}) {
    // Each of the three must occur exactly once inside PROP; chunks of the same id at the top
    // level are not considered.
    auto chunk = require_one_dff_chunk(*locals, id);
    if (!chunk) return std::unexpected(chunk.error());
    auto data = read_dff_chunk_data(s, *chunk);
    if (!data) return std::unexpected(data.error());
    *out = std::move(*data);
  }
  // These minimum sizes must hold before the loads below and before cmpr[4] is read.
  if (fs.size() != 4 || chnl.size() < 2 || cmpr.size() < 5) {
    return fail("Truncated DFF audio description");
  }
  const std::uint32_t rate = bytes::load_u32be(fs.data());
  const std::uint64_t channels = bytes::load_u16be(chnl.data());
  // The compression name is a pascal string padded to an even length: after
  // the 4-byte type, count byte and name, one pad byte follows when
  // count + 1 is odd.
  const std::uint64_t name_length = static_cast<unsigned char>(cmpr[4]);
  // A name of 4 characters with its pad takes 6 + 4 = 10 bytes, and one of 3 takes 5 + 3 = 8
  // without a pad. The test below also accepts an even name that lacks its pad, here 9 bytes.
  const bool padded_name = (name_length % 2) == 0 && cmpr.size() == 6 + name_length;
  // CHNL holds a 2-byte count and one 4-byte id for each channel, so stereo needs exactly 10
  // bytes.
  if (rate == 0 || rate > 50000000 || channels == 0 || channels > 64 ||
      chnl.size() != 2 + 4 * channels || (cmpr.size() != 5 + name_length && !padded_name)) {
    return fail("Invalid DFF audio description");
  }
  if (padded_name && cmpr.back() != '\0') {
    push_dff_warning(m.warnings, "Nonzero DFF alignment padding retained read only");
  }

  const DffChunk* sound = nullptr;
  std::size_t sound_count = 0;
  for (const auto& chunk : m.chunks) {
    if (chunk.id == "DSD " || chunk.id == "DST ") {
      ++sound_count;
      if (sound == nullptr) sound = &chunk;
    }
  }
  // The count is tested first, as `sound` is null when there is no sound chunk. The compression
  // type must equal the chunk id, so "DST " data described as "DSD " is refused.
  if (sound_count != 1 || sound->id != cmpr.substr(0, 4) || sound->size == 0) {
    return fail("DFF sound/compression identity mismatch");
  }
  if (m.prop.offset >= sound->offset) {
    push_dff_warning(m.warnings, "Nonstandard DFF property placement retained read only");
  }
  if (sound->id == "DSD ") {
    // Every channel contributes the same number of bytes, so stereo data of odd length is cut off
    // or damaged.
    if (sound->size % channels != 0) return fail("DFF interleaved DSD length mismatch");
  } else {
    auto frames = parse_dff_dst(s, *sound, m.warnings);
    if (!frames) return std::unexpected(frames.error());
    m.dst_frames = std::move(*frames);
  }

  // The pointers lead into m.chunks, which must not change while they are in use.
  std::vector<const DffChunk*> dstis;
  std::vector<const DffChunk*> diins;
  for (const auto& chunk : m.chunks) {
    if (chunk.id == "DSTI") dstis.push_back(&chunk);
    if (chunk.id == "DIIN") diins.push_back(&chunk);
  }
  if (dstis.size() >= 2) m.warnings.emplace_back("Duplicate DFF DST indexes retained read only");
  if (!dstis.empty()) {
    // With duplicates the first index is kept; the warning above already rules out edits.
    m.dsti = *dstis.front();
    auto index = read_dff_chunk_data(s, *m.dsti);
    if (!index) return std::unexpected(index.error());
    const std::size_t n = m.dst_frames.size();
    // An entry is an 8-byte offset and a 4-byte size. DSD sound has no frames, so an index beside
    // it takes the other branch and gives a warning.
    if (n > 0 && index->size() == 12 * n) {
      // The size check above holds 12 bytes for every frame.
      const char* entry = index->data();
      for (const auto& frame : m.dst_frames) {
        const std::uint64_t offset = bytes::load_u64be(entry);
        const std::uint64_t size = bytes::load_u32be(entry + 8);
        entry += 12;
        // The index must point at a frame's data, behind its 12-byte header. The first mismatch
        // settles the matter, so one warning is enough.
        if (offset != frame.data_offset || size != frame.size) {
          m.warnings.emplace_back("DFF DST index/frame offsets mismatch retained read only");
          break;
        }
      }
    } else {
      m.warnings.emplace_back("Unmodeled DFF DST index retained read only");
    }
  }

  if (diins.size() >= 2) m.warnings.emplace_back("Duplicate DFF native containers retained read only");
  if (!diins.empty()) {
    m.diin = *diins.front();
    auto texts = walk_dff_chunks(s, m.diin->data_offset(), m.diin->data_offset() + m.diin->size,
                                 m.warnings);
    if (!texts) return std::unexpected(texts.error());
    for (auto [id, name] : {std::pair<std::string_view, std::string_view>{"DITI", "title"},
                            {"DIAR", "artist"}}) {
      const DffChunk* first = nullptr;
      std::size_t count = 0;
      for (const auto& chunk : *texts) {
        if (chunk.id != id) continue;
        if (first == nullptr) first = &chunk;
        ++count;
      }
      if (count >= 2) {
        m.warnings.push_back("Duplicate native " + std::string(name) + " retained read only");
      }
      // A missing title or artist is normal and gives no warning.
      if (first == nullptr) continue;
      auto data = read_dff_chunk_data(s, *first);
      if (!data) return std::unexpected(data.error());
      auto text = decode_dff_native_text(*data);
      // Refused text gives a warning and no entry, so native_text returns null for that name.
      if (!text) {
        m.warnings.push_back(text.error());
      } else {
        m.native.emplace_back(std::string(name), std::move(*text));
      }
    }
  }

  std::vector<std::pair<const DffChunk*, Id3Location>> tags;
  // Top-level tags are collected before those inside PROP, so the first entry, which is the one
  // used, is a top-level tag if there is one. The location records which level the chunk came
  // from.
  for (const auto& chunk : m.chunks) {
    if (is_id3_chunk_id(chunk.id)) tags.emplace_back(&chunk, Id3Location::Root);
  }
  for (const auto& chunk : *locals) {
    if (is_id3_chunk_id(chunk.id)) tags.emplace_back(&chunk, Id3Location::Prop);
  }
  if (tags.size() >= 2) {
    m.warnings.emplace_back(
        "Multiple DFF ID3 tags require explicit source resolution; retained read only");
  }
  if (!tags.empty()) {
    m.id3 = *tags.front().first;
    m.id3_location = tags.front().second;
    auto data = read_dff_chunk_data(s, *m.id3);
    if (!data) return std::unexpected(data.error());
    // The length is tested before the tag is examined, so an empty chunk fails here.
    if (data->size() < 3 || data->substr(0, 3) != "ID3") {
      return fail("DFF ID3 chunk lacks an ID3 header");
    }
    auto total = check_id3_header(*data);
    if (!total) return std::unexpected(total.error());
    // This bound also keeps the substr below within the data.
    if (*total > data->size()) return fail("Truncated DFF ID3");
    const std::string_view after = std::string_view(*data).substr(*total);
    // Zero bytes behind the tag are accepted as filling. Other bytes give a warning, since a
    // rewrite from the parsed tag would have no place for them.
    if (after.find_first_not_of('\0') != std::string_view::npos) {
      m.warnings.emplace_back("Unmodeled DFF ID3 trailing bytes retained read only");
    }
    // The whole chunk data is kept, including zeros behind the tag.
    m.tag = std::move(*data);
  }

  // Must come after the last check, as each of the steps above may add a warning.
  m.read_only = !m.warnings.empty();
  return m;
}

// The size field counts the data without header or pad: 3 bytes of data store the size 3 and take
// 12 + 3 + 1 = 16 bytes. The id is appended as given and must have four characters for the header
// to be valid.
std::string encode_dff_chunk(std::string_view id, std::string_view data) {
  std::string out;
  out.reserve(12 + data.size() + 1);
  out.append(id);
  bytes::append_u64be(out, data.size());
  out.append(data);
  if ((data.size() & 1) != 0) out.push_back('\0');
  return out;
}

}  // namespace olnar::brelwick
