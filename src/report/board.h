// Reading the board: what tolvane-report finds on it, without writing
// anything. It follows the plan of a run (plan.h): every user decided as a
// run at a given moment decides, turned into a row, the day each user will
// be marked, counts per level, what a run would end with, and the warnings.
//
// The user file is streamed; each user is handed to a RowSink as it is
// decided, so that memory holds only what a view keeps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/expiry/expiry.h"
#include "core/userfile/user_file.h"
#include "report/report_status.h"
#include "report/warnings.h"

namespace tolvane {
struct PlanObserver;
struct RunPlan;
namespace platform {
struct Platform;
}
}  // namespace tolvane

namespace tolvane::report {

enum class RowVerdict {
  kMarked,        // a run now sets the mark
  kReported,      // already marked and still expired: reported again
  kActive,        // not expired
  kNoLimit,       // the level has no limit
  kUnknownLevel,  // a privilege value without a level
  kFuture,        // last call after now
  kKept,          // expired, but the keep mark protects it
  kFirstRecord,   // expired, but the first record is never marked
};
const char* verdictName(RowVerdict v);

struct UserRow {
  std::uint64_t record = 0;
  std::string name;  // bytes of code page 437, up to the NUL or the end of the image
  bool nameHasNul = true;
  std::int16_t privilege = 0;
  std::uint32_t limit = 0;  // 0: none
  std::uint16_t lastCall = 0;
  std::int64_t daysAway = 0;
  RowVerdict verdict = RowVerdict::kNoLimit;
  std::optional<std::int64_t> expires;  // first moment a run would mark the user
                                        // (none for one carrying the delete mark)
  std::int64_t daysLeft = 0;            // whole days until then, rounded up
  std::int64_t lastCallAt = 0;          // the last call as calendar time
  bool deleteMark = false;              // carries the delete mark now
  bool keepMark = false;
  // Removed by the board's maintenance after a run now: carries the delete
  // mark now, or the run sets it (only a run that writes its marks, one that
  // would end with status 0).
  bool removed = false;
};

// "TWIT" and the like, or the privilege value itself for values without one.
std::string levelName(std::int16_t privilege);
// Why a verdict stands, in a few words.
std::string verdictReason(const UserRow& row);

// Per level: slots 0 to 10, then one for privilege values without a slot.
inline constexpr std::size_t kLevelRows = kPrivilegeSlots + 1;
struct LevelCounts {
  std::uint64_t users = 0;
  std::uint64_t reported = 0;  // marked or reported now
  std::uint64_t within7 = 0;   // active, marked within 7 days
  std::uint64_t within30 = 0;
  std::uint64_t kept = 0;          // carry the keep mark
  std::uint64_t deleteMarked = 0;  // carry the delete mark now
  std::uint64_t removed = 0;       // removed by the maintenance after a run now
  // Days away against the level's limit, for a level with a limit in days
  // (not for none, nor a negative one): up to half of it, more than half up
  // to the limit, more than the limit (expired by the days).
  std::uint64_t awayToHalf = 0;
  std::uint64_t awayToLimit = 0;
  std::uint64_t awayOverLimit = 0;
  std::uint64_t future = 0;  // last call after the moment judged, in any level
};

// A run that would newly mark more than this share of the users (in per
// cent) and more than kShareFloor users looks wrong; a few users of a small
// board are no sign of a wrong clock or limit. 0 refuses any new mark, 100
// turns the check off.
inline constexpr unsigned kDefaultMaxShare = 20;
inline constexpr std::uint64_t kShareFloor = 5;

// Whether newly marking marked of users breaks that rule.
bool shareTooLarge(std::uint64_t marked, std::uint64_t users, unsigned maxSharePercent);
// The rule in words, as the refusal gives it: "more than 20 % and more than 5
// users".
std::string shareRule(unsigned maxSharePercent);

struct ReportInput {
  std::string board = ".";                // directory
  std::string shownBoard;                 // the board in texts, when not board: its full path
  std::optional<std::string> limitsPath;  // instead of BOARD/Tolvane.cfg
  std::vector<std::pair<std::size_t, std::int32_t>> overrides;  // slot, days
  std::int64_t now = 0;
  bool atGiven = false;  // now is a moment asked for, not the clock's
  unsigned maxSharePercent = kDefaultMaxShare;
};

struct RowSink {
  virtual ~RowSink() = default;
  virtual void row(const UserRow& row) = 0;
};

struct BoardReport {
  std::string limitsFile;                             // the path read, empty when none
  std::string limitsPath;                             // the path looked at, as texts name it
  std::array<bool, kPrivilegeSlots> limitOverride{};  // set by --limit
  PrivilegeLimits limits{};
  std::array<bool, kPrivilegeSlots> limitSet{};  // named by the file or --limit
  RecordLayout layout;
  std::uint64_t fileSize = 0;
  std::uint64_t usersRead = 0;
  std::uint64_t marked = 0;
  std::uint64_t lastMarked = 0;    // index of the last user a run newly marks, when marked > 0
  std::uint64_t reported = 0;      // marked + already marked
  std::uint64_t deleteMarked = 0;  // carry the delete mark now
  std::uint64_t removed = 0;       // removed by the board's maintenance after a run now
  std::array<LevelCounts, kLevelRows> levels;
  int runStatus = 0;  // what tolvane would end with here and now
  std::string runReason;
  WarningList warnings;
  ReportStatus status = ReportStatus::kMade;  // how the report itself went (report_status.h)
};

// How much of the board a reading makes.
enum class Reading {
  kRows,  // every user as a row for the sink, the counts per level, every warning
  kGate,  // what the gate judges by: the run's outcome, the users read and newly
          // marked, the limits file's warnings, the share and the clock notes; no
          // row, no counts per level, no note about single records
};

// Reads BOARD/user.bbs on platform (read-only, under a shared lock that is released on
// return) and the limits, and hands every user to sink in file order. Finds
// out, without taking it, whether the lock of a run would be refused.
BoardReport makeReport(platform::Platform& platform, const ReportInput& input, RowSink& sink);
// The same, for the gate (Reading::kGate).
BoardReport makeGateReport(platform::Platform& platform, const ReportInput& input);

// The gate's reading of a run's own plan: planRun in PlanMode::kRun on
// user.bbs and Tolvane.cfg of the current directory (input.board is the
// board's name in messages; input.limitsPath is not used), with run as the run's observer beside
// the gate's, so that the gate and the run share one open of user.bbs (a POSIX record lock ends
// when any descriptor of the file is closed). plan keeps user.bbs open and locked for the marks;
// the report is the gate's (Reading::kGate), as makeGateReport makes it for a look.
BoardReport judgeRunPlan(const ReportInput& input, platform::Platform& platform, PlanObserver& run,
                         RunPlan& plan);

// Words for a failure of the report itself (kNoMemory), which says nothing
// about a run; empty for the other statuses.
std::string reportProblem(const BoardReport& report);

}  // namespace tolvane::report
