// tolvane: expires inactive users from a board's user.bbs. Takes no arguments;
// the exit status tells a calling batch file how the run went.
#include <cstdio>

#include "run.h"

int main() {
  static char outBuffer[1 << 16];
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  return static_cast<int>(tolvane::runExpiry(stdout));
}
