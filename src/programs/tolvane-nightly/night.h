// One night of the board: the job's lock, the gate, tolvane's run carried
// out in process from the gate's own plan, and its report added to the log.
// Everything the night asks of the system goes through a Platform, so that
// the night runs in tests on the in-memory one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job/night_log.h"
#include "job/night_status.h"
#include "platform/platform.h"

namespace tolvane::nightly {

struct NightOptions {
  std::string board = ".";
  std::string logDir;  // empty: TOLVANE_LOG_DIR, else the platform's default
  unsigned maxShare = 20;
  unsigned waitMinutes = 5;
};

using platform::Appended;
using platform::LockTaken;

// Reads the arguments (arguments.cpp); false with a message in error for
// wrong ones. help or version set when asked; boards: every board directory
// given, also when the arguments are wrong, for the guard of the streams.
struct Arguments {
  NightOptions options;
  bool help = false;
  bool version = false;
  std::vector<std::string> boards;
};
bool parseArguments(int argc, char** argv, Arguments& args, std::string& error);
// The command line of a job with these options, in the log directory and
// board given as full paths: "tolvane-nightly --log-dir DIR BOARD".
std::string commandLine(const NightOptions& options, const std::string& logDir,
                        const std::string& board);
// The usage text, naming the default log directory of this platform.
std::string usageText(const std::string& defaultLogDir);

// The notice for a job that still sets TOLVANE_MAILTO (old_mailto.cpp),
// naming the line of /etc/crontab or /etc/cron.d that sets it, else the
// crontab of the job's user; empty when the job does not set it.
std::string oldMailtoNotice(platform::Platform& system);

// The whole night; the exit status (night_status.h).
int runNight(platform::Platform& system, const NightOptions& options);

}  // namespace tolvane::nightly
