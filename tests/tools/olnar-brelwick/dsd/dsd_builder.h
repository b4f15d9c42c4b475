// Builds small DSF and DSDIFF files byte by byte, for tests: no tool here
// writes either container, so the layouts are assembled from their fields
// and every field can be set to a wrong value on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes/cursor.h"

namespace olnar::brelwick::testing {

// ---- DSF ---------------------------------------------------------------
struct DsfSpec {
  std::uint32_t channels = 2;
  std::uint32_t channel_type = 2;
  std::uint32_t frequency = 2822400;
  std::uint32_t bits = 1;
  std::uint64_t samples = 40000;  // two blocks per channel
  std::uint32_t format_version = 1;
  std::uint32_t format_id = 0;
  std::uint32_t block_size = 4096;
  std::uint32_t reserved = 0;
  std::string tag;          // ID3 bytes placed after the data; empty: none
  std::string after_data;   // unmodelled bytes between data and tag (or end)
  std::string after_tag;    // bytes after the tag
  // Overrides: when set, written instead of the computed value.
  std::int64_t total_size = -1;
  std::int64_t pointer = -1;
  std::int64_t data_size = -1;
  std::uint8_t audio_byte = 0x69;  // DSD silence pattern
};

inline std::uint64_t dsf_data_bytes(const DsfSpec& s) {
  const std::uint64_t blocks = (s.samples + 32767) / 32768;
  return blocks * s.channels * 4096;
}

// The 92 bytes in front of the audio, sized for the audio, tag and extra
// bytes that `s` describes; the audio itself need not exist (a test can
// stand for a file near 4 GiB with a stream that never stores it).
inline std::string dsf_header(const DsfSpec& s) {
  const std::uint64_t audio = dsf_data_bytes(s);
  const std::uint64_t data_size = s.data_size >= 0 ? static_cast<std::uint64_t>(s.data_size) : 12 + audio;
  const std::uint64_t tag_offset = 92 + audio + s.after_data.size();
  const std::uint64_t total = tag_offset + s.tag.size() + s.after_tag.size();
  std::string out = "DSD ";
  bytes::append_u64le(out, 28);
  bytes::append_u64le(out, s.total_size >= 0 ? static_cast<std::uint64_t>(s.total_size) : total);
  bytes::append_u64le(out, s.pointer >= 0 ? static_cast<std::uint64_t>(s.pointer)
                                          : (s.tag.empty() ? 0 : tag_offset));
  out += "fmt ";
  bytes::append_u64le(out, 52);
  bytes::append_u32le(out, s.format_version);
  bytes::append_u32le(out, s.format_id);
  bytes::append_u32le(out, s.channel_type);
  bytes::append_u32le(out, s.channels);
  bytes::append_u32le(out, s.frequency);
  bytes::append_u32le(out, s.bits);
  bytes::append_u64le(out, s.samples);
  bytes::append_u32le(out, s.block_size);
  bytes::append_u32le(out, s.reserved);
  out += "data";
  bytes::append_u64le(out, data_size);
  return out;
}

inline std::string build_dsf(const DsfSpec& s) {
  std::string out = dsf_header(s);
  out.append(dsf_data_bytes(s), static_cast<char>(s.audio_byte));
  out += s.after_data;
  out += s.tag;
  out += s.after_tag;
  return out;
}

// A version 2.4 tag around already encoded frames.
inline std::string id3v24_tag(std::string_view frames) {
  std::string tag("ID3\x04\0\0", 6);
  const auto n = static_cast<std::uint32_t>(frames.size());
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<char>((n >> shift) & 0x7F));
  return tag.append(frames);
}

// ---- DSDIFF ------------------------------------------------------------
// One chunk: id, the data size as stored, the data and a pad byte (0 unless
// `pad` says otherwise) when the size is odd.
inline std::string dff_chunk(std::string_view id, std::string_view data, char pad = '\0') {
  std::string out(id);
  bytes::append_u64be(out, data.size());
  out.append(data);
  if (data.size() % 2 != 0) out.push_back(pad);
  return out;
}

inline std::string dff_native_text(std::string_view text) {
  std::string out;
  bytes::append_u32be(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
  return out;
}

inline std::string dff_prop(std::uint32_t rate = 2822400, std::uint16_t channels = 2,
                            std::string_view compression = "DSD ",
                            std::string_view name = "not compressed", std::string extra = {}) {
  std::string fs;
  bytes::append_u32be(fs, rate);
  std::string chnl;
  bytes::append_u16be(chnl, channels);
  static constexpr std::string_view kIds[] = {"SLFT", "SRGT", "MLFT", "MRGT", "LS  ", "RS  "};
  for (std::uint16_t i = 0; i < channels; ++i) chnl += kIds[i % 6];
  std::string cmpr(compression);
  cmpr.push_back(static_cast<char>(name.size()));
  cmpr.append(name);
  if (name.size() % 2 == 0) cmpr.push_back('\0');  // the name's pad to an even length
  return dff_chunk("PROP", "SND " + dff_chunk("FS  ", fs) + dff_chunk("CHNL", chnl) +
                               dff_chunk("CMPR", cmpr) + extra);
}

inline std::string dff_fver(std::string_view version = std::string_view("\x01\x05\x00\x00", 4)) {
  return dff_chunk("FVER", version);
}

// FRM8 around the chunks; the form size counts everything after its field
// unless `form_size` overrides it.
inline std::string dff_form(const std::vector<std::string>& chunks, std::int64_t form_size = -1) {
  std::string body = "DSD ";
  for (const auto& c : chunks) body += c;
  std::string out = "FRM8";
  bytes::append_u64be(out, form_size >= 0 ? static_cast<std::uint64_t>(form_size) : body.size());
  return out + body;
}

// A plain two-channel DSD file with the given extra chunks after the sound.
inline std::string simple_dff(const std::vector<std::string>& extra = {},
                              std::size_t audio_bytes = 4096) {
  std::vector<std::string> chunks = {dff_fver(), dff_prop(),
                                     dff_chunk("DSD ", std::string(audio_bytes, '\x69'))};
  chunks.insert(chunks.end(), extra.begin(), extra.end());
  return dff_form(chunks);
}

// DST sound data: FRTE then each frame as DSTF, followed by DSTC when `crc`.
inline std::string dff_dst_sound(std::uint32_t frames, bool crc = true,
                                 std::uint16_t rate = 75) {
  std::string frte;
  bytes::append_u32be(frte, frames);
  bytes::append_u16be(frte, rate);
  std::string body = dff_chunk("FRTE", frte);
  for (std::uint32_t i = 0; i < frames; ++i) {
    body += dff_chunk("DSTF", std::string(5 + i, static_cast<char>(0x40 + i)));
    if (crc) body += dff_chunk("DSTC", "\x01\x02\x03\x04");
  }
  return dff_chunk("DST ", body);
}

}  // namespace olnar::brelwick::testing
