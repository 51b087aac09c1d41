// Which log a take-back reads and writes, and which night of it is taken
// back: the night's marks (what newer sections tell of them: later_logs.cpp).
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "job/board_user.h"
#include "programs/tolvane-unmark/take_back.h"

namespace tolvane::unmark {
namespace {

// Settles two things for a take-back. chooseLog comes first, before the board is held, and leaves
// in LogChoice the directory, the log to add a section to and the live log to read for later
// nights; an empty path there is itself an answer. chooseNight then reads the --from-log log,
// picks one night through latestNight or nightAt, and fills ChosenNight with its users before
// laterNights looks at what followed. A pick ends in one of three ways: a Status that ends the
// run, a chosen night, or a null pointer with night.nothing filled, which the caller prints.
bool isRun(const LoggedNight& n) {
  return n.kind == NightKind::kRun || n.kind == NightKind::kOldRun;
}

// The latest nights of a log, for a message.
std::string nightList(const std::vector<LoggedNight>& nights) {
  std::vector<const LoggedNight*> runs;
  for (const LoggedNight& n : nights) {
    if (isRun(n)) runs.push_back(&n);
  }
  // An empty result lets nightAt append this to its message without a test of its own.
  if (runs.empty()) return {};
  std::string out = tr(" The nights of tolvane there, the latest last:");
  // The size is unsigned, so it is compared before 5 is taken off; with 3 runs a bare subtraction
  // would wrap. With 8 runs from is 3, and runs 3 to 7 are listed.
  const std::size_t from = runs.size() > 5 ? runs.size() - 5 : 0;
  for (std::size_t i = from; i < runs.size(); ++i) {
    out +=
        "\n  " + say(tr("{} (newly marked {})"), shownMoment(runs[i]->date), runs[i]->newlyMarked);
  }
  return out;
}

// The log's directory: --log-dir, TOLVANE_LOG_DIR, the --from-log log's own
// (when it is the nightly log or one of its rotation), or the nightly job's
// default when a log is there. named: a log asked for must be usable; the
// default one may be passed by.
std::string logDirOf(platform::Platform& sys, const Place& place, bool& named) {
  named = true;
  if (!place.logDirGiven.empty()) return place.logDirGiven;
  if (!place.logDirEnv.empty()) return place.logDirEnv;
  // Only the start of the name is compared, so tolvane.log.2.gz counts as well. A log under
  // another name falls through to the default directory, and named is then false.
  if (!place.fromLog.empty() && fileNameOf(place.fromLog).starts_with(kLogName)) {
    return directoryOf(place.fromLog);
  }
  // Only looked for here: a take-back reads it once, for what came later.
  named = false;
  std::string dir = sys.defaultLogDir(place.boardPath);
  platform::FileHandle file = platform::kNoFile;
  const std::string path = dir + "/" + kLogName;
  // An empty dir stands for no log known: chooseLog goes on with its paths empty. A default log
  // that is there but cannot be opened ends up the same way as one that is absent.
  if (sys.openTextFile(path.c_str(), file) != platform::TextFile::kOpen) dir.clear();
  if (file != platform::kNoFile) (void)sys.closeFile(file);
  return dir;
}

// The --from-log log's bytes; it must be read whole, and not be compressed.
Status logBytes(platform::Platform& sys, const std::string& fromLog, std::string& bytes) {
  platform::TextFile opened = platform::TextFile::kOpen;
  if (!readLog(sys, fromLog, bytes, opened)) {
    // The last reason is reached with opened at kOpen: the file was opened, but a read failed
    // before its end.
    const char* why = opened == platform::TextFile::kAbsent       ? tr("there is no such file")
                      : opened == platform::TextFile::kNotRegular ? tr("it is no regular file")
                      : opened == platform::TextFile::kUnreadable ? tr("it cannot be opened")
                                                                  : tr("reading it failed");
    return endWith(code(UnmarkStatus::kTrouble),
                   say(tr("nothing changed: the log {} cannot be read: {}."), shown(fromLog), why));
  }
  // The size is tested first because an empty or one-byte log is legal here. The casts matter
  // where char is signed: 0x8B would be negative there and never compare equal.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    // The suggested target must differ from the source, or the shell's redirection would empty the
    // log before zcat reads it. So tolvane.log.3.gz gives tolvane.log.3, while a compressed file
    // without the ending gets .log added.
    const std::string unpacked =
        fromLog.ends_with(".gz") ? fromLog.substr(0, fromLog.size() - 3) : fromLog + ".log";
    return endWith(
        code(UnmarkStatus::kTrouble),
        say(tr("nothing changed: the log {} is compressed. Unpack it beside it, where the "
               "later logs of its rotation are found, and give that:\n  zcat {} > {}\n  "
               "tolvane-unmark --from-log {} ..."),
            shown(fromLog), shown(fromLog), shown(unpacked), shown(unpacked)));
  }
  return goOn();
}

// The latest night of tolvane in the log.
Status latestNight(Session& s, const UnmarkOptions& options, const Place& place,
                   const std::vector<LoggedNight>& nights, const LoggedNight*& chosen,
                   ChosenNight& night) {
  // The loop does not stop at a match, so the last run in the log's order wins; dates are not
  // compared. chosen must come in null, as the test after the loop relies on it.
  for (const LoggedNight& n : nights) {
    if (isRun(n)) chosen = &n;
  }
  if (chosen != nullptr) return goOn();
  const bool refused = std::any_of(nights.begin(), nights.end(), [](const LoggedNight& n) {
    return n.kind == NightKind::kRefused || n.kind == NightKind::kNotRun;
  });
  // This goes on with chosen still null: the log does show nights of the board, so the answer is
  // "nothing to take back" and not an unknown night.
  if (refused) {
    night.nothing =
        say(tr("Nothing to take back: the log {} holds only nights of {} that the check refused or "
               "that were stopped before the run; nobody was marked.\n"),
            shown(place.fromLog), place.board);
    return goOn();
  }
  // Left without a full stop, because the words from rotatedAway begin with a comma or semicolon
  // and continue the sentence. The other ending brings its own full stop.
  const std::string none = say(tr("nothing changed: the log {} holds no night of tolvane in {}"),
                               shown(place.fromLog), place.board);
  if (const std::string where = rotatedAway(s, options, place, {}); !where.empty()) {
    return endWith(code(UnmarkStatus::kUnknown), none + where);
  }
  return endWith(code(UnmarkStatus::kUnknown),
                 none + tr(". A run of tolvane by hand is not logged: take its users back by "
                           "name or with --record N."));
}

// The night of tolvane at --night's moment.
Status nightAt(Session& s, const UnmarkOptions& options, const Place& place,
               const std::vector<LoggedNight>& nights, const LoggedNight*& chosen,
               ChosenNight& night) {
  const std::string& when = options.night;
  std::vector<const LoggedNight*> runs;
  const LoggedNight* notRun = nullptr;
  for (const LoggedNight& n : nights) {
    // Leftover reports and earlier take-backs are sections of the log too, but they are neither a
    // run nor a night without one. Kept, they would land in notRun and be told as a night on which
    // tolvane did not run.
    if (n.kind == NightKind::kLeftover || n.kind == NightKind::kUnmark ||
        !nightly::nightMatches(n, when)) {
      continue;
    }
    if (isRun(n)) {
      runs.push_back(&n);
    } else {
      notRun = &n;
    }
  }
  // A run at that moment takes precedence: a refused or stopped night matters only when no run
  // matches. If several such nights match, the last one is told.
  if (runs.empty() && notRun != nullptr) {
    night.nothing =
        say(tr("Nothing to take back: tolvane did not run in {} on the night of {}{}.\n"),
            place.board, shownMoment(notRun->date),
            notRun->kind == NightKind::kRefused ? tr(" (the check refused it)") : "");
    return goOn();
  }
  if (runs.empty()) {
    const std::string none = say(tr("nothing changed: the log {} holds no night of tolvane in "
                                    "{} on {}"),
                                 shown(place.fromLog), place.board, when);
    const std::string where = rotatedAway(s, options, place, when);
    return endWith(code(UnmarkStatus::kUnknown),
                   where.empty() ? none + "." + nightList(nights) : none + where);
  }
  // More than one run can match the moment asked for, and none is picked by guess, since that
  // could unmark the wrong night's users. Each match is listed with its full date and line, so
  // that a narrower --night can be given.
  if (runs.size() > 1) {
    std::string dates;
    for (const LoggedNight* n : runs) {
      dates += "\n  " + say(tr("{} (line {})"), shownMoment(n->date), n->line);
    }
    return endWith(
        code(UnmarkStatus::kUnknown),
        // TRANSLATORS: {0} how often, {1} the board, {2} the moment asked for,
        // {3} the log, {4} the latest of the nights, {5} their lines.
        say(trn("nothing changed: tolvane ran {} time in {} at {} by the log {}; give the "
                "night as its date line has it, to the second and with its offset if need "
                "be (--night \"{}\"):{}",
                "nothing changed: tolvane ran {} times in {} at {} by the log {}; give the "
                "night as its date line has it, to the second and with its offset if need "
                "be (--night \"{}\"):{}",
                runs.size()),
            runs.size(), place.board, when, shown(place.fromLog), shownMoment(runs.back()->date),
            dates));
  }
  chosen = runs.front();
  return goOn();
}

// A night whose marks cannot be known: logged before the log named them,
// or in a section that is not whole.
Status unknowable(const Place& place, const LoggedNight& chosen) {
  // TRANSLATORS: {0} the night's date, {1} its line, {2} the log.
  const char* message =
      chosen.kind == NightKind::kOldRun
          ? tr("nothing changed: the night of {} (line {} of {}) was logged before the log named "
               "the users a night newly marks, so what it marked cannot be known. Its report "
               "lines name the users; take them back by name (tolvane-unmark NAME...).")
      : !chosen.whole
          ? tr("nothing changed: the section of the night of {} (line {} of {}) is not whole (cut "
               "short or edited), so what it marked cannot be known for sure. Its report lines "
               "name the users; take them back by name (tolvane-unmark NAME...).")
          : nullptr;
  // Both messages take date, line and log in that order, so one call fills either. No message
  // means a night of the newer kind with a whole section, whose marks can be relied on to be
  // complete.
  if (message == nullptr) return goOn();
  return endWith(code(UnmarkStatus::kUnknown),
                 say(message, shownMoment(chosen.date), chosen.line, shown(place.fromLog)));
}

// The lines of a night that newly marked nobody.
std::string markedNobody(const Place& place, const std::vector<LoggedNight>& nights,
                         const LoggedNight& chosen) {
  std::string more;
  // A night can report users without newly marking any. They are mentioned because somebody
  // looking for them here would otherwise learn only that the night marked nobody.
  if (chosen.reported > 0) {
    more = say(trn(" Its {} user reported was marked before it, by an earlier night, by hand or "
                   "by a run of tolvane by hand: take it back by name or with --record N.",
                   " Its {} users reported were marked before it, by an earlier night, by hand or "
                   "by a run of tolvane by hand: take them back by name or with --record N.",
                   chosen.reported),
               chosen.reported);
  }
  const LoggedNight* marking = nullptr;
  for (const LoggedNight& n : nights) {
    if (&n != &chosen && n.kind == NightKind::kRun && !n.marks.empty() && n.line < chosen.line)
      marking = &n;
  }
  if (marking != nullptr) {
    more += say(tr(" The latest night before it that newly marked users is {} (--night "
                   "\"{}\")."),
                shownMoment(marking->date), marking->date.substr(0, 19));
  }
  return say(tr("Nothing to take back: the night of {} in {} newly marked nobody (status {}).{}\n"),
             shownMoment(chosen.date), place.board, chosen.status, more);
}

}  // namespace

// Decides where the section goes and what is read for later nights, and tests beforehand whether
// that log can take a section, so that a named log that cannot ends the run before the board is
// touched.
Status chooseLog(Session& s, const UnmarkOptions& options, const Place& place, LogChoice& logs) {
  bool named = true;
  logs.logDir = logDirOf(s.sys, place, named);
  if (logs.logDir.empty()) return goOn();
  logs.log = logs.logDir + "/" + kLogName;
  // Kept apart from log, which is cleared below for a dry run or an unusable default log. The live
  // log's path stays known in both cases for reading what came later.
  logs.liveLog = logs.log;
  std::string why;
  std::string mend;
  const std::string boardUser = job::boardUser(s.sys, place.boardPath);
  if (!job::logUsable(s.sys, logs.logDir, logs.log, boardUser, why, mend)) {
    // The mends make the files the board's user's, and this is run as that
    // user too; or else the directory named is not the job's. A dry run
    // decides as the take-back would, and says so.
    const std::string advice =
        job::adviceOf({mend, job::runAsBoardUser(s.sys, boardUser, "tolvane-unmark ...")});
    const std::string text =
        advice.empty()
            ? say(tr("{}. Run tolvane-unmark as the user who runs the nightly job and owns "
                     "its log, or name the right directory with --log-dir."),
                  shown(why))
            : say(tr("{}. {} Or name the right directory with --log-dir."), shown(why),
                  shown(advice));
    // A log that was asked for and cannot be used ends the run with nothing changed. The default
    // one only costs the log entry: the note is told and the take-back goes on.
    if (named) return endWith(code(UnmarkStatus::kTrouble), say(tr("nothing changed: {}"), text));
    job::tell(s,
              say(options.dryRun ? tr("note: what is taken back would be not added to the log: {}")
                                 : tr("note: what is taken back is not added to the log: {}"),
                  text));
    logs.unusable = true;
    logs.log.clear();
    return goOn();
  }
  if (options.dryRun) logs.log.clear();  // nothing is added to it
  return goOn();
}

// Appends the whole file to bytes and tells in opened how the opening went. bytes is not cleared
// first, so callers pass an empty string, and after a failure it may hold the part already read.
// An empty file counts as read.
bool readLog(platform::Platform& sys, const std::string& path, std::string& bytes,
             platform::TextFile& opened) {
  platform::FileHandle file = platform::kNoFile;
  opened = sys.openTextFile(path.c_str(), file);
  bool read = opened == platform::TextFile::kOpen;
  for (std::array<char, 65536> buf{}; read;) {
    const std::int64_t n = sys.readSome(file, buf.data(), buf.size());
    // Zero is the end of the file and the only way to succeed; a negative count is a failed read
    // and turns the result to false.
    if (n <= 0) {
      read = n == 0;
      break;
    }
    bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (file != platform::kNoFile) (void)sys.closeFile(file);
  return read;
}

// Called with the board already held, so the log is read as it stands under the lock. The chosen
// pointer refers into the local nights vector, hence what is needed later is copied into night.
Status chooseNight(Session& s, const UnmarkOptions& options, const Place& place,
                   const LogChoice& logs, ChosenNight& night) {
  std::string bytes;
  if (Status st = logBytes(s.sys, place.fromLog, bytes); st.ends) return st;
  night.logsRead.push_back(place.fromLog);
  const std::vector<LoggedNight> nights = nightly::nightsOfBoard(bytes, place.boardPath);
  const LoggedNight* chosen = nullptr;
  Status st = options.night.empty() ? latestNight(s, options, place, nights, chosen, night)
                                    : nightAt(s, options, place, nights, chosen, night);
  // A null chosen without an ending status means that night.nothing holds the answer.
  if (st.ends || chosen == nullptr) return st;
  // A filled date is what tells the later phases that a night is taken back and not just names or
  // numbers. packedSince compares records, or count when records is missing, with the board's size
  // now.
  night.date = chosen->date;
  night.records = chosen->records;
  night.count = chosen->countLine;
  // Must come before the test for empty marks: an old or cut section can lack marks that were
  // really made, and would otherwise be reported as having marked nobody.
  if (st = unknowable(place, *chosen); st.ends) return st;
  for (const LoggedNight& n : nights) {
    if (n.kind == NightKind::kLeftover && n.date == chosen->date) {
      job::tell(s, say(tr("note: the job of {} also found the report of an earlier job that "
                          "did not log it (line {} of {}); the users in it may be marked "
                          "and are not taken back here."),
                       shownMoment(n.date), n.line, shown(place.fromLog)));
    }
  }
  if (chosen->marks.empty()) {
    night.nothing = markedNobody(place, nights, *chosen);
    return goOn();
  }
  for (const nightly::LoggedMark& m : chosen->marks) {
    Wanted w;
    w.mark = m;
    // The log counts records from 1 and the index from 0, so record 3 becomes index 2.
    w.index = m.record - 1;
    night.wanted.push_back(std::move(w));
  }
  std::sort(night.wanted.begin(), night.wanted.end(),
            [](const Wanted& a, const Wanted& b) { return a.index < b.index; });
  return laterNights(s, place, logs, nights, *chosen, night);
}

}  // namespace tolvane::unmark
