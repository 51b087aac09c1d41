#include "programs/tolvane-nightly/night.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/run/plan.h"
#include "core/run/run.h"
#include "core/userfile/user_record.h"
#include "job/board_user.h"
#include "job/night_log.h"
#include "job/session.h"
#include "job/status.h"
#include "report/board.h"
#include "report/gate.h"
#include "report/words.h"
#include "util/cp437.h"
#include "util/i18n.h"
#include "util/no_memory.h"

namespace tolvane::nightly {
namespace {

using i18n::tr;
using job::endWith;
using job::Status;

using i18n::say;

constexpr const char* kMe = "tolvane-nightly";
constexpr const char* kRunPrefix = "tolvane-run.";
constexpr std::int64_t kJobLockSeconds = 30;

// The run's keeper, which also notes where each report line ends and who is
// newly marked, with the fingerprint of the record as the run read it.
struct NightKeeper : RunKeeper {
  using RunKeeper::RunKeeper;
  std::vector<std::size_t> lineEnds;
  std::vector<LoggedMark> marks;
  std::uint32_t recordLength = 0;
  bool sized(const RecordLayout& layout) override {
    const bool kept = RunKeeper::sized(layout);
    recordLength = layout.recordLength;
    lineEnds.push_back(result.report.size);
    return kept;
  }
  bool user(const DecidedRecord& r) override {
    if (!RunKeeper::user(r)) return false;
    lineEnds.push_back(result.report.size);
    if (newlyMarked(r)) {
      ImageBytes scratch{};
      marks.push_back({r.index + 1, r.flags, std::string(reportedName(r.image, r.flags, scratch)),
                       recordFingerprint(r.image, recordLength)});
    }
    return true;
  }
};

// The run's report as lines of the log: split where each of its lines ended,
// so that no name splits a line.
std::vector<std::string> runLines(std::string_view bytes, const std::vector<std::size_t>& ends) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  auto add = [&](std::size_t to) {
    std::string_view line = bytes.substr(from, to - from);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(report::cp437ToVisible(line));
    from = to;
  };
  for (const std::size_t end : ends) {
    if (end > bytes.size()) break;
    if (end > from) add(end);
  }
  if (from < bytes.size()) add(bytes.size());
  return lines;
}

// Where the night works: its log directory and log, the board as the system
// gives it and as shown, and the moment the night started.
struct Place {
  std::string logDir;
  std::string log;
  std::string boardPath;
  std::string board;
  std::string boardUser;  // the owner of user.bbs, empty when unknown
  std::string started;
};

struct Night {
  job::Session session;
  const NightOptions& options;
  Place place;
  platform::Platform& sys() { return session.sys; }
};

// A section of this night's job, dated when it started.
LoggedNight section(const Night& n, NightKind kind) {
  LoggedNight night;
  night.kind = kind;
  night.date = n.place.started;
  night.board = n.place.boardPath;
  return night;
}

bool toLog(Night& n, const LoggedNight& night) {
  return job::appendToLog(n.sys(), n.place.log, sectionText(night)) == Appended::kAll;
}

// " (This could not be added to LOG[ either].)" when it could not.
std::string notAdded(const Night& n, bool logged, bool either) {
  if (logged) return {};
  return say(either ? tr(" (This could not be added to {} either.)")
                    : tr(" (This could not be added to {}.)"),
             shown(n.place.log));
}

Status stopped(Night& n, int signal, Stop when) {
  LoggedNight night = section(n, NightKind::kNotRun);
  night.signal = n.sys().signalName(signal);
  night.stop = when;
  const bool logged = toLog(n, night);
  return endWith(
      code(NightStatus::kSignalBase) + signal,
      say(when == Stop::kBeforeMarks
              // TRANSLATORS: {0} tells what stopped the job ("stopped by SIGTERM").
              ? tr("{} before the marks in {}; nobody was marked.{}")
              : tr("{} before the run in {}; nobody was marked.{}"),
          job::stoppedText(n.session, signal), n.place.board, notAdded(n, logged, true)));
}

// Reports of jobs that were killed before they logged them.
void pickUpLeftovers(Night& n) {
  for (const std::string& name : n.sys().filesStartingWith(n.place.logDir, kRunPrefix)) {
    const std::string path = n.place.logDir + "/" + name;
    std::string bytes;
    if (!n.sys().readFile(path, bytes)) continue;
    LoggedNight night = section(n, NightKind::kLeftover);
    night.file = name;
    night.lines = reportLines(bytes);
    if (toLog(n, night)) {
      (void)n.sys().removeFile(path);
      job::tell(n.session,
                say(tr("found the report of an earlier job that did not log it, {}; it is now "
                       "in {}."),
                    shown(path), shown(n.place.log)));
    }
  }
}

// How to mend what keeps the job from running: the files given to the board's
// user, and the job run as that user.
std::string adviceFor(Night& n, const std::string& mend) {
  return job::adviceOf(
      {mend, job::runAsBoardUser(n.sys(), n.place.boardUser,
                                 commandLine(n.options, n.place.logDir, n.place.boardPath))});
}

// The log directory and the board's directory, entered; the log usable.
Status findPlace(Night& n) {
  platform::Platform& sys = n.sys();
  if (const std::string notice = oldMailtoNotice(sys); !notice.empty()) {
    job::tell(n.session, notice);
  }
  Place& p = n.place;
  p.logDir = !n.options.logDir.empty() ? n.options.logDir : sys.envValue("TOLVANE_LOG_DIR");
  if (!p.logDir.empty()) p.logDir = sys.absolutePath(p.logDir);
  if (!sys.enterBoard(n.options.board, p.boardPath)) {
    return endWith(code(NightStatus::kNotRun),
                   say(tr("not run: cannot enter the board's directory {}. Nobody was marked."),
                       shown(n.options.board)));
  }
  p.board = shown(p.boardPath);
  p.boardUser = job::boardUser(sys, p.boardPath);
  if (p.logDir.empty()) p.logDir = sys.defaultLogDir(p.boardPath);
  p.log = p.logDir + "/tolvane.log";
  std::string why;
  std::string mend;
  if (!job::logUsable(sys, p.logDir, p.log, p.boardUser, why, mend)) {
    return endWith(code(NightStatus::kNotRun),
                   // TRANSLATORS: {0} tells what is wrong with the log directory or the log.
                   say(tr("not run: {}, so the report of a run could not be kept.\ntolvane was "
                          "not run in {}; nobody was marked.\n{}"),
                       shown(why), p.board, shown(adviceFor(n, mend))));
  }
  return job::goOn();
}

// The job's lock. tolvane-unmark holds it for the moment it takes marks back
// and logs it: a little wait (within --wait) lets the night run after it. A
// lock still held then is another job's.
Status takeLock(Night& n) {
  const std::int64_t until =
      n.sys().now() +
      std::min<std::int64_t>(kJobLockSeconds, std::int64_t{n.options.waitMinutes} * 60);
  const job::LockTry got = job::takeJobLock(n.session, n.place.logDir, until);
  if (got.signal != 0) {
    // The lock is another job's: the log is left to it.
    return endWith(
        code(NightStatus::kSignalBase) + got.signal,
        say(tr("{} while it waited for {}; nobody was marked."),
            job::stoppedText(n.session, got.signal), shown(job::jobLockPath(n.place.logDir))));
  }
  switch (got.taken) {
    case LockTaken::kTaken:
      return job::goOn();
    case LockTaken::kHeld:
      return endWith(code(NightStatus::kNotRun),
                     say(tr("not run: another nightly job holds {}, so this one did not run in {}; "
                            "nobody was marked by it."),
                         shown(job::jobLockPath(n.place.logDir)), n.place.board));
    case LockTaken::kNotRegular:
    case LockTaken::kCannotOpen:
      break;
  }
  const std::string advice =
      adviceFor(n, job::lockFileMend(n.sys(), n.place.logDir, n.place.boardUser));
  return endWith(code(NightStatus::kNotRun),
                 say(tr("not run: {}. Nobody was marked.{}{}"), job::lockFileText(n.place.logDir),
                     advice.empty() ? "" : "\n", shown(advice)));
}

// The gate and the run on one plan.
struct Judged {
  explicit Judged(platform::Platform& sys) : keeper(sys) {}
  NightKeeper keeper;
  RunPlan plan;
  report::BoardReport gate;
  bool busy() const {
    return plan.problem == UserFileProblem::kLocked && plan.phase == PlanPhase::kOpen;
  }
};

void judge(Night& n, Judged& j) {
  report::ReportInput input;
  input.board = n.place.board;
  input.now = n.sys().now();
  input.maxSharePercent = n.options.maxShare;
  j.gate = report::judgeRunPlan(input, n.sys(), j.keeper, j.plan);
}

// user.bbs stayed locked by another program for --wait minutes: status 1.
Status boardStayedBusy(Night& n) {
  LoggedNight night = section(n, NightKind::kRun);
  night.status = 1;
  night.records = 0;
  const std::string held = job::boardHeldText(n.session);
  // A line for people in the log, in the job's language.
  night.lines.push_back(say(tr("note: {} (a caller online?); nobody was marked"), held));
  const bool logged = toLog(n, night);
  return endWith(1, say(tr("status 1 in {}: {}; nobody was marked.{}"), n.place.board, held,
                        notAdded(n, logged, false)));
}

// The gate's refusal, when it refuses; the gate's words are UTF-8 already.
Status gateRefusal(Night& n, const report::BoardReport& gate) {
  const std::vector<std::string> reasons = report::checkReasons(gate);
  if (reasons.empty()) return job::goOn();
  LoggedNight night = section(n, NightKind::kRefused);
  for (const std::string& r : reasons) night.lines.push_back(shown(r));
  for (const std::string& note : report::clockNotes(gate))
    night.lines.push_back(shown(say(tr("note: {}"), note)));
  const bool logged = toLog(n, night);
  std::string lines;
  for (const std::string& line : night.lines) lines += fmt::format("  {}\n", line);
  return endWith(code(NightStatus::kRefused),
                 say(tr("not run in {}, the check refused it. Nobody was marked.{}\n{}"),
                     n.place.board, notAdded(n, logged, true), lines));
}

Status carryOut(Night& n, Judged& j, const std::vector<std::string>& notes);

// The gate and the run, judged afresh while another program holds user.bbs.
Status judgeAndRun(Night& n) {
  job::startWait(n.session);
  std::unique_ptr<Judged> judged;
  const job::Tried tried = job::tryWhileBusy(n.session, {}, {}, [&] {
    judged.reset();
    judged = std::make_unique<Judged>(n.sys());
    judge(n, *judged);
    return judged->busy() ? job::Try::kBoardBusy : job::Try::kHeld;
  });
  if (tried.signal != 0) return stopped(n, tried.signal, Stop::kBeforeRun);
  if (tried.met == job::Try::kBoardBusy) return boardStayedBusy(n);
  if (Status refused = gateRefusal(n, judged->gate); refused.ends) return refused;
  std::vector<std::string> notes;
  for (const report::Warning& w : judged->gate.warnings)
    notes.push_back(shown(say(tr("note: {}"), w.text)));
  return carryOut(n, *judged, notes);
}

const char* meaning(int status) {
  switch (status) {
    case 1:
      return tr(
          "user.bbs cannot be opened, is no regular file, or another program holds a lock on it; "
          "nobody was marked");
    case 2:
      return tr(
          "a record of user.bbs cannot be read whole, or its records are shorter than 240 bytes; "
          "nobody was marked");
    case 3:
      return tr(
          "user.bbs cannot be written or was cut shorter, or writing a mark failed; the users in "
          "the log's \"maybe marked\" lines may carry the mark");
    case 4:
      return tr("user.bbs holds no whole record, or memory ran out; nobody was marked");
    default:
      return "";
  }
}

// How a run that took place ended: tolvane's status, a stop asked for while
// it marked, and whether its report is in the log (else in reportPath).
struct RunEnd {
  int status = 0;
  int signal = 0;
  bool logged = false;
  std::string reportPath;
  std::uint64_t marked = 0;
};

Status ranStatus(Night& n, const RunEnd& e) {
  const std::string where =
      e.logged ? say(tr("Its report is in {}."), shown(n.place.log))
               : say(tr("Its report could not be added to {}; it is kept, in code page 437, in "
                        "{}."),
                     shown(n.place.log), shown(e.reportPath));
  if (e.signal != 0) {
    return endWith(
        code(NightStatus::kSignalBase) + e.signal,
        say(tr("{} while tolvane ran in {}; it ended with status {}: the users newly marked are "
               "in its report. {}"),
            job::stoppedText(n.session, e.signal), n.place.board, e.status, where));
  }
  if (e.status != 0) {
    return endWith(e.status, say(tr("tolvane ended with status {} in {}: {}. {}"), e.status,
                                 n.place.board, meaning(e.status), where));
  }
  if (!e.logged) {
    return endWith(code(NightStatus::kNotLogged),
                   say(tr("report not logged: tolvane ran in {} with status 0 and marked {} "
                          "users. {}"),
                       n.place.board, e.marked, where));
  }
  return endWith(0);
}

// The run's section of the log, once its marks are written.
LoggedNight ranSection(Night& n, Judged& j, bool marks, std::string_view bytes, const RunEnd& e,
                       const std::vector<std::string>& notes) {
  LoggedNight night = section(n, NightKind::kRun);
  if (e.signal != 0) {
    night.stop = Stop::kWhileMarking;
    night.signal = n.sys().signalName(e.signal);
  }
  night.status = e.status;
  night.reported = marks ? j.plan.reported : 0;
  night.records = j.plan.layout.count;
  night.lines = runLines(bytes, j.keeper.lineEnds);
  night.lines.insert(night.lines.end(), notes.begin(), notes.end());
  if (e.status == 0 || e.status == 3) night.marks = std::move(j.keeper.marks);
  return night;
}

Status carryOut(Night& n, Judged& j, const std::vector<std::string>& notes) {
  platform::Platform& sys = n.sys();
  if (const int s = job::stopRequest(n.session); s != 0) return stopped(n, s, Stop::kBeforeRun);
  const RunOutput output = runOutput(j.plan, j.keeper);
  const std::string_view bytes(j.keeper.result.report.items, output.length);
  // The report is on disk, whole, before the first mark.
  RunEnd e;
  e.reportPath = fmt::format("{}/{}{}.txt", n.place.logDir, kRunPrefix, sys.processId());
  if (!sys.writeNewFile(e.reportPath, bytes)) {
    (void)sys.removeFile(e.reportPath);
    return endWith(code(NightStatus::kNotRun),
                   say(tr("not run: no file for the report could be written in {}. tolvane was "
                          "not run in {}; nobody was marked."),
                       shown(n.place.logDir), n.place.board));
  }
  // A stop asked for until now ends the night before the first mark.
  if (const int s = job::stopRequest(n.session); s != 0) {
    (void)sys.removeFile(e.reportPath);
    return stopped(n, s, Stop::kBeforeMarks);
  }
  noteWritingBegun(e.reportPath);  // memory running out from here on keeps the report
  e.status = static_cast<int>(
      output.marks ? exitStatusFor(writeMarks(j.plan.handle, j.plan.layout, j.keeper.result.marks))
                   : j.plan.status());
  e.signal = job::stopRequest(n.session);
  const LoggedNight night = ranSection(n, j, output.marks, bytes, e, notes);
  e.marked = e.status == 0 ? night.marks.size() : 0;
  e.logged = toLog(n, night);
  if (e.logged) (void)sys.removeFile(e.reportPath);
  return ranStatus(n, e);
}

Status runPhases(Night& n) {
  for (Status (*phase)(Night&) : {findPlace, takeLock}) {
    if (Status s = phase(n); s.ends) return s;
  }
  n.place.started = dateText(n.sys().now());
  pickUpLeftovers(n);
  return judgeAndRun(n);
}

}  // namespace

int runNight(platform::Platform& system, const NightOptions& options) {
  Night night{job::openSession(system, kMe, options.waitMinutes), options, {}};
  return job::finish(night.session, runPhases(night));
}

}  // namespace tolvane::nightly
