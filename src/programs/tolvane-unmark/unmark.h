// Taking delete marks back before the board's maintenance removes the users:
// of users named (or given by record number), or of everyone one night's run
// newly marked, as tolvane-nightly's log names them; and setting or taking
// back the keep mark of users named. Runs on the nightly
// job's lock, its log, its stop signals, through the platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/unmark_status.h"
#include "programs/tolvane-nightly/night.h"

namespace tolvane::unmark {

struct UnmarkOptions {
  std::string board = ".";
  std::vector<std::string> names;      // as the report shows them, UTF-8
  std::vector<std::uint64_t> records;  // counted from 1
  std::string fromLog;                 // a nightly log: take a night back
  std::string night;                   // which night (nightly::validNightText); empty: the latest
  std::string logDir;                  // empty: TOLVANE_LOG_DIR, or the --from-log log's own
  bool keep = false;                   // set the keep mark: with the delete mark cleared, or alone
  bool unkeep = false;                 // take the keep mark back, the delete mark left as it is
  bool dryRun = false;
  unsigned waitMinutes = 5;
};

struct Arguments {
  UnmarkOptions options;
  bool help = false;
  bool version = false;
  std::vector<std::string> boards;  // every -C given, also when the arguments are wrong
};

// Reads the arguments: paths from argv as the system gives them, names from
// text, the same arguments as UTF-8 (on Windows read as wide text). false
// with a message in error for wrong ones. -C is also --directory, as in
// tolvane-report, and --board, its name in 1.2.0 (in no help text).
bool parseArguments(int argc, char** argv, const std::vector<std::string>& text, Arguments& args,
                    std::string& error);

// defaultLogDir: the nightly job's default log directory, as the platform
// names it for a board called BOARD-DIR.
std::string usageText(const std::string& defaultLogDir);

// The whole take-back; the exit status (unmark_status.h).
int runUnmark(platform::Platform& system, const UnmarkOptions& options);

}  // namespace tolvane::unmark
