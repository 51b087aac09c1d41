#include "report/warnings.h"

#include <fmt/format.h>

namespace tolvane::report {
namespace {

// What the "and N more" line of each kind counts, in the order of WarningKind:
// the plural, then the singular for a count of one.
constexpr std::array<std::array<const char*, 2>, kWarningKinds> kMore{{
    {{"absent limits files", "absent limits file"}},          // kLimitsAbsent
    {{"unreadable limits files", "unreadable limits file"}},  // kLimitsUnreadable
    {{"limits files that are no regular file",
      "limits file that is no regular file"}},                                  // kLimitsNotRegular
    {{"failed reads", "failed read"}},                                          // kLimitsReadError
    {{"limits files that set no limit", "limits file that sets no limit"}},     // kNoLimitSet
    {{"lines holding a NUL byte", "line holding a NUL byte"}},                  // kNulByte
    {{"byte order marks", "byte order mark"}},                                  // kByteOrderMark
    {{"UTF-16 files", "UTF-16 file"}},                                          // kUtf16
    {{"lines with line ends of CR alone", "line with line ends of CR alone"}},  // kCrOnly
    {{"lines with a keyword and no number", "line with a keyword and no number"}},  // kNoNumber
    {{"lines with an unknown keyword", "line with an unknown keyword"}},          // kUnknownKeyword
    {{"limits with a fraction", "limit with a fraction"}},                        // kFraction
    {{"limits followed by a word", "limit followed by a word"}},                  // kUnit
    {{"limits read from part of a number", "limit read from part of a number"}},  // kNumberCut
    {{"pieces of long lines that set a limit",
      "piece of a long line that sets a limit"}},  // kLongLinePiece
    {{"users with a last call after the moment judged",
      "user with a last call after the moment judged"}},  // kFutureCalls
    {{"quiet board notes", "quiet board note"}},          // kQuietBoard
    {{"share warnings", "share warning"}},                // kShare
    {{"first records carrying the delete mark",
      "first record carrying the delete mark"}},  // kMarkFirstRecord
    {{"kept users carrying the delete mark", "kept user carrying the delete mark"}},  // kMarkKept
    {{"users carrying the delete mark who are not expired",
      "user carrying the delete mark who is not expired"}},                   // kMarkNotExpired
    {{"records with an impossible date", "record with an impossible date"}},  // kImpossibleDate
    {{"privilege warnings", "privilege warning"}},                            // kUnknownLevel
}};
constexpr bool everyKindCounted() {
  for (const auto& more : kMore) {
    if (more[0] == nullptr || more[1] == nullptr) return false;
  }
  return true;
}
static_assert(everyKindCounted(), "one entry per kind of warning, in order");

std::size_t index(WarningKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

bool WarningList::take(WarningKind kind) {
  const std::uint64_t n = ++counts_[index(kind)];
  if (n <= kShownPerKind) return true;
  // One line stands for all the rest, placed where the first of them came.
  std::size_t& more = more_[index(kind)];
  if (more == 0) {
    items_.push_back({kind, {}});
    more = items_.size();
  }
  const std::uint64_t rest = n - kShownPerKind;
  items_[more - 1].text =
      fmt::format("... and {} more {}", rest, kMore[index(kind)][rest == 1 ? 1 : 0]);
  return false;
}

void WarningList::add(WarningKind kind, std::string text) {
  items_.push_back({kind, std::move(text)});
}

void WarningList::put(WarningKind kind, std::string text) {
  if (take(kind)) add(kind, std::move(text));
}

}  // namespace tolvane::report
