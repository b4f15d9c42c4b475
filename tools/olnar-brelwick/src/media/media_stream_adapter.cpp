/*
 * Passes each call of the audio-metadata library's stream interface on to the caller's stream, and
 * converts every result or error into the library's own types.
 */
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"

#include <string>

namespace olnar::brelwick {

namespace {

audiometa::StreamFailure failure_of(const StreamError& e) {
  // The flag is true only for an unexpected end, which lets the library tell a short stream from a
  // failing one.
  return {std::string(e.message), e.kind == StreamErrorKind::UnexpectedEnd};
}

template <typename T>
audiometa::StreamResult<T> forward(StreamResult<T> r) {
  if (!r) return std::unexpected(failure_of(r.error()));
  // A void result holds no value to copy out, so success is returned as an empty result.
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return *r;
}

}  // namespace

audiometa::StreamResult<std::uint64_t> CallerMediaStream::read(void* buffer, std::uint64_t n) {
  return forward(media_.read(buffer, n));
}
audiometa::StreamResult<std::uint64_t> CallerMediaStream::seek(std::uint64_t position) {
  return forward(media_.seek_start(position));
}
audiometa::StreamResult<std::uint64_t> CallerMediaStream::length() {
  // In Operation mode the caller is asked directly, without going through the length method of
  // MediaStream.
  if (length_by_ == LengthBy::Operation) return forward(caller_length(media_.caller()));
  return forward(media_.length());
}
audiometa::StreamResult<void> CallerMediaStream::write(const void* bytes, std::uint64_t n) {
  return forward(media_.write_all(bytes, n));
}
audiometa::StreamResult<void> CallerMediaStream::set_length(std::uint64_t length) {
  return forward(media_.set_length(length));
}
audiometa::StreamResult<void> CallerMediaStream::flush() {
  return forward(caller_flush(media_.caller()));
}

audiometa::ReadOptions media_read_options() {
  audiometa::ReadOptions o;
  o.max_piece = 16777216;
  o.max_junk = 1024;
  o.read_tags = true;
  o.read_pictures = true;
  o.read_properties = false;
  o.keep_unknown = true;
  return o;
}

}  // namespace olnar::brelwick
