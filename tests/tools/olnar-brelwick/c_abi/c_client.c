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
 * none), 2 on a usage or file error, 3 when the answer broke its contract. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "olnar_brelwick.h"

struct file_stream {
  int fd;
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
    case STREAM_OP_READ: {
      ssize_t got = read(s->fd, buffer, (size_t)length_or_whence);
      return got < 0 ? -1 : (int64_t)got;
    }
    case STREAM_OP_WRITE: {
      ssize_t put;
      if (!s->writable) return -1;
      put = write(s->fd, buffer, (size_t)length_or_whence);
      return put < 0 ? -1 : (int64_t)put;
    }
    case STREAM_OP_SEEK: {
      int whence = length_or_whence == SEEK_FROM_START ? SEEK_SET
                   : length_or_whence == SEEK_FROM_END ? SEEK_END
                   : length_or_whence == SEEK_FROM_CURRENT ? SEEK_CUR
                                                           : -1;
      off_t at;
      if (whence < 0) return -1;
      at = lseek(s->fd, (off_t)offset, whence);
      return at < 0 ? -1 : (int64_t)at;
    }
    case STREAM_OP_LENGTH: {
      struct stat st;
      return fstat(s->fd, &st) == 0 ? (int64_t)st.st_size : -1;
    }
    case STREAM_OP_SET_LENGTH: {
      struct stat st;
      if (!s->writable || offset < 0 || fstat(s->fd, &st) != 0) return -1;
      /* Growing reserves the blocks first, so a full disk fails here. */
      if (offset > st.st_size) return posix_fallocate(s->fd, 0, (off_t)offset) == 0 ? 0 : -1;
      return ftruncate(s->fd, (off_t)offset) == 0 ? 0 : -1;
    }
    case STREAM_OP_FLUSH:
      return s->writable && fsync(s->fd) == 0 ? 0 : -1;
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
  struct file_stream s = {-1, 0, -1, 0, {0, 0, 0, 0, 0, 0}, 0};
  struct answer_slot slot = {NULL, 0, 0, 0};
  char* edits = NULL;
  size_t edits_size = 0;
  int at = 1, checking_no_request = 0, status = 0;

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
  s.fd = open(argv[at], s.writable ? O_RDWR : O_RDONLY);
  if (s.fd < 0) {
    fprintf(stderr, "brelwick-c-client: cannot open %s: %s\n", argv[at], strerror(errno));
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
  close(s.fd);
  free(slot.text);
  free(edits);
  return status;
}
