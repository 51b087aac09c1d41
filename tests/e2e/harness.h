// Runs the built programs (tolvane, tolvane-report, tolvane-unmark,
// tolvane-nightly) in a board directory of its own, with a fixed clock
// (libfaketime) and time zone, and captures what they print and return.
// TOLVANE_E2E_WRAPPER, when set, is a command that each run goes through
// (valgrind, say); ASAN_OPTIONS and UBSAN_OPTIONS are handed on.
// TOLVANE_E2E_EMULATOR, when set, runs programs of another architecture
// (qemu-user), every run; TOLVANE_E2E_FAKETIME and TOLVANE_E2E_FIXED_TIME
// then name the clock libraries of that architecture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::e2e {

using Bytes = std::vector<std::uint8_t>;

// A temporary board directory, removed with everything in it at the end.
class Board {
 public:
  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The directory's full path, as the programs name the board.
  std::string fullPath() const;
  void putUsers(const Bytes& bytes) const;
  void putLimits(const std::string& text) const;
  Bytes users() const;  // empty when user.bbs is absent or no regular file

 private:
  std::string dir_;
};

// A resource limit that the run starts under (setrlimit).
struct Limit {
  int resource;
  std::uint64_t value;
};

// The program a run starts.
enum class Program { kTolvane, kReport, kUnmark, kNightly };

struct RunOptions {
  Program program = Program::kTolvane;
  bool report = false;                      // tolvane-report, as program = Program::kReport
  std::string now = "2026-12-16 12:00:00";  // local time under tz
  std::string tz = "UTC0";
  bool asNobody = false;  // an unprivileged user: root writes anything
  int asUser = -1;        // another user id (with its group id alike), as root; -1: none
  std::vector<std::string> args;
  std::vector<std::string> extraEnv;  // NAME=value
  std::vector<std::string> preload;   // libraries loaded before libfaketime
  // How the world may start it: standard descriptors closed, standard output
  // opened on a file of the board (flags as for open, e.g. O_APPEND), limits.
  // A run with limits or closed streams goes without the wrapper, which
  // would take them for itself.
  std::vector<int> closed;
  std::string stdoutPath;
  int stdoutFlags = 0;
  std::string stderrPath;  // the same for standard error
  int stderrFlags = 0;
  std::vector<Limit> limits;
  int timeoutSeconds = 120;  // then the run is killed and the test fails
  bool realClock = false;    // no libfaketime: the system's clock, and its descriptors free
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the program in the board: the build's, or the one that an environment
// variable names (an installed copy, say): TOLVANE_E2E_BINARY for tolvane,
// TOLVANE_E2E_REPORT_BINARY, TOLVANE_E2E_UNMARK_BINARY and
// TOLVANE_E2E_NIGHTLY_BINARY for the others.
RunResult runTolvane(const Board& board, const RunOptions& options = {});

// The log directory that tolvane-nightly and tolvane-unmark fall back to
// without --log-dir or $TOLVANE_LOG_DIR, as compiled into the programs under
// test: the build's (TOLVANE_DEFAULT_LOG_DIR, a folder of the build in the
// dev and asan presets), or as another copy's tolvane-nightly --help names it.
std::string defaultLogDir();

// True in a build with sanitizers, whose runtime needs room that some limits
// deny; such cases are left to the plain build.
bool sanitizedBuild();

// True when the programs run under an emulator (TOLVANE_E2E_EMULATOR): what
// it cannot do (a limit of address space, say) is left to native builds.
bool emulatedPrograms();

// The library that fixes time() for the programs under test.
std::string fixedTimeLibrary();

// Starts the program without waiting; finishRun collects it.
struct Started {
  int pid = -1;
  int outFd = -1;
  int errFd = -1;
  int timeoutSeconds = 120;
};
// A failed fork fails the test and leaves pid at -1: finishRun then returns
// status -1 at once, and signalRun sends nothing.
Started startTolvane(const Board& board, const RunOptions& options = {});
RunResult finishRun(const Started& started);

// Sends signal to a started run; never to a pid that is not positive, which
// kill() would take for a process group or for every process of the user.
bool signalRun(const Started& started, int signal);

// Byte comparison that shows where the first difference lies.
testing::AssertionResult sameBytes(const Bytes& expected, const Bytes& actual);

// bytes with the delete mark set in the records at the given indices.
Bytes withMarks(Bytes bytes, std::size_t recordLength, const std::vector<std::size_t>& indices);

// "User <name> (<days> Tage) wurde gelöscht\n" as the program prints it.
std::string reportLine(const std::string& name, std::uint64_t days);

}  // namespace tolvane::e2e
