#include "report/board.h"

#include <climits>

#include "core/expiry/calendar.h"
#include "core/run/board_files.h"
#include "core/run/plan.h"
#include "report/board_notes.h"
#include "report/board_reasons.h"
#include "report/limits_lint.h"
#include "util/i18n.h"

namespace tolvane::report {
namespace {

constexpr std::size_t kUnknownLevelRow = kPrivilegeSlots;

RowVerdict rowVerdict(Verdict verdict, std::int16_t privilege, std::uint16_t flags) {
  switch (verdict) {
    case Verdict::kNoLimit:
      return privilegeSlot(privilege) ? RowVerdict::kNoLimit : RowVerdict::kUnknownLevel;
    case Verdict::kNotExpired:
      return RowVerdict::kActive;
    case Verdict::kFuture:
      return RowVerdict::kFuture;
    case Verdict::kKept:
      return RowVerdict::kKept;
    case Verdict::kFirstRecord:
      return RowVerdict::kFirstRecord;
    case Verdict::kExpire:
      return carriesDeleteMark(flags) ? RowVerdict::kReported : RowVerdict::kMarked;
  }
  return RowVerdict::kNoLimit;
}

// Follows the plan of a run over the board: the limits as the run reads
// them (with --limit on top), the layout, and each user decided as the run
// decides, counted as the reading asks.
struct Scan : PlanObserver {
  Scan(BoardReport& r, RunPlan& p, const PlanInput& planned, const ReportInput& in, Reading how,
       std::string d, RowSink& s)
      : report(r),
        plan(p),
        platform(planned.platform),
        input(in),
        reading(how),
        dir(std::move(d)),
        sink(s) {
    everyUser = true;
    watch.now = in.now;
    watch.atGiven = in.atGiven;
  }
  BoardReport& report;
  RunPlan& plan;
  platform::Platform& platform;
  const ReportInput& input;
  Reading reading;
  std::string dir;  // where other names of the files are looked for; empty: nowhere
  RowSink& sink;
  LimitsWatch limitsWatch;
  BoardWatch watch;
  bool runMarks = true;  // false: a run would end before writing its marks
  bool sizedUp = false;

  void limitsLoaded(LimitsFile found, PrivilegeLimits& limits) override {
    flushLimitsWatch(limitsWatch);
    // The levels that the limits file names, as the views show them.
    for (std::size_t slot = 0; slot < kPrivilegeSlots; ++slot) {
      report.limitSet[slot] = limitsWatch.setAt[slot] != 0;
    }
    for (const auto& [slot, days] : input.overrides) {
      limits[slot] = static_cast<std::uint32_t>(days);
      report.limitSet[slot] = true;
      report.limitOverride[slot] = true;
    }
    report.limits = limits;
    if (!finishLimitsWatch(limitsWatch, found, platform, dir, !input.overrides.empty())) {
      report.limitsFile.clear();
    }
  }

  bool sized(const RecordLayout& layout) override {
    report.layout = layout;
    report.fileSize = plan.fileSize;
    // A lock or a read-only file is known before the records are read: such a
    // run writes no mark.
    runMarks = plan.problem == UserFileProblem::kNone && plan.writable;
    sizedUp = true;
    return true;
  }

  bool user(const DecidedRecord& r) override {
    const DateAge age = dateAge(plan.clock, recordAgeDate(r.image));
    // Most users called neither after the moment judged nor later than all
    // before them: nothing for the clock notes (the newest call so far is
    // never after the moment).
    if (age.since > watch.newestLastCall) {
      watchClock(watch, {r.index, r.image, r.newFlags, age.since});
    }
    ++report.usersRead;
    if (reading == Reading::kGate) {
      // The share is all the gate counts; a run's own count of the users it
      // newly marks is the plan's.
      if (r.decision.verdict == Verdict::kExpire) {
        const bool marked = newlyMarked(r);
        report.marked += marked ? 1 : 0;
        ++report.reported;
      }
      return true;
    }
    row(r, age);
    return true;
  }

  void row(const DecidedRecord& r, const DateAge& age) {
    const std::uint8_t* image = r.image;
    const Decision& d = r.decision;
    UserRow row;
    row.record = r.index;
    // The bytes a run prints: a name that runs into the flags word shows the
    // mark the run sets.
    ImageBytes scratch{};
    const std::string_view name = reportedName(image, r.newFlags, scratch);
    row.name.assign(name);
    row.nameHasNul = name.size() < kImageSize;
    row.privilege = recordPrivilege(image);
    row.lastCall = recordAgeDate(image);
    row.lastCallAt = age.since;
    row.deleteMark = carriesDeleteMark(r.flags);
    row.keepMark = carriesKeepMark(r.flags);
    row.limit = d.limit;
    row.daysAway = age.days;
    row.verdict = rowVerdict(d.verdict, row.privilege, r.flags);
    // The first run that marks a user still to expire; one who carries the
    // delete mark already goes at the next maintenance anyway.
    if (!row.deleteMark &&
        (row.verdict == RowVerdict::kActive || row.verdict == RowVerdict::kFuture)) {
      if (const auto at = firstMarkingMoment(image, r.index, report.limits, plan.clock)) {
        row.expires = *at;
        row.daysLeft = (*at - plan.clock.now + kSecondsPerDay - 1) / kSecondsPerDay;
      }
    }
    row.removed = row.deleteMark || (runMarks && row.verdict == RowVerdict::kMarked);
    count(row, age);
    watchRecord(watch, row, report.warnings);
    sink.row(row);
  }

  void count(const UserRow& row, const DateAge& age) {
    const auto slot = privilegeSlot(row.privilege);
    LevelCounts& level = report.levels[slot ? *slot : kUnknownLevelRow];
    ++level.users;
    level.deleteMarked += row.deleteMark ? 1 : 0;
    level.removed += row.removed ? 1 : 0;
    report.deleteMarked += row.deleteMark ? 1 : 0;
    report.removed += row.removed ? 1 : 0;
    if (row.verdict == RowVerdict::kMarked || row.verdict == RowVerdict::kReported) {
      ++level.reported;
      ++report.reported;
      report.marked += row.verdict == RowVerdict::kMarked ? 1 : 0;
    }
    if (row.expires) {
      level.within7 += row.daysLeft <= 7 ? 1 : 0;
      level.within30 += row.daysLeft <= 30 ? 1 : 0;
    }
    level.kept += row.verdict == RowVerdict::kKept ? 1 : 0;
    if (row.daysAway < 0 || age.future) {
      ++level.future;
    } else if (row.limit > 0 && !limitNeverReached(row.limit)) {
      const auto limit = static_cast<std::int64_t>(row.limit);
      level.awayToHalf += row.daysAway <= limit / 2 ? 1 : 0;
      level.awayToLimit += row.daysAway > limit / 2 && row.daysAway <= limit ? 1 : 0;
      level.awayOverLimit += row.daysAway > limit ? 1 : 0;
    }
  }
};

// The gate's scan and a run's observer on one plan.
struct ScanAndRun : PlanObserver {
  ScanAndRun(Scan& s, PlanObserver& r) : scan(s), run(r) { everyUser = true; }
  Scan& scan;
  PlanObserver& run;
  void limitsLoaded(LimitsFile found, PrivilegeLimits& limits) override {
    scan.limitsLoaded(found, limits);
    run.limitsLoaded(found, limits);
  }
  bool refusesFile(const platform::OpenedFile& file) override { return run.refusesFile(file); }
  bool sized(const RecordLayout& layout) override {
    return scan.sized(layout) && run.sized(layout);
  }
  bool user(const DecidedRecord& r) override {
    if (!scan.user(r)) return false;
    return (!run.everyUser && r.decision.verdict != Verdict::kExpire) || run.user(r);
  }
};

// A run that ends before its marks: the maintenance removes only the users
// already marked.
void noMarksWritten(BoardReport& report) {
  report.removed = report.deleteMarked;
  for (LevelCounts& level : report.levels) level.removed = level.deleteMarked;
}

// Where a look reads the board, and how its texts name it.
struct BoardPaths {
  std::string dir;          // the board's directory, as read
  std::string limitsPath;   // the limits file read
  std::string shownBoard;   // the board in texts
  std::string shownLimits;  // the limits file in texts
};

// The report of a look that follows the plan of a run.
// With run, a run's observer sees the plan too (a kRun plan).
BoardReport follow(const PlanInput& planInput, const ReportInput& input, const BoardPaths& paths,
                   Reading reading, RowSink& sink, RunPlan& plan, PlanObserver* run = nullptr) {
  BoardReport report;
  report.limitsFile = paths.limitsPath;
  report.limitsPath = paths.shownLimits;
  Scan scan(report, plan, planInput, input, reading, paths.dir, sink);
  scan.limitsWatch.warnings = &report.warnings;
  scan.limitsWatch.path = paths.shownLimits;
  PlanInput in = planInput;
  in.limitsLines = watchLimitLine;
  in.limitsContext = &scan.limitsWatch;
  if (run != nullptr) {
    ScanAndRun both(scan, *run);
    planRun(in, both, plan);
  } else {
    planRun(in, scan, plan);
  }
  report.fileSize = plan.fileSize;
  report.layout = plan.layout;
  report.lastMarked = plan.lastMark;
  if (plan.problem != UserFileProblem::kNone) {
    report.runStatus = static_cast<int>(plan.status());
    report.runReason = runReason(planInput.platform, plan, paths.dir, paths.shownBoard);
    // A run that stops before its marks writes none: the maintenance removes
    // only the users already marked.
    if (scan.runMarks) noMarksWritten(report);
  }
  switch (plan.lookProblem) {
    case UserFileProblem::kNone:
      break;
    case UserFileProblem::kNoMemory:
      report.status = ReportStatus::kNoMemory;  // the report's own shortage, not a run's
      break;
    default:
      report.status =
          plan.phase == PlanPhase::kOpen ? ReportStatus::kCannotOpen : ReportStatus::kUnusable;
      break;
  }
  if (scan.sizedUp) {
    // A run that ends before its marks marks nobody: no share to judge.
    const std::uint64_t marks = plan.problem == UserFileProblem::kNone ? report.marked : 0;
    finishBoardWatch(scan.watch, report.usersRead, marks, input.maxSharePercent, report.warnings);
  }
  return report;
}

struct NoRows : RowSink {
  void row(const UserRow&) override {}
};

BoardReport readBoard(platform::Platform& platform, const ReportInput& input, Reading reading,
                      RowSink& sink) {
  BoardPaths paths;
  paths.dir = input.board;
  paths.shownBoard = input.shownBoard.empty() ? input.board : input.shownBoard;
  paths.limitsPath = input.limitsPath ? *input.limitsPath : input.board + "/" + kLimitsFileName;
  paths.shownLimits =
      input.limitsPath ? *input.limitsPath : paths.shownBoard + "/" + kLimitsFileName;
  const std::string userPath = input.board + "/" + kUserFileName;
  PlanInput plan(platform);
  plan.mode = PlanMode::kLook;
  plan.userPath = userPath.c_str();
  plan.limitsPath = paths.limitsPath.c_str();
  plan.now = input.now;
  RunPlan followed;
  return follow(plan, input, paths, reading, sink, followed);
}

}  // namespace

BoardReport makeReport(platform::Platform& platform, const ReportInput& input, RowSink& sink) {
  return readBoard(platform, input, Reading::kRows, sink);
}

BoardReport makeGateReport(platform::Platform& platform, const ReportInput& input) {
  NoRows none;
  return readBoard(platform, input, Reading::kGate, none);
}

std::string reportProblem(const BoardReport& report) {
  switch (report.status) {
    case ReportStatus::kNoMemory:
      return i18n::tr("not enough memory to read user.bbs");
    default:
      return {};
  }
}

BoardReport judgeRunPlan(const ReportInput& input, platform::Platform& platform, PlanObserver& run,
                         RunPlan& plan) {
  // The handle keeps the name it was opened by until the marks: a constant.
  PlanInput in(platform);
  in.mode = PlanMode::kRun;
  in.userPath = kUserFileName;
  in.limitsPath = kLimitsFileName;
  in.now = input.now;
  NoRows none;
  const BoardPaths paths{".", kLimitsFileName, input.board, kLimitsFileName};
  return follow(in, input, paths, Reading::kGate, none, plan, &run);
}

}  // namespace tolvane::report
