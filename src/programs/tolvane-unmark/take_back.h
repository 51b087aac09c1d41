// The take-back's inner parts, shared by its files: what it asks for (names,
// numbers, a night's users), what it finds, and its phases, each a function
// with its inputs and its outputs in small structs, run in turn by
// take_back.cpp on one board session (job/session.h):
//   the board and the log (take_back.cpp, night_choice.cpp), the board held
//   (hold.cpp), the night (night_choice.cpp, later_logs.cpp), the records
//   read and what to do with them decided (changes.cpp), the flags written,
//   and what is said and logged of it (write_back.cpp).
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
#include "job/status.h"
#include "platform/platform.h"
#include "programs/tolvane-unmark/unmark.h"
#include "util/date_text.h"
#include "util/i18n.h"

namespace tolvane::unmark {

using i18n::tr;
using i18n::trn;
using job::endWith;
using job::goOn;
using job::heldForText;
using job::Session;
using job::Status;
using nightly::LoggedNight;
using nightly::NightKind;
using nightly::shown;
using platform::LockTaken;

using i18n::say;

inline constexpr const char* kMe = "tolvane-unmark";
inline constexpr const char* kLogName = "tolvane.log";
// tolvane-report's text view cuts a long name and ends it with this.
inline constexpr std::string_view kCut = "\xE2\x80\xA6";  // "…" in UTF-8

// "1 user", "5 users".
std::string usersText(std::uint64_t n);
// "user no. 3 (NAME)", in the user's language.
std::string userText(std::uint64_t index, std::string_view name);
// The directory part of a path, "." when it has none; and its last part.
std::string directoryOf(const std::string& path);
std::string fileNameOf(const std::string& path);
// A name as a person reads it: without the blanks around it, in lower case
// (ASCII and the accented capitals of code page 437).
std::string folded(std::string_view name);
// A path as a command line shows it: in quotes unless it is plain.
std::string commandPath(const std::string& path);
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

// The names and numbers of the options, as asked (nothing matched yet).
std::vector<Asked> askedFor(const UnmarkOptions& options);

// Where a take-back works: the board, and the paths given (absolute).
struct Place {
  std::string boardPath;  // the board's full path, as the system gives it
  std::string board;      // as shown
  std::string fromLog;
  std::string logDirGiven;  // --log-dir
  std::string logDirEnv;    // TOLVANE_LOG_DIR
};
Status findBoard(Session& s, const UnmarkOptions& options, Place& place);

// The log the take-back reads for what came later and adds its section to.
struct LogChoice {
  std::string logDir;     // where the section goes; empty: no log known
  std::string log;        // empty: nothing is added to a log
  std::string liveLog;    // the nightly log as it grows, read for what came later
  bool unusable = false;  // the default log is there but cannot take a section
};
Status chooseLog(Session& s, const UnmarkOptions& options, const Place& place, LogChoice& logs);

// user.bbs open and locked, then the nightly job's lock when a log is known;
// both waited for within --wait. writableNow: for --dry-run, whether the
// take-back could write user.bbs.
Status holdBoard(Session& s, const UnmarkOptions& options, const Place& place,
                 const LogChoice& logs, UserFileHandle& handle, bool& writableNow);

// The night taken back, by the log.
struct ChosenNight {
  std::string date;                      // empty: no night (names and numbers)
  std::optional<std::uint64_t> records;  // the records it saw (none: logged by 1.2.0)
  std::optional<std::uint64_t> count;    // 1.2.0: its report's count line
  std::vector<Wanted> wanted;            // its users, by record
  std::vector<std::string> logsRead;     // the logs read for it and what came after
  std::string nothing;  // lines for standard output when it gives nothing to take back
};
bool readLog(platform::Platform& sys, const std::string& path, std::string& bytes,
             platform::TextFile& opened);
Status chooseNight(Session& s, const UnmarkOptions& options, const Place& place,
                   const LogChoice& logs, ChosenNight& night);
// A log of the rotation beside the nightly log (rotation.cpp): tolvane.log
// itself, the numbered ones (tolvane.log.K) and logrotate's dated ones
// (tolvane.log-YYYYMMDD), each perhaps compressed (.gz). Other names are not
// guessed at.
struct RotatedLog {
  std::string name;  // without ".gz"
  bool packed = false;
  bool twin = false;        // a plain log with its .gz beside it
  int kind = 0;             // 0 numbered, 1 dated, 2 the live log: oldest kinds first
  std::uint64_t order = 0;  // numbered: K (higher is older); dated: the date
};
bool rotatedLog(std::string_view name, RotatedLog& log);
// Oldest first: numbered from the highest K, then dated, then the live log.
bool olderLog(const RotatedLog& a, const RotatedLog& b);
// Where a night that the --from-log log does not hold is: another log of its
// rotation beside it that holds a night of tolvane in the board (at when,
// or any), the newest first, or a compressed one that may; the words that
// say so and give the commands that take it back, or nothing.
std::string rotatedAway(Session& s, const UnmarkOptions& options, const Place& place,
                        const std::string& when);
// What the logs after the chosen night tell of its users (later_logs.cpp):
// a later night that marked them again, a take-back, a report found later.
Status laterNights(Session& s, const Place& place, const LogChoice& logs,
                   const std::vector<LoggedNight>& nights, const LoggedNight& chosen,
                   ChosenNight& night);

// The records read: the users asked for or the night's, with what a run
// would do to them now; asked gets its matches, night.wanted why a user is
// skipped.
struct Found {
  RecordLayout layout;
  std::vector<Target> targets;
};
Status readBoard(Session& s, const UnmarkOptions& options, UserFileHandle& handle, bool writableNow,
                 const std::string& boardPath, std::vector<Asked>& asked, ChosenNight& night,
                 Found& found);
// A night taken back from a board that holds fewer records now than it saw.
Status packedSince(const ChosenNight& night, const Found& found);

// What the take-back does, decided from what it found: the users to
// change, the lines of those left alone, and the trouble with the names.
struct Decision {
  std::vector<Target> change;
  std::vector<std::string> aside;     // lines for users named and left alone
  std::vector<std::string> asideLog;  // the log's lines for users skipped
  std::vector<std::string> named;     // told of the names, in their order
  bool unknown = false;               // a name picks no one user: nothing changes
  std::vector<std::string> notes;     // told when the take-back goes on
};
Decision decide(const UnmarkOptions& options, const std::vector<Asked>& asked,
                const ChosenNight& night, Found found);
// What a change does to a user's marks, by its flags before and after.
nightly::ChangeKind changeKind(const Target& t);

// "Read the night from LOG, and what came after it from A, B.", or nothing
// when no other log was read.
std::string logsReadLine(const std::vector<std::string>& logsRead);

// The take-back carried out (or, with --dry-run, told): the lines, the log's
// section, the status.
Status writeBack(Session& s, const UnmarkOptions& options, const Place& place,
                 const LogChoice& logs, const ChosenNight& night, Decision decision,
                 UserFileHandle& handle, const RecordLayout& layout);

// Standard output comes after the file work: the nightly job's lock is let go
// first (letGo), so that a reader who is slow to take the lines (a pager)
// keeps no night waiting. false when the lines could not be written.
void letGo(Session& s);
bool putOut(Session& s, const std::string& text);
// Nothing to do: the lines, then status 1; 3 when they could not be written.
Status nothingToDo(Session& s, const std::string& text);

}  // namespace tolvane::unmark
