// A take-back from start to end: its phases in turn on one board session.
#include "programs/tolvane-unmark/take_back.h"

#include <fmt/format.h>

#include "core/run/board_files.h"
#include "report/words.h"
#include "util/cp437.h"

namespace tolvane::unmark {
namespace {

Asked askedName(const std::string& name) {
  Asked a;
  a.text = name;
  if (!report::visibleToCp437(name, a.bytes, a.bad)) {
    // kept: told with the other unknown names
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
  return a;
}

// The lines when nobody is left to take back.
std::string nobodyLeft(const UnmarkOptions& options, const Decision& d, const ChosenNight& night) {
  std::string out;
  for (const std::string& line : d.aside) out += line;
  if (!night.date.empty()) {
    return out +
           say(tr("Nothing to take back from the night of {}: each of its users was skipped.\n"),
               shownMoment(night.date));
  }
  return out + (options.unkeep ? tr("Nothing to take back: nobody named carries the keep mark.\n")
                : options.keep
                    ? tr("Nothing to do: nobody named carries the delete mark, and each "
                         "carries the keep mark already.\n")
                    : tr("Nothing to take back: nobody named carries the delete mark.\n"));
}

// From the board and the night to what is decided; then written.
Status onTheBoard(Session& s, const UnmarkOptions& options, const Place& place,
                  const LogChoice& logs, std::vector<Asked>& asked) {
  // user.bbs and the nightly job's lock held, the log is read as it stands.
  UserFileHandle handle;
  bool writableNow = true;
  if (Status st = holdBoard(s, options, place, logs, handle, writableNow); st.ends) return st;
  ChosenNight night;
  if (!place.fromLog.empty()) {
    if (Status st = chooseNight(s, options, place, logs, night); st.ends) return st;
    if (!night.nothing.empty()) return nothingToDo(s, night.nothing);
  }
  Found found;
  if (Status st = readBoard(s, options, handle, writableNow, place.boardPath, asked, night, found);
      st.ends) {
    return st;
  }
  if (Status st = packedSince(night, found); st.ends) {
    (void)closeUserFile(handle);
    return st;
  }
  const RecordLayout layout = found.layout;
  Decision d = decide(options, asked, night, std::move(found));
  for (const std::string& text : d.named) job::tell(s, text);
  if (d.unknown) {
    (void)closeUserFile(handle);
    return endWith(code(UnmarkStatus::kUnknown), tr("nothing was changed."));
  }
  for (const std::string& text : d.notes) job::tell(s, text);
  if (d.change.empty()) {
    (void)closeUserFile(handle);
    std::string lines = nobodyLeft(options, d, night);
    lines += logsReadLine(night.logsRead);
    return nothingToDo(s, lines);
  }
  return writeBack(s, options, place, logs, night, std::move(d), handle, layout);
}

Status takeBack(Session& s, const UnmarkOptions& options) {
  Place place;
  if (Status st = findBoard(s, options, place); st.ends) return st;
  job::startWait(s);
  std::vector<Asked> asked = askedFor(options);
  LogChoice logs;
  if (Status st = chooseLog(s, options, place, logs); st.ends) return st;
  return onTheBoard(s, options, place, logs, asked);
}

}  // namespace

std::vector<Asked> askedFor(const UnmarkOptions& options) {
  std::vector<Asked> asked;
  for (const std::string& name : options.names) asked.push_back(askedName(name));
  for (const std::uint64_t r : options.records) {
    Asked a;
    a.text = fmt::format("--record {}", r);
    a.byRecord = true;
    a.index = r - 1;
    asked.push_back(std::move(a));
  }
  return asked;
}

Status findBoard(Session& s, const UnmarkOptions& options, Place& place) {
  platform::Platform& sys = s.sys;
  place.fromLog = options.fromLog.empty() ? std::string() : sys.absolutePath(options.fromLog);
  place.logDirGiven = options.logDir.empty() ? std::string() : sys.absolutePath(options.logDir);
  if (const std::string env = sys.envValue("TOLVANE_LOG_DIR"); !env.empty()) {
    place.logDirEnv = sys.absolutePath(env);  // from where it was set, as the nightly job takes it
  }
  // Not a word into user.bbs, where it started either (-C may not lead on).
  if (sys.streamIsFileAt(platform::StandardStream::kError, kUserFileName)) {
    return endWith(code(UnmarkStatus::kTrouble));
  }
  if (!sys.enterBoard(options.board, place.boardPath)) {
    return endWith(
        code(UnmarkStatus::kTrouble),
        say(tr("nothing changed: cannot enter the board's directory {}."), shown(options.board)));
  }
  place.board = shown(place.boardPath);
  // Lines appended to user.bbs would land behind its records: not a word
  // goes to it.
  if (sys.streamIsFileAt(platform::StandardStream::kError, kUserFileName)) {
    return endWith(code(UnmarkStatus::kTrouble));
  }
  if (sys.streamIsFileAt(platform::StandardStream::kOutput, kUserFileName)) {
    return endWith(code(UnmarkStatus::kTrouble),
                   tr("nothing changed: standard output is user.bbs itself."));
  }
  return goOn();
}

void letGo(Session& s) { s.sys.releaseLock(); }

bool putOut(Session& s, const std::string& text) {
  return s.sys.writeOutput(text.data(), text.size());
}

Status nothingToDo(Session& s, const std::string& text) {
  letGo(s);
  if (putOut(s, text)) return endWith(code(UnmarkStatus::kNothing));
  return endWith(code(UnmarkStatus::kTrouble),
                 tr("nothing to do, and that could not be written to standard output."));
}

// A night taken back from a board that holds fewer records now than the
// night saw: the board's maintenance removed users since, and the others
// moved up. Nothing of the night is taken back.
Status packedSince(const ChosenNight& night, const Found& found) {
  const std::optional<std::uint64_t> saw = night.records ? night.records : night.count;
  if (night.date.empty() || !saw || found.layout.count >= *saw) return goOn();
  return endWith(
      code(UnmarkStatus::kUnknown),
      say(tr("nothing changed: user.bbs holds {} now, fewer than the {} the night of {} saw: users "
             "were removed since (the board's maintenance packs user.bbs), so the others may stand "
             "in other records, and the night's users may be gone. Take back those still there by "
             "name or with --record N (tolvane-report shows their numbers now)."),
          usersText(found.layout.count), *saw, shownMoment(night.date)));
}

int runUnmark(platform::Platform& system, const UnmarkOptions& options) {
  Session s = job::openSession(system, kMe, options.waitMinutes);
  return job::finish(s, takeBack(s, options));
}

}  // namespace tolvane::unmark
