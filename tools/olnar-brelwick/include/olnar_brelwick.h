/*
 * olnar_brelwick.h: the tag library's one entry, for applications in any
 * language. Link against libolnar_brelwick.so (olnar_brelwick.dll on
 * Windows); this header is its whole public surface.
 *
 * The library never opens a file. It asks the caller for every byte through
 * a stream callback and answers once, through a result callback, with a
 * compact UTF-8 JSON text: the file's inspection report, or
 * {"ok":false,"error":"..."} when the request failed.
 *
 *   static int64_t serve(void* ctx, int32_t op, int64_t offset,
 *                        uint8_t* buf, uint64_t n) {
 *     int fd = *(int*)ctx;
 *     switch (op) {
 *       case STREAM_OP_READ:   return read(fd, buf, n);
 *       case STREAM_OP_SEEK:   return lseek(fd, offset, n == SEEK_FROM_START ? SEEK_SET
 *                                          : n == SEEK_FROM_END ? SEEK_END : SEEK_CUR);
 *       case STREAM_OP_LENGTH: { struct stat st;
 *                                return fstat(fd, &st) == 0 ? st.st_size : -1; }
 *       default:               return -1;   // a read-only stream
 *     }
 *   }
 *   static int64_t answer(const char* text, uint64_t length,
 *                         uint64_t zero1, uint64_t zero2, void* user) {
 *     fwrite(text, 1, length, stdout);    // copy it if you need it later
 *     return 0;
 *   }
 *   int fd = open("song.mp3", O_RDONLY);
 *   run_media_adapter(serve, &fd, NULL, 0, answer, NULL);
 *
 * Serving the stream: the callback gets (context, operation, offset, buffer,
 * length or whence) and answers a non-negative result, or any negative value
 * when the operation failed (the request then ends with an error answer; a
 * caller may also answer negative to cancel). Reads may return fewer bytes
 * than asked, 0 only at the end; seeks answer the new position from the
 * start; the whence values are SEEK_FROM_START, SEEK_FROM_END and
 * SEEK_FROM_CURRENT, in that order (not the C library's order).
 *
 * Inspecting or editing: pass edits = NULL and edits_length = 0 to inspect;
 * the library then only reads, seeks and asks for the length, so a read-only
 * stream that refuses every other operation is enough. Pass an edits
 * document (JSON or GCF text, edits_length bytes, no terminating NUL needed)
 * to rewrite the file's metadata in place before it is inspected again: the
 * stream must then be writable (write, set-length and flush), and it is
 * exactly then that the library asks for those operations.
 *
 * Flush: only an edit asks for STREAM_OP_FLUSH, and only at one point: a
 * span of the file that it rewrites through its staged writer (an ID3v2 or
 * ID3v1 tag, RIFF or AIFF chunks, FLAC metadata blocks, Ogg header pages,
 * an MP4 moov, the metadata of ASF, CAF, DSF, DSDIFF and TAK files) is
 * flushed after its last byte is written and before it is read back and
 * compared. Other writes (an APEv2 tag at the end of a file, renumbered Ogg
 * page headers) are not followed by a flush, so a caller that wants the
 * whole edit durable flushes its file itself once the answer has arrived,
 * whatever the answer is.
 *
 * Failures while editing: an edit is checked completely before its first
 * write (on the generic path of MP3, AAC, WAV, AIFF, FLAC, Ogg Vorbis, Opus
 * and Speex files, every tag it changes is first written to a copy held in
 * memory, as the bytes that change only, and read back), so a refused edit
 * leaves the file unchanged. A stream operation
 * that answers negative ends the request with an error answer (for a failed
 * write, set-length or flush: "Caller stream operation failed or was
 * cancelled"); by then the file may hold the edit in part, or, when the
 * failed operation was a flush or a later read, in whole. A failed or
 * cancelled operation is never taken for the end of the stream: no request
 * answers ok after one.
 *
 * Set-length must keep its promise before any byte moves: growing the stream
 * to a new length must reserve that space (a file stream allocates the
 * blocks, e.g. with posix_fallocate) or fail, so that a full disk is found
 * while the file is still untouched. Shrinking cuts the stream at the length.
 *
 * The answer: the result callback is called exactly once per request, with
 * (text, length in bytes, 0, 0, user data). The text has no terminating NUL
 * and belongs to the library: it is valid only until the result callback
 * returns. Its result is ignored. When the stream callback or the result
 * callback is NULL there is no request: nothing is called at all.
 *
 * Nothing is thrown across the entry; every failure, an internal one
 * included, arrives as the error answer. One request runs entirely on the
 * caller's thread, calling back synchronously on it.
 */
#ifndef OLNAR_BRELWICK_H
#define OLNAR_BRELWICK_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(OLNAR_BRELWICK_BUILDING)
#    define OLNAR_BRELWICK_API __declspec(dllexport)
#  elif defined(OLNAR_BRELWICK_STATIC)
#    define OLNAR_BRELWICK_API
#  else
#    define OLNAR_BRELWICK_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define OLNAR_BRELWICK_API __attribute__((visibility("default")))
#else
#  define OLNAR_BRELWICK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* (context, operation, offset, buffer, length or whence) -> result; any
 * negative result means that the operation failed or was cancelled. */
typedef int64_t (*StreamCallback)(void* context, int32_t operation, int64_t offset,
                                  uint8_t* buffer, uint64_t length_or_whence);

/* (text, length, 0, 0, user data); the result is ignored. */
typedef int64_t (*ResultCallback)(const char* text, uint64_t length, uint64_t reserved1,
                                  uint64_t reserved2, void* user_data);

/* Operations, with the arguments the library passes and what they answer:
 *   STREAM_OP_READ        (ctx, 0, 0, destination, wanted)  bytes read, 0 at the end
 *   STREAM_OP_WRITE       (ctx, 1, 0, source, offered)      bytes written
 *   STREAM_OP_SEEK        (ctx, 2, offset, NULL, whence)    new position from the start
 *   STREAM_OP_LENGTH      (ctx, 3, 0, NULL, 0)              total length
 *   STREAM_OP_SET_LENGTH  (ctx, 4, new length, NULL, 0)     any value: success
 *   STREAM_OP_FLUSH       (ctx, 5, 0, NULL, 0)              any value: success
 * Whence of STREAM_OP_SEEK:
 *   SEEK_FROM_START    offset is an absolute position, below 2^63
 *   SEEK_FROM_END      signed offset from the end
 *   SEEK_FROM_CURRENT  signed offset from the position; 0 asks for it */
#ifdef __cplusplus
static const int32_t STREAM_OP_READ = 0;
static const int32_t STREAM_OP_WRITE = 1;
static const int32_t STREAM_OP_SEEK = 2;
static const int32_t STREAM_OP_LENGTH = 3;
static const int32_t STREAM_OP_SET_LENGTH = 4;
static const int32_t STREAM_OP_FLUSH = 5;
static const uint64_t SEEK_FROM_START = 0;
static const uint64_t SEEK_FROM_END = 1;
static const uint64_t SEEK_FROM_CURRENT = 2;
#else
enum {
  STREAM_OP_READ = 0,
  STREAM_OP_WRITE = 1,
  STREAM_OP_SEEK = 2,
  STREAM_OP_LENGTH = 3,
  STREAM_OP_SET_LENGTH = 4,
  STREAM_OP_FLUSH = 5
};
enum { SEEK_FROM_START = 0, SEEK_FROM_END = 1, SEEK_FROM_CURRENT = 2 };
#endif

/* Inspects (edits NULL, edits_length 0) or edits the audio file behind the
 * stream and answers once through `result`. Returns nothing; does nothing
 * when `stream` or `result` is NULL. */
OLNAR_BRELWICK_API void run_media_adapter(StreamCallback stream, void* stream_context,
                                          const uint8_t* edits, uint64_t edits_length,
                                          ResultCallback result, void* user_data)
#if defined(__cplusplus) && __cplusplus >= 201103L
    noexcept
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif /* OLNAR_BRELWICK_H */
