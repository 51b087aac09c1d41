// The exit statuses of tolvane-nightly, in one table: the man page
// tolvane-nightly.8 and the README list the same. Jobs test these numbers:
// never renumber.
#pragma once

#include "util/exit_code.h"

namespace tolvane::nightly {

enum class NightStatus : int {
  // 0 to 4: tolvane's own status when the run took place (exit_status.h);
  // 1 also when user.bbs stayed locked by another program for --wait minutes.
  kRefused = 10,    // the gate refused the run: nobody was marked
  kNotRun = 11,     // no usable log directory, log, lock or board: nobody was marked
  kNotLogged = 12,  // the run ended with 0 but its report could not be added to the log
  kUsage = 64,      // wrong arguments
  // 128 + n: stopped by signal n (SIGHUP 129, SIGINT 130, SIGTERM 143); on
  // Windows Ctrl+C and Ctrl+Break give 130, a closed console, log-off or
  // shutdown 129.
  kSignalBase = 128,
};

}  // namespace tolvane::nightly
