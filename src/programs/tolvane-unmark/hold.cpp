// The board held for a take-back, on the jobs' board session: user.bbs open
// and locked, then the nightly job's lock, each waited for within --wait.
#include <fmt/format.h>

#include <functional>

#include "core/run/board_files.h"
#include "programs/tolvane-unmark/take_back.h"
#include "report/problem_words.h"

namespace tolvane::unmark {
namespace {

// One try: user.bbs, then the job's lock, taken once user.bbs is held and
// never waited on while it is (a night that holds the lock waits for
// user.bbs): no night runs while marks are taken back and logged.
struct BoardTry {
  Session& s;
  const UnmarkOptions& options;
  const LogChoice& logs;
  UserFileHandle& handle;
  bool& writableNow;
  UserFileProblem opened = UserFileProblem::kNone;
  LockTaken lock = LockTaken::kTaken;

  job::Try operator()() {
    if (options.dryRun) {
      // Whether the take-back could write it, asked before the file is open.
      platform::OpenedFile probe;
      const bool opens = s.sys.probeUpdateOpen(kUserFileName, probe);
      writableNow = !opens || probe.writable;
    }
    const Access access = options.dryRun ? Access::kReadOnly : Access::kUpdate;
    opened = openUserFile(s.sys, kUserFileName, access, handle);
    if (opened == UserFileProblem::kLocked) return job::Try::kBoardBusy;
    if (opened != UserFileProblem::kNone) return job::Try::kOther;
    if (logs.log.empty()) return job::Try::kHeld;
    lock = job::takeJobLock(s, logs.logDir, 0).taken;
    if (lock == LockTaken::kHeld) {
      (void)closeUserFile(handle);
      return job::Try::kJobBusy;
    }
    return lock == LockTaken::kTaken ? job::Try::kHeld : job::Try::kOther;
  }
};

Status cannotOpen(Session& s, const Place& place, UserFileProblem p, int error) {
  if (p == UserFileProblem::kLocked) {
    return endWith(code(UnmarkStatus::kTrouble),
                   say(tr("nothing changed: {} (a caller online?). Try again later, or wait "
                          "longer with --wait MINUTES."),
                       job::boardHeldText(s)));
  }
  report::ProblemFacts facts;
  facts.board = place.board;
  facts.error = error;
  const UserFileProblem worded = p == UserFileProblem::kAbsent || p == UserFileProblem::kNotRegular
                                     ? p
                                     : UserFileProblem::kCannotOpen;
  return endWith(code(UnmarkStatus::kTrouble),
                 say(tr("nothing changed: {}."), report::problemText(worded, facts)));
}

}  // namespace

Status holdBoard(Session& s, const UnmarkOptions& options, const Place& place,
                 const LogChoice& logs, UserFileHandle& handle, bool& writableNow) {
  BoardTry attempt{s, options, logs, handle, writableNow};
  const std::string lock = shown(job::jobLockPath(logs.logDir));
  const job::Tried tried = job::tryWhileBusy(
      s, say(tr("{} (a caller online?)"), report::problemText(UserFileProblem::kLocked, {})),
      say(tr("the nightly job holds {} (a night running?)"), lock), std::ref(attempt));
  if (tried.signal != 0) {
    return endWith(code(UnmarkStatus::kSignalBase) + tried.signal,
                   say(tr("{}; nothing was changed."), job::stoppedText(s, tried.signal)));
  }
  if (tried.met == job::Try::kHeld) return goOn();
  if (attempt.opened != UserFileProblem::kNone) {
    return cannotOpen(s, place, attempt.opened, handle.error);
  }
  if (attempt.lock == LockTaken::kHeld) {
    return endWith(code(UnmarkStatus::kTrouble),
                   say(tr("nothing changed: the nightly job held {} for {}. Try again once "
                          "the night is over, or wait longer with --wait MINUTES."),
                       lock, heldForText(s.waitMinutes)));
  }
  return endWith(code(UnmarkStatus::kTrouble),
                 say(tr("nothing changed: {}."), job::lockFileText(logs.logDir)));
}

}  // namespace tolvane::unmark
