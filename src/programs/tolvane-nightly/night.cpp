#include "programs/tolvane-nightly/night.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/run/plan.h"
#include "core/run/run.h"
#include "core/userfile/user_record.h"
#include "job/night_log.h"
#include "report/board.h"
#include "report/gate.h"
#include "report/words.h"
#include "util/cp437.h"
#include "util/no_memory.h"

namespace tolvane::nightly {
namespace {

constexpr const char* kMe = "tolvane-nightly";
constexpr const char* kRunPrefix = "tolvane-run.";
constexpr unsigned kRetrySeconds = 5;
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
    if (r.newFlags != r.flags) {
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

struct Night {
  platform::Platform& sys;
  const NightOptions& options;
  std::string logDir;
  std::string log;
  std::string boardPath;  // the board's full path, as the system gives it
  std::string board;      // as shown
  std::string started;

  // A section of this night's job, dated when it started.
  LoggedNight section(NightKind kind) const {
    LoggedNight night;
    night.kind = kind;
    night.date = started;
    night.board = boardPath;
    return night;
  }

  // Trouble: one short paragraph on standard error.
  void tell(const std::string& text) { sys.toError(fmt::format("{}: {}\n", kMe, text)); }

  bool toLog(const LoggedNight& night) {
    return sys.appendLog(log, sectionText(night)) == Appended::kAll;
  }

  int stopped(int signal, Stop when) {
    LoggedNight night = section(NightKind::kNotRun);
    night.signal = sys.signalName(signal);
    night.stop = when;
    const bool logged = toLog(night);
    tell(fmt::format(
        "stopped by {} {} in {}; nobody was marked.{}", night.signal,
        when == Stop::kBeforeMarks ? "before the marks" : "before the run", board,
        logged ? "" : fmt::format(" (This could not be added to {} either.)", shown(log))));
    return code(NightStatus::kSignalBase) + signal;
  }

  // Reports of jobs that were killed before they logged them.
  void pickUpLeftovers() {
    for (const std::string& name : sys.filesStartingWith(logDir, kRunPrefix)) {
      const std::string path = logDir + "/" + name;
      std::string bytes;
      if (!sys.readFile(path, bytes)) continue;
      LoggedNight night = section(NightKind::kLeftover);
      night.file = name;
      night.lines = reportLines(bytes);
      if (toLog(night)) {
        (void)sys.removeFile(path);
        tell(
            fmt::format("found the report of an earlier job that did not log it, {}; it is now "
                        "in {}.",
                        shown(path), shown(log)));
      }
    }
  }

  int run();
  int carryOut(NightKeeper& keeper, RunPlan& plan, const std::vector<std::string>& notes);
};

const char* meaning(int status) {
  switch (status) {
    case 1:
      return "user.bbs cannot be opened, is no regular file, or another program holds a lock on "
             "it; nobody was marked";
    case 2:
      return "a record of user.bbs cannot be read whole, or its records are shorter than 240 "
             "bytes; nobody was marked";
    case 3:
      return "user.bbs cannot be written or was cut shorter, or writing a mark failed; the users "
             "in the log's \"maybe marked\" lines may carry the mark";
    case 4:
      return "user.bbs holds no whole record, or memory ran out; nobody was marked";
    default:
      return "";
  }
}

int Night::run() {
  if (!sys.envValue("TOLVANE_MAILTO").empty()) {
    tell(
        "TOLVANE_MAILTO no longer does anything: cron's MAILTO or systemd's OnFailure= tell "
        "of trouble.");
  }
  logDir = !options.logDir.empty() ? options.logDir : sys.envValue("TOLVANE_LOG_DIR");
  if (!logDir.empty()) logDir = sys.absolutePath(logDir);
  if (!sys.enterBoard(options.board, boardPath)) {
    tell(fmt::format("not run: cannot enter the board's directory {}. Nobody was marked.",
                     shown(options.board)));
    return code(NightStatus::kNotRun);
  }
  board = shown(boardPath);
  if (logDir.empty()) logDir = sys.defaultLogDir(boardPath);
  log = logDir + "/tolvane.log";
  std::string why;
  std::string mend;
  if (!sys.logUsable(logDir, log, why, mend)) {
    tell(
        fmt::format("not run: {}, so the report of a run could not be kept.\ntolvane was not "
                    "run in {}; nobody was marked.\n{}",
                    shown(why), board, shown(mend)));
    return code(NightStatus::kNotRun);
  }
  // tolvane-unmark holds the job's lock for the moment it takes marks back
  // and logs it: a little wait (within --wait) lets the night run after it.
  // A lock still held then is another job's.
  const std::int64_t lockUntil =
      sys.now() + std::min<std::int64_t>(kJobLockSeconds, std::int64_t{options.waitMinutes} * 60);
  LockTaken taken = sys.takeLock(logDir + "/tolvane.lock");
  while (taken == LockTaken::kHeld && sys.now() < lockUntil) {
    if (const int s = sys.stopRequest(); s != 0) {
      // The lock is another job's: the log is left to it.
      tell(fmt::format("stopped by {} while it waited for {}/tolvane.lock; nobody was marked.",
                       sys.signalName(s), shown(logDir)));
      return code(NightStatus::kSignalBase) + s;
    }
    sys.sleepSeconds(1);
    taken = sys.takeLock(logDir + "/tolvane.lock");
  }
  switch (taken) {
    case LockTaken::kTaken:
      break;
    case LockTaken::kHeld:
      tell(
          fmt::format("not run: another nightly job holds {}/tolvane.lock, so this one did not "
                      "run in {}; nobody was marked by it.",
                      shown(logDir), board));
      return code(NightStatus::kNotRun);
    case LockTaken::kNotRegular:
    case LockTaken::kCannotOpen:
      tell(
          fmt::format("not run: the lock file {}/tolvane.lock cannot be opened; it must be a "
                      "regular file of the board's user (or absent). Nobody was marked.",
                      shown(logDir)));
      return code(NightStatus::kNotRun);
  }
  started = dateText(sys.now());
  pickUpLeftovers();

  // The gate and the run on one plan, judged afresh while another program
  // holds user.bbs.
  const std::int64_t waitUntil = sys.now() + std::int64_t{options.waitMinutes} * 60;
  for (;;) {
    if (const int s = sys.stopRequest(); s != 0) return stopped(s, Stop::kBeforeRun);
    report::ReportInput input;
    input.board = board;
    input.now = sys.now();
    input.maxSharePercent = options.maxShare;
    NightKeeper keeper(sys);
    RunPlan plan;
    const report::BoardReport gate = report::judgeRunPlan(input, sys, keeper, plan);
    if (plan.problem == UserFileProblem::kLocked && plan.phase == PlanPhase::kOpen) {
      if (sys.now() < waitUntil) {
        sys.sleepSeconds(kRetrySeconds);
        continue;
      }
      LoggedNight night = section(NightKind::kRun);
      night.status = 1;
      night.records = 0;
      night.lines.push_back(
          fmt::format("note: another program held a lock on user.bbs for {} (a caller online?); "
                      "nobody was marked",
                      minutesText(options.waitMinutes)));
      const bool logged = toLog(night);
      tell(
          fmt::format("status 1 in {}: another program held a lock on user.bbs for {}; "
                      "nobody was marked.{}",
                      board, minutesText(options.waitMinutes),
                      logged ? "" : fmt::format(" (This could not be added to {}.)", shown(log))));
      return 1;
    }
    const std::vector<std::string> reasons = report::checkReasons(gate);
    if (!reasons.empty()) {
      // The gate's words are UTF-8 already.
      LoggedNight night = section(NightKind::kRefused);
      for (const std::string& r : reasons) night.lines.push_back(shown(r));
      for (const std::string& n : report::clockNotes(gate))
        night.lines.push_back(shown(fmt::format("note: {}", n)));
      const bool logged = toLog(night);
      std::string lines;
      for (const std::string& line : night.lines) lines += fmt::format("  {}\n", line);
      tell(fmt::format(
          "not run in {}, the check refused it. Nobody was marked.{}\n{}", board,
          logged ? "" : fmt::format(" (This could not be added to {} either.)", shown(log)),
          lines));
      return code(NightStatus::kRefused);
    }
    std::vector<std::string> notes;
    for (const report::Warning& w : gate.warnings)
      notes.push_back(shown(fmt::format("note: {}", w.text)));
    return carryOut(keeper, plan, notes);
  }
}

int Night::carryOut(NightKeeper& keeper, RunPlan& plan, const std::vector<std::string>& notes) {
  if (const int s = sys.stopRequest(); s != 0) return stopped(s, Stop::kBeforeRun);
  const RunOutput output = runOutput(plan, keeper);
  const std::string_view bytes(keeper.result.report.items, output.length);
  // The report is on disk, whole, before the first mark.
  const std::string reportPath = fmt::format("{}/{}{}.txt", logDir, kRunPrefix, sys.processId());
  if (!sys.writeNewFile(reportPath, bytes)) {
    (void)sys.removeFile(reportPath);
    tell(
        fmt::format("not run: no file for the report could be written in {}. tolvane was not "
                    "run in {}; nobody was marked.",
                    shown(logDir), board));
    return code(NightStatus::kNotRun);
  }
  // A stop asked for until now ends the night before the first mark.
  if (const int s = sys.stopRequest(); s != 0) {
    (void)sys.removeFile(reportPath);
    return stopped(s, Stop::kBeforeMarks);
  }
  noteWritingBegun(reportPath);  // memory running out from here on keeps the report
  const int status = static_cast<int>(
      output.marks ? exitStatusFor(writeMarks(plan.handle, plan.layout, keeper.result.marks))
                   : plan.status());
  const int signal = sys.stopRequest();

  LoggedNight night = section(NightKind::kRun);
  if (signal != 0) {
    night.stop = Stop::kWhileMarking;
    night.signal = sys.signalName(signal);
  }
  night.status = status;
  night.reported = output.marks ? plan.reported : 0;
  night.records = plan.layout.count;
  night.lines = runLines(bytes, keeper.lineEnds);
  night.lines.insert(night.lines.end(), notes.begin(), notes.end());
  if (status == 0 || status == 3) night.marks = std::move(keeper.marks);
  const std::uint64_t marked = status == 0 ? night.marks.size() : 0;
  const bool logged = toLog(night);
  if (logged) (void)sys.removeFile(reportPath);
  const std::string where =
      logged ? fmt::format("Its report is in {}.", shown(log))
             : fmt::format(
                   "Its report could not be added to {}; it is kept, in code page 437, in "
                   "{}.",
                   shown(log), shown(reportPath));
  if (signal != 0) {
    tell(
        fmt::format("stopped by {} while tolvane ran in {}; it ended with status {}: the users "
                    "newly marked are in its report. {}",
                    sys.signalName(signal), board, status, where));
    return code(NightStatus::kSignalBase) + signal;
  }
  if (status != 0) {
    tell(fmt::format("tolvane ended with status {} in {}: {}. {}", status, board, meaning(status),
                     where));
    return status;
  }
  if (!logged) {
    tell(fmt::format("report not logged: tolvane ran in {} with status 0 and marked {} users. {}",
                     board, marked, where));
    return code(NightStatus::kNotLogged);
  }
  return 0;
}

}  // namespace

// "0 minutes", "1 minute", "5 minutes".
std::string minutesText(unsigned minutes) {
  return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
}

std::string dateText(std::int64_t t) {
  // The date line keeps the form of the shell job's: "+hhmm", no colon.
  const std::optional<std::int64_t> offset = report::utcOffsetAt(t);
  if (!offset) return fmt::format("@{}", t);
  const std::int64_t minutes = (*offset < 0 ? -*offset : *offset) / 60;
  return fmt::format("{} {}{:02}{:02}", report::localTime(t, ' '), *offset < 0 ? '-' : '+',
                     minutes / 60, minutes % 60);
}

int runNight(platform::Platform& system, const NightOptions& options) {
  Night night{system, options, {}, {}, {}, {}, {}};
  return night.run();
}

}  // namespace tolvane::nightly
