#include "programs/tolvane-nightly/night.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "core/run/plan.h"
#include "core/run/run.h"
#include "core/userfile/user_record.h"
#include "job/night_log.h"
#include "report/board.h"
#include "report/gate.h"
#include "report/words.h"
#include "util/cp437.h"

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

std::string usageText(const std::string& defaultLogDir) {
  return "Usage: tolvane-nightly [--log-dir DIR] [--max-share PERCENT] [--wait MINUTES] "
         "[BOARD-DIR]\n"
         "The board's nightly expiry job, for cron or a systemd timer. In BOARD-DIR (default:\n"
         "the current directory) it takes the job's lock, asks the gate of\n"
         "tolvane-report --check whether a run may go ahead, runs tolvane's expiry in\n"
         "process and adds its report to tolvane.log in the log directory.\n"
         "  --log-dir DIR        the log directory (default: $TOLVANE_LOG_DIR, else\n"
         "                       " +
         defaultLogDir +
         ")\n"
         "  --max-share PERCENT  refuse a run that newly marks more of the users (default 20)\n"
         "  --wait MINUTES       wait so long for another program's lock on user.bbs\n"
         "                       (default 5)\n"
         "Exit status: tolvane's 0 to 4 when it ran, 10 refused by the gate, 11 not run,\n"
         "12 report not logged, 128+n stopped by signal n, 64 wrong arguments.\n"
         "See tolvane-nightly(8).\n";
}

namespace {

bool number(const char* text, unsigned max, unsigned& out) {
  const char* end = text + std::strlen(text);
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end || text == end || value > max) return false;
  out = value;
  return true;
}

}  // namespace

OptionArg splitOption(const char* arg) {
  OptionArg option;
  option.name = arg;
  if (const std::size_t eq = option.name.find('=');
      option.name.starts_with("--") && eq != std::string_view::npos) {
    option.inlineValue = arg + eq + 1;
    option.name = option.name.substr(0, eq);
  }
  return option;
}

bool optionValue(const OptionArg& option, int argc, char** argv, int& i, const char*& out,
                 std::string& error) {
  if (option.inlineValue != nullptr) {
    out = option.inlineValue;
    return true;
  }
  if (i + 1 >= argc) {
    error = fmt::format("{} needs a value", option.name);
    return false;
  }
  out = argv[++i];
  return true;
}

bool parseArguments(int argc, char** argv, Arguments& args, std::string& error) {
  bool boardGiven = false;
  bool optionsEnded = false;  // after "--", a board's name may begin with '-'
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (optionsEnded) {
      if (boardGiven) {
        error = "one board directory only";
        return false;
      }
      args.options.board = argv[i];
      boardGiven = true;
      continue;
    }
    const OptionArg option = splitOption(argv[i]);
    arg = option.name;
    const char* inlineValue = option.inlineValue;
    auto value = [&](const char*& out) { return optionValue(option, argc, argv, i, out, error); };
    const char* v = nullptr;
    if (inlineValue != nullptr && (arg == "--help" || arg == "--version")) {
      error = fmt::format("{} takes no value", arg);
      return false;
    }
    if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (arg == "--version" || arg == "-V") {
      args.version = true;
    } else if (arg == "--log-dir") {
      if (!value(v)) return false;
      args.options.logDir = v;
      if (args.options.logDir.empty()) {
        error = "--log-dir needs a directory";
        return false;
      }
    } else if (arg == "--max-share") {
      if (!value(v)) return false;
      if (!number(v, 100, args.options.maxShare)) {
        error = fmt::format("--max-share takes a whole number from 0 to 100, not {}", shown(v));
        return false;
      }
    } else if (arg == "--wait") {
      if (!value(v)) return false;
      if (!number(v, 24 * 60, args.options.waitMinutes)) {
        error = fmt::format("--wait takes whole minutes from 0 to 1440, not {}", shown(v));
        return false;
      }
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (!arg.empty() && arg[0] == '-') {
      error = fmt::format("unknown option {}", shown(arg));
      return false;
    } else if (boardGiven) {
      error = "one board directory only";
      return false;
    } else {
      args.options.board = argv[i];
      boardGiven = true;
    }
  }
  return true;
}

int runNight(platform::Platform& system, const NightOptions& options) {
  Night night{system, options, {}, {}, {}, {}, {}};
  return night.run();
}

}  // namespace tolvane::nightly
