// The plan of one run: what a run of tolvane meets on a board, phase by
// phase, and what it decides for every user, by the rules of the core.
//
// tolvane carries a plan out: planRun in PlanMode::kRun leaves user.bbs open
// and locked for the marks. tolvane-report follows the same plan without
// writing (PlanMode::kLook): it opens the file for reading only, finds out
// what a run's open would meet, and renders what it sees. Both get the same
// verdicts, the same first problem and so the same exit status.
#pragma once

#include <cstdint>

#include "core/expiry/expiry.h"
#include "core/run/exit_status.h"
#include "core/userfile/user_file.h"

namespace tolvane {

enum class PlanMode {
  kRun,   // open for writing and lock it exclusively, as tolvane does
  kLook,  // open for reading under a shared lock; judge a run's open without it
};

// Where the plan stopped: the phase of the run that meets plan.problem.
enum class PlanPhase {
  kOpen,    // user.bbs cannot be opened (or the output refuses it)
  kSize,    // no whole record, or no memory for a chunk of records
  kRead,    // a record cannot be read: a run prints its count line, then stops
  kDecide,  // an observer ran out of memory
  kWrite,   // every record decided; the marks could not be written
  kDone,    // every record decided, and nothing known stands in the way
};

// Sees the plan unfold. Any callback may stop it by returning false (no
// memory): the plan then ends in PlanPhase::kDecide with kNoMemory.
struct PlanObserver {
  virtual ~PlanObserver() = default;
  // The limits are read (and may be changed: a look's "what if").
  virtual void limitsLoaded(LimitsFile /*found*/, PrivilegeLimits& /*limits*/) {}
  // user.bbs is open: a run refuses it here when it is also its output.
  virtual bool refusesFile(const platform::OpenedFile& /*file*/) { return false; }
  virtual bool sized(const RecordLayout& /*layout*/) { return true; }
  // Every user when everyUser is set, else only the users a run reports.
  virtual bool user(const DecidedRecord& user) = 0;
  bool everyUser = false;
};

struct PlanInput {
  explicit PlanInput(platform::Platform& p) : platform(p) {}
  platform::Platform& platform;  // where the files are
  PlanMode mode = PlanMode::kRun;
  const char* userPath = nullptr;    // user.bbs as opened
  const char* limitsPath = nullptr;  // Tolvane.cfg
  std::int64_t now = 0;
  LimitLineObserver limitsLines = nullptr;  // sees each line of the limits file
  void* limitsContext = nullptr;
};

struct RunPlan {
  PrivilegeLimits limits{};
  LimitsFile limitsFile = LimitsFile::kAbsent;
  UserFileHandle handle;  // kRun: open and locked until the marks are written
  AgeClock clock;         // now, and the age of each date met
  RecordLayout layout;
  std::uint64_t fileSize = 0;
  std::uint64_t users = 0;        // records decided
  std::uint64_t reported = 0;     // users a run reports (newly marked or marked before)
  std::uint64_t newlyMarked = 0;  // users whose flags a run changes
  std::uint64_t lastMark = 0;     // index of the last of them, when newlyMarked > 0
  bool writable = false;          // a run's open could write the file
  // The first problem a run meets here (kLook: would meet), in the phase
  // given; kNone: a run completes. error holds the system's error number
  // behind it where there is one (for kReadOnly: why it cannot write).
  UserFileProblem problem = UserFileProblem::kNone;
  PlanPhase phase = PlanPhase::kOpen;
  int error = 0;
  // kLook: what stopped the look itself (the file cannot be opened even for
  // reading, holds no whole record, cannot be read, or no memory for a chunk).
  UserFileProblem lookProblem = UserFileProblem::kNone;

  ExitStatus status() const { return exitStatusFor(problem); }
};

// Follows a run through its phases, up to the marks. In kRun mode it stops at
// the first problem; in kLook mode it reads on past a problem that stops
// only a run (a lock it would meet, a file it cannot write), so that the
// report can still show who such a run would report.
void planRun(const PlanInput& input, PlanObserver& observer, RunPlan& plan);

}  // namespace tolvane
