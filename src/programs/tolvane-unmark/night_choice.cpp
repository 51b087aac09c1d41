// Which log a take-back reads and writes, and which night of it is taken
// back: the night's marks, and what newer sections tell of them.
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
#include "programs/tolvane-unmark/take_back.h"
#include "report/words.h"
#include "util/cp437.h"

namespace tolvane::unmark {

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
    logDir = sys.defaultLogDir(boardPath);
    named = false;
    platform::FileHandle file = platform::kNoFile;
    const std::string path = logDir + "/" + kLogName;
    if (sys.openTextFile(path.c_str(), file) != platform::TextFile::kOpen) logDir.clear();
    if (file != platform::kNoFile) (void)sys.closeFile(file);
  }
  if (logDir.empty()) return 0;
  log = logDir + "/" + kLogName;
  liveLog = log;
  std::string why;
  std::string mend;
  if (!sys.logUsable(logDir, log, why, mend)) {
    // The job's own mends (a chown, say) would not suit a person who runs
    // this by hand under another account. A dry run decides as the
    // take-back would, and says so.
    const std::string text = fmt::format(
        "{}. Run tolvane-unmark as the user who runs the nightly job and owns its log, or name "
        "the right directory with --log-dir.",
        shown(why));
    if (named) {
      tell(fmt::format("nothing changed: {}", text));
      return code(UnmarkStatus::kTrouble);
    }
    tell(fmt::format("note: what is taken back {} not added to the log: {}",
                     options.dryRun ? "would be" : "is", text));
    logUnusable = true;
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
  const std::size_t from = runs.size() > 5 ? runs.size() - 5 : 0;
  for (std::size_t i = from; i < runs.size(); ++i) {
    out += fmt::format("\n  {} (newly marked {})", runs[i]->date, runs[i]->newlyMarked);
  }
  return out;
}

}  // namespace

bool Unmark::readLog(const std::string& path, std::string& bytes, platform::TextFile& opened) {
  platform::FileHandle file = platform::kNoFile;
  opened = sys.openTextFile(path.c_str(), file);
  bool read = opened == platform::TextFile::kOpen;
  for (std::array<char, 65536> buf{}; read;) {
    const std::int64_t n = sys.readSome(file, buf.data(), buf.size());
    if (n <= 0) {
      read = n == 0;
      break;
    }
    bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (file != platform::kNoFile) (void)sys.closeFile(file);
  return read;
}

namespace {

// A log of the rotation beside the nightly log: tolvane.log itself, the
// numbered ones (tolvane.log.K) and logrotate's dated ones
// (tolvane.log-YYYYMMDD), each perhaps compressed (.gz). Other names are not
// guessed at.
struct RotatedLog {
  std::string name;  // without ".gz"
  bool packed = false;
  int kind = 0;             // 0 numbered, 1 dated, 2 the live log: oldest kinds first
  std::uint64_t order = 0;  // numbered: K (higher is older); dated: the date
};

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool rotatedLog(std::string_view name, RotatedLog& log) {
  log.packed = name.ends_with(".gz");
  if (log.packed) name.remove_suffix(3);
  log.name = std::string(name);
  std::string_view rest = name;
  if (!rest.starts_with(kLogName)) return false;
  rest.remove_prefix(std::string_view(kLogName).size());
  if (rest.empty()) {
    log.kind = 2;
    return !log.packed;
  }
  const char how = rest.front();
  rest.remove_prefix(1);
  if ((how != '.' && how != '-') || !allDigits(rest) || rest.size() > 14) return false;
  if (how == '.' && rest.front() == '0') return false;
  std::uint64_t n = 0;
  (void)std::from_chars(rest.data(), rest.data() + rest.size(), n);
  log.kind = how == '.' ? 0 : 1;
  log.order = n;
  return how == '.' || rest.size() >= 8;
}

// Oldest first: numbered from the highest K, then dated, then the live log.
bool olderLog(const RotatedLog& a, const RotatedLog& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.kind == 0 ? a.order > b.order : a.order < b.order;
}

bool sameNight(const LoggedNight& a, const LoggedNight& b) {
  return a.kind == b.kind && a.date == b.date && a.status == b.status &&
         a.newlyMarked == b.newlyMarked && a.records == b.records;
}

}  // namespace

// The sections that came after the chosen night, from the logs of its
// rotation: those newer than the --from-log log (or, for a copy of a log
// kept elsewhere, those after the rotated log that holds the night). In a
// log that holds the night too, only what follows it counts.
int Unmark::laterLogs(const LoggedNight& chosen, std::vector<std::vector<LoggedNight>>& later) {
  const std::string fromName = fileNameOf(fromLog);
  RotatedLog self;
  const bool inRotation = rotatedLog(fromName, self) && !self.packed;
  const std::string dir = inRotation        ? directoryOf(fromLog)
                          : liveLog.empty() ? std::string()
                                            : directoryOf(liveLog);
  if (dir.empty()) return 0;
  std::vector<RotatedLog> logs;
  for (const std::string& name : sys.filesStartingWith(dir, kLogName)) {
    RotatedLog r;
    if (rotatedLog(name, r)) {
      logs.push_back(std::move(r));
    } else if (fmt::format("{}/{}", dir, name) != fromLog) {
      tell(fmt::format(
          "nothing changed: {}/{} is beside the log, but its name is none of a rotation "
          "(tolvane.log.K, tolvane.log-YYYYMMDD, either with .gz), so whether it holds later "
          "nights cannot be told. Unpack or rename it, or move it away.",
          shown(dir), shown(name)));
      return code(UnmarkStatus::kTrouble);
    }
  }
  std::sort(logs.begin(), logs.end(), olderLog);
  // A log unpacked beside its .gz is read, the .gz passed over.
  std::erase_if(logs, [&](const RotatedLog& r) {
    return r.packed && std::any_of(logs.begin(), logs.end(), [&](const RotatedLog& o) {
             return !o.packed && o.name == r.name;
           });
  });
  // Where the night stands in the rotation.
  std::size_t from = logs.size();
  bool byInstant = false;  // a copy whose night no log here holds
  for (std::size_t i = 0; i < logs.size() && inRotation; ++i) {
    if (logs[i].name == fromName && !logs[i].packed) from = i + 1;
  }
  // Logs read already while the night was looked for: not read again.
  std::vector<std::optional<std::vector<LoggedNight>>> read(logs.size());
  if (!inRotation) {
    for (std::size_t i = 0; i < logs.size(); ++i) {
      if (logs[i].packed) continue;
      std::string bytes;
      platform::TextFile opened = platform::TextFile::kOpen;
      const std::string path = fmt::format("{}/{}", dir, logs[i].name);
      if (path == fromLog || !readLog(path, bytes, opened)) continue;
      read[i] = nightly::nightsOfBoard(bytes, boardPath);
      for (const LoggedNight& n : *read[i]) {
        if (sameNight(n, chosen)) from = std::min(from, i);
      }
    }
    byInstant = from == logs.size();
    if (byInstant) from = 0;
  }
  for (std::size_t i = from; i < logs.size(); ++i) {
    const std::string path = fmt::format("{}/{}", dir, logs[i].name);
    if (path == fromLog) continue;
    std::vector<LoggedNight> nights = read[i] ? std::move(*read[i]) : std::vector<LoggedNight>{};
    if (logs[i].packed) {
      tell(fmt::format(
          "nothing changed: {}.gz is compressed, so what happened after that night (a later "
          "night's marks, a take-back) cannot be known. Unpack it first: zcat {}.gz > {}",
          shown(path), shown(path), shown(path)));
      return code(UnmarkStatus::kTrouble);
    }
    if (!read[i]) {
      std::string bytes;
      platform::TextFile opened = platform::TextFile::kOpen;
      if (!readLog(path, bytes, opened)) {
        if (opened == platform::TextFile::kAbsent) continue;  // rotated away meanwhile
        tell(fmt::format(
            "nothing changed: {} cannot be read, so what happened after that night (a later "
            "night's marks, a take-back) cannot be known.",
            shown(path)));
        return code(UnmarkStatus::kTrouble);
      }
      nights = nightly::nightsOfBoard(bytes, boardPath);
    }
    keepLater(path, chosen, byInstant, nights, later);
  }
  // The nightly job's own log, when the night came from elsewhere.
  if (!liveLog.empty() && directoryOf(liveLog) != dir && liveLog != fromLog) {
    std::string bytes;
    platform::TextFile opened = platform::TextFile::kOpen;
    if (readLog(liveLog, bytes, opened)) {
      std::vector<LoggedNight> nights = nightly::nightsOfBoard(bytes, boardPath);
      keepLater(liveLog, chosen, true, nights, later);
    } else if (opened != platform::TextFile::kAbsent) {
      tell(fmt::format(
          "nothing changed: {} cannot be read, so what happened after that night (a later "
          "night's marks, a take-back) cannot be known.",
          shown(liveLog)));
      return code(UnmarkStatus::kTrouble);
    }
  }
  return 0;
}

// The sections of a later log that follow the chosen night: all of them, or
// those after the night where the log holds it too (a copy); byInstant, for
// a log that may be older, only those dated after the night.
void Unmark::keepLater(const std::string& path, const LoggedNight& chosen, bool byInstant,
                       std::vector<LoggedNight>& nights,
                       std::vector<std::vector<LoggedNight>>& later) {
  logsRead.push_back(path);
  std::size_t after = 0;
  for (std::size_t k = 0; k < nights.size(); ++k) {
    if (sameNight(nights[k], chosen)) after = k + 1;
  }
  const std::optional<std::int64_t> instant = nightly::nightInstant(chosen.date);
  if (after == 0 && byInstant) {
    while (after < nights.size()) {
      const std::optional<std::int64_t> t = nightly::nightInstant(nights[after].date);
      if (!t || !instant || *t >= *instant) break;
      ++after;
    }
  }
  nights.erase(nights.begin(), nights.begin() + static_cast<std::ptrdiff_t>(after));
  later.push_back(std::move(nights));
}

// Whether the --from-log log is the live log of a rotation (nothing newer).
bool Unmark::isLiveLog() const { return fileNameOf(fromLog) == kLogName || fromLog == liveLog; }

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
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    const std::string unpacked =
        fromLog.ends_with(".gz") ? fromLog.substr(0, fromLog.size() - 3) : fromLog + ".log";
    tell(fmt::format(
        "nothing changed: the log {} is compressed. Unpack it beside it, where the later logs "
        "of its rotation are found, and give that:\n  zcat {} > {}\n  tolvane-unmark "
        "--from-log {} ...",
        shown(fromLog), shown(fromLog), shown(unpacked), shown(unpacked)));
    return code(UnmarkStatus::kTrouble);
  }
  logsRead.push_back(fromLog);
  const std::vector<LoggedNight> nights = nightly::nightsOfBoard(bytes, boardPath);
  const LoggedNight* chosen = nullptr;
  if (options.night.empty()) {
    for (const LoggedNight& n : nights) {
      if (isRun(n)) chosen = &n;
    }
    if (chosen == nullptr) {
      bool refused = false;
      for (const LoggedNight& n : nights) {
        refused = refused || n.kind == NightKind::kRefused || n.kind == NightKind::kNotRun;
      }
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
  nightRecords = chosen->records;
  nightCount = chosen->countLine;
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
  if (const int st = laterLogs(*chosen, newer); st != 0) return st;
  if (newer.empty() && liveLog.empty() && !isLiveLog()) {
    tell(fmt::format(
        "note: no nightly log directory is known and no log newer than {} was found, so a mark "
        "that a later night set cannot be told from this night's. Give the nightly job's log "
        "directory with --log-dir.",
        shown(fromLog)));
  }
  for (const std::vector<LoggedNight>& file : newer) {
    for (const LoggedNight& n : file) later.push_back(&n);
  }
  for (const LoggedNight* n : later) {
    if (n->kind == NightKind::kRun && !n->whole) {
      tell(fmt::format(
          "nothing changed: a later night of {} ({}) is logged in a section that is not whole "
          "(cut short or edited), so what it marked cannot be known, nor whether it marked this "
          "night's users again. Take the users back by name or with --record N.",
          board, n->date));
      return code(UnmarkStatus::kUnknown);
    }
    if (n->kind == NightKind::kLeftover) {
      // An earlier job's report, logged later: the users it names may carry
      // that job's mark.
      for (Wanted& w : wanted) {
        const std::string line = fmt::format("User {} (", report::cp437ToVisible(w.mark.name));
        for (const std::string& l : n->lines) {
          if (l.starts_with(line) && l.ends_with(" wurde gel\u00f6scht") && w.later.empty()) {
            w.later = fmt::format(
                "the report of an earlier job, found on {}, names this user; the mark may be "
                "that job's",
                n->date);
          }
        }
      }
      continue;
    }
    if (n->kind != NightKind::kRun && n->kind != NightKind::kUnmark) continue;
    for (const nightly::LoggedMark& m : n->marks) {
      const auto it =
          std::lower_bound(wanted.begin(), wanted.end(), m.record - 1,
                           [](const Wanted& w, std::uint64_t index) { return w.index < index; });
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
