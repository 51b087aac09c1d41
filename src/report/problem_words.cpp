/*
 * Picks one sentence by the problem's kind and fills its gaps from the one fact that kind uses;
 * the other facts are ignored, so a caller need set only that one.
 */
#include "report/problem_words.h"

#include <fmt/format.h>

#include <cstring>

#include "report/words.h"
#include "util/i18n.h"

namespace tolvane::report {

using i18n::tr;

std::string problemText(UserFileProblem problem, const ProblemFacts& facts) {
  switch (problem) {
    case UserFileProblem::kNone:
      return {};
    // tr gets the sentence with its {} still in place and say fills it afterwards, so the text
    // looked up doesn't vary with the board.
    case UserFileProblem::kAbsent:
      return say(tr("there is no user.bbs in {}"), facts.board);
    case UserFileProblem::kCannotOpen:
      return say(tr("user.bbs cannot be opened: {}"), std::strerror(facts.error));
    case UserFileProblem::kNotRegular:
      return tr("user.bbs is not a regular file");
    case UserFileProblem::kLocked:
      return tr("another program holds a lock on user.bbs");
    case UserFileProblem::kNoWholeRecord:
      return tr("user.bbs holds no whole record");
    case UserFileProblem::kRecordsTooShort:
      return say(tr("the records of user.bbs are {} bytes long, shorter than 240"),
                 facts.recordLength);
    // The record already counts from 1 and is printed as it stands: 7 gives "record 7".
    case UserFileProblem::kReadError:
      return say(tr("record {} of user.bbs cannot be read whole"), facts.record);
    case UserFileProblem::kNoMemory:
      return tr("not enough memory to read user.bbs");
    case UserFileProblem::kReadOnly:
      return tr("user.bbs cannot be written");
    case UserFileProblem::kChanged:
      return tr("another program changed or replaced user.bbs meanwhile");
    case UserFileProblem::kSizeLimit:
      return tr("a change lies beyond this process's file-size limit");
    case UserFileProblem::kWriteFailed:
      return tr("a write to user.bbs failed");
  }
  // Reached only by a value outside the cases above; without a default label, compilers can warn
  // of an enumerator left out.
  return {};
}

}  // namespace tolvane::report
