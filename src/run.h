// One run of tolvane in the current directory: limits from Tolvane.cfg, marks
// into user.bbs, the count line and report lines to an output descriptor. The
// first failing phase decides the exit status.
#pragma once

#include <cstddef>

#include "exit_status.h"
#include "platform/platform.h"
#include "util/board_files.h"

namespace tolvane {

// Where a run's text goes: standard output, unless a benchmark says otherwise.
struct RunOutput {
  bool (*write)(const char* text, std::size_t len) = platform::writeOutput;
  bool (*sync)() = platform::syncOutput;
  bool (*isFile)(const platform::OpenedFile& file) = platform::outputIsFile;
};

// The whole run. Everything it prints goes out in one piece after the last
// record is read: the count line, then the report lines. When the output is
// user.bbs itself the run is refused (kCannotOpen); when the report cannot be
// written whole (and, into a file, flushed to disk), no mark is written
// (kCannotWrite).
ExitStatus runExpiry(const RunOutput& output = {});

}  // namespace tolvane
