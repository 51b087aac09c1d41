/*
 * Builds the report on a board by deciding each user record as a run would, and predicts how that
 * run would end. The limits are read first, since each decision reads them from the report; then
 * the user file is opened and scanned, and each finished row goes to the caller's sink. makeReport
 * works from the board's files and makeReportFromBytes from memory, and both join in scanUsers.
 * The BoardReport is the state that all steps share. The first problem handed to predict fixes the
 * run's status and reason, so the order of the steps decides which problem is told.
 */
#include "report/board_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>

#include "exit_status.h"
#include "expiry/calendar.h"
#include "util/board_files.h"
#include "util/cp437.h"

namespace tolvane::report {
namespace {

// Users whose privilege has no slot are counted in a row just past the last real level, so
// report.levels must hold at least kPrivilegeSlots + 1 entries.
constexpr std::size_t kUnknownLevelRow = kPrivilegeSlots;

// Walks every record of the stream, decides it as the run would, and counts.
struct Scan {
  // Both references are borrowed from the caller. The limits are read from this same report while
  // the counts are written to it, so the limits must be final before the first record.
  BoardReport& report;
  RowSink& sink;
  AgeClock clock;
  BoardWatch watch;
  bool runMarks = true;  // false: a run would end before writing its marks

  // index is the record's place in the whole file, counted from 0, and not its place in a chunk:
  // the decision gets it to know the first record, and lastMarked is taken from it.
  void record(const std::uint8_t* image, std::uint64_t index) {
    UserRow row;
    row.record = index;
    const std::uint16_t flags = recordFlags(image);
    const Decision d = decideRecord(image, index, report.limits, clock);
    // The bytes a run prints: a name that runs into the flags word shows the
    // mark the run sets.
    ImageBytes scratch{};
    const std::string_view name =
        reportedName(image, d.verdict == Verdict::kExpire ? markedFlags(flags) : flags, scratch);
    // The name is copied because the view may lie in scratch, which ends with this call, while the
    // sink receives the row as a whole.
    row.name.assign(name);
    // A name as long as the whole image met no NUL before the image ended; a shorter one stopped
    // at a NUL.
    row.nameHasNul = name.size() < kImageSize;
    row.privilege = recordPrivilege(image);
    row.lastCall = recordAgeDate(image);
    const DateAge age = dateAge(clock, row.lastCall);
    row.lastCallAt = age.since;
    row.deleteMark = (flags & kDeleteMark) != 0;
    row.keepMark = (flags & kKeepMark) != 0;
    row.limit = d.limit;
    row.daysAway = age.days;
    const auto slot = privilegeSlot(row.privilege);
    switch (d.verdict) {
      case Verdict::kNoLimit:
        // The decision is the same for a level without a limit and for a privilege value that is
        // no level. Only the slot tells them apart.
        row.verdict = slot ? RowVerdict::kNoLimit : RowVerdict::kUnknownLevel;
        break;
      case Verdict::kNotExpired:
        row.verdict = RowVerdict::kActive;
        break;
      case Verdict::kFuture:
        row.verdict = RowVerdict::kFuture;
        break;
      case Verdict::kKept:
        row.verdict = RowVerdict::kKept;
        break;
      case Verdict::kFirstRecord:
        row.verdict = RowVerdict::kFirstRecord;
        break;
      case Verdict::kExpire:
        row.verdict = (flags & kDeleteMark) != 0 ? RowVerdict::kReported : RowVerdict::kMarked;
        break;
    }
    // The first run that marks a user still to expire; one who carries the
    // delete mark already goes at the next maintenance anyway.
    if (!row.deleteMark &&
        (row.verdict == RowVerdict::kActive || row.verdict == RowVerdict::kFuture)) {
      if (const auto at = firstMarkingMoment(image, index, report.limits, clock)) {
        row.expires = *at;
        // Rounds up to whole days, so a user with one second left has 1 day left and not 0.
        // Exactly 86400 seconds give 1 day, 86401 give 2.
        row.daysLeft = (*at - clock.now + kSecondsPerDay - 1) / kSecondsPerDay;
      }
    }

    // Tells whether the next maintenance would remove the user: the delete mark is there already,
    // or the run adds it. With runMarks false only the marks already in the file count.
    row.removed = row.deleteMark || (runMarks && row.verdict == RowVerdict::kMarked);

    LevelCounts& level = report.levels[slot ? *slot : kUnknownLevelRow];
    ++level.users;
    level.deleteMarked += row.deleteMark ? 1 : 0;
    level.removed += row.removed ? 1 : 0;
    report.deleteMarked += row.deleteMark ? 1 : 0;
    report.removed += row.removed ? 1 : 0;
    // Reported counts every expired user that a run prints, marked only those who get a new mark.
    // Records come in rising order, so lastMarked ends as the highest record to be marked.
    if (row.verdict == RowVerdict::kMarked || row.verdict == RowVerdict::kReported) {
      ++level.reported;
      ++report.reported;
      if (row.verdict == RowVerdict::kMarked) {
        ++report.marked;
        report.lastMarked = index;
      }
    }
    // The two spans overlap: a user with 5 days left counts in both, one with 20 days left only in
    // within30.
    if (row.expires) {
      level.within7 += row.daysLeft <= 7 ? 1 : 0;
      level.within30 += row.daysLeft <= 30 ? 1 : 0;
    }
    level.kept += row.verdict == RowVerdict::kKept ? 1 : 0;
    // Last calls in the future are counted apart, since a negative number of days would otherwise
    // fall into the first half of the limit.
    if (row.daysAway < 0 || age.future) {
      ++level.future;
    } else if (row.limit > 0 && row.limit <= INT32_MAX) {
      // A limit of 0 and a negative one, held as a value above INT32_MAX, have no halves and are
      // left out. With a limit of 45 the half is 22: 22 days away counts to the half, 23 to 45 to
      // the limit, 46 over it.
      const auto limit = static_cast<std::int64_t>(row.limit);
      level.awayToHalf += row.daysAway <= limit / 2 ? 1 : 0;
      level.awayToLimit += row.daysAway > limit / 2 && row.daysAway <= limit ? 1 : 0;
      level.awayOverLimit += row.daysAway > limit ? 1 : 0;
    }
    // Comes after the verdict and the dates are set, because the notes are worded from them. The
    // sink gets the row last, when the report's counts already include this user.
    watchUser(watch, row, report);
    ++report.usersRead;
    sink.row(row);
  }

  void finish(unsigned maxSharePercent) { finishBoardWatch(watch, report, maxSharePercent); }
};

// A run that ends before its marks: the maintenance removes only the users
// already marked.
void noMarksWritten(BoardReport& report) {
  // Only the removed figures change. marked, reported and lastMarked stay, as they tell what the
  // run would choose and print before it failed to write.
  report.removed = report.deleteMarked;
  for (LevelCounts& level : report.levels) level.removed = level.deleteMarked;
}

// What a problem with user.bbs means for a run, by the run's own rule; the
// first problem a run would meet decides, as in a run.
void predict(BoardReport& report, UserFileProblem problem, std::string reason) {
  // Status 0 doubles as "no problem yet", so once a status other than 0 is stored, later problems
  // are dropped along with their reasons.
  if (report.runStatus != 0) return;
  report.runStatus = static_cast<int>(exitStatusFor(problem));
  report.runReason = std::move(reason);
}

// The records, from any source; what a failure means for a run.
void scanUsers(const ByteSource& source, BoardReport& report, RowSink& sink, std::int64_t now,
               bool atGiven, unsigned maxSharePercent, bool runMarks) {
  // Set before watchLayout, which needs the size to find bytes after the last whole record.
  report.fileSize = source.size;
  if (const UserFileProblem p = sizeUserFile(source, report.layout); p != UserFileProblem::kNone) {
    predict(report, p, "user.bbs holds no whole record");
    report.status = ReportStatus::kUnusable;
    return;
  }
  watchLayout(report);
  RecordStream stream;
  if (openRecordStream(report.layout, stream) != UserFileProblem::kNone) {
    report.status = ReportStatus::kNoMemory;  // the report's own shortage, not a run's
    return;
  }
  // If a problem is predicted already, no new mark counts as removed from the first record on. A
  // problem met during the scan is corrected afterwards by noMarksWritten.
  Scan scan{report, sink, makeAgeClock(now), {}, runMarks && report.runStatus == 0};
  scan.watch.now = now;
  scan.watch.atGiven = atGiven;
  for (;;) {
    RecordChunk chunk;
    if (const UserFileProblem p = readChunk(source, stream, chunk); p != UserFileProblem::kNone) {
      predict(report, p,
              p == UserFileProblem::kRecordsTooShort
                  ? fmt::format("the records of user.bbs are {} bytes long, shorter than 240",
                                report.layout.recordLength)
                  : fmt::format("record {} of user.bbs cannot be read whole", stream.next));
      report.status = ReportStatus::kUnusable;
      break;
    }
    // An empty chunk is the end of the file. Until then chunk.first + i gives the index in the
    // file: entry 3 of a chunk that starts at record 500 is record 503.
    if (chunk.count == 0) break;
    for (std::size_t i = 0; i < chunk.count; ++i) {
      scan.record(chunkImage(chunk, i), chunk.first + i);
    }
  }
  // A run that fails part way through the file writes no mark: the
  // maintenance removes only the users already marked.
  if (report.runStatus != 0 && scan.runMarks) noMarksWritten(report);
  // Runs after a failed read too: the notes then speak of the users read up to the failure.
  scan.finish(maxSharePercent);
}

// Why a run could open user.bbs for reading only.
std::string readOnlyReason(int err) {
  // A plain lack of write permission gives EACCES and takes the last wording; EPERM stands for a
  // file attribute that refuses the write.
  const char* why = err == EPERM   ? "carries the append-only or immutable attribute (chattr)"
                    : err == EROFS ? "lies on a read-only file system"
                                   : "is read-only to this user";
  return fmt::format("user.bbs {}: a run would print its report, then write no mark", why);
}

// Why user.bbs cannot be opened, for a person.
std::string openReason(UserFileProblem problem, int err, const std::string& board) {
  switch (problem) {
    case UserFileProblem::kLocked:
      return "another program holds a lock on user.bbs that a run's lock would meet (a run "
             "of tolvane, or a look with tolvane-report?)";
    case UserFileProblem::kNotRegular:
      return "user.bbs is not a regular file";
    case UserFileProblem::kAbsent: {
      const auto others = otherCase(board, kUserFileName);
      return others.empty() ? fmt::format("there is no user.bbs in {}", board)
                            : fmt::format(
                                  "there is no user.bbs in {}, only {}: tolvane looks for the "
                                  "exact name only",
                                  board, joinNames(others));
    }
    default:
      // strerror may reuse its buffer at the next call, so its text is formatted into a string at
      // once.
      return fmt::format("user.bbs cannot be opened: {}", std::strerror(err));
  }
}

// The levels that the limits file names, as the views show them.
void noteNamedLimits(const LimitsWatch& watch, BoardReport& report) {
  for (std::size_t slot = 0; slot < kPrivilegeSlots; ++slot) {
    // A line number of 0 in setAt means the file never named the level. A level named with a limit
    // of 0 therefore still counts as set.
    report.limitSet[slot] = report.limitSet[slot] || watch.setAt[slot] != 0;
  }
}

void applyOverrides(const ReportInput& input, BoardReport& report) {
  // Must run after the limits file is loaded, as it replaces what the file said. A limit of -1
  // becomes 4294967295 here, which verdictReason tells as one that never expires. If a slot comes
  // twice, the later entry wins.
  for (const auto& [slot, days] : input.overrides) {
    report.limits[slot] = static_cast<std::uint32_t>(days);
    report.limitSet[slot] = true;
    report.limitOverride[slot] = true;
  }
}

}  // namespace

const char* verdictName(RowVerdict v) {
  switch (v) {
    case RowVerdict::kMarked:
      return "marked";
    case RowVerdict::kReported:
      return "reported";
    case RowVerdict::kActive:
      return "active";
    case RowVerdict::kNoLimit:
      return "no-limit";
    case RowVerdict::kUnknownLevel:
      return "unknown-level";
    case RowVerdict::kFuture:
      return "future";
    case RowVerdict::kKept:
      return "kept";
    case RowVerdict::kFirstRecord:
      return "first-record";
  }
  return "";
}

std::string levelName(std::int16_t privilege) {
  const std::string_view keyword = privilegeKeyword(privilege);
  return keyword.empty() ? std::to_string(privilege) : std::string(keyword);
}

std::string verdictReason(const UserRow& row) {
  switch (row.verdict) {
    case RowVerdict::kMarked:
      return fmt::format("{} days away, more than {}", row.daysAway, row.limit);
    case RowVerdict::kReported:
      return fmt::format("{} days away, more than {}; marked before", row.daysAway, row.limit);
    case RowVerdict::kActive:
      // Asked before the days are printed: a limit of -1 is held as 4294967295 and would otherwise
      // read as that many days.
      return row.limit > INT32_MAX ? "negative limit: never expires"
                                   : fmt::format("{} of {} days", row.daysAway, row.limit);
    case RowVerdict::kNoLimit:
      return "the level has no limit";
    case RowVerdict::kUnknownLevel:
      return "privilege value without a level";
    case RowVerdict::kFuture:
      return "last call after the moment judged";
    case RowVerdict::kKept:
      return "expired, but carries the keep mark";
    case RowVerdict::kFirstRecord:
      return "expired, but the first record is never marked";
  }
  return "";
}

BoardReport makeReport(const ReportInput& input, RowSink& sink) {
  BoardReport report;
  const std::string limitsPath =
      input.limitsPath ? *input.limitsPath : input.board + "/" + kLimitsFileName;
  // Two copies with different fates: finishLimitsWatch clears limitsFile when the file gave
  // nothing to use, while limitsPath keeps the place that was tried.
  report.limitsFile = limitsPath;
  report.limitsPath = limitsPath;
  LimitsWatch watch;
  // The watch points into report, so report must stay where it is until finishLimitsWatch is done.
  watch.warnings = &report.warnings;
  watch.path = limitsPath;
  const LimitsFile found =
      loadLimitsFile(limitsPath.c_str(), report.limits, watchLimitLine, &watch);
  // Pieces of a short file may still be held back in the watch. They must be taken before
  // noteNamedLimits reads the line numbers, and the overrides must be in place before
  // finishLimitsWatch words its note about --limit.
  flushLimitsWatch(watch);
  noteNamedLimits(watch, report);
  applyOverrides(input, report);
  finishLimitsWatch(watch, found, input.board, report);

  const std::string userPath = input.board + "/" + kUserFileName;
  UserFileHandle handle;
  if (const UserFileProblem p = openUserFile(userPath.c_str(), Access::kLook, handle);
      p != UserFileProblem::kNone) {
    // kLocked from this open means that even the look was refused, so it gets other words than a
    // lock that only a run would meet. The warnings about the limits file are already in the
    // report that is returned.
    predict(report, p,
            p == UserFileProblem::kLocked
                ? "another program holds a lock on user.bbs that refuses even reading it (a "
                  "run of tolvane?)"
                : openReason(p, handle.error, input.board));
    report.status = ReportStatus::kCannotOpen;
    return report;
  }
  // What a run's own open meets comes first: it stops there.
  if (handle.runProblem != UserFileProblem::kNone) {
    // Predicted before the scan, so a read failure met later cannot take its place.
    predict(report, handle.runProblem, openReason(handle.runProblem, handle.runError, input.board));
  }
  // A lock or a read-only file is known before the records are read: such a
  // run writes no mark.
  scanUsers(fileSource(handle), report, sink, input.now, input.atGiven, input.maxSharePercent,
            handle.runProblem == UserFileProblem::kNone && handle.runWritable);
  // Told only after the scan: a run on a read-only file reads every record and prints its report
  // before it fails to mark, so a read error found on the way comes first.
  if (!handle.runWritable) {
    predict(report, UserFileProblem::kReadOnly, readOnlyReason(handle.runError));
  } else if (const std::uint64_t limit = platform::fileSizeLimit();
             report.runStatus == 0 && report.marked > 0 &&
             !markWithinSizeLimit(report.layout, report.lastMarked, limit)) {
    // Only the highest record to be marked is tested: if its mark lies within the limit, so do all
    // those before it. A run that would fail anyway, or that marks nobody, does not reach this
    // problem.
    predict(report, UserFileProblem::kSizeLimit,
            fmt::format("the file-size limit of this process ({} bytes, ulimit -f) lies before "
                        "the mark of {}: a run would print its report, then write no mark",
                        limit, fmt::format("user no. {}", report.lastMarked + 1)));
    noMarksWritten(report);
  }
  return report;
}

std::string reportProblem(const BoardReport& report) {
  switch (report.status) {
    case ReportStatus::kNoMemory:
      return "not enough memory to read user.bbs";
    // The other failed states always come with a prediction, so runStatus and runReason already
    // tell them and no second text is needed.
    default:
      return {};
  }
}

BoardReport makeReportFromBytes(const std::string& userBytes, const std::string* limitsBytes,
                                std::int64_t now, RowSink& sink, unsigned maxSharePercent) {
  BoardReport report;
  report.limitsPath = kLimitsFileName;
  LimitsWatch watch;
  watch.warnings = &report.warnings;
  watch.path = kLimitsFileName;
  LimitsFile found = LimitsFile::kAbsent;
  // A null pointer stands for an absent limits file, an empty string for one that is there but
  // empty; the two lead to different warnings.
  if (limitsBytes != nullptr) {
    report.limitsFile = kLimitsFileName;
    LimitsReader reader;
    reader.observer = watchLimitLine;
    reader.observerContext = &watch;
    feedLimits(reader, limitsBytes->data(), limitsBytes->size(), report.limits);
    finishLimits(reader, report.limits);
    found = LimitsFile::kRead;
  }
  flushLimitsWatch(watch);
  noteNamedLimits(watch, report);
  // The empty directory keeps finishLimitsWatch from searching the disk for other spellings of the
  // name.
  finishLimitsWatch(watch, found, "", report);
  // Only points into userBytes, which must therefore stay unchanged until scanUsers returns.
  MemoryBytes memory{reinterpret_cast<const std::uint8_t*>(userBytes.data()), userBytes.size()};
  scanUsers(memorySource(memory), report, sink, now, false, maxSharePercent, true);
  return report;
}

}  // namespace tolvane::report
