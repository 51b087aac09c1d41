// The jobs' board session on the platform in memory: the wait for a busy
// user.bbs, the job's lock, stop requests between the tries; and the
// take-back's phases stopped between them.
#include "job/session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>

#include "core/userfile/user_file.h"
#include "core/userfile/user_record.h"
#include "memory_platform.h"
#include "programs/tolvane-unmark/unmark.h"
#include "user_gen.h"

namespace tolvane::job {
namespace {

using test::Action;
using test::MemoryPlatform;
using test::Op;

// Another program's lock refuses the n first locks of user.bbs.
void lockedFor(MemoryPlatform& p, unsigned long tries) {
  // Lock calls count from 1, so lockedFor(p, 2) refuses the first and second with EAGAIN and lets
  // the third through; 0 injects nothing.
  for (unsigned long n = 1; n <= tries; ++n) p.inject({Op::kLock, n, Action::kFail, EAGAIN});
}

// The text joins what the test hands in: the program name from openSession, the busy words from
// tryWhileBusy and the minutes to wait. The whole error output is compared with it, so a second
// telling during the same wait would fail.
constexpr const char* kBusyTold =
    "job: another program holds a lock; waiting up to 1 minute for it (--wait).\n";
constexpr const char* kJobTold = "job: another job runs; waiting up to 1 minute for it (--wait).\n";

struct TryCase {
  const char* name;
  std::function<void(MemoryPlatform&)> setUp;
  unsigned waitMinutes;
  Try met;
  int signal;
  int attempts;
  unsigned slept;  // seconds
  const char* told;
};

// The waits between tries last 5 seconds: two refusals cost 10 seconds and the third try succeeds,
// while a full minute holds 12 waits and so 13 tries. With 0 minutes the first try is also the
// last, and nothing is told.
const TryCase kTries[] = {
    {"board free", [](MemoryPlatform&) {}, 1, Try::kHeld, 0, 1, 0, ""},
    {"busy board waited on, then taken", [](MemoryPlatform& p) { lockedFor(p, 2); }, 1, Try::kHeld,
     0, 3, 10, kBusyTold},
    {"busy board, the wait over", [](MemoryPlatform& p) { lockedFor(p, 100); }, 1, Try::kBoardBusy,
     0, 13, 60, kBusyTold},
    {"busy board and no wait: not told", [](MemoryPlatform& p) { lockedFor(p, 1); }, 0,
     Try::kBoardBusy, 0, 1, 0, ""},
    {"job lock held by another job for the whole wait",
     [](MemoryPlatform& p) { p.lock = platform::LockTaken::kHeld; }, 1, Try::kJobBusy, 0, 13, 60,
     kJobTold},
    {"job lock no regular file: not waited for",
     [](MemoryPlatform& p) { p.lock = platform::LockTaken::kNotRegular; }, 1, Try::kOther, 0, 1, 0,
     ""},
    {"stop asked before the first try", [](MemoryPlatform& p) { p.stopAtCall = 1; }, 1, Try::kOther,
     SIGTERM, 0, 0, ""},
    {"stop asked while the board is busy",
     [](MemoryPlatform& p) {
       lockedFor(p, 100);
       // A stop is looked for before each try: checks 1 and 2 let a try run, each followed by 5
       // seconds of waiting, and check 3 ends it with 2 attempts and 10 seconds slept.
       p.stopAtCall = 3;
     },
     1, Try::kOther, SIGTERM, 2, 10, kBusyTold},
};

// Each try: user.bbs, then the job's lock, as a take-back holds its board.
TEST(Session, TriesWhileTheBoardIsBusy) {
  for (const TryCase& c : kTries) {
    SCOPED_TRACE(c.name);
    MemoryPlatform p;
    p.put("user.bbs", gen::makeUserFile({{"Sysop", 10, 0, 0}, {"Anna", 2, 0, 0}}));
    c.setUp(p);
    Session s = openSession(p, "job", c.waitMinutes);
    startWait(s);
    int attempts = 0;
    UserFileHandle handle;
    const Tried tried = tryWhileBusy(s, "another program holds a lock", "another job runs", [&] {
      ++attempts;
      const UserFileProblem opened = openUserFile(p, "user.bbs", Access::kUpdate, handle);
      if (opened == UserFileProblem::kLocked) return Try::kBoardBusy;
      if (opened != UserFileProblem::kNone) return Try::kOther;
      // A deadline of 0 leaves takeJobLock no time of its own to wait, so tryWhileBusy alone paces
      // the tries and the 60 seconds expected for a held job lock add up.
      const platform::LockTaken lock = takeJobLock(s, "/log", 0).taken;
      // This is the one path that keeps user.bbs open. After a failed job lock it is closed again,
      // because the next try opens it anew.
      if (lock == platform::LockTaken::kTaken) return Try::kHeld;
      (void)closeUserFile(handle);
      // Waiting does not turn a wrong kind of lock file into a regular one, so that case becomes
      // kOther, which ends the tries at once.
      return lock == platform::LockTaken::kHeld ? Try::kJobBusy : Try::kOther;
    });
    EXPECT_EQ(tried.met, c.met);
    EXPECT_EQ(tried.signal, c.signal);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(p.slept, c.slept);
    EXPECT_EQ(p.err, c.told);
    EXPECT_EQ(p.anyOpen(), c.met == Try::kHeld) << "user.bbs held only when the try held it";
  }
}

TEST(Session, TakesTheJobLockOrWaitsForIt) {
  const struct {
    const char* name;
    platform::LockTaken lock;
    int stopAtCall;
    std::int64_t patience;  // seconds from now
    platform::LockTaken taken;
    int signal;
    unsigned slept;
  } cases[] = {
      {"taken at once", platform::LockTaken::kTaken, 0, 30, platform::LockTaken::kTaken, 0, 0},
      {"another job's for the whole wait", platform::LockTaken::kHeld, 0, 30,
       platform::LockTaken::kHeld, 0, 30},
      {"another job's, and no wait", platform::LockTaken::kHeld, 0, 0, platform::LockTaken::kHeld,
       0, 0},
      {"another job's, then a stop", platform::LockTaken::kHeld, 3, 30, platform::LockTaken::kHeld,
       SIGTERM, 2},
      {"no regular file: not waited for", platform::LockTaken::kNotRegular, 0, 30,
       platform::LockTaken::kNotRegular, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform p;
    p.lock = c.lock;
    p.stopAtCall = c.stopAtCall;
    Session s = openSession(p, "job", 5);
    // The last argument is a moment, not a duration, hence the added now. It bounds the wait by
    // itself: a held lock costs 30 seconds here although the session was opened with 5 minutes.
    const LockTry got = takeJobLock(s, "/log", p.now() + c.patience);
    EXPECT_EQ(got.taken, c.taken);
    // A stop leaves taken at kHeld, just as a wait that ran out does; only the signal tells the
    // two apart.
    EXPECT_EQ(got.signal, c.signal);
    EXPECT_EQ(p.slept, c.slept);
    EXPECT_EQ(p.lockHeld, c.taken == platform::LockTaken::kTaken);
  }
}

// A take-back stopped between its phases changes nothing; one let be takes
// the mark back after the wait for a busy board, told once.
TEST(Session, TakeBackStopsBetweenPhases) {
  // Status 143 is 128 plus 15, the number of SIGTERM. Two cases stop at check 2 and differ only in
  // busyTries: with one refused lock the board is still busy then, with none it is already held
  // and the write is yet to come.
  const struct {
    const char* name;
    int stopAtCall;
    unsigned long busyTries;
    int status;
    const char* err;
    bool cleared;
  } cases[] = {
      {"stopped before the board is held", 1, 0, 143,
       "tolvane-unmark: stopped by SIGTERM; nothing was changed.\n", false},
      {"stopped while the board is busy", 2, 1, 143,
       "tolvane-unmark: another program holds a lock on user.bbs (a caller online?); waiting up "
       "to 5 minutes for it (--wait).\ntolvane-unmark: stopped by SIGTERM; nothing was "
       "changed.\n",
       false},
      {"stopped with the board held, before the write", 2, 0, 143,
       "tolvane-unmark: stopped by SIGTERM; nothing was changed.\n", false},
      {"let be, after a busy board", 0, 2, 0,
       "tolvane-unmark: another program holds a lock on user.bbs (a caller online?); waiting up "
       "to 5 minutes for it (--wait).\ntolvane-unmark: note: nothing was added to a log: give "
       "the nightly job's log directory with --log-dir (or set TOLVANE_LOG_DIR) to keep the "
       "story there.\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform p;
    const auto before = gen::makeUserFile({{"Sysop", 10, 0, 0}, {"Hans", 2, kDeleteMark, 0}});
    p.put("user.bbs", before);
    lockedFor(p, c.busyTries);
    p.stopAtCall = c.stopAtCall;
    unmark::UnmarkOptions options;
    options.names = {"Hans"};
    EXPECT_EQ(unmark::runUnmark(p, options), c.status);
    EXPECT_EQ(p.err, c.err);
    const auto after = p.bytes("user.bbs");
    ASSERT_EQ(after.size(), before.size());
    // Hans is the second record and the records are 240 bytes long, so his image begins kImageSize
    // bytes into the file.
    EXPECT_EQ(carriesDeleteMark(recordFlags(after.data() + kImageSize)), !c.cleared);
    EXPECT_EQ(after == before, !c.cleared);
    EXPECT_FALSE(p.anyOpen());
    EXPECT_FALSE(p.lockHeld);
  }
}

}  // namespace
}  // namespace tolvane::job
