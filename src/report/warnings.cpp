#include "report/warnings.h"

#include <fmt/format.h>

namespace tolvane::report {
namespace {

// What the "and N more" line of each kind counts, in the order of WarningKind.
constexpr std::array<const char*, kWarningKinds> kMore{{
    "absent limits files",                                 // kLimitsAbsent
    "unreadable limits files",                             // kLimitsUnreadable
    "limits files that are no regular file",               // kLimitsNotRegular
    "failed reads",                                        // kLimitsReadError
    "limits files that set no limit",                      // kNoLimitSet
    "lines holding a NUL byte",                            // kNulByte
    "byte order marks",                                    // kByteOrderMark
    "UTF-16 files",                                        // kUtf16
    "lines with line ends of CR alone",                    // kCrOnly
    "lines with a keyword and no number",                  // kNoNumber
    "lines with an unknown keyword",                       // kUnknownKeyword
    "limits with a fraction",                              // kFraction
    "limits followed by a word",                           // kUnit
    "limits read from part of a number",                   // kNumberCut
    "pieces of long lines that set a limit",               // kLongLinePiece
    "users with a last call after the moment judged",      // kFutureCalls
    "quiet board notes",                                   // kQuietBoard
    "share warnings",                                      // kShare
    "first records carrying the delete mark",              // kMarkFirstRecord
    "kept users carrying the delete mark",                 // kMarkKept
    "users carrying the delete mark who are not expired",  // kMarkNotExpired
    "records with an impossible date",                     // kImpossibleDate
    "privilege warnings",                                  // kUnknownLevel
}};
constexpr bool everyKindCounted() {
  for (const char* more : kMore) {
    if (more == nullptr) return false;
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
  items_[more - 1].text = fmt::format("... and {} more {}", n - kShownPerKind, kMore[index(kind)]);
  return false;
}

void WarningList::add(WarningKind kind, std::string text) {
  items_.push_back({kind, std::move(text)});
}

void WarningList::put(WarningKind kind, std::string text) {
  if (take(kind)) add(kind, std::move(text));
}

}  // namespace tolvane::report
