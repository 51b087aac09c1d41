// The words of the board's report: verdicts and their reasons, and why a run
// here would end as it would.
#include "report/board_reasons.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/run/board_files.h"
#include "core/run/plan.h"
#include "platform/platform.h"
#include "report/board.h"
#include "report/problem_words.h"
#include "report/words.h"
#include "util/i18n.h"

namespace tolvane::report {

using i18n::tr;
using i18n::trn;
namespace {

// Why a run could open user.bbs for reading only.
std::string readOnlyReason(int err) {
  // Opening for writing gives EPERM for a file with such an attribute and EROFS for the file
  // system; all other errors, EACCES among them, get the general wording.
  const char* why = err == EPERM   ? tr("carries the append-only or immutable attribute (chattr)")
                    : err == EROFS ? tr("lies on a read-only file system")
                                   : tr("is read-only to this user");
  return say(tr("user.bbs {}: a run would print its report, then write no mark"), why);
}

// Why user.bbs cannot be opened, for a person: in dir, named board.
std::string openReason(platform::Platform& platform, UserFileProblem problem, int err,
                       const std::string& dir, const std::string& board) {
  switch (problem) {
    case UserFileProblem::kLocked:
      return tr(
          "another program holds a lock on user.bbs that a run's lock would meet (a run "
          "of tolvane, or a look with tolvane-report?)");
    case UserFileProblem::kNotRegular:
      return problemText(problem, {});
    case UserFileProblem::kAbsent: {
      // On a file system that tells case apart, a USER.BBS in dir does not count as user.bbs.
      // Naming the files found shows the reader what to rename; with none found, the note just
      // says where the file is absent.
      const auto others = otherCase(platform, dir, kUserFileName);
      return others.empty() ? problemText(problem, {say(tr("the board's directory {}"), board)})
                            : say(tr("there is no user.bbs in {}, only {}: tolvane looks for the "
                                     "exact name only"),
                                  board, joinNames(others));
    }
    // Problems without words of their own are told as a failed open, with err giving the cause.
    default:
      return problemText(UserFileProblem::kCannotOpen, {{}, err});
  }
}

}  // namespace

// Problems met after the file was opened are worded here from the plan's figures; the rest goes to
// openReason. Call it only when plan.problem is set: kNone would come out as a file that cannot be
// opened.
std::string runReason(platform::Platform& platform, const RunPlan& plan, const std::string& dir,
                      const std::string& board) {
  switch (plan.problem) {
    case UserFileProblem::kNoWholeRecord:
    case UserFileProblem::kRecordsTooShort:
    case UserFileProblem::kReadError:
      return problemText(plan.problem, {{}, 0, plan.layout.recordLength, plan.users});
    case UserFileProblem::kReadOnly:
      return readOnlyReason(plan.error);
    case UserFileProblem::kSizeLimit:
      // lastMark is an index from 0 while users are numbered from 1, so index 41 is shown as user
      // no. 42.
      return say(
          tr("the file-size limit of this process ({} bytes, ulimit -f) lies before the mark of "
             "user no. {}: a run would print its report, then write no mark"),
          platform.fileSizeLimit(), plan.lastMark + 1);
    case UserFileProblem::kLocked:
      // Two cases share kLocked. If the look was refused as well, the other lock bars even
      // reading; otherwise only the run's own lock would be refused, and the break leads to
      // openReason's wording for that.
      if (plan.lookProblem == UserFileProblem::kLocked) {
        return tr(
            "another program holds a lock on user.bbs that refuses even reading it (a run "
            "of tolvane?)");
      }
      break;
    default:
      break;
  }
  return openReason(platform, plan.problem, plan.error, dir, board);
}

// These words are fixed and not translated, unlike those of verdictReason. The switch has no
// default, so a compiler can warn when a new verdict lacks a name; the empty string serves only
// values outside the enum.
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
  // An empty keyword means that the value has none; it is then shown as its decimal number, sign
  // included.
  const std::string_view keyword = privilegeKeyword(privilege);
  return keyword.empty() ? std::to_string(privilege) : std::string(keyword);
}

// Relies on verdict, daysAway and limit having been filled in together: the numbers are printed as
// they stand and not checked against the verdict.
std::string verdictReason(const UserRow& row) {
  switch (row.verdict) {
    case RowVerdict::kMarked:
      return say(tr("{} days away, more than {}"), row.daysAway, row.limit);
    case RowVerdict::kReported:
      return say(tr("{} days away, more than {}; marked before"), row.daysAway, row.limit);
    case RowVerdict::kActive:
      // limit is unsigned, so a negative limit would print as a huge number (-1 as 4294967295); it
      // is caught first and put in words. Otherwise the plural follows the limit, not the days
      // away: "0 of 1 day", "12 of 90 days".
      return limitNeverReached(row.limit)
                 ? tr("negative limit: never expires")
                 : say(trn("{} of {} day", "{} of {} days", row.limit), row.daysAway, row.limit);
    case RowVerdict::kNoLimit:
      return tr("the level has no limit");
    case RowVerdict::kUnknownLevel:
      return tr("privilege value without a level");
    case RowVerdict::kFuture:
      return tr("last call after the moment judged");
    case RowVerdict::kKept:
      return tr("expired, but carries the keep mark");
    case RowVerdict::kFirstRecord:
      return tr("expired, but the first record is never marked");
  }
  return "";
}

}  // namespace tolvane::report
