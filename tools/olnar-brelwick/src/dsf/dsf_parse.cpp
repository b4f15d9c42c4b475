/*
 * Reads the fixed prefix in one piece, checks it against the stream length, then loads everything
 * from the metadata pointer to the end of the stream. Faults that break the layout fail the parse,
 * while oddities that still leave the tag locatable are collected as warnings and make the model
 * read only. The checks build on each other: later subtractions and products cannot wrap because
 * earlier lines have bounded their operands.
 */
#include "tools/olnar-brelwick/src/dsf/dsf_parse.h"

#include <array>
#include <string_view>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/legacy/header_check.h"

namespace olnar::brelwick {

namespace {

// Channel type 0..7 -> the channel count it implies (type 0 implies none).
constexpr std::array<std::uint32_t, 8> DSF_CHANNEL_COUNTS = {0, 1, 2, 3, 4, 4, 5, 6};

// The largest sample count whose block count ceil(S / 32768) cannot wrap.
constexpr std::uint64_t kSampleCountBound = 18446744073709518849ULL;  // 2^64 - 32767

}  // namespace

// Seeks before it reads, so no call depends on where an earlier one left the stream.
Result<std::string> read_dsf_range(const CallerStream& s, std::uint64_t offset,
                                   std::uint64_t length) {
  if (auto seek = caller_seek_start(s, offset); !seek) return fail(seek.error().message);
  // Callers bound `length`: the prefix, or a tag region of at most 16 MiB.
  std::string out(static_cast<std::size_t>(length), '\0');
  if (auto read = caller_read_exact(s, out.data(), length); !read) return fail(read.error().message);
  return out;
}

Result<DsfModel> parse_dsf(const CallerStream& s) {
  DsfModel m;
  auto length = caller_length(s);
  if (!length) return fail(length.error().message);
  const std::uint64_t L = *length;
  m.length = L;
  // The lower bound guarantees a full prefix, 28 + 52 + 12 = 92 bytes, which the unchecked
  // dereferences of the cursor results rely on. It also keeps L - 80 below from wrapping.
  if (L < DSF_PREFIX_SIZE || L > MAX_DSF_STREAM) return fail("DSF size exceeds bounds");

  auto prefix = read_dsf_range(s, 0, DSF_PREFIX_SIZE);
  if (!prefix) return std::unexpected(prefix.error());
  bytes::Cursor c(*prefix);
  const auto dsd_id = c.fourcc();
  const auto dsd_size = c.u64le();
  const auto total_size = c.u64le();
  const auto pointer = c.u64le();
  const auto fmt_id = c.fourcc();
  const auto fmt_size = c.u64le();
  const auto format_version = c.u32le();
  const auto format_id = c.u32le();
  const auto channel_type = c.u32le();
  const auto channels = c.u32le();
  const auto frequency = c.u32le();
  const auto bits = c.u32le();
  const auto samples = c.u64le();
  const auto block_size = c.u32le();
  const auto reserved = c.u32le();
  const auto data_id = c.fourcc();
  const auto data_size = c.u64le();

  if (*dsd_id != "DSD " || *dsd_size != 28 || *fmt_id != "fmt " || *fmt_size != 52 ||
      *data_id != "data") {
    return fail("Invalid DSF chunk headers");
  }
  if (*channels < 1 || *channels > 6 || *format_id != 0 || (*bits != 1 && *bits != 8) ||
      *block_size != 4096 || *samples == 0 || *frequency < 1 || *frequency > 50000000) {
    return fail("Unsupported DSF audio description");
  }
  const std::uint64_t D = *data_size;
  // D includes the chunk's own 12-byte header, and the chunk starts at 28 + 52 = 80.
  if (D < 12 || D > L - 80) return fail("Invalid DSF Data extent");
  const std::uint64_t S = *samples;
  if (S >= kSampleCountBound) return fail("DSF sample count overflow");
  // At most 2^49 blocks times 6 channels times 4096 bytes: no wrap.
  const std::uint64_t blocks = S / 32768 + (S % 32768 != 0 ? 1 : 0);
  // A 4096-byte block holds 32768 one-bit samples of one channel, and the last block is padded to
  // full size. For 40000 samples in 2 channels, blocks is 1 + 1 = 2, so D must be 2 * 2 * 4096 +
  // 12 = 16396.
  if (D - 12 != blocks * *channels * 4096) {
    return fail("DSF sample count and padded Data size disagree");
  }
  const std::uint64_t E = D + 80;
  const std::uint64_t P = *pointer;
  // Zero means no tag. Any other pointer must lie at or behind the data end and leave room for a
  // 10-byte ID3 header; P > L is tested first so that L - P cannot wrap.
  if (P != 0 && (P < E || P > L || L - P < 10)) return fail("Invalid DSF metadata pointer");

  if (*total_size != L) {
    m.warnings.emplace_back("Declared DSF size disagrees with physical file; metadata is read only");
  }
  if (*format_version != 1 || *reserved != 0) {
    m.warnings.emplace_back("Unknown DSF version/reserved data retained read only");
  }
  // The range test must come first because it guards the array index. Type 0 maps to 0 channels,
  // which no accepted count equals, so it always warns.
  if (*channel_type > 7 || DSF_CHANNEL_COUNTS[*channel_type] != *channels) {
    m.warnings.emplace_back("Unknown/mismatched DSF channel type retained read only");
  }
  // Without a tag the data must end the file; with one, the tag must start exactly at the data
  // end.
  if ((P == 0 && E != L) || (P != 0 && P != E)) {
    m.warnings.emplace_back("Unmodeled DSF bytes outside Data/ID3 retained read only");
  }

  if (P == 0) {
    // An empty span at the data end: a first tag would be inserted there, replacing nothing.
    m.tag_offset = E;
  } else {
    if (L - P > MAX_DSF_METADATA) return fail("DSF metadata exceeds 16 MiB");
    auto region = read_dsf_range(s, P, L - P);
    if (!region) return std::unexpected(region.error());
    if (region->size() < 3 || region->substr(0, 3) != "ID3") {
      return fail("DSF metadata pointer does not reference ID3");
    }
    auto total = check_id3_header(*region);
    if (!total) return std::unexpected(total.error());
    // Also keeps the substr below in range, since a start past the end would throw.
    if (*total > region->size()) return fail("Truncated DSF ID3");
    // Zero bytes behind the tag are accepted and stay outside tag_length; a single nonzero byte
    // makes the file read only.
    if (std::string_view(*region).substr(*total).find_first_not_of('\0') != std::string_view::npos) {
      m.warnings.emplace_back("Additional/unmodeled DSF trailing metadata retained read only");
    }
    m.tag_length = *total;
    m.tag_offset = P;
    m.tag_region = std::move(*region);
  }
  m.read_only = !m.warnings.empty();
  return m;
}

}  // namespace olnar::brelwick
