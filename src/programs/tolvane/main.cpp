// tolvane: expires inactive users from a board's user.bbs. Takes no arguments;
// the exit status tells a calling batch file how the run went.
#include <cstdlib>
#include <exception>

#include "core/run/run.h"

// For strings(1) on the binary; -V prints "tolvane VERSION", as tolvane-report does.
[[gnu::used]] static const char kVersion[] = "tolvane version " TOLVANE_VERSION;

int main(int argc, char** argv) {
  // Nothing in a run throws; should the runtime ever do so, end quietly
  // before any mark is written rather than print to a standard stream.
  std::set_terminate([] { std::_Exit(static_cast<int>(tolvane::ExitStatus::kNoMemory)); });
  // Help and version open no file at all, not even the ones that make the
  // process fit for a run: they only write to standard output, with the
  // platform's line ends. A text that cannot be written whole ends with 3,
  // as a report that cannot be written does.
  if (const auto text = tolvane::answerTo(argc, argv, TOLVANE_VERSION)) {
    return static_cast<int>(tolvane::printAnswer(tolvane::platform::host(), *text));
  }
  // Descriptors 0 to 2 open, so that no file of the run can become a
  // standard stream; a write beyond a file-size limit an error, not a signal;
  // the time zone loaded while descriptors are still free.
  if (!tolvane::platform::prepareProcess()) {
    return static_cast<int>(tolvane::ExitStatus::kCannotOpen);
  }
  // A reader gone from the pipe gives a failed report (status 3), not a kill.
  tolvane::platform::ignoreBrokenPipe();
  tolvane::platform::Platform& host = tolvane::platform::host();
  return static_cast<int>(tolvane::runExpiry(host, host.now()));
}
