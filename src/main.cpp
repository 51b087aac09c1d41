// tolvane: expires inactive users from a board's user.bbs. Takes no arguments;
// the exit status tells a calling batch file how the run went.
#include <cstdlib>
#include <cstring>
#include <exception>

#include "run.h"
#include "util/board_files.h"

// For strings(1) on the binary; -V prints "tolvane VERSION", as tolvane-report does.
[[gnu::used]] static const char kVersion[] = "tolvane version " TOLVANE_VERSION;

namespace {

constexpr char kUsage[] =
    "Usage: tolvane\n"
    "Expires inactive users of a bulletin-board system. Run it in the board's\n"
    "directory: it reads the limits file Tolvane.cfg and the user file user.bbs,\n"
    "sets the delete mark on every user who has been away longer than the limit\n"
    "of their level, and prints one line per marked user.\n"
    "It takes no arguments: any other argument is ignored, and the run starts at\n"
    "once. tolvane -V prints the version.\n"
    "To see first what a run would do, without writing anything, run\n"
    "tolvane-report in the same directory (tolvane-report --help for more).\n";
constexpr char kVersionLine[] = "tolvane " TOLVANE_VERSION "\n";

// The text asked for when the one argument is a request for help or for the
// version, else null: every other argument is ignored, as batch files expect.
const char* answerTo(int argc, char** argv) {
  if (argc != 2 || argv[1] == nullptr) return nullptr;
  const char* arg = argv[1];
  for (const char* help : {"-h", "--help", "-?", "/?"}) {
    if (std::strcmp(arg, help) == 0) return kUsage;
  }
  for (const char* version : {"-V", "--version"}) {
    if (std::strcmp(arg, version) == 0) return kVersionLine;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing in a run throws; should the runtime ever do so, end quietly
  // before any mark is written rather than print to a standard stream.
  std::set_terminate([] { std::_Exit(static_cast<int>(tolvane::ExitStatus::kNoMemory)); });
  // Help and version open no file at all, not even the ones that make the
  // process fit for a run: they only write to standard output, with the
  // platform's line ends. A text that cannot be written whole ends with 3,
  // as a report that cannot be written does.
  if (const char* text = answerTo(argc, argv)) {
    // Not into the user file (tolvane --help >> user.bbs): refused as a run
    // into it is.
    if (tolvane::platform::streamIsFileAt(tolvane::platform::StandardStream::kOutput,
                                          tolvane::kUserFileName)) {
      return static_cast<int>(tolvane::ExitStatus::kCannotOpen);
    }
    tolvane::platform::ignoreBrokenPipe();
    return static_cast<int>(tolvane::platform::writeOutput(text, std::strlen(text))
                                ? tolvane::ExitStatus::kOk
                                : tolvane::ExitStatus::kCannotWrite);
  }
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
