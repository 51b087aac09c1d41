// One board session of a job, written once for tolvane-nightly and
// tolvane-unmark: its messages on standard error, the wait within --wait for
// a busy user.bbs (tried again every few seconds, told once), the job's lock
// (waited for while another job holds it), and stop requests between the
// phases. Each program words what came of it: the session hands out the
// shared pieces of those words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "job/status.h"
#include "platform/platform.h"

namespace tolvane::job {

inline constexpr unsigned kRetrySeconds = 5;  // between tries at a busy user.bbs
inline constexpr const char* kJobLockName = "tolvane.lock";

struct Session {
  platform::Platform& sys;
  const char* program;       // its messages begin "PROGRAM: "
  unsigned waitMinutes = 5;  // --wait
  std::int64_t waitUntil = 0;
  bool toldWaiting = false;
};

// "0 minutes", "1 minute", "5 minutes".
std::string minutesText(unsigned minutes);
// How long something was met by a wait of so many minutes: "less than a
// minute" for --wait 0 (one try), else as minutesText.
std::string heldForText(unsigned minutes);

// A session of the program, its wait not yet started.
Session openSession(platform::Platform& sys, const char* program, unsigned waitMinutes);

// One short paragraph on standard error: "PROGRAM: text".
void tell(Session& s, std::string_view text);
// The end of a job: its message told, its code.
int finish(Session& s, const Status& status);

// The wait within --wait starts now.
void startWait(Session& s);
// Waits a few seconds more for a busy board, unless the wait is over; tells
// "WHAT; waiting up to N minutes for it (--wait)." once, when what is given.
bool waitMore(Session& s, const std::string& what);

// The signal that asked the job to stop, 0 when none did.
int stopRequest(Session& s);

// What one try at the board met: the board held, or busy (user.bbs locked by
// another program, or the job's lock held by another job); anything else
// ends the tries.
enum class Try { kHeld, kBoardBusy, kJobBusy, kOther };
struct Tried {
  Try met = Try::kHeld;
  int signal = 0;  // a stop asked for before a try: none was made
};
// Tries until the board is held or the try meets something else, or the
// wait is over (the last try's Try); asks for a stop before each try.
// busyWords: what is told once when the board is busy and the wait begins
// (none for silence); jobWords likewise for the job's lock.
template <class Attempt>
Tried tryWhileBusy(Session& s, const std::string& busyWords, const std::string& jobWords,
                   Attempt attempt) {
  for (;;) {
    if (const int signal = stopRequest(s); signal != 0) return {Try::kOther, signal};
    const Try met = attempt();
    if (met == Try::kBoardBusy && waitMore(s, busyWords)) continue;
    if (met == Try::kJobBusy && waitMore(s, jobWords)) continue;
    return {met, 0};
  }
}

// The job's lock in dir: taken, or waited for while another job holds it, a
// second at a time until the clock reaches until (none when it is there
// already), asking for a stop between tries.
struct LockTry {
  platform::LockTaken taken = platform::LockTaken::kTaken;
  int signal = 0;  // a stop asked for while it waited: the lock is not ours
};
std::string jobLockPath(const std::string& dir);
LockTry takeJobLock(Session& s, const std::string& dir, std::int64_t until);

// Adds text (sections of the log, LF line ends) to the log at path in the
// log's own form (nightly::inLogForm): the form of its first bytes, or, for a
// new or empty log, the platform's.
platform::Appended appendToLog(platform::Platform& sys, const std::string& path,
                               std::string_view text);

// The shared words of what the session met, for the programs' messages.
// "another program held a lock on user.bbs for 5 minutes" (or "for less than
// a minute")
std::string boardHeldText(const Session& s);
// "the lock file DIR/tolvane.lock cannot be opened; it must be a regular file
// of the board's user (or absent)"
std::string lockFileText(const std::string& dir);
// "stopped by SIGTERM"
std::string stoppedText(Session& s, int signal);

}  // namespace tolvane::job
