// The gate of the nightly job, `tolvane-report --check`: whether a run here
// and now may go ahead. It refuses only what would do harm or leave the night
// without effect; every kind of warning has its class in the gate's table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "report/report_status.h"
#include "report/warnings.h"

namespace tolvane::platform {
struct Platform;
}

namespace tolvane::report {

struct BoardReport;
struct ReportInput;

// The classes of reason that make --check fail. kNote ones are shown by the
// views but never stop a nightly run.
enum class Concern {
  kRunFails,    // a run here would not end with status 0
  kLimitsFile,  // no usable limits file, or one that sets no limit
  kLimitsLine,  // a line that a run reads otherwise than a person does
  kShare,       // a run would newly mark more than the allowed share of the users
  kNote,        // worth knowing, no reason to stop a run
};
Concern concernOf(WarningKind kind);

// Why --check fails, one line each (without the program's name): the run's
// status, then every warning that is not a note. Empty: nothing looks wrong.
std::vector<std::string> checkReasons(const BoardReport& report);

// The notes printed beside a refusal: what the clock may have to do with it
// (a clock set forward marks many, and the advice of the share alone would
// be to let them go). Empty when checkReasons is.
std::vector<std::string> clockNotes(const BoardReport& report);

// tolvane-report --check: reads the board on platform as the gate does (showing no user)
// and writes each reason to err, one line each, after "tolvane-report: ",
// then the clock notes after "tolvane-report: note: ". 0 when there is no
// reason, else kCheckFailed.
inline constexpr int kCheckFailed = code(ReportStatus::kCheckFailed);
int runCheck(platform::Platform& platform, const ReportInput& input, std::FILE* err);

}  // namespace tolvane::report
