/*
 * Clears delete marks in user.bbs for users given by name, by number or by one night of the
 * nightly log, and can set the keep mark with it. Arguments become options, and runUnmark hands
 * these to one Unmark object that lives for a single run. Its steps share the fields: the log is
 * chosen, user.bbs and the nightly job's lock are held, the night is picked, the records are read
 * once into targets, and the changes are written, logged and told. A step returns 0 to let the
 * next one start; any other value is the exit status.
 */
#include "unmark/unmark.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "expiry/expiry.h"
#include "nightly/night_log.h"
#include "report/words.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"
#include "util/board_files.h"
#include "util/cp437.h"

namespace tolvane::unmark {
namespace {

using nightly::LockTaken;
using nightly::LoggedNight;
using nightly::minutesText;
using nightly::NightKind;
using nightly::NightSystem;
using nightly::shown;

constexpr const char* kMe = "tolvane-unmark";
// The pause between two tries for a lock. A wait may therefore run past its end by up to this
// long.
constexpr unsigned kRetrySeconds = 5;
constexpr const char* kLogName = "tolvane.log";

std::string usersText(std::uint64_t n) { return fmt::format("{} user{}", n, n == 1 ? "" : "s"); }

// The directory part of a path, "." when it has none.
std::string directoryOf(const std::string& path) {
  // Both separators are looked for, so "logs\tolvane.log" gives "logs". A file right under the
  // root keeps the separator: "/tolvane.log" gives "/", where an empty string would later be taken
  // for "no log directory known".
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

std::string fileNameOf(const std::string& path) {
  // The counterpart of directoryOf: a path without a separator is all file name, and one that ends
  // in a separator has an empty one.
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A user whose flags the take-back changes, or names and leaves alone.
struct Target {
  std::uint64_t index = 0;  // from 0
  std::string name;         // as the run reads it now, code page 437
  // The flags as read, kept beside newFlags: finish hands both to writeMarks, run() tests the
  // delete mark here, and userLine compares the two to tell whether the keep mark is new.
  std::uint16_t flags = 0;  // now
  std::uint16_t newFlags = 0;
  bool markedAgain = false;  // a run now would set the delete mark again
  // Stays false until the write is known to have reached the file: finish sets it after a full
  // success, readBack record by record after a failed one.
  bool stored = false;       // after the write: holds newFlags
};

// What the log names for one record, and why it is skipped when it is.
struct Wanted {
  nightly::LoggedMark mark;
  std::string skipped;  // empty: taken back
  // The log's record number less 1. chooseNight sorts the list by it, and readRecords depends on
  // that order.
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
  // Filled by readRecords. Exactly one match lets the run go on; run() refuses none and refuses
  // several, listing the numbers in the latter case.
  std::vector<std::uint64_t> matches;
  std::string near;                  // folded, or the part before "…"
  bool cut = false;                  // given as the report cuts it, ending in "…"
  // At most five are kept here and the rest are counted in moreAlike, so a common beginning does
  // not make a message as long as the user file.
  std::vector<std::string> sameBut;  // users whose names are alike
  std::uint64_t moreAlike = 0;       // beyond those
};

// A code page 437 letter in lower case: ASCII and the accented capitals
// the code page has.
unsigned char lower(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x80:
      return 0x87;  // Ç
    case 0x8E:
      return 0x84;  // Ä
    case 0x8F:
      return 0x86;  // Å
    case 0x90:
      return 0x82;  // É
    case 0x92:
      return 0x91;  // Æ
    case 0x99:
      return 0x94;  // Ö
    case 0x9A:
      return 0x81;  // Ü
    case 0xA5:
      return 0xA4;  // Ñ
    default:
      return c;
  }
}

// A name as a person reads it: without the blanks around it, in lower case.
std::string folded(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // Just spaces were trimmed, and only at the ends; blanks inside the name stay and count. " ANNA
  // " and "Anna" both give "anna".
  std::string out;
  out.reserve(name.size());
  for (const char c : name) out += static_cast<char>(lower(static_cast<unsigned char>(c)));
  return out;
}

// tolvane-report's text view cuts a long name and ends it with this.
constexpr std::string_view kCut = "\xE2\x80\xA6";  // "…" in UTF-8

// A name given: its text as it may be shown back (escaped; "(not UTF-8
// text)" when it is none).
std::string givenText(const std::string& text) {
  // A name that is UTF-8 but has no code page 437 form is still shown in quotes; only bytes that
  // are not UTF-8 are withheld. The test compares the wording that visibleToCp437 gives back, as
  // run() does again below, so these texts have to change together.
  std::string bytes;
  std::string bad;
  if (!report::visibleToCp437(text, bytes, bad) && bad == "a byte that is not UTF-8") {
    return "(a name that is not UTF-8 text)";
  }
  return fmt::format("\"{}\"", shown(text));
}

// One take-back from start to end. The methods are not independent: run() calls them in a fixed
// order, and each one relies on fields that an earlier one has set. The system and the options are
// held by reference and must outlive the object.
struct Unmark {
  Unmark(NightSystem& s, const UnmarkOptions& o, platform::Platform& p)
      : sys(s), options(o), platform(p) {}
  NightSystem& sys;
  const UnmarkOptions& options;
  platform::Platform& platform;
  std::string board;   // as shown
  std::string logDir;  // where the section goes; empty: no log known
  // Empty means that no section will be written: no log is known, it is a dry run, or the log
  // cannot be used. openBoard then leaves the nightly job's lock alone.
  std::string log;
  std::string fromLog;       // absolute
  std::string logDirGiven;   // --log-dir, absolute
  std::string logDirEnv;     // TOLVANE_LOG_DIR, absolute
  std::string liveLog;       // the nightly log as it grows, read for what came later
  bool logUnusable = false;  // the default log is there but cannot take a section
  // Stays true once a write has failed, so one test at the end covers whatever was said before.
  bool outputFailed = false;
  std::string nightDate;  // the night taken back
  std::vector<Wanted> wanted;
  std::vector<Asked> asked;
  std::vector<Target> targets;
  std::vector<std::string> aside;  // lines for users named and left alone
  std::vector<std::string> asideLog;
  std::int64_t waitUntil = 0;
  bool toldWaiting = false;

  // Messages go to standard error and do not release the lock, so unlike say() this may be called
  // while the file work is still going on.
  void tell(const std::string& text) { sys.toError(fmt::format("{}: {}\n", kMe, text)); }
  // Standard output comes after the file work: the nightly job's lock is let
  // go first, so that a reader who is slow to take the lines (a pager)
  // keeps no night waiting.
  void say(const std::string& text) {
    // Because the lock goes here, whatever has to happen under it, above all the log entry, must
    // be done before the first say().
    sys.releaseLock();
    if (!platform.writeOutput(text.data(), text.size())) outputFailed = true;
  }

  // Status 1, once its lines are out; 3 when they could not be written.
  int nothingToDo() {
    // Must follow the say() that explains the result, since it judges by whether that text could
    // be written.
    if (!outputFailed) return code(UnmarkStatus::kNothing);
    tell("nothing to do, and that could not be written to standard output.");
    return code(UnmarkStatus::kTrouble);
  }

  // Called while user.bbs is still unchanged, which its message promises: openBoard asks for a
  // stop request on each pass, and finish once more just before the write.
  int stopped(int signal) {
    tell(fmt::format("stopped by {}; nothing was changed.", sys.signalName(signal)));
    return code(UnmarkStatus::kSignalBase) + signal;
  }

  // Waits a few seconds more for a lock, unless the wait is over; tells once.
  bool waitMore(const std::string& what) {
    // The deadline is shared by the wait for user.bbs and the wait for the nightly job's lock, so
    // both together last no longer than --wait asks. With --wait 0 it has passed at the first
    // call, and one try is made.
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
  int openBoard(UserFileHandle& handle);
  int chooseNight();
  int readRecords(UserFileHandle& handle, RecordLayout& layout);
  int finish(UserFileHandle& handle, const RecordLayout& layout);
  void readBack(const RecordLayout& layout);
  std::string userLine(const Target& t, bool now) const;
  std::string section(UnmarkStatus status) const;
};

int Unmark::chooseLog() {
  // Decides how an unusable log is treated further down. The first three sources leave it true and
  // end the run; the default directory turns it false, and the take-back goes on without a log
  // entry.
  bool named = true;  // a log asked for must be usable; the default one may be passed by
  if (!logDirGiven.empty()) {
    logDir = logDirGiven;
  } else if (!logDirEnv.empty()) {
    logDir = logDirEnv;
  } else if (!fromLog.empty() && fileNameOf(fromLog).starts_with(kLogName)) {
    // The log the nights are read from, or the live log beside a rotated one.
    logDir = directoryOf(fromLog);
  } else {
    // The nightly job's own default, when a log is there.
    logDir = sys.defaultLogDir(board);
    std::string bytes;
    named = false;
    // The read tells whether a log exists in the default directory; its content is not looked at.
    // Without one, logDir becomes empty again and the method ends with no log at all.
    if (!sys.readFile(logDir + "/" + kLogName, bytes)) logDir.clear();
  }
  if (logDir.empty()) return 0;
  log = logDir + "/" + kLogName;
  // log may be cleared below, but the live log can still tell of later marks, so its path is held
  // here for laterLogs.
  liveLog = log;
  std::string why;
  std::string mend;
  if (!sys.logUsable(logDir, log, why, mend)) {
    // The job's own mends (a chown, say) would not suit a person who runs
    // this by hand under another account.
    const std::string text = fmt::format(
        "{}. Run tolvane-unmark as the user who runs the nightly job and owns its log, or name "
        "the right directory with --log-dir.",
        why);
    // A dry run writes no section and so is not stopped by a bad log; the note tells what the real
    // run would meet.
    if (options.dryRun) {
      tell(fmt::format("note: without --dry-run this would stop here: {}", text));
    } else if (named) {
      tell(fmt::format("nothing changed: {}", text));
      return code(UnmarkStatus::kTrouble);
    } else {
      tell(fmt::format("note: what is taken back is not added to the log: {}", text));
      // Remembered so that finish does not also advise giving a log directory, after the message
      // above has told the reason.
      logUnusable = true;
    }
    log.clear();
    return 0;
  }
  // With log empty openBoard also skips the nightly job's lock, so a dry run does not hold up a
  // night.
  if (options.dryRun) log.clear();  // nothing is added to it
  return 0;
}

// Returns 0 with user.bbs open in handle and, when a section is to be written, the nightly job's
// lock taken as well. A pass of the loop begins with opening user.bbs again, because a held
// nightly lock makes the pass before let go of it.
int Unmark::openBoard(UserFileHandle& handle) {
  const Access access = options.dryRun ? Access::kReadOnly : Access::kUpdate;
  const std::string lock = logDir + "/tolvane.lock";
  for (;;) {
    // Asked on each pass, since the wait can last up to the 1440 minutes that --wait allows, and a
    // stop request has to end it between two tries.
    if (const int s = sys.stopRequest(); s != 0) return stopped(s);
    const UserFileProblem p = openUserFile(platform, kUserFileName, access, handle);
    // When the wait is over waitMore returns false and the same problem falls through to the
    // switch, which words the final message.
    if (p == UserFileProblem::kLocked &&
        waitMore("another program holds a lock on user.bbs (a caller online?)")) {
      continue;
    }
    switch (p) {
      case UserFileProblem::kNone:
        break;
      case UserFileProblem::kLocked:
        tell(
            fmt::format("nothing changed: another program held a lock on user.bbs for {} (a caller "
                        "online?). Try again later, or wait longer with --wait MINUTES.",
                        minutesText(options.waitMinutes)));
        return code(UnmarkStatus::kTrouble);
      case UserFileProblem::kAbsent:
        tell(fmt::format("nothing changed: there is no user.bbs in {}.", board));
        return code(UnmarkStatus::kTrouble);
      case UserFileProblem::kNotRegular:
        tell("nothing changed: user.bbs is not a regular file.");
        return code(UnmarkStatus::kTrouble);
      default:
        tell(fmt::format("nothing changed: user.bbs cannot be opened: {}.",
                         std::strerror(handle.error)));
        return code(UnmarkStatus::kTrouble);
    }
    if (log.empty()) return 0;
    // The nightly job's lock, taken once user.bbs is held and never waited
    // on while it is (a night that holds the lock waits for user.bbs): no
    // night runs while marks are taken back and logged.
    switch (sys.takeLock(lock)) {
      case LockTaken::kTaken:
        return 0;
      // user.bbs is given up before the wait. A night that holds this lock needs the file to
      // finish; keeping it would leave both programs waiting for each other until the time ran
      // out.
      case LockTaken::kHeld:
        (void)closeUserFile(handle);
        if (waitMore(fmt::format("the nightly job holds {} (a night running?)", shown(lock))))
          continue;
        tell(fmt::format(
            "nothing changed: the nightly job held {} for {}. Try again once the night is over, "
            "or wait longer with --wait MINUTES.",
            shown(lock), minutesText(options.waitMinutes)));
        return code(UnmarkStatus::kTrouble);
      case LockTaken::kNotRegular:
      case LockTaken::kCannotOpen:
        tell(
            fmt::format("nothing changed: the lock file {} cannot be opened; it must be a "
                        "regular file of the board's user (or absent).",
                        shown(lock)));
        return code(UnmarkStatus::kTrouble);
    }
  }
}

namespace {

// Nights logged in the old form count as runs too. Chosen, they lead to a message that says why
// their marks cannot be known, instead of one that claims there was no such night.
bool isRun(const LoggedNight& n) {
  return n.kind == NightKind::kRun || n.kind == NightKind::kOldRun;
}

// The latest nights of a log, for a message.
std::string nightList(const std::vector<LoggedNight>& nights) {
  std::vector<const LoggedNight*> runs;
  for (const LoggedNight& n : nights) {
    if (isRun(n)) runs.push_back(&n);
  }
  // An empty text lets the caller append the result as it is, without a heading that has no lines
  // under it.
  if (runs.empty()) return {};
  std::string out = " The nights of tolvane there, the latest last:";
  // For 7 runs this is 2, so the runs at 2 to 6 are listed. The list keeps the log's order, which
  // puts the newest at the bottom.
  const std::size_t from = runs.size() > 5 ? runs.size() - 5 : 0;
  for (std::size_t i = from; i < runs.size(); ++i) {
    out += fmt::format("\n  {} (newly marked {})", runs[i]->date, runs[i]->newlyMarked);
  }
  return out;
}

}  // namespace

bool Unmark::readLog(const std::string& path, std::string& bytes, platform::TextFile& opened) {
  platform::FileHandle file = platform::kNoFile;
  opened = platform.openTextFile(path.c_str(), file);
  bool read = opened == platform::TextFile::kOpen;
  for (std::array<char, 65536> buf{}; read;) {
    const std::int64_t n = platform.readSome(file, buf.data(), buf.size());
    if (n <= 0) {
      // Zero bytes mean the end of the file and a whole read; a negative count is a failure, and
      // the text gathered so far must not be used as if it were the log.
      read = n == 0;
      break;
    }
    bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (file != platform::kNoFile) (void)platform.closeFile(file);
  return read;
}

// The logs that hold what came after a night of the --from-log log: for a
// rotated one (tolvane.log.K) the newer ones beside it, tolvane.log.K-1 to
// tolvane.log.1 and tolvane.log, and the live log. In a log that holds the
// night too (a copy), only what follows it counts.
int Unmark::laterLogs(const LoggedNight& chosen, std::vector<std::vector<LoggedNight>>& later) {
  std::vector<std::string> paths;
  const std::string name = fileNameOf(fromLog);
  const std::string rotated = std::string(kLogName) + ".";
  if (name.size() > rotated.size() && name.starts_with(rotated)) {
    unsigned k = 0;
    const std::string_view digits = std::string_view(name).substr(rotated.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    // from_chars has to use up the whole rest of the name, which keeps out endings such as "2.gz"
    // or "old". For K = 1 the loop adds nothing and the plain log alone follows. The upper bound
    // keeps a huge number in a file name from producing a huge list.
    if (ec == std::errc() && end == digits.data() + digits.size() && k > 0 && k < 1000) {
      const std::string dir = directoryOf(fromLog);
      for (unsigned n = k - 1; n > 0; --n)
        paths.push_back(fmt::format("{}/{}.{}", dir, kLogName, n));
      paths.push_back(fmt::format("{}/{}", dir, kLogName));
    }
  }
  // The live log may already be in the list when the rotated one lies in the same directory.
  // Adding it twice would read its sections twice.
  if (!liveLog.empty() && std::find(paths.begin(), paths.end(), liveLog) == paths.end()) {
    paths.push_back(liveLog);
  }
  for (const std::string& path : paths) {
    if (path == fromLog) continue;
    std::string bytes;
    platform::TextFile opened = platform::TextFile::kOpen;
    if (!readLog(path, bytes, opened)) {
      std::string other;
      platform::TextFile packed = platform::TextFile::kOpen;
      // The second read is made for an absent log alone. It asks whether a packed copy stands in
      // its place; if so, the history has a gap, and the message tells how to unpack it.
      if (opened == platform::TextFile::kAbsent && !readLog(path + ".gz", other, packed) &&
          packed == platform::TextFile::kAbsent) {
        continue;  // rotated away, or never made
      }
      tell(fmt::format(
          "nothing changed: {} cannot be read{}, so what happened after that night (a later "
          "night's marks, a take-back) cannot be known.{}",
          shown(opened == platform::TextFile::kAbsent ? path + ".gz" : path),
          opened == platform::TextFile::kAbsent ? " (it is compressed)" : "",
          opened == platform::TextFile::kAbsent
              ? fmt::format(" Unpack it first: zcat {}.gz > {}", shown(path), shown(path))
              : std::string()));
      return code(UnmarkStatus::kTrouble);
    }
    std::vector<LoggedNight> nights = nightly::nightsOfBoard(bytes, board);
    std::size_t from = 0;
    for (std::size_t i = 0; i < nights.size(); ++i) {
      const LoggedNight& n = nights[i];
      // Four values together identify the night, since a copied log may give the same section
      // another line number. The search goes on after a match, so the last equal section sets the
      // cut.
      if (n.kind == chosen.kind && n.date == chosen.date && n.status == chosen.status &&
          n.newlyMarked == chosen.newlyMarked) {
        from = i + 1;
      }
    }
    nights.erase(nights.begin(), nights.begin() + static_cast<std::ptrdiff_t>(from));
    later.push_back(std::move(nights));
  }
  return 0;
}

// Picks the night and fills wanted with the records it newly marked. Runs with user.bbs held, and
// outside a dry run with a log under the nightly job's lock, so that no new section appears
// between reading the log and clearing the marks. Returns 0 with wanted filled and sorted, or the
// exit status once its message is out.
int Unmark::chooseNight() {
  std::string bytes;
  platform::TextFile opened = platform::TextFile::kOpen;
  const bool read = readLog(fromLog, bytes, opened);
  if (!read) {
    // opened is still kOpen when the file could be opened but not read to its end, which is the
    // last case here.
    const char* why = opened == platform::TextFile::kAbsent       ? "there is no such file"
                      : opened == platform::TextFile::kNotRegular ? "it is no regular file"
                      : opened == platform::TextFile::kUnreadable ? "it cannot be opened"
                                                                  : "reading it failed";
    tell(fmt::format("nothing changed: the log {} cannot be read: {}.", shown(fromLog), why));
    return code(UnmarkStatus::kTrouble);
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    tell(fmt::format(
        "nothing changed: the log {} is compressed. Unpack it first and give the copy, with the "
        "nightly job's log directory for the lock and the record of this:\n  zcat {} > "
        "night.log\n  tolvane-unmark --from-log night.log --log-dir {} ...",
        shown(fromLog), shown(fromLog), shown(directoryOf(fromLog))));
    return code(UnmarkStatus::kTrouble);
  }
  const std::vector<LoggedNight> nights = nightly::nightsOfBoard(bytes, board);
  const LoggedNight* chosen = nullptr;
  if (options.night.empty()) {
    for (const LoggedNight& n : nights) {
      if (isRun(n)) chosen = &n;
    }
    // Tells two results apart: a log whose nights were refused leaves nothing to do, while one
    // without any night of this board is an error in what was asked for.
    if (chosen == nullptr) {
      bool refused = false;
      for (const LoggedNight& n : nights) refused = refused || n.kind == NightKind::kRefused;
      if (refused) {
        say(
            fmt::format("Nothing to take back: the log {} holds only nights of {} that the "
                        "check refused or that were stopped before the run; nobody was "
                        "marked.\n",
                        shown(fromLog), board));
        return nothingToDo();
      }
      tell(fmt::format(
          "nothing changed: the log {} holds no night of tolvane in {}. A run of tolvane by "
          "hand is not logged: take its users back by name or with --record N.",
          shown(fromLog), board));
      return code(UnmarkStatus::kUnknown);
    }
  } else {
    std::vector<const LoggedNight*> runs;
    const LoggedNight* notRun = nullptr;
    for (const LoggedNight& n : nights) {
      // A night is matched by its text, which may be as short as a date. Leftover reports and
      // earlier take-backs may carry a matching date as well, but they are not runs that can be
      // undone.
      if (n.kind == NightKind::kLeftover || n.kind == NightKind::kUnmark ||
          !nightly::nightMatches(n, options.night)) {
        continue;
      }
      if (isRun(n)) {
        runs.push_back(&n);
      } else {
        notRun = &n;
      }
    }
    if (runs.empty() && notRun != nullptr) {
      say(fmt::format("Nothing to take back: tolvane did not run in {} on the night of {}{}.\n",
                      board, notRun->date,
                      notRun->kind == NightKind::kRefused ? " (the check refused it)" : ""));
      return nothingToDo();
    }
    if (runs.empty()) {
      tell(fmt::format("nothing changed: the log {} holds no night of tolvane in {} on {}.{}",
                       shown(fromLog), board, options.night, nightList(nights)));
      return code(UnmarkStatus::kUnknown);
    }
    if (runs.size() > 1) {
      std::string dates;
      for (const LoggedNight* n : runs) dates += fmt::format("\n  {} (line {})", n->date, n->line);
      tell(fmt::format(
          "nothing changed: tolvane ran {} times in {} at {} by the log {}; give the night as its "
          "date line has it, to the second and with its offset if need be (--night \"{}\"):{}",
          runs.size(), board, options.night, shown(fromLog), runs.back()->date, dates));
      return code(UnmarkStatus::kUnknown);
    }
    chosen = runs.front();
  }
  nightDate = chosen->date;
  if (chosen->kind == NightKind::kOldRun) {
    tell(fmt::format(
        "nothing changed: the night of {} (line {} of {}) was logged before the log named the "
        "users a night newly marks, so what it marked cannot be known. Its report lines name "
        "the users; take them back by name (tolvane-unmark NAME...).",
        chosen->date, chosen->line, shown(fromLog)));
    return code(UnmarkStatus::kUnknown);
  }
  // A section cut short may lack some of the users it marked. Taking back the rest would look
  // complete, so the night is refused as a whole.
  if (!chosen->whole) {
    tell(fmt::format(
        "nothing changed: the section of the night of {} (line {} of {}) is not whole (cut "
        "short or edited), so what it marked cannot be known for sure. Its report lines name "
        "the users; take them back by name (tolvane-unmark NAME...).",
        chosen->date, chosen->line, shown(fromLog)));
    return code(UnmarkStatus::kUnknown);
  }
  // The leftover section has the same date as the chosen night but belongs to an earlier job. Its
  // users are not added to wanted; the note is what tells the person of them.
  for (const LoggedNight& n : nights) {
    if (n.kind == NightKind::kLeftover && n.date == chosen->date) {
      tell(fmt::format(
          "note: the job of {} also found the report of an earlier job that did not log it "
          "(line {} of {}); the users in it may be marked and are not taken back here.",
          n.date, n.line, shown(fromLog)));
    }
  }
  // A night can report users without marking them, when they carried the mark before. There is
  // nothing to undo then, but the message points to the way that does help, and to an earlier
  // night if one marked somebody.
  if (chosen->marks.empty()) {
    std::string more;
    if (chosen->reported > 0) {
      more = fmt::format(
          " Its {} were marked before it, by an earlier night, by hand or by a run of tolvane "
          "by hand: take them back by name or with --record N.",
          usersText(chosen->reported) + " reported");
    }
    const LoggedNight* marking = nullptr;
    for (const LoggedNight& n : nights) {
      if (&n != chosen && n.kind == NightKind::kRun && !n.marks.empty() && n.line < chosen->line)
        marking = &n;
    }
    if (marking != nullptr) {
      more += fmt::format(
          " The latest night before it that newly marked users is {} (--night "
          "\"{}\").",
          marking->date, marking->date.substr(0, 19));
    }
    say(fmt::format(
        "Nothing to take back: the night of {} in {} newly marked nobody (status {}).{}\n",
        chosen->date, board, chosen->status, more));
    return nothingToDo();
  }
  for (const nightly::LoggedMark& m : chosen->marks) {
    Wanted w;
    w.mark = m;
    // The log counts records from 1, as the report does, while file positions count from 0: record
    // 5 becomes index 4.
    w.index = m.record - 1;
    wanted.push_back(std::move(w));
  }
  std::sort(wanted.begin(), wanted.end(),
            [](const Wanted& a, const Wanted& b) { return a.index < b.index; });

  // What happened to these records after that night: marked again by a
  // later night, or taken back already. The mark a record carries now is
  // then not this night's.
  std::vector<const LoggedNight*> later;
  for (const LoggedNight& n : nights) {
    // Within one log the line number gives the order. Sections from other logs have line numbers
    // of their own, so they go through laterLogs instead.
    if (n.line > chosen->line) later.push_back(&n);
  }
  std::vector<std::vector<LoggedNight>> newer;
  if (const int st = laterLogs(*chosen, newer); st != 0) return st;
  for (const std::vector<LoggedNight>& file : newer) {
    for (const LoggedNight& n : file) later.push_back(&n);
  }
  for (const LoggedNight* n : later) {
    // Just runs that name their marks and earlier take-backs say something about single records;
    // refused nights, leftovers and old runs are passed over.
    if (n->kind != NightKind::kRun && n->kind != NightKind::kUnmark) continue;
    for (const nightly::LoggedMark& m : n->marks) {
      const auto it =
          std::lower_bound(wanted.begin(), wanted.end(), m.record - 1,
                           [](const Wanted& w, std::uint64_t index) { return w.index < index; });
      // Sets later but not skipped. readRecords decides whether it counts, since a record that no
      // longer carries the mark is skipped for that simpler reason.
      for (auto w = it; w != wanted.end() && w->index == m.record - 1; ++w) {
        w->later = n->kind == NightKind::kRun
                       ? fmt::format(
                             "the night of {} marked this record again; take that night back "
                             "instead",
                             n->date)
                       : fmt::format(
                             "its mark was taken back already, on {}; the mark it carries now "
                             "was set since",
                             n->date);
      }
    }
  }
  return 0;
}

// Reads user.bbs once from front to end and settles the whole request in that pass: which of the
// night's records can be taken back, which users the names and numbers match, and what the new
// flags would be. Writes nothing. Problems with single names or records are left in asked and
// wanted for run() to tell; a file that cannot be read ends the run here.
int Unmark::readRecords(UserFileHandle& handle, RecordLayout& layout) {
  if (!options.dryRun && !handle.writable) {
    tell("nothing changed: user.bbs can be read but not written by this user.");
    return code(UnmarkStatus::kTrouble);
  }
  const ByteSource source = fileSource(handle);
  if (sizeUserFile(source, layout) != UserFileProblem::kNone) {
    tell("nothing changed: user.bbs holds no whole record.");
    return code(UnmarkStatus::kTrouble);
  }
  RecordStream stream;
  if (openRecordStream(layout, stream) != UserFileProblem::kNone) {
    tell("nothing changed: not enough memory to read user.bbs.");
    return code(UnmarkStatus::kTrouble);
  }
  // The limits and the clock serve the forecast alone, whether a run made now would mark the user
  // again. They do not decide whether a mark is cleared.
  PrivilegeLimits limits{};
  (void)loadLimitsFile(platform, kLimitsFileName, limits, nullptr, nullptr);
  AgeClock clock = makeAgeClock(sys.now());

  // Maps a name's bytes to its places in asked, so a record costs one lookup however many names
  // were given. The value is a list because the same name may be given twice. Numbers, cut names
  // and names that cannot exist stay out.
  std::unordered_map<std::string, std::vector<std::size_t>> byName;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (!asked[i].byRecord && !asked[i].cut && asked[i].bad.empty()) {
      byName[asked[i].bytes].push_back(i);
    }
  }
  // Moves forward with the records and is not reset: both sequences rise, so a night's list is
  // worked through in the same single pass.
  std::size_t nextWanted = 0;
  std::vector<std::uint64_t> chosen;  // indexes of records to look at, from names and numbers
  for (;;) {
    RecordChunk chunk;
    const UserFileProblem p = readChunk(source, stream, chunk);
    if (p != UserFileProblem::kNone) {
      tell(p == UserFileProblem::kRecordsTooShort
               ? fmt::format("nothing changed: the records of user.bbs are {} bytes long, "
                             "shorter than 240.",
                             layout.recordLength)
               : fmt::format("nothing changed: record {} of user.bbs cannot be read whole.",
                             stream.next + 1));
      return code(UnmarkStatus::kTrouble);
    }
    // An empty chunk is the end of the file; a read failure has already returned above.
    if (chunk.count == 0) break;
    for (std::size_t i = 0; i < chunk.count; ++i) {
      const std::uint64_t index = chunk.first + i;
      const std::uint8_t* image = chunkImage(chunk, i);
      while (nextWanted < wanted.size() && wanted[nextWanted].index < index) ++nextWanted;
      const bool wantedHere = nextWanted < wanted.size() && wanted[nextWanted].index == index;
      // Holds for a night without names or numbers beside it, which parseArguments ensures.
      // Records that the night did not mark are then left without a look at their names.
      if (!wantedHere && asked.empty()) continue;  // a night's users: only theirs are read
      const std::uint16_t flags = recordFlags(image);
      ImageBytes scratch{};
      // Copied into a string of its own, because the same scratch space is used again below for
      // the name as it was before the mark.
      const std::string name(reportedName(image, flags, scratch));
      bool look = false;
      // By night: the record must still hold the name the run read, and
      // the mark.
      for (; nextWanted < wanted.size() && wanted[nextWanted].index == index; ++nextWanted) {
        Wanted& w = wanted[nextWanted];
        // A long name can run on into the flags word, so setting the mark changes how it reads.
        // For the comparison with the log the name is read with the delete mark cleared, as it
        // stood when the run judged the record.
        const std::string before(
            reportedName(image, static_cast<std::uint16_t>(flags & ~kDeleteMark), scratch));
        if (before != w.mark.name) {
          const std::string_view stored = recordName(image);
          // Both names reach the flags word and agree up to it, so they differ in the flags and
          // not in the stored name. That is probably still the same user, but the bytes do not
          // prove it, and the choice is left to the person.
          const bool throughFlags = w.mark.name.size() >= kFlagsOffset &&
                                    stored.size() >= kFlagsOffset &&
                                    stored.substr(0, kFlagsOffset) ==
                                        std::string_view(w.mark.name).substr(0, kFlagsOffset);
          w.skipped = throughFlags
                          ? "its name runs on into the flags word, which changed since beyond "
                            "the mark; take it back by number (--record) if it is the same user"
                          : fmt::format("the record holds another name now ({})",
                                        report::cp437ToVisible(name));
          // Marks a true change of name, which makes run() hint that users may have moved to other
          // record numbers. A difference in the flags word is no sign of that.
          w.moved = !throughFlags;
        } else if ((flags & kDeleteMark) == 0) {
          w.skipped = "it is no longer marked";
        } else if (!w.later.empty()) {
          w.skipped = w.later;  // the mark it carries is a later one
        } else {
          look = true;
        }
      }
      // The exact match, on the bytes of the name as the report would read it. Several records may
      // share a name; their indexes are gathered and run() refuses the choice.
      if (auto it = byName.find(name); it != byName.end()) {
        for (const std::size_t a : it->second) asked[a].matches.push_back(index);
        look = true;
      }
      // Folded at most once for a record with a name that is not blank, and not at all when no
      // name asked for calls for the comparison.
      std::string mine;  // folded, when a name asked for needs it
      for (Asked& a : asked) {
        if (a.byRecord) {
          if (a.index == index) {
            a.matches.push_back(index);
            look = true;
          }
          continue;
        }
        // Leaves out what cannot be a near match: a cut name with nothing before the ellipsis, a
        // name that cannot exist, and the exact match, which was counted above.
        if (a.cut ? a.near.empty() : !a.bad.empty() || a.bytes == name) continue;
        if (mine.empty()) mine = folded(name);
        // A cut name is compared as a beginning: "Anna-Ma…" is alike to "anna-maria". A whole name
        // must agree in full once case and outer blanks are gone.
        const bool alike = a.cut ? mine.starts_with(a.near) : mine == a.near;
        if (!alike) continue;
        if (a.sameBut.size() < 5) {
          a.sameBut.push_back(report::userText(index, name));
        } else {
          ++a.moreAlike;
        }
      }
      if (!look || (!targets.empty() && targets.back().index == index)) continue;
      Target t;
      t.index = index;
      t.name = name;
      t.flags = flags;
      // Only the delete mark is taken out of the word; the other bits go back as they were read.
      // With --keep the keep mark is added in the same write: flags 0 plus both marks would end
      // with the keep mark alone.
      t.newFlags = static_cast<std::uint16_t>(flags & ~kDeleteMark);
      if (options.keep) t.newFlags = static_cast<std::uint16_t>(t.newFlags | kKeepMark);
      // The forecast judges a copy of the record that already holds the new flags, using the same
      // decideRecord call a forecast needs for limits and age. The image that was read stays as it
      // is.
      std::array<std::uint8_t, kImageSize> after{};
      std::memcpy(after.data(), image, kImageSize);
      encodeU16(after.data() + kFlagsOffset, t.newFlags);
      t.markedAgain = decideRecord(after.data(), index, limits, clock).verdict == Verdict::kExpire;
      targets.push_back(std::move(t));
    }
  }
  // Records beyond the end were not met in the loop, so their skipped is still empty, which would
  // read as "taken back". With 40 records left, index 40 and above get the reason here.
  for (Wanted& w : wanted) {
    if (w.index >= layout.count && w.skipped.empty()) {
      w.skipped = fmt::format("user.bbs holds only {} now", usersText(layout.count));
    }
  }
  return 0;
}

std::string Unmark::userLine(const Target& t, bool now) const {
  const std::string who = report::userText(t.index, t.name);
  // True when the keep mark is new. A user who had it already gets a line that speaks of the
  // delete mark alone, even with --keep.
  const bool keepSet = (t.newFlags & kKeepMark) != 0 && (t.flags & kKeepMark) == 0;
  if (!now) {
    return fmt::format("Would clear the delete mark of {}{}\n", who,
                       keepSet ? " and set its keep mark" : "");
  }
  return fmt::format("Cleared the delete mark of {}{}\n", who,
                     keepSet ? " and set its keep mark" : "");
}

std::string Unmark::section(UnmarkStatus status) const {
  // Counted from stored, so the section must be built after the write and, if that failed, after
  // readBack.
  std::uint64_t stored = 0;
  for (const Target& t : targets) stored += t.stored ? 1U : 0U;
  std::string out =
      fmt::format("== {} tolvane-unmark in {}: ", nightly::dateText(sys.now()), board);
  bool byName = false;
  bool byNumber = false;
  // The conditional picks one of the two variables and the assignment sets it, so one pass tells
  // whether names, numbers or both were given.
  for (const Asked& a : asked) (a.byRecord ? byNumber : byName) = true;
  out += !nightDate.empty()   ? fmt::format("took back the night of {}", nightDate)
         : byName && byNumber ? std::string("by name and number")
         : byNumber           ? std::string("by number")
                              : std::string("by name");
  out += fmt::format(": cleared {}", stored);
  // In a partial result the count is set against the number intended, as in "cleared 2 of 3";
  // otherwise the one number says it.
  if (status == UnmarkStatus::kPartly) out += fmt::format(" of {}", targets.size());
  if (!wanted.empty()) {
    std::uint64_t skipped = 0;
    for (const Wanted& w : wanted) skipped += w.skipped.empty() ? 0U : 1U;
    out += fmt::format(", skipped {}", skipped);
  }
  if (options.keep) out += ", keep mark set";
  out += '\n';
  for (const Target& t : targets) {
    // Back to numbers from 1. The line records the old and new flags and whether the change was
    // stored, and its marks are what chooseNight reads when a later take-back asks what happened
    // to a record.
    out += nightly::clearedLine({t.index + 1, t.flags, t.name}, t.newFlags, t.stored);
  }
  for (const std::string& line : asideLog) out += line;
  return out;
}

// Finds out what a failed write left behind. The file is opened anew under its name, because the
// failure may mean that the file behind the old handle was replaced. If it cannot be opened, no
// target is marked as stored.
void Unmark::readBack(const RecordLayout& layout) {
  UserFileHandle again;
  if (openUserFile(platform, kUserFileName, Access::kReadOnly, again) != UserFileProblem::kNone) {
    return;  // nothing is known to be stored
  }
  for (Target& t : targets) {
    std::array<std::uint8_t, kFlagsWidth> word{};
    // The place of the flags word: with records of 300 bytes, index 2 lies at 600 + kFlagsOffset.
    const std::uint64_t at = t.index * layout.recordLength + kFlagsOffset;
    // A change counts when both bytes could be read and hold exactly the new value; a short read
    // or any other value leaves it as not stored.
    t.stored = platform.readAt(again.handle, word.data(), word.size(), at) == 2 &&
               decodeU16(word.data()) == t.newFlags;
  }
  (void)closeUserFile(again);
}

// Writes the changes and reports them, in an order that matters: user.bbs first, the log next
// while the lock is held, standard output last. targets must not be empty and must hold just users
// who carry the delete mark, as run() arranges. A dry run takes the first branch and ends there.
int Unmark::finish(UserFileHandle& handle, const RecordLayout& layout) {
  std::uint64_t again = 0;
  // These counts and the advice are worked out before the write, so a dry run and a real run give
  // the same forecast.
  for (const Target& t : targets) again += t.markedAgain ? 1U : 0U;
  const std::uint64_t n = targets.size();
  const std::string how =
      nightDate.empty() ? std::string() : fmt::format(" (the night of {})", nightDate);
  std::uint64_t unkept = 0;  // users a run may mark again: no keep mark
  for (const Target& t : targets) unkept += (t.newFlags & kKeepMark) == 0 ? 1U : 0U;
  std::string after;
  if (options.keep) {
    after = fmt::format("The keep mark {}: no run of tolvane marks {} again while it stays.\n",
                        options.dryRun ? "would be set" : "is set",
                        n == 1 ? "this user" : "these users");
  } else if (unkept == 0) {
    // Reached without --keep when every user here has the keep mark already. The advice to use
    // --keep would then be pointless.
    after = fmt::format("{} the keep mark: no run of tolvane marks {} again while it stays.\n",
                        n == 1 ? "This user carries" : "These users carry",
                        n == 1 ? "this user" : "them");
  } else if (n == 1) {
    after = fmt::format(
        "Without the keep mark a later run of tolvane marks this user again unless the limit "
        "changes or the user calls; a run now would {}mark this user again (--keep keeps "
        "users).\n",
        again == 0 ? "not " : "");
  } else {
    after = fmt::format(
        "Without the keep mark a later run of tolvane marks these users again unless their "
        "limit changes or they call; a run now would mark {} of them again (--keep keeps "
        "them).\n",
        again);
  }
  if (options.dryRun) {
    (void)closeUserFile(handle);
    std::string out;
    for (const Target& t : targets) out += userLine(t, false);
    for (const std::string& line : aside) out += line;
    out += fmt::format("Would clear {} delete mark{}{}; nothing was changed (--dry-run).\n", n,
                       n == 1 ? "" : "s", how);
    // user.bbs was closed above, so a slow reader of this text does not keep others from the file.
    say(out + after);
    if (outputFailed) {
      tell("nothing changed, and what would change could not be written to standard output.");
      return code(UnmarkStatus::kTrouble);
    }
    return code(UnmarkStatus::kDone);
  }
  // The last moment at which a stop leaves nothing changed. From the write on no stop is asked
  // for, so the file, the log and the lines told stay in step.
  if (const int s = sys.stopRequest(); s != 0) {
    (void)closeUserFile(handle);
    return stopped(s);
  }
  MarkList marks;
  for (const Target& t : targets) {
    // Each entry carries the new flags and those that were read. The list is complete before the
    // first byte is written, so running out of memory here changes nothing.
    if (!push(marks, Mark{t.index, t.newFlags, t.flags})) {
      (void)closeUserFile(handle);
      tell("nothing changed: not enough memory for the list of changes.");
      return code(UnmarkStatus::kTrouble);
    }
  }
  const UserFileProblem written = writeMarks(handle, layout, marks);
  UnmarkStatus status = UnmarkStatus::kDone;
  // Success covers the whole list. After a failure some records may hold the new flags and others
  // not, and the file itself is asked which.
  if (written == UserFileProblem::kNone) {
    for (Target& t : targets) t.stored = true;
  } else {
    readBack(layout);
    std::uint64_t stored = 0;
    for (const Target& t : targets) stored += t.stored ? 1U : 0U;
    const char* why = written == UserFileProblem::kChanged
                          ? "another program changed or replaced user.bbs meanwhile"
                      : written == UserFileProblem::kSizeLimit
                          ? "a change lies beyond this process's file-size limit"
                      : written == UserFileProblem::kReadOnly ? "user.bbs cannot be written"
                                                              : "a write to user.bbs failed";
    // When nothing was stored the result is the same as if the write had not been tried, so it is
    // told as trouble and not as a partial change; no section goes into the log.
    if (stored == 0) {
      tell(fmt::format("nothing changed: {}.", why));
      return code(UnmarkStatus::kTrouble);
    }
    tell(
        fmt::format("{}: {} of {} changes were made, as the lines say; every record holds "
                    "either its old flags or its new ones.",
                    why, stored, n));
    status = UnmarkStatus::kPartly;
  }
  std::string out;
  std::uint64_t stored = 0;
  for (const Target& t : targets) {
    // After a partial write the output names both kinds, so that the person sees which users still
    // carry the mark.
    if (t.stored) {
      out += userLine(t, true);
      ++stored;
    } else {
      out += fmt::format("Not changed: {}\n", report::userText(t.index, t.name));
    }
  }
  for (const std::string& line : aside) out += line;
  out += fmt::format("Cleared {} delete mark{}{}.\n", stored, stored == 1 ? "" : "s", how);
  // The log first, under the nightly job's lock; then the lines.
  bool logged = true;
  // logged starts as true, so having no log is not taken for a failed entry. The status passed
  // here does not yet know of failures to log or to print.
  if (!log.empty()) logged = sys.appendLog(log, section(status)) == nightly::Appended::kAll;
  say(out + after);
  // Told only when no log directory was found; for an unusable one chooseLog has given its own
  // note.
  if (log.empty() && !logUnusable) {
    tell(
        "note: nothing was added to a log: give the nightly job's log directory with --log-dir "
        "(or set TOLVANE_LOG_DIR) to keep the story there.");
  }
  // The marks stay cleared, for undoing them would risk more than a gap in the log. The status
  // becomes the partial one so that a script notices.
  if (!logged) {
    tell(fmt::format("the marks were taken back, but this could not be added to {}.", shown(log)));
    status = UnmarkStatus::kPartly;
  }
  if (outputFailed) {
    tell(
        "the marks were taken back, but the lines above could not all be written to standard "
        "output.");
    status = UnmarkStatus::kPartly;
  }
  return code(status);
}

// Runs the steps in their fixed order and returns the exit status. Paths are made absolute first,
// since relative ones are meant from the directory where the program started and the board's
// directory is entered further down.
int Unmark::run() {
  fromLog = options.fromLog.empty() ? std::string() : sys.absolutePath(options.fromLog);
  logDirGiven = options.logDir.empty() ? std::string() : sys.absolutePath(options.logDir);
  if (const std::string env = sys.envValue("TOLVANE_LOG_DIR"); !env.empty()) {
    logDirEnv = sys.absolutePath(env);  // from where it was set, as the nightly job takes it
  }
  // Not a word into user.bbs, where it started either (-C may not lead on).
  if (platform.streamIsFileAt(platform::StandardStream::kError, kUserFileName)) {
    // Ends without a message, because standard error is the very file that must not be written to.
    return code(UnmarkStatus::kTrouble);
  }
  if (!sys.enterBoard(options.board, board)) {
    tell(fmt::format("nothing changed: cannot enter the board's directory {}.",
                     shown(options.board)));
    return code(UnmarkStatus::kTrouble);
  }
  board = shown(board);
  // Lines appended to user.bbs would land behind its records: not a word
  // goes to it.
  if (platform.streamIsFileAt(platform::StandardStream::kError, kUserFileName)) {
    return code(UnmarkStatus::kTrouble);
  }
  if (platform.streamIsFileAt(platform::StandardStream::kOutput, kUserFileName)) {
    tell("nothing changed: standard output is user.bbs itself.");
    return code(UnmarkStatus::kTrouble);
  }
  // Set once, before either lock is tried: with the default of 5 minutes the deadline is 300
  // seconds from here for both.
  waitUntil = sys.now() + std::int64_t{options.waitMinutes} * 60;

  for (const std::string& name : options.names) {
    Asked a;
    a.text = name;
    if (!report::visibleToCp437(name, a.bytes, a.bad)) {
      // kept: told below with the other unknown names
    } else if (a.bytes.empty()) {
      // A marker for an empty name; the message below turns it into "no character".
      a.bad = "nothing";
    }
    // The name must be longer than the ellipsis, so one that consists of it alone is not taken as
    // cut. cut becomes true when the part before it can be written in code page 437.
    if (name.size() > kCut.size() && name.ends_with(kCut)) {
      std::string part;
      std::string bad;
      a.cut = report::visibleToCp437(name.substr(0, name.size() - kCut.size()), part, bad);
      a.near = folded(part);
    } else if (a.bad.empty()) {
      a.near = folded(a.bytes);
    }
    asked.push_back(std::move(a));
  }
  for (const std::uint64_t r : options.records) {
    Asked a;
    a.text = fmt::format("--record {}", r);
    a.byRecord = true;
    // recordNumber has refused 0, so this does not wrap around.
    a.index = r - 1;
    asked.push_back(std::move(a));
  }

  // The log is chosen before user.bbs is opened, because openBoard needs to know whether there is
  // a lock to take and where it lies.
  if (const int s = chooseLog(); s != 0) return s;
  // user.bbs and the nightly job's lock held, the log is read as it stands.
  UserFileHandle handle;
  if (const int s = openBoard(handle); s != 0) return s;
  if (!fromLog.empty()) {
    if (const int s = chooseNight(); s != 0) return s;
  }
  RecordLayout layout;
  if (const int s = readRecords(handle, layout); s != 0) return s;

  // Names and numbers: each must pick exactly one user.
  bool unknown = false;
  // The loop does not stop at the first bad entry: each one is told, and unknown then ends the run
  // before anything is written. One wrong name thus keeps the right ones from being changed as
  // well.
  for (const Asked& a : asked) {
    std::string alike;
    for (const std::string& u : a.sameBut) alike += fmt::format("\n  {}", u);
    if (a.moreAlike > 0) alike += fmt::format("\n  and {} more", a.moreAlike);
    // A cut name is refused even if a single user fits it, since what follows the cut is unknown;
    // the names that begin so are offered instead.
    if (a.cut) {
      tell(fmt::format(
          "no user is named {}: tolvane-report's text view cuts long names and ends them with "
          "\u2026. Give the whole name (tolvane-report --format csv shows it), or the user's "
          "number with --record N.{}",
          givenText(a.text),
          alike.empty() ? std::string() : fmt::format(" The names that begin so:{}", alike)));
      unknown = true;
    } else if (!a.bad.empty()) {
      tell(a.bad == "a byte that is not UTF-8"
               ? std::string("a name given is not UTF-8 text: give names as tolvane-report "
                             "shows them, in the terminal's UTF-8.")
               : fmt::format("no user can be named {}: it holds {}, which no name in user.bbs "
                             "can hold.",
                             givenText(a.text), a.bad == "nothing" ? "no character" : a.bad));
      unknown = true;
    } else if (a.matches.empty() && a.byRecord) {
      tell(fmt::format("there is no user no. {}: user.bbs holds {}.", a.index + 1,
                       usersText(layout.count)));
      unknown = true;
    } else if (a.matches.empty()) {
      tell(fmt::format("no user is named {} (names must match exactly, as the report shows them){}",
                       givenText(a.text),
                       alike.empty()
                           ? std::string(".")
                           : fmt::format("; alike but for case or blanks around it:{}", alike)));
      unknown = true;
    } else if (a.matches.size() > 1) {
      std::string which;
      for (const std::uint64_t m : a.matches) which += fmt::format(" {}", m + 1);
      tell(fmt::format("{} names {} users, numbers{}; pick one with --record N.", givenText(a.text),
                       a.matches.size(), which));
      unknown = true;
    } else if (!a.byRecord && !alike.empty()) {
      tell(fmt::format("note: {} is user no. {}; alike but for case or blanks around it:{}",
                       givenText(a.text), a.matches.front() + 1, alike));
    }
  }
  if (unknown) {
    (void)closeUserFile(handle);
    tell("nothing was changed.");
    return code(UnmarkStatus::kUnknown);
  }

  // Users that need no change are named and left alone.
  std::vector<Target> change;
  // (A night's users are targets only when they still hold the name and the
  // mark; the others are skipped below.)
  for (Target& t : targets) {
    // Holds with --keep too: a user without the delete mark is not changed, so the keep mark is
    // not set for them either.
    if ((t.flags & kDeleteMark) == 0) {
      aside.push_back(
          fmt::format("Left alone: {} is not marked\n", report::userText(t.index, t.name)));
      continue;
    }
    change.push_back(std::move(t));
  }
  targets = std::move(change);
  for (const Wanted& w : wanted) {
    // Skipped records get two lines, one for the person and one for the log, where the name is
    // escaped and the number stands in a fixed place.
    if (w.skipped.empty()) continue;
    aside.push_back(
        fmt::format("Skipped: {}: {}\n", report::userText(w.index, w.mark.name), w.skipped));
    asideLog.push_back(fmt::format("  skipped: record {} name \"{}\": {}\n", w.index + 1,
                                   nightly::escapedName(w.mark.name), w.skipped));
  }
  bool moved = false;
  for (const Wanted& w : wanted) moved = moved || w.moved;
  if (moved) {
    tell(
        "note: where a record holds another name now, the users may have moved (the board's "
        "maintenance packs user.bbs when it removes users): take them back by name.");
  }
  // Everything asked for was put aside. The reasons are still printed, and the status says that
  // there was nothing to do; the log gets no section.
  if (targets.empty()) {
    (void)closeUserFile(handle);
    std::string out;
    for (const std::string& line : aside) out += line;
    out += nightDate.empty()
               ? std::string("Nothing to take back: nobody named carries the delete mark.\n")
               : fmt::format(
                     "Nothing to take back from the night of {}: each of its users was "
                     "skipped.\n",
                     nightDate);
    say(out);
    return nothingToDo();
  }
  return finish(handle, layout);
}

// Takes digits alone, from 1 up: "12a", "+5", "-1", "0", an empty text and a number beyond 64 bits
// are refused, and out is then left as it was.
bool recordNumber(std::string_view text, std::uint64_t& out) {
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty() || value == 0) {
    return false;
  }
  out = value;
  return true;
}

// The same strict reading with other bounds: 0 is allowed and means one try without waiting, and
// 1440 minutes, a full day, is the most.
bool minutes(std::string_view text, unsigned& out) {
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty() || value > 1440) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace

std::string usageText() {
  return "Usage: tolvane-unmark [-C DIR] [--keep] [--dry-run] NAME...\n"
         "       tolvane-unmark [-C DIR] [--keep] [--dry-run] --record N...\n"
         "       tolvane-unmark [-C DIR] [--keep] [--dry-run] --from-log FILE [--night WHEN]\n"
         "Takes delete marks back before the board's maintenance removes the users: of the\n"
         "users named (exactly as tolvane-report shows them) or numbered, or of everyone one\n"
         "night's run newly marked, as tolvane-nightly's log names them.\n"
         "  -C DIR           the board's directory (default: the current directory)\n"
         "  --keep           set the keep mark too, so that no run marks them again\n"
         "  --dry-run        say what would change, change nothing\n"
         "  --record N       the user no. N (from 1), as the report numbers them\n"
         "  --from-log FILE  take back a night of this board from this nightly log\n"
         "  --night WHEN     that night: YYYY-MM-DD[ HH:MM[:SS]] (default: the latest)\n"
         "  --log-dir DIR    add what was taken back to DIR/tolvane.log (default:\n"
         "                   $TOLVANE_LOG_DIR, else the --from-log log's directory)\n"
         "  --wait MINUTES   wait so long for a busy user.bbs or nightly job (default 5)\n"
         "Exit status: 0 done, 1 nothing to do, 2 a name, record or night unknown or\n"
         "ambiguous, 3 lock or file trouble (nothing changed), 4 changed only in part or\n"
         "not logged, 64 wrong arguments. See tolvane-unmark(1).\n";
}

// Fills args from left to right and returns false with error set at the first argument it cannot
// take. What was read up to then stays in args, and main() relies on that for its check of the
// board directory even after a failure.
bool parseArguments(int argc, char** argv, const std::vector<std::string>& text, Arguments& args,
                    std::string& error) {
  UnmarkOptions& o = args.options;
  bool optionsEnded = false;
  // Names are taken from the UTF-8 texts, while options are matched on argv itself. The two lists
  // are meant to run in step; where text is shorter, the raw argument is used.
  const auto utf8 = [&](int i) -> std::string {
    return static_cast<std::size_t>(i) < text.size() ? text[static_cast<std::size_t>(i)]
                                                     : std::string(argv[i]);
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An empty argument and a lone "-" are names too, and so is whatever follows "--", which
    // allows names that begin with a dash.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      o.names.push_back(utf8(i));
      continue;
    }
    const char* inlineValue = nullptr;
    // Only long options are split at the first '=', so "--record=5" gives "--record" and "5". The
    // value points into argv and still ends with its own zero byte.
    if (const std::size_t eq = arg.find('=');
        arg.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = argv[i] + eq + 1;
      arg = arg.substr(0, eq);
    }
    auto value = [&](const char*& out) {
      if (inlineValue != nullptr) {
        out = inlineValue;
        return true;
      }
      if (i + 1 >= argc) {
        error = fmt::format("{} needs a value", arg);
        return false;
      }
      // Moves i on, so the loop does not meet the value again as an argument. A value that looks
      // like an option is taken as it is: "--record --keep" tries to read "--keep" as a number and
      // fails.
      out = argv[++i];
      return true;
    };
    const bool flag = arg == "--help" || arg == "-h" || arg == "--version" || arg == "-V" ||
                      arg == "--keep" || arg == "--dry-run";
    // Without this test "--keep=no" would pass as "--keep" and do the opposite of what was asked.
    if (flag && inlineValue != nullptr) {
      error = fmt::format("{} takes no value", arg);
      return false;
    }
    const char* v = nullptr;
    if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (arg == "--version" || arg == "-V") {
      args.version = true;
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--dry-run") {
      o.dryRun = true;
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-C" || arg == "--board") {
      if (!value(v)) return false;
      o.board = v;
      // An empty value can come from "--board=" or from an unset variable in a script; taking it
      // silently would hide the mistake.
      if (o.board.empty()) {
        error = "-C needs a directory";
        return false;
      }
    } else if (arg == "--record") {
      if (!value(v)) return false;
      std::uint64_t n = 0;
      if (!recordNumber(v, n)) {
        error = fmt::format("--record takes a user's number from 1, not {}", shown(v));
        return false;
      }
      o.records.push_back(n);
    } else if (arg == "--from-log") {
      if (!value(v)) return false;
      o.fromLog = v;
      if (o.fromLog.empty()) {
        error = "--from-log needs a file";
        return false;
      }
    } else if (arg == "--night") {
      if (!value(v)) return false;
      o.night = v;
      // 2026-12-16T04:15, as tolvane-report's --at takes it, is the same.
      if (o.night.size() > 10 && o.night[10] == 'T') o.night[10] = ' ';
      if (!nightly::validNightText(o.night)) {
        error = fmt::format(
            "--night takes YYYY-MM-DD, YYYY-MM-DD HH:MM, YYYY-MM-DD HH:MM:SS or that with the "
            "date line's +hhmm, not {}",
            shown(v));
        return false;
      }
    } else if (arg == "--log-dir") {
      if (!value(v)) return false;
      o.logDir = v;
      if (o.logDir.empty()) {
        error = "--log-dir needs a directory";
        return false;
      }
    } else if (arg == "--wait") {
      if (!value(v)) return false;
      if (!minutes(v, o.waitMinutes)) {
        error = fmt::format("--wait takes whole minutes from 0 to 1440, not {}", shown(v));
        return false;
      }
    } else {
      error =
          fmt::format("unknown option {} (a name that begins with '-' goes after --)", shown(arg));
      return false;
    }
  }
  // Help and version need no users, so the checks below do not apply to them. A wrong argument
  // anywhere in the line has still been refused above.
  if (args.help || args.version) return true;
  const bool byName = !o.names.empty() || !o.records.empty();
  // readRecords builds on this rule: with a night chosen asked is empty, which lets it pass over
  // the records that the night did not mark.
  if (!o.fromLog.empty() && byName) {
    error = "take back either a night (--from-log) or users by name or number, not both at once";
    return false;
  }
  if (!o.night.empty() && o.fromLog.empty()) {
    error = "--night needs --from-log, the log that holds the night";
    return false;
  }
  if (o.fromLog.empty() && !byName) {
    error = "name the users (NAME or --record N), or the night (--from-log FILE)";
    return false;
  }
  return true;
}

int runUnmark(NightSystem& system, const UnmarkOptions& options) {
  // The object refers to system and options, which belong to the caller and outlive it; its
  // platform comes from the same system, so file access and lock handling go through one place.
  Unmark u{system, options, system.platform()};
  return u.run();
}

}  // namespace tolvane::unmark
