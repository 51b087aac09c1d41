#include "platform/wide_win32.h"
// After windows.h, on whose declarations it builds: CommandLineToArgvW.
#include <shellapi.h>

#include <cstdlib>

#include "platform/console.h"

namespace tolvane::platform {
namespace {

// The console's output code page before the switch; 0 while nothing was switched.
UINT savedCodePage = 0;

void restoreCodePage() {
  if (savedCodePage != 0) {
    SetConsoleOutputCP(savedCodePage);
    savedCodePage = 0;
  }
}

// Ctrl-C and the like end the process without atexit handlers: give the
// code page back first, then let the default handling go on.
BOOL WINAPI onConsoleControl(DWORD) {
  restoreCodePage();
  return FALSE;
}

}  // namespace

void useUtf8Console() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // A file or pipe gets the bytes unchanged; only a real console is switched.
  if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_CHAR ||
      GetConsoleMode(out, &mode) == 0) {
    return;
  }
  const UINT before = GetConsoleOutputCP();
  if (before == 0 || before == CP_UTF8 || SetConsoleOutputCP(CP_UTF8) == 0) {
    return;
  }
  savedCodePage = before;
  std::atexit(restoreCodePage);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr && count == argc) {
    for (int i = 0; i < count; ++i) args.push_back(utf8Text(wide[i]));
  } else {
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  }
  if (wide != nullptr) LocalFree(wide);
  return args;
}

}  // namespace tolvane::platform
