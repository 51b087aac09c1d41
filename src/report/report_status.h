// The exit statuses of tolvane-report, all in this one table. Scripts and
// nightly jobs test these numbers: never renumber. How a run of tolvane would
// end is apart from them (exit_status.h); the report only tells it.
#pragma once

#include "util/exit_code.h"

namespace tolvane::report {

enum class ReportStatus : int {
  kMade = 0,              // the report was made (a run here may still fail; it says so)
  kCannotOpen = 1,        // user.bbs cannot be opened, is no regular file, or a lock refuses it
  kUnusable = 2,          // user.bbs cannot be used: no whole record, records too short, or a
                          // record cannot be read
  kCheckFailed = 3,       // --check: a run here and now would fail, or something looks wrong
  kNoMemory = 4,          // the report itself ran out of memory, or failed otherwise
  kOutputIsUserFile = 5,  // standard output or error is user.bbs itself: nothing written
  kNotWritten = 6,        // the report could not be written whole (a full disk, a closed pipe)
  kUsageError = 64,       // the arguments: the message names the option and what is wrong
};

}  // namespace tolvane::report
