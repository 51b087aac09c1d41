// hold_file PATH SECONDS [shared]: another Windows program at work on a board.
// Opens PATH for writing, as a board program does, and holds it for SECONDS.
// With "shared" it opens PATH for reading, lets others read and write it, and
// holds a shared lock on the whole file, as a program that reads the user
// file under a lock does.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const bool shared = argc == 4 && std::strcmp(argv[3], "shared") == 0;
  if (argc != 3 && !shared) {
    std::fprintf(stderr, "usage: hold_file PATH SECONDS [shared]\n");
    return 2;
  }
  const DWORD access = shared ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  HANDLE h = CreateFileA(argv[1], access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return 1;
  }
  OVERLAPPED whole{};
  if (shared && LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) == 0) {
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000U);
  CloseHandle(h);
  return 0;
}
