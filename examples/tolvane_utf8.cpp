// tolvane-utf8: copies standard input to standard output, each byte taken as
// a character of code page 437 and written in UTF-8. The Windows nightly
// batch file turns tolvane's report into the UTF-8 of its log with it, where
// a POSIX system has iconv. Line ends and every other byte below 0x80 pass
// unchanged. Exit status 0, or 1 when reading or writing failed.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string_view>

#include "util/cp437.h"

int main() {
  // Bytes in and out, without the C runtime's text-mode line end changes.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  char buffer[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
    if (got > 0) {
      const std::string utf8 = tolvane::report::cp437ToUtf8(std::string_view(buffer, got));
      if (std::fwrite(utf8.data(), 1, utf8.size(), stdout) != utf8.size()) return 1;
    }
    if (got < sizeof buffer) break;
  }
  const bool readOk = std::ferror(stdin) == 0;
  return readOk && std::fflush(stdout) == 0 ? 0 : 1;
}
