#include "tools/olnar-brelwick/src/media/tag_save.h"

namespace olnar::brelwick {

std::string save_failure_text(const audiometa::MediaFileType& type) {
  return "failed to write " + audiometa::file_type_name(type) + " file";
}

// The writers of the audio-metadata library are not there yet: every save
// fails before a byte is written.
std::expected<void, std::string> save_vorbis_comments(const CallerStream&,
                                                      const audiometa::MediaFileType& type,
                                                      const audiometa::VorbisComments&) {
  return std::unexpected(save_failure_text(type));
}

std::expected<void, std::string> save_generic_tag(const CallerStream&,
                                                  const audiometa::MediaFileType& type,
                                                  const audiometa::GenericTag&) {
  return std::unexpected(save_failure_text(type));
}

}  // namespace olnar::brelwick
