/*
 * Turns a UserFileProblem into the sentence a person reads, filling in from ProblemFacts the one
 * value that some problems need. The result is a bare phrase without a full stop, so that the
 * caller can put its own words around it.
 */
#include "report/problem_words.h"

#include <fmt/format.h>

#include <cstring>

namespace tolvane::report {

std::string problemText(UserFileProblem problem, const ProblemFacts& facts) {
  switch (problem) {
    case UserFileProblem::kNone:
      return {};
    case UserFileProblem::kAbsent:
      return fmt::format("there is no user.bbs in {}", facts.board);
    case UserFileProblem::kCannotOpen:
      // The error number has to be stored when the open fails, since later calls may change errno.
      // Formatting copies strerror's text at once, before another call can overwrite it.
      return fmt::format("user.bbs cannot be opened: {}", std::strerror(facts.error));
    case UserFileProblem::kNotRegular:
      return "user.bbs is not a regular file";
    case UserFileProblem::kLocked:
      return "another program holds a lock on user.bbs";
    case UserFileProblem::kNoWholeRecord:
      return "user.bbs holds no whole record";
    case UserFileProblem::kRecordsTooShort:
      return fmt::format("the records of user.bbs are {} bytes long, shorter than 240",
                         facts.recordLength);
    case UserFileProblem::kReadError:
      return fmt::format("record {} of user.bbs cannot be read whole", facts.record);
    case UserFileProblem::kNoMemory:
      return "not enough memory to read user.bbs";
    case UserFileProblem::kReadOnly:
      return "user.bbs cannot be written";
    case UserFileProblem::kChanged:
      return "another program changed or replaced user.bbs meanwhile";
    case UserFileProblem::kSizeLimit:
      return "a change lies beyond this process's file-size limit";
    case UserFileProblem::kWriteFailed:
      return "a write to user.bbs failed";
  }
  // Reached only by a value outside the cases above, which then reads like kNone: empty.
  return {};
}

}  // namespace tolvane::report
