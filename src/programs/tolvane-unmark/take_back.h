// The take-back's inner parts, shared by its files: what it asks for (names,
// numbers, a night's users), what it finds, and the one object that carries
// a take-back through its phases (take_back.cpp): the log and the night
// (night_choice.cpp), the records and the changes (changes.cpp).
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/userfile/user_file.h"
#include "job/night_log.h"
#include "job/session.h"
#include "platform/platform.h"
#include "programs/tolvane-nightly/night.h"
#include "programs/tolvane-unmark/unmark.h"

namespace tolvane::unmark {

using nightly::LockTaken;
using nightly::LoggedNight;
using job::minutesText;
using nightly::NightKind;
using nightly::shown;

inline constexpr const char* kMe = "tolvane-unmark";
inline constexpr unsigned kRetrySeconds = 5;
inline constexpr const char* kLogName = "tolvane.log";
// tolvane-report's text view cuts a long name and ends it with this.
inline constexpr std::string_view kCut = "\xE2\x80\xA6";  // "…" in UTF-8

// "1 user", "5 users".
std::string usersText(std::uint64_t n);
// The directory part of a path, "." when it has none; and its last part.
std::string directoryOf(const std::string& path);
std::string fileNameOf(const std::string& path);
// A name as a person reads it: without the blanks around it, in lower case
// (ASCII and the accented capitals of code page 437).
std::string folded(std::string_view name);
// The command that takes user no. index + 1 of the board back by number.
std::string byNumberCommand(const std::string& boardPath, std::uint64_t index);
// A name given: its text as it may be shown back (escaped; "(a name that is
// not UTF-8 text)" when it is none).
std::string givenText(const std::string& text);

// A user whose flags the take-back changes, or names and leaves alone.
struct Target {
  std::uint64_t index = 0;  // from 0
  std::string name;         // as the run reads it now, code page 437
  std::uint16_t flags = 0;  // now
  std::uint16_t newFlags = 0;
  bool markedAgain = false;  // a run now would set the delete mark again
  bool stored = false;       // after the write: holds newFlags
};

// What the log names for one record, and why it is skipped when it is.
struct Wanted {
  nightly::LoggedMark mark;
  std::string skipped;  // empty: taken back
  std::uint64_t index = 0;
  bool moved = false;  // the record holds another name now
  std::string later;   // what the log tells of the record after that night
};

// One name or record number asked for, and the users it matches.
struct Asked {
  std::string text;         // as given, for messages
  std::string bytes;        // the name's code page 437 bytes
  bool byRecord = false;    // --record
  std::uint64_t index = 0;  // --record: from 0
  std::string bad;          // the name cannot be one of user.bbs
  std::vector<std::uint64_t> matches;
  std::string near;                  // folded, or the part before "…"
  bool cut = false;                  // given as the report cuts it, ending in "…"
  std::vector<std::string> sameBut;  // users whose names are alike
  std::uint64_t moreAlike = 0;       // beyond those
};

struct Unmark {
  Unmark(platform::Platform& s, const UnmarkOptions& o) : sys(s), options(o) {}
  platform::Platform& sys;
  const UnmarkOptions& options;
  std::string boardPath;  // the board's full path, as the system gives it
  std::string board;      // as shown
  std::string logDir;     // where the section goes; empty: no log known
  std::string log;
  std::string fromLog;       // absolute
  std::string logDirGiven;   // --log-dir, absolute
  std::string logDirEnv;     // TOLVANE_LOG_DIR, absolute
  std::string liveLog;       // the nightly log as it grows, read for what came later
  bool logUnusable = false;  // the default log is there but cannot take a section
  bool outputFailed = false;
  bool writableNow = true;  // --dry-run: whether the take-back could write user.bbs
  std::string nightDate;    // the night taken back
  std::optional<std::uint64_t> nightRecords;  // the records it saw (none: logged by 1.2.0)
  std::optional<std::uint64_t> nightCount;    // 1.2.0: its report's count line
  std::vector<std::string> logsRead;          // the logs read for the night and what came after
  std::vector<Wanted> wanted;
  std::vector<Asked> asked;
  std::vector<Target> targets;
  std::vector<std::string> aside;  // lines for users named and left alone
  std::vector<std::string> asideLog;
  std::int64_t waitUntil = 0;
  bool toldWaiting = false;

  void tell(const std::string& text) { sys.toError(fmt::format("{}: {}\n", kMe, text)); }
  // Standard output comes after the file work: the nightly job's lock is let
  // go first, so that a reader who is slow to take the lines (a pager)
  // keeps no night waiting.
  void say(const std::string& text) {
    sys.releaseLock();
    if (!sys.writeOutput(text.data(), text.size())) outputFailed = true;
  }

  // Status 1, once its lines are out; 3 when they could not be written.
  int nothingToDo() {
    if (!outputFailed) return code(UnmarkStatus::kNothing);
    tell("nothing to do, and that could not be written to standard output.");
    return code(UnmarkStatus::kTrouble);
  }

  int stopped(int signal) {
    tell(fmt::format("stopped by {}; nothing was changed.", sys.signalName(signal)));
    return code(UnmarkStatus::kSignalBase) + signal;
  }

  // Waits a few seconds more for a lock, unless the wait is over; tells once.
  bool waitMore(const std::string& what) {
    if (sys.now() >= waitUntil) return false;
    if (!toldWaiting) {
      tell(fmt::format("{}; waiting up to {} for it (--wait).", what,
                       minutesText(options.waitMinutes)));
      toldWaiting = true;
    }
    sys.sleepSeconds(kRetrySeconds);
    return true;
  }

  int run();
  int chooseLog();
  bool readLog(const std::string& path, std::string& bytes, platform::TextFile& opened);
  int laterLogs(const LoggedNight& chosen, std::vector<std::vector<LoggedNight>>& later);
  void keepLater(const std::string& path, const LoggedNight& chosen, bool byInstant,
                 std::vector<LoggedNight>& nights, std::vector<std::vector<LoggedNight>>& later);
  int openBoard(UserFileHandle& handle);
  int chooseNight();
  bool isLiveLog() const;
  int readRecords(UserFileHandle& handle, RecordLayout& layout);
  // Whether a record the night marked is still as the night left it; why
  // not in w.skipped.
  bool checkWanted(Wanted& w, const std::uint8_t* image, std::uint32_t recordLength,
                   const std::string& name) const;
  int packedSince(UserFileHandle& handle, const RecordLayout& layout);
  int finish(UserFileHandle& handle, const RecordLayout& layout);
  void readBack(const RecordLayout& layout);
  std::string userLine(const Target& t, bool now) const;
  // "Read the night from LOG, and what came after it from A, B.", or nothing
  // when no other log was read.
  std::string logsReadLine() const;
  std::string section(UnmarkStatus status) const;
};

}  // namespace tolvane::unmark
