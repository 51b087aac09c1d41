// What the logs tell of a night's users after that night: the sections that
// follow it in its own log and in the newer logs of its rotation, or in the
// nightly job's live log; a later night that marked them again, a take-back,
// a report of an earlier job found later.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "programs/tolvane-unmark/take_back.h"
#include "util/cp437.h"

namespace tolvane::unmark {
namespace {

bool sameNight(const LoggedNight& a, const LoggedNight& b) {
  return a.kind == b.kind && a.date == b.date && a.status == b.status &&
         a.newlyMarked == b.newlyMarked && a.records == b.records;
}

Status unknownAfter(const std::string& path) {
  return endWith(code(UnmarkStatus::kTrouble),
                 say(tr("nothing changed: {} cannot be read, so what happened after that "
                        "night (a later night's marks, a take-back) cannot be known."),
                     shown(path)));
}

// The chosen night and what the logs after it hold, file by file.
struct Later {
  Session& s;
  const Place& place;
  const LogChoice& logs;
  const LoggedNight& chosen;
  std::vector<std::string>& logsRead;
  std::vector<std::vector<LoggedNight>> newer;
};

// The sections of a later log that follow the chosen night: all of them, or
// those after the night where the log holds it too (a copy); byInstant, for
// a log that may be older, only those dated after the night.
void keepLater(Later& l, const std::string& path, bool byInstant, std::vector<LoggedNight> nights) {
  l.logsRead.push_back(path);
  std::size_t after = 0;
  for (std::size_t k = 0; k < nights.size(); ++k) {
    if (sameNight(nights[k], l.chosen)) after = k + 1;
  }
  const std::optional<std::int64_t> instant = nightly::nightInstant(l.chosen.date);
  if (after == 0 && byInstant) {
    while (after < nights.size()) {
      const std::optional<std::int64_t> t = nightly::nightInstant(nights[after].date);
      if (!t || !instant || *t >= *instant) break;
      ++after;
    }
  }
  nights.erase(nights.begin(), nights.begin() + static_cast<std::ptrdiff_t>(after));
  l.newer.push_back(std::move(nights));
}

// The logs of the rotation in dir, oldest first; a log unpacked beside its
// .gz is read, the .gz passed over. A name of no rotation beside them
// refuses: whether it holds later nights cannot be told.
Status rotationIn(const Later& l, const std::string& dir, std::vector<RotatedLog>& logs) {
  for (const std::string& name : l.s.sys.filesStartingWith(dir, kLogName)) {
    RotatedLog r;
    if (rotatedLog(name, r)) {
      logs.push_back(std::move(r));
    } else if (fmt::format("{}/{}", dir, name) != l.place.fromLog) {
      return endWith(code(UnmarkStatus::kTrouble),
                     say(tr("nothing changed: {}/{} is beside the log, but its name is none of a "
                            "rotation (tolvane.log.K, tolvane.log-YYYYMMDD, either with .gz), so "
                            "whether it holds later nights cannot be told. Unpack or rename it, or "
                            "move it away."),
                         shown(dir), shown(name)));
    }
  }
  std::sort(logs.begin(), logs.end(), olderLog);
  for (RotatedLog& r : logs) {
    r.twin = !r.packed && std::any_of(logs.begin(), logs.end(), [&](const RotatedLog& o) {
      return o.packed && o.name == r.name;
    });
  }
  std::erase_if(logs, [&](const RotatedLog& r) {
    return r.packed && std::any_of(logs.begin(), logs.end(), [&](const RotatedLog& o) {
             return !o.packed && o.name == r.name;
           });
  });
  // Numbered and dated logs side by side (logrotate's dateext switched on or
  // off meanwhile): which came later cannot be told from their names.
  const auto kindHere = [&](int kind) {
    return std::any_of(logs.begin(), logs.end(),
                       [&](const RotatedLog& r) { return r.kind == kind; });
  };
  if (kindHere(0) && kindHere(1)) {
    return endWith(code(UnmarkStatus::kTrouble),
                   say(tr("nothing changed: {} holds rotated logs named both by number "
                          "(tolvane.log.K) and by date (tolvane.log-YYYYMMDD), so which "
                          "came later cannot be told. Move the logs of the rotation no "
                          "longer used away, then take the night back."),
                       shown(dir)));
  }
  return goOn();
}

using ReadNights = std::vector<std::optional<std::vector<LoggedNight>>>;

// For a copy of a log kept elsewhere: the first log of the rotation that
// holds the night (the logs read for it are kept, not read again), or none
// (from 0, by instant).
std::size_t whereTheNightIs(Later& l, const std::string& dir, const std::vector<RotatedLog>& logs,
                            ReadNights& read, bool& byInstant) {
  std::size_t from = logs.size();
  for (std::size_t i = 0; i < logs.size(); ++i) {
    if (logs[i].packed) continue;
    std::string bytes;
    platform::TextFile opened = platform::TextFile::kOpen;
    const std::string path = fmt::format("{}/{}", dir, logs[i].name);
    if (path == l.place.fromLog || !readLog(l.s.sys, path, bytes, opened)) continue;
    read[i] = nightly::nightsOfBoard(bytes, l.place.boardPath);
    for (const LoggedNight& n : *read[i]) {
      if (sameNight(n, l.chosen)) from = std::min(from, i);
    }
  }
  byInstant = from == logs.size();
  return byInstant ? 0 : from;
}

// The logs of the rotation from the one given on.
Status readOn(Later& l, const std::string& dir, const std::vector<RotatedLog>& logs,
              std::size_t from, ReadNights& read, bool byInstant) {
  for (std::size_t i = from; i < logs.size(); ++i) {
    const std::string path = fmt::format("{}/{}", dir, logs[i].name);
    if (path == l.place.fromLog) continue;
    if (logs[i].twin) {
      // An unpacked copy left beside its .gz may be of a log that has rotated
      // on since: what it says need not be what came after the night.
      return endWith(code(UnmarkStatus::kTrouble),
                     say(tr("nothing changed: {} lies beside {}.gz, so which of them "
                            "holds what came after that night cannot be told. Remove the "
                            "unpacked copy (its night taken back), then try again."),
                         shown(path), shown(path)));
    }
    if (logs[i].packed) {
      return endWith(code(UnmarkStatus::kTrouble),
                     say(tr("nothing changed: {}.gz is compressed, so what happened after "
                            "that night (a later night's marks, a take-back) cannot be "
                            "known. Unpack it first: zcat {}.gz > {}"),
                         shown(path), shown(path), shown(path)));
    }
    if (read[i]) {
      keepLater(l, path, byInstant, std::move(*read[i]));
      continue;
    }
    std::string bytes;
    platform::TextFile opened = platform::TextFile::kOpen;
    if (!readLog(l.s.sys, path, bytes, opened)) {
      if (opened == platform::TextFile::kAbsent) continue;  // rotated away meanwhile
      return unknownAfter(path);
    }
    keepLater(l, path, byInstant, nightly::nightsOfBoard(bytes, l.place.boardPath));
  }
  return goOn();
}

// The sections that came after the chosen night, from the logs of its
// rotation: those newer than the --from-log log (or, for a copy of a log
// kept elsewhere, those after the rotated log that holds the night); then
// the nightly job's own log, when the night came from elsewhere.
Status laterLogs(Later& l) {
  const std::string& fromLog = l.place.fromLog;
  const std::string& liveLog = l.logs.liveLog;
  const std::string fromName = fileNameOf(fromLog);
  RotatedLog self;
  const bool inRotation = rotatedLog(fromName, self) && !self.packed;
  const std::string dir = inRotation        ? directoryOf(fromLog)
                          : liveLog.empty() ? std::string()
                                            : directoryOf(liveLog);
  if (dir.empty()) return goOn();
  std::vector<RotatedLog> logs;
  if (Status st = rotationIn(l, dir, logs); st.ends) return st;
  std::size_t from = logs.size();
  bool byInstant = false;  // a copy whose night no log here holds
  ReadNights read(logs.size());
  if (inRotation) {
    for (std::size_t i = 0; i < logs.size(); ++i) {
      if (logs[i].name == fromName && !logs[i].packed) from = i + 1;
    }
  } else {
    from = whereTheNightIs(l, dir, logs, read, byInstant);
  }
  if (Status st = readOn(l, dir, logs, from, read, byInstant); st.ends) return st;
  if (!liveLog.empty() && directoryOf(liveLog) != dir && liveLog != fromLog) {
    std::string bytes;
    platform::TextFile opened = platform::TextFile::kOpen;
    if (readLog(l.s.sys, liveLog, bytes, opened)) {
      keepLater(l, liveLog, true, nightly::nightsOfBoard(bytes, l.place.boardPath));
    } else if (opened != platform::TextFile::kAbsent) {
      return unknownAfter(liveLog);
    }
  }
  return goOn();
}

// An earlier job's report, logged later: the users it names may carry that
// job's mark.
void foundLater(const LoggedNight& n, std::vector<Wanted>& wanted) {
  for (Wanted& w : wanted) {
    const std::string line = fmt::format("User {} (", report::cp437ToVisible(w.mark.name));
    for (const std::string& l : n.lines) {
      if (l.starts_with(line) && l.ends_with(" wurde gel\u00f6scht") && w.later.empty()) {
        w.later = say(
            tr("the report of an earlier job, found on {}, names this user; the mark may be that "
               "job's"),
            shownMoment(n.date));
      }
    }
  }
}

// A later night's marks or take-back: the mark a record carries now is
// then not this night's.
void markedLater(const LoggedNight& n, std::vector<Wanted>& wanted) {
  for (const nightly::LoggedMark& m : n.marks) {
    const auto it =
        std::lower_bound(wanted.begin(), wanted.end(), m.record - 1,
                         [](const Wanted& w, std::uint64_t index) { return w.index < index; });
    for (auto w = it; w != wanted.end() && w->index == m.record - 1; ++w) {
      w->later = n.kind == NightKind::kRun
                     ? say(tr("the night of {} marked this record again; take that night back "
                              "instead"),
                           shownMoment(n.date))
                     : say(tr("its mark was taken back already, on {}; the mark it carries now "
                              "was set since"),
                           shownMoment(n.date));
    }
  }
}

// Whether the --from-log log is the live log of a rotation (nothing newer).
bool isLiveLog(const Place& place, const LogChoice& logs) {
  return fileNameOf(place.fromLog) == kLogName || place.fromLog == logs.liveLog;
}

}  // namespace

Status laterNights(Session& s, const Place& place, const LogChoice& logs,
                   const std::vector<LoggedNight>& nights, const LoggedNight& chosen,
                   ChosenNight& night) {
  std::vector<const LoggedNight*> later;
  for (const LoggedNight& n : nights) {
    if (n.line > chosen.line) later.push_back(&n);
  }
  Later l{s, place, logs, chosen, night.logsRead, {}};
  if (Status st = laterLogs(l); st.ends) return st;
  if (l.newer.empty() && logs.liveLog.empty() && !isLiveLog(place, logs)) {
    job::tell(s, say(tr("note: no nightly log directory is known and no log newer than {} "
                        "was found, so a mark that a later night set cannot be told from "
                        "this night's. Give the nightly job's log directory with "
                        "--log-dir."),
                     shown(place.fromLog)));
  }
  for (const std::vector<LoggedNight>& file : l.newer) {
    for (const LoggedNight& n : file) later.push_back(&n);
  }
  for (const LoggedNight* n : later) {
    if (n->kind == NightKind::kRun && !n->whole) {
      return endWith(
          code(UnmarkStatus::kUnknown),
          say(tr("nothing changed: a later night of {} ({}) is logged in a section that is "
                 "not whole (cut short or edited), so what it marked cannot be known, nor "
                 "whether it marked this night's users again. Take the users back by name "
                 "or with --record N."),
              place.board, shownMoment(n->date)));
    }
    if (n->kind == NightKind::kLeftover) {
      foundLater(*n, night.wanted);
    } else if (n->kind == NightKind::kRun || n->kind == NightKind::kUnmark) {
      markedLater(*n, night.wanted);
    }
  }
  return goOn();
}

}  // namespace tolvane::unmark
