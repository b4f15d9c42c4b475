// Holds a file open as another program would, for the tests of replacing a
// file that a reader holds:
//
//   file_holder PATH SHARING READY RELEASE
//
// opens PATH for reading, sharing with others what SHARING names (any of
// r, w and d for read, write and delete; "-" for nothing), creates the file
// READY, and closes PATH once the file RELEASE exists, or after a minute so
// that a failed test leaves no process behind. Exits 0, 1 when PATH could
// not be opened, 2 on a wrong command line.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

constexpr DWORD kPollMs = 2;
constexpr DWORD kLongestHoldMs = 60'000;

bool exists(const wchar_t* path) { return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 5) return 2;
  DWORD share = 0;
  for (const wchar_t* c = argv[2]; *c != L'\0'; ++c) {
    if (*c == L'r') share |= FILE_SHARE_READ;
    else if (*c == L'w') share |= FILE_SHARE_WRITE;
    else if (*c == L'd') share |= FILE_SHARE_DELETE;
    else if (*c != L'-') return 2;
  }
  HANDLE held = ::CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE ready = ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  ::CloseHandle(ready);
  const ULONGLONG until = ::GetTickCount64() + kLongestHoldMs;
  while (!exists(argv[4]) && ::GetTickCount64() < until) ::Sleep(kPollMs);
  ::CloseHandle(held);
  ::LocalFree(argv);
  return 0;
}
