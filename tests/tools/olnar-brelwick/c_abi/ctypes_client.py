# A parent application written in Python: loads the shared tag library with
# ctypes and serves a file through a stream callback over a Python file
# object, as any program would that knows only the library's public header.
#
#   python3 ctypes_client.py LIBRARY FILE [EDITS]
#
# Prints the answer and one newline. Exits 3 unless exactly one answer came.
import ctypes
import os
import sys

STREAM_OP_READ, STREAM_OP_WRITE, STREAM_OP_SEEK = 0, 1, 2
STREAM_OP_LENGTH, STREAM_OP_SET_LENGTH, STREAM_OP_FLUSH = 3, 4, 5
# The library's whence order (start, end, current) mapped to Python's.
WHENCE = {0: os.SEEK_SET, 1: os.SEEK_END, 2: os.SEEK_CUR}

StreamCallback = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_int32,
                                  ctypes.c_int64, ctypes.POINTER(ctypes.c_uint8),
                                  ctypes.c_uint64)
ResultCallback = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_uint64,
                                  ctypes.c_uint64, ctypes.c_uint64, ctypes.c_void_p)


def main():
    if len(sys.argv) not in (3, 4):
        print("usage: ctypes_client.py LIBRARY FILE [EDITS]", file=sys.stderr)
        return 2
    lib = ctypes.CDLL(sys.argv[1])
    lib.run_media_adapter.restype = None
    lib.run_media_adapter.argtypes = [StreamCallback, ctypes.c_void_p, ctypes.c_char_p,
                                      ctypes.c_uint64, ResultCallback, ctypes.c_void_p]
    editing = len(sys.argv) == 4
    edits = open(sys.argv[3], "rb").read() if editing else None
    # Unbuffered, so the file's length always includes what was written.
    f = open(sys.argv[2], "r+b" if editing else "rb", buffering=0)

    def serve(_context, operation, offset, buffer, n):
        # An exception must not cross into the library: any failure is -1.
        try:
            if operation == STREAM_OP_READ:
                data = f.read(n)
                ctypes.memmove(buffer, data, len(data))
                return len(data)
            if operation == STREAM_OP_SEEK:
                return f.seek(offset, WHENCE[n])
            if operation == STREAM_OP_LENGTH:
                return os.fstat(f.fileno()).st_size
            if not editing:
                return -1
            if operation == STREAM_OP_WRITE:
                return f.write(ctypes.string_at(buffer, n))
            if operation == STREAM_OP_SET_LENGTH:
                if offset > os.fstat(f.fileno()).st_size:
                    # Growing reserves the space now, so a full disk fails
                    # here, before the library moves any byte.
                    os.posix_fallocate(f.fileno(), 0, offset)
                else:
                    f.truncate(offset)
                return 0
            if operation == STREAM_OP_FLUSH:
                os.fsync(f.fileno())
                return 0
        except Exception:
            pass
        return -1

    answers = []

    def answer(text, length, zero1, zero2, _user):
        # The text is the library's only during this call: copy it.
        answers.append((ctypes.string_at(text, length), zero1, zero2))
        return 0

    lib.run_media_adapter(StreamCallback(serve), None, edits,
                          len(edits) if editing else 0, ResultCallback(answer), None)
    f.close()
    if len(answers) != 1 or answers[0][1:] != (0, 0):
        print("ctypes_client: answers %r" % (answers,), file=sys.stderr)
        return 3
    sys.stdout.buffer.write(answers[0][0] + b"\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
