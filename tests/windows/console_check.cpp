// console_check: switches the console to UTF-8 as tolvane-report does at its
// start, and says which output code page it then sees ("code page N"). The
// console tests run it under a console and redirected, and ask cmd's chcp
// which code page is left after it ended.
#include <windows.h>

#include <cstdio>

#include "platform/console.h"

int main() {
  tolvane::platform::useUtf8Console();
  std::printf("code page %u\n", GetConsoleOutputCP());
  return 0;
}
