// The lint of the limits file: watches Tolvane.cfg as a run reads it, line
// by line (or piece by piece for lines longer than a run's line buffer), and
// warns of every line that a run reads otherwise than a person does, of a
// file a run cannot use, and of one that sets no limit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/expiry/expiry.h"
#include "report/warnings.h"

namespace tolvane::report {

// An observer for loadLimitsFile or feedLimits, with context a LimitsWatch.
// The first pieces are held until the file's first bytes tell whether it is
// UTF-16 (a short first line may not); flushLimitsWatch ends the file.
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

// What loadLimitsFile found, and whether what it read sets any limit. dir is
// where other cases of the file's name are looked for on platform (empty:
// nowhere); limitOptions: --limit set some levels. false when a run works
// without the file.
bool finishLimitsWatch(const LimitsWatch& watch, LimitsFile found, platform::Platform& platform,
                       const std::string& dir, bool limitOptions);

}  // namespace tolvane::report
