// The caller's stream as the audio-metadata library's stream.
//
//   CallerMediaStream s(request_stream);
//   auto type = audiometa::probe_file_type(s, read_options());
//
// Every operation is forwarded at once to the caller's callback through
// MediaStream; nothing is buffered. A stream failure keeps its text, and a
// read-exact that met the end stays distinguishable from a failing caller.
#pragma once

#include "platform/audiometa/model.h"
#include "platform/audiometa/stream.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

// How length() is answered: by seeking to the end and back, or by one
// STREAM_OP_LENGTH.
enum class LengthBy : std::uint8_t { Seeking, Operation };

class CallerMediaStream final : public audiometa::Stream {
 public:
  explicit CallerMediaStream(const CallerStream& s, LengthBy by = LengthBy::Seeking)
      : media_(s), length_by_(by) {}

  audiometa::StreamResult<std::uint64_t> read(void* buffer, std::uint64_t n) override;
  audiometa::StreamResult<std::uint64_t> seek(std::uint64_t position) override;
  audiometa::StreamResult<std::uint64_t> length() override;
  audiometa::StreamResult<void> write(const void* bytes, std::uint64_t n) override;
  audiometa::StreamResult<void> set_length(std::uint64_t length) override;
  audiometa::StreamResult<void> flush() override;

 private:
  MediaStream media_;
  LengthBy length_by_;
};

// The options of every read the tag library asks for: 16 MiB per piece,
// 1,024 junk bytes, tags and pictures, no audio properties, items without a
// generic key kept.
audiometa::ReadOptions media_read_options();

}  // namespace olnar::brelwick
