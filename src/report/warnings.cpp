/*
 * Counts warnings by kind and keeps the list bounded, with one summary line per kind for the
 * overflow. A caller asks take first and hands a text to add only on true; put does both. From the
 * sixth warning of a kind on, take itself writes the summary line, with wording from the two
 * switches below. The list keeps the order of arrival across kinds, so a summary line may stand
 * between warnings of other kinds.
 */
#include "report/warnings.h"

#include <fmt/format.h>

#include "util/i18n.h"

namespace tolvane::report {
namespace {

// The "... and N more ..." line of each kind about the limits file, for the
// rest past the first few; null for the other kinds.
const char* moreOfLimits(WarningKind kind, std::uint64_t rest) {
  // TRANSLATORS: the line that stands for the warnings of a kind past the
  // first five; {} is their count.
  switch (kind) {
    case WarningKind::kLimitsAbsent:
      // The text chosen here still holds its {}; rest only goes along to choose between the forms,
      // and take fills in the number.
      return i18n::trn("... and {} more absent limits file", "... and {} more absent limits files",
                       rest);
    case WarningKind::kLimitsUnreadable:
      return i18n::trn("... and {} more unreadable limits file",
                       "... and {} more unreadable limits files", rest);
    case WarningKind::kLimitsNotRegular:
      return i18n::trn("... and {} more limits file that is no regular file",
                       "... and {} more limits files that are no regular file", rest);
    case WarningKind::kLimitsReadError:
      return i18n::trn("... and {} more failed read", "... and {} more failed reads", rest);
    case WarningKind::kNoLimitSet:
      return i18n::trn("... and {} more limits file that sets no limit",
                       "... and {} more limits files that set no limit", rest);
    case WarningKind::kNulByte:
      return i18n::trn("... and {} more line holding a NUL byte",
                       "... and {} more lines holding a NUL byte", rest);
    case WarningKind::kByteOrderMark:
      return i18n::trn("... and {} more byte order mark", "... and {} more byte order marks", rest);
    case WarningKind::kUtf16:
      return i18n::trn("... and {} more UTF-16 file", "... and {} more UTF-16 files", rest);
    case WarningKind::kCrOnly:
      return i18n::trn("... and {} more line with line ends of CR alone",
                       "... and {} more lines with line ends of CR alone", rest);
    case WarningKind::kNoNumber:
      return i18n::trn("... and {} more line with a keyword and no number",
                       "... and {} more lines with a keyword and no number", rest);
    case WarningKind::kUnknownKeyword:
      return i18n::trn("... and {} more line with an unknown keyword",
                       "... and {} more lines with an unknown keyword", rest);
    case WarningKind::kFraction:
      return i18n::trn("... and {} more limit with a fraction",
                       "... and {} more limits with a fraction", rest);
    case WarningKind::kUnit:
      return i18n::trn("... and {} more limit followed by a word",
                       "... and {} more limits followed by a word", rest);
    case WarningKind::kNumberCut:
      return i18n::trn("... and {} more limit read from part of a number",
                       "... and {} more limits read from part of a number", rest);
    case WarningKind::kLongLinePiece:
      return i18n::trn("... and {} more piece of a long line that sets a limit",
                       "... and {} more pieces of long lines that set a limit", rest);
    default:
      break;
  }
  // Null, not an empty text, so that moreOf can tell "not one of these kinds" and go on to the
  // second switch.
  return nullptr;
}

// The same for the kinds about the board's users and the run.
const char* moreOfBoard(WarningKind kind, std::uint64_t rest) {
  // TRANSLATORS: the line that stands for the warnings of a kind past the
  // first five; {} is their count.
  switch (kind) {
    case WarningKind::kFutureCalls:
      return i18n::trn("... and {} more user with a last call after the moment judged",
                       "... and {} more users with a last call after the moment judged", rest);
    case WarningKind::kQuietBoard:
      return i18n::trn("... and {} more quiet board note", "... and {} more quiet board notes",
                       rest);
    case WarningKind::kShare:
      return i18n::trn("... and {} more share warning", "... and {} more share warnings", rest);
    case WarningKind::kMarkFirstRecord:
      return i18n::trn("... and {} more first record carrying the delete mark",
                       "... and {} more first records carrying the delete mark", rest);
    case WarningKind::kMarkKept:
      return i18n::trn("... and {} more kept user carrying the delete mark",
                       "... and {} more kept users carrying the delete mark", rest);
    case WarningKind::kMarkNotExpired:
      return i18n::trn("... and {} more user carrying the delete mark who is not expired",
                       "... and {} more users carrying the delete mark who are not expired", rest);
    case WarningKind::kImpossibleDate:
      return i18n::trn("... and {} more record with an impossible date",
                       "... and {} more records with an impossible date", rest);
    case WarningKind::kUnknownLevel:
      return i18n::trn("... and {} more privilege warning", "... and {} more privilege warnings",
                       rest);
    default:
      break;
  }
  // Reached by a kind with a case in neither switch, whose summary line would then be blank: a new
  // kind needs a case in one of the two.
  return "";
}

const char* moreOf(WarningKind kind, std::uint64_t rest) {
  const char* limits = moreOfLimits(kind, rest);
  return limits != nullptr ? limits : moreOfBoard(kind, rest);
}

// Valid for real kinds only: kCount would index one past the end of both arrays.
std::size_t index(WarningKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

// Counts before it decides, so count() gives the full number even when texts are dropped. With a
// limit of 5, the fifth call for a kind returns true; the sixth returns false and leaves "1 more",
// the seventh turns that same line into "2 more".
bool WarningList::take(WarningKind kind) {
  const std::uint64_t n = ++counts_[index(kind)];
  if (n <= kShownPerKind) return true;
  // One line stands for all the rest, placed where the first of them came.
  std::size_t& more = more_[index(kind)];
  // Zero means no summary line yet, which is why positions are stored plus one: a line at index 7
  // is stored as 8. A position, unlike a pointer, stays good when items_ grows and moves its
  // elements, and it stays right because items are only ever appended.
  if (more == 0) {
    items_.push_back({kind, {}});
    more = items_.size();
  }
  const std::uint64_t rest = n - kShownPerKind;
  // Built anew each time, since the wording can change with the number, as from "file" to "files".
  // The format is known only at run time, so fmt cannot check it when compiling; a text whose
  // placeholders do not fit one integer makes format throw.
  items_[more - 1].text = fmt::format(fmt::runtime(moreOf(kind, rest)), rest);
  return false;
}

// Neither counts nor checks the limit: a call without a true from take for the same kind would
// leave the count short and the list unbounded.
void WarningList::add(WarningKind kind, std::string text) {
  items_.push_back({kind, std::move(text)});
}

void WarningList::put(WarningKind kind, std::string text) {
  // When take returns false the text is dropped, as the summary line already covers this warning.
  if (take(kind)) add(kind, std::move(text));
}

}  // namespace tolvane::report
