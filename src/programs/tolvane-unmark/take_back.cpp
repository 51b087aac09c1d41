// A take-back from start to end: the board, its locks, the names asked for,
// and the phases in night_choice.cpp and changes.cpp.
#include "programs/tolvane-unmark/take_back.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "core/expiry/expiry.h"
#include "core/run/board_files.h"
#include "core/userfile/user_file.h"
#include "core/userfile/user_record.h"
#include "job/night_log.h"
#include "report/words.h"
#include "util/cp437.h"

namespace tolvane::unmark {

int Unmark::openBoard(UserFileHandle& handle) {
  const Access access = options.dryRun ? Access::kReadOnly : Access::kUpdate;
  const std::string lock = logDir + "/tolvane.lock";
  for (;;) {
    if (const int s = sys.stopRequest(); s != 0) return stopped(s);
    if (options.dryRun) {
      // Whether the take-back could write it, asked before the file is open.
      platform::OpenedFile probe;
      const bool opens = sys.probeUpdateOpen(kUserFileName, probe);
      writableNow = !opens || probe.writable;
    }
    const UserFileProblem p = openUserFile(sys, kUserFileName, access, handle);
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

int Unmark::run() {
  fromLog = options.fromLog.empty() ? std::string() : sys.absolutePath(options.fromLog);
  logDirGiven = options.logDir.empty() ? std::string() : sys.absolutePath(options.logDir);
  if (const std::string env = sys.envValue("TOLVANE_LOG_DIR"); !env.empty()) {
    logDirEnv = sys.absolutePath(env);  // from where it was set, as the nightly job takes it
  }
  // Not a word into user.bbs, where it started either (-C may not lead on).
  if (sys.streamIsFileAt(platform::StandardStream::kError, kUserFileName)) {
    return code(UnmarkStatus::kTrouble);
  }
  if (!sys.enterBoard(options.board, boardPath)) {
    tell(fmt::format("nothing changed: cannot enter the board's directory {}.",
                     shown(options.board)));
    return code(UnmarkStatus::kTrouble);
  }
  board = shown(boardPath);
  // Lines appended to user.bbs would land behind its records: not a word
  // goes to it.
  if (sys.streamIsFileAt(platform::StandardStream::kError, kUserFileName)) {
    return code(UnmarkStatus::kTrouble);
  }
  if (sys.streamIsFileAt(platform::StandardStream::kOutput, kUserFileName)) {
    tell("nothing changed: standard output is user.bbs itself.");
    return code(UnmarkStatus::kTrouble);
  }
  waitUntil = sys.now() + std::int64_t{options.waitMinutes} * 60;

  for (const std::string& name : options.names) {
    Asked a;
    a.text = name;
    if (!report::visibleToCp437(name, a.bytes, a.bad)) {
      // kept: told below with the other unknown names
    } else if (a.bytes.empty()) {
      a.bad = "nothing";
    }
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
    a.index = r - 1;
    asked.push_back(std::move(a));
  }

  if (const int s = chooseLog(); s != 0) return s;
  // user.bbs and the nightly job's lock held, the log is read as it stands.
  UserFileHandle handle;
  if (const int s = openBoard(handle); s != 0) return s;
  if (!fromLog.empty()) {
    if (const int s = chooseNight(); s != 0) return s;
  }
  RecordLayout layout;
  if (const int s = readRecords(handle, layout); s != 0) return s;
  if (const int s = packedSince(handle, layout); s != 0) return s;

  // Names and numbers: each must pick exactly one user.
  bool unknown = false;
  for (const Asked& a : asked) {
    std::string alike;
    for (const std::string& u : a.sameBut) alike += fmt::format("\n  {}", u);
    if (a.moreAlike > 0) alike += fmt::format("\n  and {} more", a.moreAlike);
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
    if (!carriesDeleteMark(t.flags)) {
      aside.push_back(
          fmt::format("Left alone: {} is not marked\n", report::userText(t.index, t.name)));
      continue;
    }
    change.push_back(std::move(t));
  }
  targets = std::move(change);
  for (const Wanted& w : wanted) {
    if (w.skipped.empty()) continue;
    aside.push_back(
        fmt::format("Skipped: {}: {}\n", report::userText(w.index, w.mark.name), w.skipped));
    asideLog.push_back(fmt::format("skipped: record {} name \"{}\": {}", w.index + 1,
                                   nightly::escapedName(w.mark.name), w.skipped));
  }
  bool moved = false;
  for (const Wanted& w : wanted) moved = moved || w.moved;
  if (moved) {
    tell(
        "note: where a record holds another name now, the users may have moved (the board's "
        "maintenance packs user.bbs when it removes users): take them back by name.");
  }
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
    say(out + logsReadLine());
    return nothingToDo();
  }
  return finish(handle, layout);
}

// A night taken back from a board that holds fewer records now than the
// night saw: the board's maintenance removed users since, and the others
// moved up. Nothing of the night is taken back.
int Unmark::packedSince(UserFileHandle& handle, const RecordLayout& layout) {
  const std::optional<std::uint64_t> saw = nightRecords ? nightRecords : nightCount;
  if (nightDate.empty() || !saw || layout.count >= *saw) return 0;
  (void)closeUserFile(handle);
  tell(fmt::format(
      "nothing changed: user.bbs holds {} now, fewer than the {} the night of {} saw: users were "
      "removed since (the board's maintenance packs user.bbs), so the others may stand in other "
      "records, and the night's users may be gone. Take back those still there by name or with "
      "--record N (tolvane-report shows their numbers now).",
      usersText(layout.count), *saw, nightDate));
  return code(UnmarkStatus::kUnknown);
}

int runUnmark(platform::Platform& system, const UnmarkOptions& options) {
  Unmark u{system, options};
  return u.run();
}

}  // namespace tolvane::unmark
