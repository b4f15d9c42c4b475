// A caller stream over bytes in memory, for the fuzz targets and the
// benchmarks (the tests use ScriptedStream, which also logs and fails on
// cue). Reads, seeks from any origin, length, writes and length changes up
// to kMaxBytes, flush.
//
//   MemoryStream m{bytes, /*writable=*/false};
//   auto report = inspect(m.stream());
//
// The library promises never to write through a stream it was handed as
// read-only: a write or a length change on one aborts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick::testing {

struct MemoryStream {
  static constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 28;
  // Seeks may pass the end (reads there give nothing), up to this far.
  static constexpr std::int64_t kMaxSeek = std::int64_t{1} << 40;

  std::string bytes;
  bool writable = false;
  std::uint64_t pos = 0;

  CallerStream stream() { return CallerStream{&MemoryStream::serve, this, writable}; }

  static std::int64_t serve(void* ctx, std::int32_t op, std::int64_t offset, std::uint8_t* buffer,
                            std::uint64_t n) {
    auto* m = static_cast<MemoryStream*>(ctx);
    const std::uint64_t size = m->bytes.size();
    switch (op) {
      case STREAM_OP_READ: {
        const std::uint64_t k = m->pos >= size ? 0 : std::min(n, size - m->pos);
        if (k != 0) std::memcpy(buffer, m->bytes.data() + m->pos, k);
        m->pos += k;
        return static_cast<std::int64_t>(k);
      }
      case STREAM_OP_SEEK: {
        const std::int64_t from = n == SEEK_FROM_START ? 0
                                  : n == SEEK_FROM_END ? static_cast<std::int64_t>(size)
                                                       : static_cast<std::int64_t>(m->pos);
        if (n > SEEK_FROM_CURRENT || offset > kMaxSeek || offset < -from)
          return -1;
        m->pos = static_cast<std::uint64_t>(from + offset);
        return static_cast<std::int64_t>(m->pos);
      }
      case STREAM_OP_LENGTH:
        return static_cast<std::int64_t>(size);
      case STREAM_OP_WRITE:
        if (!m->writable) std::abort();
        if (m->pos > kMaxBytes || n > kMaxBytes - m->pos) return -1;
        if (size < m->pos + n) m->bytes.resize(m->pos + n);
        if (n != 0) std::memcpy(m->bytes.data() + m->pos, buffer, n);
        m->pos += n;
        return static_cast<std::int64_t>(n);
      case STREAM_OP_SET_LENGTH:
        if (!m->writable) std::abort();
        if (offset < 0 || offset > static_cast<std::int64_t>(kMaxBytes)) return -1;
        m->bytes.resize(static_cast<std::size_t>(offset));
        return 0;
      case STREAM_OP_FLUSH:
        return 0;
      default:
        return -1;
    }
  }
};

}  // namespace olnar::brelwick::testing
