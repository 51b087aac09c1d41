#include "report/gate.h"

#include <fmt/format.h>

#include <array>

#include "report/board.h"
#include "report/words.h"
#include "util/i18n.h"

namespace tolvane::report {

using i18n::tr;
namespace {

// The class of each kind of warning, in the order of WarningKind.
constexpr std::array<Concern, kWarningKinds> kConcerns{{
    Concern::kLimitsFile,  // kLimitsAbsent
    Concern::kLimitsFile,  // kLimitsUnreadable
    Concern::kLimitsFile,  // kLimitsNotRegular
    Concern::kLimitsFile,  // kLimitsReadError
    Concern::kLimitsFile,  // kNoLimitSet
    Concern::kLimitsLine,  // kNulByte
    Concern::kLimitsLine,  // kByteOrderMark
    Concern::kLimitsLine,  // kUtf16
    Concern::kLimitsLine,  // kCrOnly
    // A line that a run ignores leaves a level without a limit, which never
    // marks anyone.
    Concern::kNote,        // kNoNumber
    Concern::kNote,        // kUnknownKeyword
    Concern::kLimitsLine,  // kFraction
    Concern::kLimitsLine,  // kUnit
    Concern::kLimitsLine,  // kNumberCut
    Concern::kLimitsLine,  // kLongLinePiece
    // A user whose last call lies ahead never expires until then, and a
    // clock set back marks fewer users; a clock set forward marks many, which
    // the share catches.
    Concern::kNote,   // kFutureCalls
    Concern::kNote,   // kQuietBoard
    Concern::kShare,  // kShare
    // Marks that a run did not set, such as a deletion in the board's user
    // editor: a run leaves them as they are.
    Concern::kNote,  // kMarkFirstRecord
    Concern::kNote,  // kMarkKept
    Concern::kNote,  // kMarkNotExpired
    Concern::kNote,  // kImpossibleDate
    Concern::kNote,  // kUnknownLevel
}};

bool clockNote(WarningKind kind) {
  return kind == WarningKind::kQuietBoard || kind == WarningKind::kFutureCalls;
}

}  // namespace

Concern concernOf(WarningKind kind) { return kConcerns[static_cast<std::size_t>(kind)]; }

std::vector<std::string> checkReasons(const BoardReport& report) {
  std::vector<std::string> reasons;
  if (const std::string problem = reportProblem(report); !problem.empty()) {
    reasons.push_back(problem);  // the look itself failed: nothing was checked
  }
  if (report.runStatus != 0) {
    reasons.push_back(
        say(tr("a run here would end with status {}: {}"), report.runStatus, report.runReason));
  }
  for (const Warning& w : report.warnings) {
    if (concernOf(w.kind) != Concern::kNote) reasons.push_back(w.text);
  }
  return reasons;
}

std::vector<std::string> clockNotes(const BoardReport& report) {
  std::vector<std::string> notes;
  if (checkReasons(report).empty()) return notes;
  for (const Warning& w : report.warnings) {
    if (clockNote(w.kind)) notes.push_back(w.text);
  }
  return notes;
}

int runCheck(platform::Platform& platform, const ReportInput& input, std::FILE* err) {
  const BoardReport report = makeGateReport(platform, input);
  const std::vector<std::string> reasons = checkReasons(report);
  for (const std::string& r : reasons) std::fprintf(err, "tolvane-report: %s\n", r.c_str());
  if (reasons.empty()) return 0;
  for (const std::string& n : clockNotes(report)) {
    std::fprintf(err, "tolvane-report: %s %s\n", tr("note:"), n.c_str());
  }
  return kCheckFailed;
}

}  // namespace tolvane::report
