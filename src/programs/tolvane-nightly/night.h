// One night of the board: the job's lock, the gate, tolvane's run carried
// out in process from the gate's own plan, and its report added to the log.
// Everything the night asks of the system outside the core's Platform goes
// through a NightSystem, so that the night runs in tests on doubles.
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

enum class LockTaken { kTaken, kHeld, kNotRegular, kCannotOpen };
enum class Appended { kAll, kNone };  // kNone: the log is as it was (or could not be put back)

struct NightSystem {
  virtual ~NightSystem() = default;
  // Why the log directory or the log in it cannot take a report (empty: it
  // can), and how to mend it.
  virtual bool logUsable(const std::string& dir, const std::string& log, std::string& why,
                         std::string& mend) = 0;
  // Held until releaseLock or the end of the process.
  virtual LockTaken takeLock(const std::string& path) = 0;
  virtual void releaseLock() {}
  // path taken from the current directory, when it is relative.
  virtual std::string absolutePath(const std::string& path) = 0;
  // Enters the board's directory; shown: its full name.
  virtual bool enterBoard(const std::string& dir, std::string& shown) = 0;
  // Writes a new file whole and flushes it to disk.
  virtual bool writeNewFile(const std::string& path, std::string_view bytes) = 0;
  // Appends to the log (a regular file of the job's user, made when absent),
  // after a line feed when it does not end in one, and flushes it to disk.
  // On a failure the log is cut back to its old size.
  virtual Appended appendLog(const std::string& path, std::string_view text) = 0;
  virtual bool readFile(const std::string& path, std::string& bytes) = 0;
  virtual bool removeFile(const std::string& path) = 0;
  // The names of the files in dir that begin with prefix.
  virtual std::vector<std::string> filesStartingWith(const std::string& dir,
                                                     const std::string& prefix) = 0;
  virtual std::int64_t now() = 0;
  virtual void sleepSeconds(unsigned seconds) = 0;
  // The signal that asked the job to stop (its number), 0 when none did.
  virtual int stopRequest() = 0;
  virtual std::string signalName(int signal) = 0;
  virtual unsigned long processId() = 0;
  virtual void toError(std::string_view text) = 0;
  virtual std::string envValue(const char* name) = 0;  // empty when unset
  virtual std::string defaultLogDir(const std::string& board) = 0;
  virtual platform::Platform& platform() = 0;
};

// The system the program runs on; installs the stop handlers.
NightSystem& hostNight();

// The date line's moment: YYYY-MM-DD HH:MM:SS +hhmm in local time.
std::string dateText(std::int64_t t);

// "0 minutes", "1 minute", "5 minutes".
std::string minutesText(unsigned minutes);

// One option of a command line as the programs read it: "--option=value"
// is "--option value".
struct OptionArg {
  std::string_view name;              // the option without its "=value"
  const char* inlineValue = nullptr;  // after "=", or none
};
OptionArg splitOption(const char* arg);
// The option's value, given inline or as the next argument (i moves on to
// it); false with "NAME needs a value" in error when there is none.
bool optionValue(const OptionArg& option, int argc, char** argv, int& i, const char*& out,
                 std::string& error);

// Reads the arguments; false with a message in error for wrong ones. help
// or version set when asked.
struct Arguments {
  NightOptions options;
  bool help = false;
  bool version = false;
};
bool parseArguments(int argc, char** argv, Arguments& args, std::string& error);
// The usage text, naming the default log directory of this platform.
std::string usageText(const std::string& defaultLogDir);

// The whole night; the exit status (night_status.h).
int runNight(NightSystem& system, const NightOptions& options);

}  // namespace tolvane::nightly
