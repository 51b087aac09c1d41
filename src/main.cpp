// tolvane: expires inactive users from a board's user.bbs. Takes no arguments;
// the exit status tells a calling batch file how the run went.
#include <cstdlib>
#include <exception>

#include "run.h"

[[gnu::used]] static const char kVersion[] = "tolvane version " TOLVANE_VERSION;

int main() {
  // Nothing in a run throws; should the runtime ever do so, end quietly
  // before any mark is written rather than print to a standard stream.
  std::set_terminate([] { std::_Exit(static_cast<int>(tolvane::ExitStatus::kNoMemory)); });
  // Descriptors 0 to 2 open, so that no file of the run can become a
  // standard stream; a write beyond a file-size limit an error, not a signal;
  // the time zone loaded while descriptors are still free.
  if (!tolvane::platform::prepareProcess()) {
    return static_cast<int>(tolvane::ExitStatus::kCannotOpen);
  }
  // A reader gone from the pipe gives a failed report (status 3), not a kill.
  tolvane::platform::ignoreBrokenPipe();
  return static_cast<int>(tolvane::runExpiry());
}
