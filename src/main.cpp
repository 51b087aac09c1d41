// tolvane: expires inactive users from a board's user.bbs. Takes no arguments;
// the exit status tells a calling batch file how the run went.
#include "run.h"

int main() {
  if (!tolvane::prepareProcess()) {
    return static_cast<int>(tolvane::ExitStatus::kCannotOpen);
  }
  return static_cast<int>(tolvane::runExpiry());
}
