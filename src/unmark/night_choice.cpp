// Which log a take-back reads and writes, and which night of it is taken
// back: the night's marks, and what newer sections tell of them.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "expiry/expiry.h"
#include "nightly/night_log.h"
#include "report/words.h"
#include "unmark/take_back.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"
#include "util/board_files.h"
#include "util/cp437.h"

namespace tolvane::unmark {

// Settles logDir, log and liveLog before user.bbs is opened. The first source that is given wins:
// --log-dir, TOLVANE_LOG_DIR, the directory of a --from-log file whose name starts with
// tolvane.log, then the job's default. Returns 0 to go on, also with log left empty, which means
// that no section is written and openBoard takes no lock; another value is the exit status.
int Unmark::chooseLog() {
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
    // Only looked for here: a take-back reads it once, for what came later.
    logDir = sys.defaultLogDir(board);
    named = false;
    platform::FileHandle file = platform::kNoFile;
    const std::string path = logDir + "/" + kLogName;
    if (platform.openTextFile(path.c_str(), file) != platform::TextFile::kOpen) logDir.clear();
    // The open served as a test for the log's presence, so the handle is given back at once, with
    // nothing read from it.
    if (file != platform::kNoFile) (void)platform.closeFile(file);
  }
  if (logDir.empty()) return 0;
  log = logDir + "/" + kLogName;
  // Kept apart from log, which is cleared below for a dry run or an unusable log: laterLogs still
  // has to read the live log for what came after the night.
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
    if (options.dryRun) {
      tell(fmt::format("note: without --dry-run this would stop here: {}", text));
    } else if (named) {
      // A directory that came from the option, the environment or the --from-log path stops the
      // run here, before a mark is touched. The default one costs no more than the log entry.
      tell(fmt::format("nothing changed: {}", text));
      return code(UnmarkStatus::kTrouble);
    } else {
      tell(fmt::format("note: what is taken back is not added to the log: {}", text));
      logUnusable = true;
    }
    log.clear();
    return 0;
  }
  if (options.dryRun) log.clear();  // nothing is added to it
  return 0;
}

namespace {

bool isRun(const LoggedNight& n) {
  return n.kind == NightKind::kRun || n.kind == NightKind::kOldRun;
}

// The latest nights of a log, for a message.
std::string nightList(const std::vector<LoggedNight>& nights) {
  std::vector<const LoggedNight*> runs;
  for (const LoggedNight& n : nights) {
    if (isRun(n)) runs.push_back(&n);
  }
  if (runs.empty()) return {};
  std::string out = " The nights of tolvane there, the latest last:";
  // With 8 runs this starts at 3 and lists the last five; with five or fewer it starts at 0. The
  // sizes are unsigned, so they are compared before they are subtracted.
  const std::size_t from = runs.size() > 5 ? runs.size() - 5 : 0;
  for (std::size_t i = from; i < runs.size(); ++i) {
    out += fmt::format("\n  {} (newly marked {})", runs[i]->date, runs[i]->newlyMarked);
  }
  return out;
}

}  // namespace

// Appends the file to bytes and returns true when its end was reached; on false, bytes may hold a
// part of it. Callers then look at opened: kOpen means that the file opened but a read failed, and
// kAbsent lets laterLogs pass over a log that is not there.
bool Unmark::readLog(const std::string& path, std::string& bytes, platform::TextFile& opened) {
  platform::FileHandle file = platform::kNoFile;
  opened = platform.openTextFile(path.c_str(), file);
  bool read = opened == platform::TextFile::kOpen;
  for (std::array<char, 65536> buf{}; read;) {
    const std::int64_t n = platform.readSome(file, buf.data(), buf.size());
    if (n <= 0) {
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
    // The whole rest of the name must be a number from 1 to 999: "tolvane.log.3" adds .2, .1 and
    // the plain log, while "tolvane.log.3.gz" adds none of them. They go in from old to new, the
    // order in which chooseNight has to meet their sections.
    if (ec == std::errc() && end == digits.data() + digits.size() && k > 0 && k < 1000) {
      const std::string dir = directoryOf(fromLog);
      for (unsigned n = k - 1; n > 0; --n)
        paths.push_back(fmt::format("{}/{}.{}", dir, kLogName, n));
      paths.push_back(fmt::format("{}/{}", dir, kLogName));
    }
  }
  if (!liveLog.empty() && std::find(paths.begin(), paths.end(), liveLog) == paths.end()) {
    paths.push_back(liveLog);
  }
  for (const std::string& path : paths) {
    // chooseNight has read this log already and picks its later sections by line number.
    if (path == fromLog) continue;
    std::string bytes;
    platform::TextFile opened = platform::TextFile::kOpen;
    if (!readLog(path, bytes, opened)) {
      std::string other;
      platform::TextFile packed = platform::TextFile::kOpen;
      // An absent log is passed over when its .gz is absent too. If a packed one is there, later
      // marks or take-backs may lie in it unread, so the run stops rather than clear a mark that
      // may belong to another night.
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
    // Where this log repeats the chosen night, the sections up to and including it are dropped:
    // with the night at index 1 of 3, from becomes 2 and one section stays. Without a match from
    // stays 0 and the whole list counts as later.
    std::size_t from = 0;
    for (std::size_t i = 0; i < nights.size(); ++i) {
      const LoggedNight& n = nights[i];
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

int Unmark::chooseNight() {
  std::string bytes;
  platform::TextFile opened = platform::TextFile::kOpen;
  const bool read = readLog(fromLog, bytes, opened);
  if (!read) {
    const char* why = opened == platform::TextFile::kAbsent       ? "there is no such file"
                      : opened == platform::TextFile::kNotRegular ? "it is no regular file"
                      : opened == platform::TextFile::kUnreadable ? "it cannot be opened"
                                                                  : "reading it failed";
    tell(fmt::format("nothing changed: the log {} cannot be read: {}.", shown(fromLog), why));
    return code(UnmarkStatus::kTrouble);
  }
  // 1F 8B opens a gzip file. Its packed bytes hold no readable sections, so without this test the
  // message would wrongly speak of a night that is missing.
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
      // The pointer is overwritten by each run met, so the last one in the log stays. It points
      // into nights, which is const and lives to the end of this method.
      if (isRun(n)) chosen = &n;
    }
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
      // A leftover report and an earlier take-back are no nights to choose. A matching night
      // without a run is remembered in notRun, but it matters only when no run matches as well.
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
    // A date alone can match two runs. Guessing could clear the marks of the wrong night, so the
    // run stops and lists the date lines to choose from.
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
  // Set before the refusals below, and not empty from here on; section() and finish() take that as
  // the sign that a night is being taken back.
  nightDate = chosen->date;
  if (chosen->kind == NightKind::kOldRun) {
    tell(fmt::format(
        "nothing changed: the night of {} (line {} of {}) was logged before the log named the "
        "users a night newly marks, so what it marked cannot be known. Its report lines name "
        "the users; take them back by name (tolvane-unmark NAME...).",
        chosen->date, chosen->line, shown(fromLog)));
    return code(UnmarkStatus::kUnknown);
  }
  if (!chosen->whole) {
    tell(fmt::format(
        "nothing changed: the section of the night of {} (line {} of {}) is not whole (cut "
        "short or edited), so what it marked cannot be known for sure. Its report lines name "
        "the users; take them back by name (tolvane-unmark NAME...).",
        chosen->date, chosen->line, shown(fromLog)));
    return code(UnmarkStatus::kUnknown);
  }
  for (const LoggedNight& n : nights) {
    if (n.kind == NightKind::kLeftover && n.date == chosen->date) {
      tell(fmt::format(
          "note: the job of {} also found the report of an earlier job that did not log it "
          "(line {} of {}); the users in it may be marked and are not taken back here.",
          n.date, n.line, shown(fromLog)));
    }
  }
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
      // Looks for a run above the chosen one in the log that marked somebody. The last match
      // stays, which is the nearest one before it.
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
    w.index = m.record - 1;
    wanted.push_back(std::move(w));
  }
  // readRecords walks wanted beside the records in one forward pass, and the search below is a
  // binary one; both need this order.
  std::sort(wanted.begin(), wanted.end(),
            [](const Wanted& a, const Wanted& b) { return a.index < b.index; });

  // What happened to these records after that night: marked again by a
  // later night, or taken back already. The mark a record carries now is
  // then not this night's.
  std::vector<const LoggedNight*> later;
  for (const LoggedNight& n : nights) {
    if (n.line > chosen->line) later.push_back(&n);
  }
  std::vector<std::vector<LoggedNight>> newer;
  // Added after the later sections of the chosen log itself, so that the list runs from old to new
  // and the newest word on a record comes last.
  if (const int st = laterLogs(*chosen, newer); st != 0) return st;
  for (const std::vector<LoggedNight>& file : newer) {
    for (const LoggedNight& n : file) later.push_back(&n);
  }
  for (const LoggedNight* n : later) {
    if (n->kind != NightKind::kRun && n->kind != NightKind::kUnmark) continue;
    for (const nightly::LoggedMark& m : n->marks) {
      const auto it =
          std::lower_bound(wanted.begin(), wanted.end(), m.record - 1,
                           [](const Wanted& w, std::uint64_t index) { return w.index < index; });
      // The log may name a record more than once, so the loop covers every entry with this index.
      // A newer section overwrites what an older one said: for a record marked again and then
      // taken back, the take-back is what stays.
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

}  // namespace tolvane::unmark
