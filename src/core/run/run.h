// One run of tolvane in the current directory: limits from Tolvane.cfg, marks
// into user.bbs, the count line and report lines to an output descriptor. The
// first failing phase decides the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/run/board_files.h"
#include "core/run/exit_status.h"
#include "core/run/plan.h"
#include "platform/platform.h"

namespace tolvane {

// What a run keeps while the plan unfolds: the count line, then the marks
// and report lines of the users it expires.
struct RunKeeper : PlanObserver {
  explicit RunKeeper(platform::Platform& p) : platform(p) {}
  platform::Platform& platform;
  ExpiryResult result;
  std::size_t countLineLength = 0;

  // Output appended to the user file would land in it behind the records.
  bool refusesFile(const platform::OpenedFile& file) override;
  bool sized(const RecordLayout& layout) override;
  bool user(const DecidedRecord& record) override;
};

// How much of the kept report a run prints once the plan is made: none when
// it ends before reading (0), the count line alone when a record cannot be
// read, else all of it. marks: whether the marks are to be written after it.
struct RunOutput {
  std::size_t length = 0;
  bool marks = false;
};
RunOutput runOutput(const RunPlan& plan, const RunKeeper& keeper);

// The whole run, on the given platform and at the given time: the files of
// the current directory, the text to standard output. Everything it prints
// goes out in one piece after the last record is read: the count line, then
// the report lines. When the output is user.bbs itself the run is refused
// (kCannotOpen); when the report cannot be written whole (and, into a file,
// flushed to disk), no mark is written (kCannotWrite).
ExitStatus runExpiry(platform::Platform& platform, std::int64_t now);

// The text asked for when the one argument is a request for help (-h, --help,
// -?, /?) or for the version (-V, --version), else none: every other argument
// is ignored, as batch files expect.
std::optional<std::string> answerTo(int argc, char** argv, const char* version);

// Writes it to standard output, opening no file: refused (kCannotOpen) when
// standard output is user.bbs itself, kCannotWrite when it cannot be written
// whole.
ExitStatus printAnswer(platform::Platform& platform, const std::string& text);

}  // namespace tolvane
