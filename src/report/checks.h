// What tolvane-report finds wrong on a board: warnings about the limits file
// and the users, made while the report reads them, and the gate that
// `tolvane-report --check` makes of them. The human views print the same
// warnings that --check stops on.
//
// Warnings are bounded: of each kind only the first few are kept as text, the
// rest are counted and summed up in one "and N more" line, so that a limits
// file of junk costs no more memory than a good one.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "expiry/expiry.h"
#include "report/report_status.h"

namespace tolvane::report {

struct BoardReport;
struct UserRow;

// The classes of reason that make --check fail: only what would do harm or
// leave the night without effect. Every warning belongs to one; kNote ones
// are shown by the views but never stop a nightly run.
enum class Concern {
  kRunFails,    // a run here would not end with status 0
  kLimitsFile,  // no usable limits file, or one that sets no limit
  kLimitsLine,  // a line that a run reads otherwise than a person does
  kShare,       // a run would newly mark more than the allowed share of the users
  kNote,        // worth knowing, no reason to stop a run
};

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
  kSetAgain,
  kNegative,
  kFraction,
  kUnit,
  kNumberCut,
  kNumberClamped,
  kLongLinePiece,
  kFutureCalls,
  kQuietBoard,
  kShare,
  kMarkFirstRecord,
  kMarkKept,
  kMarkNotExpired,
  kImpossibleDate,
  kUnknownLevel,
  kNameWithoutNul,
  kNameControls,
  kLongRecords,
  kTrailingBytes,
  kCount  // not a kind
};
inline constexpr std::size_t kWarningKinds = static_cast<std::size_t>(WarningKind::kCount);
Concern concernOf(WarningKind kind);

struct Warning {
  WarningKind kind;
  std::string text;
};

// A run that would mark more than this share of the users (in per cent)
// looks wrong; 100 turns the check off.
inline constexpr unsigned kDefaultMaxShare = 20;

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

// Names in dir that differ from name only in case, and a list of them.
std::vector<std::string> otherCase(const std::string& dir, std::string_view name);
std::string joinNames(const std::vector<std::string>& names);

// "now" for the moment a report judges when no --at was given, otherwise
// "at YYYY-MM-DD HH:MM" (":SS" when the seconds are not 0).
std::string momentText(std::int64_t now, bool atGiven);

// "user no. 5 (Anna)": users counted from 1, as a board's user editor does.
std::string userText(std::uint64_t record, std::string_view name);

// Watches the limits file as the run reads it, line by line (or piece by
// piece for lines longer than a run's line buffer): an observer for
// loadLimitsFile or feedLimits, with context a LimitsWatch. The first pieces
// are held until the file's first bytes tell whether it is UTF-16 (a short
// first line may not); flushLimitsWatch ends the file.
struct LimitsWatch {
  WarningList* warnings = nullptr;
  std::string path;  // as shown
  std::size_t line = 1;
  bool decided = false;  // whether the file is UTF-16
  std::vector<std::string> held;
  std::size_t heldBytes = 0;
  bool lineStart = true;  // the next piece begins a line
  bool utf16 = false;
  // The first piece of a line that fills a run's line buffer and sets a
  // limit: the warning for it, given unless the line ends right there.
  std::string longLineStart;
  std::uint64_t pieces = 0;
  std::uint64_t blankOrComment = 0;
  std::array<std::size_t, kPrivilegeSlots> setAt{};  // line, 0 when never set
  std::array<std::int32_t, kPrivilegeSlots> setTo{};
};
void watchLimitLine(void* context, std::string_view text, const LimitLine& scanned);
// Called once the run has read the whole file, before the watch is looked at.
void flushLimitsWatch(LimitsWatch& watch);

// What loadLimitsFile found, and whether what it read sets any limit.
void finishLimitsWatch(const LimitsWatch& watch, LimitsFile found, const std::string& dir,
                       BoardReport& report);

// Watches the users as the report decides them.
struct BoardWatch {
  std::int64_t now = 0;
  bool atGiven = false;
  // The newest last call that is not after the moment judged.
  std::int64_t newestLastCall = INT64_MIN;
  std::uint64_t newestRecord = 0;
  std::string newestName;
  std::uint64_t futureCalls = 0;  // users whose last call lies after the moment judged
  std::array<std::int16_t, 6> unknownValues{};
  std::size_t unknownValueCount = 0;
  std::uint64_t unknownUsers = 0;
  std::uint64_t namesWithoutNul = 0;
  std::uint64_t namesWithControls = 0;
  std::uint64_t namesWithLineFeeds = 0;
  // The first few users behind each of the counts above, as userText.
  std::vector<std::string> unknownNamed;
  std::vector<std::string> withoutNulNamed;
  std::vector<std::string> controlsNamed;
  std::vector<std::string> futureNamed;
};
void watchUser(BoardWatch& watch, const UserRow& row, BoardReport& report);
void finishBoardWatch(const BoardWatch& watch, BoardReport& report, unsigned maxSharePercent);

// The layout of user.bbs: records longer than a run reads, bytes after the
// last whole record.
void watchLayout(BoardReport& report);

// Why --check fails, one line each (without the program's name): the run's
// status, then every warning that is not a note. Empty: nothing looks wrong.
std::vector<std::string> checkReasons(const BoardReport& report);

// tolvane-report --check: makes the report of the board (showing no user) and
// writes each reason to err, one line each, after "tolvane-report: ". 0 when
// there is none, else kCheckFailed.
inline constexpr int kCheckFailed = statusCode(ReportStatus::kCheckFailed);
struct ReportInput;
int runCheck(const ReportInput& input, std::FILE* err);

}  // namespace tolvane::report
