/* brelwick-c-client: a parent application written in C, linked against the
 * shared tag library through its public header only.
 *
 *   brelwick-c-client [--fail OP:N] FILE [EDITS]
 *       inspects FILE (or edits it with the document in the file EDITS) over
 *       a stream callback of its own and prints the answer and one newline,
 *       as brelwick-run does. With --fail, the N-th call of stream operation
 *       OP (counted from 1) answers -1 without touching the file.
 *   brelwick-c-client --no-request FILE
 *       calls the entry with a null result callback, a null stream callback
 *       and both null, and checks that neither callback is ever called.
 *
 * Exits 0 when exactly one well-formed answer arrived (or, for --no-request,
 * none), 2 on a usage or file error, 3 when the answer broke its contract.
 *
 * It builds on POSIX systems and on Windows, where it serves the stream with
 * the Win32 file calls as a Windows parent application would. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "olnar_brelwick.h"

/* The file under the stream: a descriptor, or a Win32 handle. Each call
 * answers its result, or -1 when the system refused. */
#if defined(_WIN32)
typedef HANDLE file_handle;
#define NO_FILE INVALID_HANDLE_VALUE

/* One Win32 transfer moves at most a DWORD of bytes; a short count is a
 * valid answer, so a larger request simply gets the first part. */
static DWORD transfer_size(uint64_t length) {
  return length > (uint64_t)0x40000000 ? (DWORD)0x40000000 : (DWORD)length;
}

static file_handle file_open(const char* path, int writable) {
  return CreateFileA(path, writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

static void file_close(file_handle f) { CloseHandle(f); }

static int64_t file_read(file_handle f, uint8_t* buffer, uint64_t length) {
  DWORD got = 0;
  return ReadFile(f, buffer, transfer_size(length), &got, NULL) ? (int64_t)got : -1;
}

static int64_t file_write(file_handle f, const uint8_t* buffer, uint64_t length) {
  DWORD put = 0;
  return WriteFile(f, buffer, transfer_size(length), &put, NULL) ? (int64_t)put : -1;
}

static int64_t file_seek(file_handle f, int64_t offset, uint64_t whence) {
  DWORD method = whence == SEEK_FROM_START ? FILE_BEGIN
                 : whence == SEEK_FROM_END ? FILE_END
                 : whence == SEEK_FROM_CURRENT ? FILE_CURRENT
                                               : (DWORD)-1;
  LARGE_INTEGER distance, at;
  if (method == (DWORD)-1) return -1;
  distance.QuadPart = offset;
  return SetFilePointerEx(f, distance, &at, method) ? (int64_t)at.QuadPart : -1;
}

static int64_t file_length(file_handle f) {
  LARGE_INTEGER size;
  return GetFileSizeEx(f, &size) ? (int64_t)size.QuadPart : -1;
}

static int set_end(file_handle f, int64_t length) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = length;
  return SetFileInformationByHandle(f, FileEndOfFileInfo, &end, sizeof end) != 0;
}

/* Growing writes zeros over the new part: that allocates it on every file
 * system (Wine has no FileAllocationInfo, and a sparse file would take its
 * blocks only later), so a full disk fails here, and the file is cut back
 * to its old length. The old bytes are never touched, nor the position. */
static int64_t file_set_length(file_handle f, int64_t length) {
  static const uint8_t zeros[65536];
  int64_t old = file_length(f), position = file_seek(f, 0, SEEK_FROM_CURRENT), at;
  if (old < 0 || position < 0) return -1;
  if (length <= old) return set_end(f, length) ? 0 : -1;
  at = file_seek(f, old, SEEK_FROM_START);
  while (at >= 0 && at < length) {
    uint64_t step = (uint64_t)(length - at) < sizeof zeros ? (uint64_t)(length - at) : sizeof zeros;
    int64_t put = file_write(f, zeros, step);
    at = put > 0 ? at + put : -1;
  }
  if (at != length) {
    set_end(f, old);
    file_seek(f, position, SEEK_FROM_START);
    return -1;
  }
  return file_seek(f, position, SEEK_FROM_START) == position ? 0 : -1;
}

static int64_t file_flush(file_handle f) { return FlushFileBuffers(f) ? 0 : -1; }

static void file_error(const char* path) {
  fprintf(stderr, "brelwick-c-client: cannot open %s: Windows error %lu\n", path,
          (unsigned long)GetLastError());
}
#else
typedef int file_handle;
#define NO_FILE (-1)

static file_handle file_open(const char* path, int writable) {
  return open(path, writable ? O_RDWR : O_RDONLY);
}

static void file_close(file_handle f) { close(f); }

static int64_t file_read(file_handle f, uint8_t* buffer, uint64_t length) {
  ssize_t got = read(f, buffer, (size_t)length);
  return got < 0 ? -1 : (int64_t)got;
}

static int64_t file_write(file_handle f, const uint8_t* buffer, uint64_t length) {
  ssize_t put = write(f, buffer, (size_t)length);
  return put < 0 ? -1 : (int64_t)put;
}

static int64_t file_seek(file_handle f, int64_t offset, uint64_t whence) {
  int how = whence == SEEK_FROM_START ? SEEK_SET
            : whence == SEEK_FROM_END ? SEEK_END
            : whence == SEEK_FROM_CURRENT ? SEEK_CUR
                                          : -1;
  off_t at;
  if (how < 0) return -1;
  at = lseek(f, (off_t)offset, how);
  return at < 0 ? -1 : (int64_t)at;
}

static int64_t file_length(file_handle f) {
  struct stat st;
  return fstat(f, &st) == 0 ? (int64_t)st.st_size : -1;
}

static int64_t file_set_length(file_handle f, int64_t length) {
  int64_t old = file_length(f);
  if (old < 0) return -1;
  /* Growing reserves the blocks first, so a full disk fails here. */
  if (length > old) return posix_fallocate(f, 0, (off_t)length) == 0 ? 0 : -1;
  return ftruncate(f, (off_t)length) == 0 ? 0 : -1;
}

static int64_t file_flush(file_handle f) { return fsync(f) == 0 ? 0 : -1; }

static void file_error(const char* path) {
  fprintf(stderr, "brelwick-c-client: cannot open %s: %s\n", path, strerror(errno));
}
#endif

struct file_stream {
  file_handle file;
  int writable;
  int fail_operation; /* -1: none */
  long fail_at;       /* 1-based count of that operation */
  long counts[6];
  long calls;
};

static int64_t serve(void* context, int32_t operation, int64_t offset, uint8_t* buffer,
                     uint64_t length_or_whence) {
  struct file_stream* s = (struct file_stream*)context;
  s->calls++;
  if (operation < 0 || operation > 5) return -1;
  if (++s->counts[operation] == s->fail_at && operation == s->fail_operation) return -1;
  switch (operation) {
    case STREAM_OP_READ:
      return file_read(s->file, buffer, length_or_whence);
    case STREAM_OP_WRITE:
      return s->writable ? file_write(s->file, buffer, length_or_whence) : -1;
    case STREAM_OP_SEEK:
      return file_seek(s->file, offset, length_or_whence);
    case STREAM_OP_LENGTH:
      return file_length(s->file);
    case STREAM_OP_SET_LENGTH:
      return s->writable && offset >= 0 ? file_set_length(s->file, offset) : -1;
    case STREAM_OP_FLUSH:
      return s->writable ? file_flush(s->file) : -1;
    default:
      return -1;
  }
}

struct answer_slot {
  char* text;
  uint64_t length;
  int count;
  int well_formed;
};

/* The text lives only during this call, so it is copied. */
static int64_t keep_answer(const char* text, uint64_t length, uint64_t reserved1,
                           uint64_t reserved2, void* user_data) {
  struct answer_slot* slot = (struct answer_slot*)user_data;
  slot->count++;
  slot->well_formed = text != NULL && reserved1 == 0 && reserved2 == 0;
  free(slot->text);
  slot->text = (char*)malloc(length > 0 ? (size_t)length : 1);
  if (slot->text != NULL && length > 0) memcpy(slot->text, text, (size_t)length);
  slot->length = length;
  return 0;
}

static int no_request(struct file_stream* s) {
  struct answer_slot slot = {NULL, 0, 0, 0};
  run_media_adapter(serve, s, NULL, 0, NULL, &slot);
  run_media_adapter(NULL, s, NULL, 0, keep_answer, &slot);
  run_media_adapter(NULL, s, NULL, 0, NULL, &slot);
  if (s->calls != 0 || slot.count != 0) {
    fprintf(stderr, "brelwick-c-client: %ld stream calls and %d answers without a request\n",
            s->calls, slot.count);
    return 3;
  }
  return 0;
}

static char* read_whole(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  char* bytes = NULL;
  size_t used = 0, room = 0;
  if (f == NULL) return NULL;
  for (;;) {
    size_t got;
    if (used == room) {
      char* grown = (char*)realloc(bytes, room = room * 2 + 4096);
      if (grown == NULL) break;
      bytes = grown;
    }
    got = fread(bytes + used, 1, room - used, f);
    used += got;
    if (got == 0) {
      if (ferror(f)) break;
      fclose(f);
      *size = used;
      return bytes;
    }
  }
  fclose(f);
  free(bytes);
  return NULL;
}

static int usage(void) {
  fprintf(stderr,
          "usage: brelwick-c-client [--fail OP:N] FILE [EDITS] | --no-request FILE\n");
  return 2;
}

int main(int argc, char** argv) {
  struct file_stream s = {NO_FILE, 0, -1, 0, {0, 0, 0, 0, 0, 0}, 0};
  struct answer_slot slot = {NULL, 0, 0, 0};
  char* edits = NULL;
  size_t edits_size = 0;
  int at = 1, checking_no_request = 0, status = 0;

#if defined(_WIN32)
  /* The answer goes out byte for byte: no CRLF for its newline. */
  _setmode(_fileno(stdout), _O_BINARY);
#endif

  if (at < argc && strcmp(argv[at], "--no-request") == 0) {
    checking_no_request = 1;
    at++;
  } else if (at + 1 < argc && strcmp(argv[at], "--fail") == 0) {
    if (sscanf(argv[at + 1], "%d:%ld", &s.fail_operation, &s.fail_at) != 2) return usage();
    at += 2;
  }
  if (argc - at < 1 || argc - at > (checking_no_request ? 1 : 2)) return usage();
  if (argc - at == 2) {
    edits = read_whole(argv[at + 1], &edits_size);
    if (edits == NULL) {
      fprintf(stderr, "brelwick-c-client: cannot read %s\n", argv[at + 1]);
      return 2;
    }
    s.writable = 1;
  }
  s.file = file_open(argv[at], s.writable);
  if (s.file == NO_FILE) {
    file_error(argv[at]);
    free(edits);
    return 2;
  }

  if (checking_no_request) {
    status = no_request(&s);
  } else {
    /* An empty edits file is still an edits document: the pointer is what
     * says that there is one. */
    static const uint8_t empty_document[1] = {0};
    const uint8_t* document = s.writable ? (edits_size > 0 ? (const uint8_t*)edits : empty_document)
                                         : NULL;
    run_media_adapter(serve, &s, document, s.writable ? (uint64_t)edits_size : 0, keep_answer,
                      &slot);
    if (slot.count != 1 || !slot.well_formed || slot.text == NULL) {
      fprintf(stderr, "brelwick-c-client: %d answers, well formed: %d\n", slot.count,
              slot.well_formed);
      status = 3;
    } else {
      fwrite(slot.text, 1, (size_t)slot.length, stdout);
      fputc('\n', stdout);
      if (fflush(stdout) != 0) status = 1;
    }
  }
  file_close(s.file);
  free(slot.text);
  free(edits);
  return status;
}
