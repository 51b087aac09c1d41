// The warnings of a report: what tolvane-report finds wrong on a board, of a
// few kinds, each a line of text.
//
// Warnings are bounded: of each kind only the first few are kept as text, the
// rest are counted and summed up in one "and N more" line, so that a limits
// file of junk costs no more memory than a good one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::report {

// Every warning asks the sysop to do something: fix a line of the limits
// file, look at the users a run would mark, check the clock, or clear a mark
// or a record that the board's maintenance or a run treats otherwise than
// meant. Which of them stop the nightly gate is the gate's own table.
enum class WarningKind : std::uint8_t {
  kLimitsAbsent,
  kLimitsUnreadable,
  kLimitsNotRegular,
  kLimitsReadError,
  kNoLimitSet,
  kNulByte,
  kByteOrderMark,
  kUtf16,
  kCrOnly,
  kNoNumber,
  kUnknownKeyword,
  kFraction,
  kUnit,
  kNumberCut,
  kLongLinePiece,
  kFutureCalls,
  kQuietBoard,
  kShare,
  kMarkFirstRecord,
  kMarkKept,
  kMarkNotExpired,
  kImpossibleDate,
  kUnknownLevel,
  kCount  // not a kind
};
inline constexpr std::size_t kWarningKinds = static_cast<std::size_t>(WarningKind::kCount);

struct Warning {
  WarningKind kind;
  std::string text;
};

// At most kShownPerKind warnings of one kind are kept as text.
inline constexpr std::uint64_t kShownPerKind = 5;

class WarningList {
 public:
  // Counts one warning of the kind; true when its text is still wanted (make
  // the text only then, and add it). Past the first few of a kind, one line
  // "... and N more ..." stands for the rest.
  bool take(WarningKind kind);
  void add(WarningKind kind, std::string text);
  // take and add in one, for texts that cost nothing to make.
  void put(WarningKind kind, std::string text);

  std::uint64_t count(WarningKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const Warning& front() const { return items_.front(); }
  std::vector<Warning>::const_iterator begin() const { return items_.begin(); }
  std::vector<Warning>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<Warning> items_;
  std::array<std::uint64_t, kWarningKinds> counts_{};
  std::array<std::size_t, kWarningKinds> more_{};  // 1 + index of the "and N more" line
};

}  // namespace tolvane::report
