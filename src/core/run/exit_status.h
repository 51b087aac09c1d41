// The exit statuses of a run, and the one rule that turns a problem with the
// user file into one. Batch files test these numbers: never renumber.
#pragma once

#include "core/userfile/user_file.h"
#include "util/exit_code.h"

namespace tolvane {

enum class [[nodiscard]] ExitStatus : int{
    kOk = 0,           // the run completed
    kCannotOpen = 1,   // user.bbs cannot be opened, is no regular file, or is locked
    kShortRead = 2,    // fewer records read than counted, or records shorter than an image
    kCannotWrite = 3,  // user.bbs is read-only to us, changed under us, or a write failed
    kNoMemory = 4,     // no records, or no memory for their images
};

// How a problem with user.bbs ends a run. tolvane-report's prediction of a
// run goes through here too.
constexpr ExitStatus exitStatusFor(UserFileProblem problem) {
  switch (problem) {
    case UserFileProblem::kNone:
      return ExitStatus::kOk;
    case UserFileProblem::kAbsent:
    case UserFileProblem::kCannotOpen:
    case UserFileProblem::kNotRegular:
    case UserFileProblem::kLocked:
      return ExitStatus::kCannotOpen;
    case UserFileProblem::kRecordsTooShort:
    case UserFileProblem::kReadError:
      return ExitStatus::kShortRead;
    case UserFileProblem::kReadOnly:
    case UserFileProblem::kChanged:
    case UserFileProblem::kSizeLimit:
    case UserFileProblem::kWriteFailed:
      return ExitStatus::kCannotWrite;
    case UserFileProblem::kNoWholeRecord:
    case UserFileProblem::kNoMemory:
      return ExitStatus::kNoMemory;
  }
  return ExitStatus::kCannotOpen;
}

}  // namespace tolvane
