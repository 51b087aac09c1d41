/*
 * Keeps a job's waiting and messages in one Session passed from call to call. openSession leaves
 * the deadline at 0, so startWait has to come before the first waitMore, which measures the clock
 * against it. takeJobLock does not use that deadline: its caller passes one. The text helpers only
 * build translated words, and tell or finish prints them.
 */
#include "job/session.h"

#include <fmt/format.h>

#include "job/night_log.h"
#include "util/i18n.h"

namespace tolvane::job {

using i18n::tr;
using i18n::trn;

std::string minutesText(unsigned minutes) {
  // The format string is picked at run time by trn, so fmt cannot check it while compiling; a
  // translation must keep its placeholder.
  return fmt::format(fmt::runtime(trn("{} minute", "{} minutes", minutes)), minutes);
}

std::string heldForText(unsigned minutes) {
  return minutes == 0 ? tr("less than a minute") : minutesText(minutes);
}

Session openSession(platform::Platform& sys, const char* program, unsigned waitMinutes) {
  return Session{sys, program, waitMinutes, 0, false};
}

void tell(Session& s, std::string_view text) {
  s.sys.toError(fmt::format("{}: {}\n", s.program, text));
}

int finish(Session& s, const Status& status) {
  if (!status.message.empty()) tell(s, status.message);
  return status.code;
}

// Widened before multiplying, so that a large number of minutes cannot wrap.
void startWait(Session& s) { s.waitUntil = s.sys.now() + std::int64_t{s.waitMinutes} * 60; }

bool waitMore(Session& s, const std::string& what) {
  // With --wait 0 the deadline is already reached, so the caller's first try is its last.
  if (s.sys.now() >= s.waitUntil) return false;
  if (!s.toldWaiting && !what.empty()) {
    // TRANSLATORS: {0} tells what is busy, {1} how long ("5 minutes").
    tell(s, fmt::format(fmt::runtime(tr("{}; waiting up to {} for it (--wait).")), what,
                        minutesText(s.waitMinutes)));
    s.toldWaiting = true;
  }
  s.sys.sleepSeconds(kRetrySeconds);
  return true;
}

int stopRequest(Session& s) { return s.sys.stopRequest(); }

std::string jobLockPath(const std::string& dir) { return dir + "/" + kJobLockName; }

LockTry takeJobLock(Session& s, const std::string& dir, std::int64_t until) {
  const std::string path = jobLockPath(dir);
  LockTry got{s.sys.takeLock(path), 0};
  // The first try comes before any look at the clock or a stop, so a free lock is taken even when
  // until has passed.
  while (got.taken == platform::LockTaken::kHeld && s.sys.now() < until) {
    if (const int signal = stopRequest(s); signal != 0) {
      got.signal = signal;
      return got;
    }
    s.sys.sleepSeconds(1);
    got.taken = s.sys.takeLock(path);
  }
  return got;
}

platform::Appended appendToLog(platform::Platform& sys, const std::string& path,
                               std::string_view text) {
  std::string head;
  // An empty head makes inLogForm use the platform's form.
  if (!sys.readHead(path, nightly::kLogHeadSize, head)) head.clear();  // absent: a new log
  return sys.appendLog(path, nightly::inLogForm(head, sys.newTextForm(), text));
}

std::string boardHeldText(const Session& s) {
  return fmt::format(fmt::runtime(tr("another program held a lock on user.bbs for {}")),
                     heldForText(s.waitMinutes));
}

std::string lockFileText(const std::string& dir) {
  return fmt::format(fmt::runtime(tr("the lock file {} cannot be opened; it must be a regular file "
                                     "of the board's user (or absent)")),
                     nightly::shown(jobLockPath(dir)));
}

std::string stoppedText(Session& s, int signal) {
  // TRANSLATORS: {} is the signal's name (SIGTERM) or "Ctrl+C", as they stand.
  return fmt::format(fmt::runtime(tr("stopped by {}")), s.sys.signalName(signal));
}

}  // namespace tolvane::job
