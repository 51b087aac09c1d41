// The command line of tolvane-report: every option read strictly and refused
// in the program's own words, help and version answered, and nothing written
// where it would land in the board's user.bbs.
#pragma once

#include <cstdint>

#include "report/board.h"
#include "report/render.h"

namespace tolvane::report {

struct Invocation {
  enum class Action {
    kReport,  // render the board as render says
    kCheck,   // --check
    kEnd,     // nothing more to do: end with status (help, version, a usage error,
              // an output that is user.bbs)
  };
  Action action = Action::kEnd;
  int status = 0;
  ReportInput input;
  RenderOptions render;
};

// Reads the command line, with now the clock's time (judged unless --at
// names another moment); a limits file it names is looked at on platform.
// Usage errors are written to standard error, help and the version to
// standard output.
Invocation parseCommandLine(platform::Platform& platform, int argc, char** argv, std::int64_t now);

}  // namespace tolvane::report
