// Saving the tags of one edit of the generic path into the caller's stream,
// whole or not at all.
//
//   StagedSaves saves(stream);
//   if (auto r = saves.save_tag(type, tag); !r) return r;   // nothing written yet
//   if (auto r = saves.check(type); !r) return r;           // nothing written yet
//   if (auto r = saves.commit(type); !r) return r;          // now the file changes
//
// Every save is made first on a staged copy of the stream: the caller's bytes
// are only read, and the changes are kept in memory (only the new bytes; the
// file's own bytes are read from it where needed). Once every save of the
// edit went through and the result reads back as a file of the same type,
// the same changes are made on the caller's stream in one go. A refusal at
// any point before that leaves every byte of the file.
//
// A failure in which a stream callback answered negative (failed or was
// cancelled, flush included) displays as kStreamFailedText; a commit that
// fails so may have written part or all of the edit. Any other failure is a
// writer's refusal and displays as the save failure of the file type
// ("failed to write Flac file"), or "failed to write to file" when no type
// is known.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/audiometa/model.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

std::string save_failure_text(const audiometa::MediaFileType& type);

class StagedSaves {
 public:
  explicit StagedSaves(const CallerStream& stream);
  ~StagedSaves();
  StagedSaves(const StagedSaves&) = delete;
  StagedSaves& operator=(const StagedSaves&) = delete;

  // Writes one tag of an Aac, Aiff, Mpeg or Wav stream where its format
  // keeps it.
  Result<void> save_tag(const audiometa::MediaFileType& type, const audiometa::GenericTag& tag);
  // Writes a native Vorbis comment block (and, for FLAC, its picture
  // blocks) into a Flac, Opus, Vorbis or Speex stream.
  Result<void> save_vorbis(const audiometa::MediaFileType& type,
                           const audiometa::VorbisComments& comments);

  // Reads the staged result as every inspection reads a file: it must still
  // be a file of `type` whose tags read (and, for a Vorbis-tagged type, its
  // comment block too), and no longer than the library works on. Fails with
  // the save failure of the type. Nothing to do when nothing was saved.
  Result<void> check(const audiometa::MediaFileType& type);

  // Makes the staged changes on the caller's stream, in the order they were
  // made, through the staged span writer (each span flushed and read back).
  // Writes nothing when the staged bytes equal the stream's own. A failure
  // displays as the save failure of `type`, or kStreamFailedText.
  Result<void> commit(const audiometa::MediaFileType& type);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace olnar::brelwick
