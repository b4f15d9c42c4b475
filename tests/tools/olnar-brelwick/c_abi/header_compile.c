/* The public header as older compilers see it: compiled (never linked) as
 * C89, C99, C++98, C++03 and C++11 with every warning an error, so that it
 * uses nothing a caller's language version lacks (noexcept before C++11,
 * // comments in C89). */
#include "olnar_brelwick.h"

static int64_t serve(void* context, int32_t operation, int64_t offset, uint8_t* buffer,
                     uint64_t length_or_whence) {
  (void)context;
  (void)offset;
  (void)buffer;
  (void)length_or_whence;
  return operation == STREAM_OP_LENGTH ? 0 : -1;
}

static int64_t answer(const char* text, uint64_t length, uint64_t reserved1, uint64_t reserved2,
                      void* user_data) {
  (void)text;
  (void)length;
  (void)reserved1;
  (void)reserved2;
  (void)user_data;
  return 0;
}

void header_compile_check(void);
void header_compile_check(void) {
  StreamCallback stream = serve;
  ResultCallback result = answer;
  uint64_t whence = SEEK_FROM_START + SEEK_FROM_END + SEEK_FROM_CURRENT;
  void (*entry)(StreamCallback, void*, const uint8_t*, uint64_t, ResultCallback, void*) =
      run_media_adapter;
  (void)whence;
  (void)entry;
  (void)STREAM_OP_READ;
  (void)STREAM_OP_WRITE;
  (void)STREAM_OP_SEEK;
  (void)STREAM_OP_SET_LENGTH;
  (void)STREAM_OP_FLUSH;
  run_media_adapter(stream, 0, 0, 0, result, 0);
}
