/*
 * Runs the programs under test against throwaway boards in /tmp and collects exit status and
 * output. A test fills a Board, startTolvane builds command line and environment and forks, and
 * finishRun waits, reaps the child and reads both streams; runTolvane does the two in one go.
 * Started carries the pid and the two output descriptors between them, so each start needs exactly
 * one finishRun. Environment variables can substitute other binaries, libraries, a wrapper or an
 * emulator. The remaining helpers build expected bytes and text and explain differences.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "core/userfile/user_record.h"
#include "user_gen.h"

#ifndef TOLVANE_BINARY
#error "TOLVANE_BINARY must name the tolvane executable under test"
#endif
#ifndef TOLVANE_REPORT_BINARY
#define TOLVANE_REPORT_BINARY "tolvane-report"
#endif
#ifndef TOLVANE_UNMARK_BINARY
#define TOLVANE_UNMARK_BINARY "tolvane-unmark"
#endif
#ifndef TOLVANE_NIGHTLY_BINARY
#define TOLVANE_NIGHTLY_BINARY "tolvane-nightly"
#endif
#ifndef FAKETIME_LIBRARY
#error "FAKETIME_LIBRARY must name libfaketime.so.1"
#endif

namespace tolvane::e2e {
namespace {

// mkdtemp replaces the X's in place, so pattern holds the real name afterwards. A failure is
// recorded without ending the test, and the caller gets an empty string.
std::string makeTempDir(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  return pattern;
}

int tempFile() {
  char pattern[] = "/tmp/tolvane-out-XXXXXX";
  const int fd = mkostemp(pattern, O_CLOEXEC);  // only the run it belongs to gets it
  if (fd < 0) {
    ADD_FAILURE() << "mkostemp failed: " << std::strerror(errno);
    return -1;
  }
  // With its name gone, the file lives until the last descriptor on it closes, so even a crashed
  // test leaves nothing behind.
  unlink(pattern);
  return fd;
}

// Reads the whole file and closes fd, so a descriptor can be slurped once. A negative fd, from a
// failed tempFile, gives empty text.
std::string slurp(int fd) {
  std::string text;
  if (fd < 0) return text;
  // The child's copies of the descriptor share this file offset, which stands where its output
  // ended; without the rewind nothing would be read.
  lseek(fd, 0, SEEK_SET);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

struct ProgramPath {
  const char* variable;  // names another copy
  const char* built;
};
// Indexed by the numeric value of Program: the rows must keep the order of its enumerators.
constexpr ProgramPath kPrograms[] = {
    {"TOLVANE_E2E_BINARY", TOLVANE_BINARY},
    {"TOLVANE_E2E_REPORT_BINARY", TOLVANE_REPORT_BINARY},
    {"TOLVANE_E2E_UNMARK_BINARY", TOLVANE_UNMARK_BINARY},
    {"TOLVANE_E2E_NIGHTLY_BINARY", TOLVANE_NIGHTLY_BINARY},
};

// A variable that is set but empty counts as unset, so the built path is used.
std::string libraryForPrograms(const char* variable, const char* built) {
  const char* other = std::getenv(variable);
  return other != nullptr && *other != '\0' ? other : built;
}

std::string programUnderTest(Program program) {
  const ProgramPath& p = kPrograms[static_cast<std::size_t>(program)];
  const char* other = std::getenv(p.variable);
  return other != nullptr && *other != '\0' ? other : p.built;
}

// The program as an unprivileged user can run it, wherever the build lies
// (a checkout under /root, say): a copy in a directory open to everybody.
struct BinaryCopy {
  // Must stay declared before path, whose initializer uses it: members are initialized in order of
  // declaration.
  std::string dir = makeTempDir("tolvane-bin");
  std::string path;
  explicit BinaryCopy(const std::string& program)
      : path(dir + "/" + std::filesystem::path(program).filename().string()) {
    // mkdtemp makes a directory only its owner can enter.
    chmod(dir.c_str(), 0755);
    std::filesystem::copy_file(program, path);
    chmod(path.c_str(), 0755);
  }
  ~BinaryCopy() { std::filesystem::remove_all(dir); }
};

// Each program's copy, made at its first use.
std::string binaryForAnyone(Program program) {
  // Static, so the copies serve all later runs of this process and their directories are removed
  // when it exits. A changed TOLVANE_E2E_ variable has no effect on a copy already made.
  static std::unique_ptr<BinaryCopy> copies[std::size(kPrograms)];
  std::unique_ptr<BinaryCopy>& copy = copies[static_cast<std::size_t>(program)];
  if (copy == nullptr) copy = std::make_unique<BinaryCopy>(programUnderTest(program));
  return copy->path;
}

}  // namespace

// Opened for others to enter and read, since a run under another user id has to chdir into it.
// Writing stays with the owner unless a test widens the mode.
Board::Board() : dir_(makeTempDir("tolvane-board")) { chmod(dir_.c_str(), 0755); }

Board::~Board() { std::filesystem::remove_all(dir_); }

// Resolves symbolic links, so the result still matches a program's message where /tmp is itself a
// link. The directory must exist, or canonical throws.
std::string Board::fullPath() const { return std::filesystem::canonical(dir_).string(); }

void Board::putUsers(const Bytes& bytes) const {
  // A failed ASSERT leaves just this function: the calling test is marked failed but carries on.
  ASSERT_TRUE(gen::writeFile(path("user.bbs"), bytes));
}

void Board::putLimits(const std::string& text) const {
  ASSERT_TRUE(gen::writeFile(path("Tolvane.cfg"), text));
}

// A missing, unreadable or non-regular user.bbs gives empty Bytes, so a comparison of before and
// after also holds for a board that never had the file.
Bytes Board::users() const {
  Bytes bytes;
  // Without waiting: a FIFO in its place would hold the test up for a writer.
  const int fd = open(path("user.bbs").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    // If the file shrank or a read failed, drops the zero bytes that resize had added beyond what
    // was read.
    bytes.resize(done);
  }
  close(fd);
  return bytes;
}

// Prepares all strings and pointer arrays before the fork, leaving the child little more than
// system calls. Setup failures in the child show up as exit statuses 121 to 125, which a test sees
// in place of the program's own.
Started startTolvane(const Board& board, const RunOptions& options) {
  Started s;
  s.outFd = tempFile();
  s.errFd = tempFile();
  const std::string dir = board.path("");

  s.timeoutSeconds = options.timeoutSeconds;
  std::vector<std::string> args;
  // The wrapper (valgrind) would take closed descriptors and limits for itself.
  const bool plain = !options.limits.empty() || !options.closed.empty();
  const char* wrapper = plain ? nullptr : std::getenv("TOLVANE_E2E_WRAPPER");
  const char* emulator = std::getenv("TOLVANE_E2E_EMULATOR");
  // Wrapper first, then emulator, then program, as each runs what follows it. The words are split
  // at white space alone; quotes have no effect.
  for (const char* prefix : {wrapper, emulator}) {
    if (prefix == nullptr) continue;
    std::istringstream words(prefix);
    for (std::string w; words >> w;) args.push_back(w);
  }
  const Program program = options.report ? Program::kReport : options.program;
  const bool other = options.asNobody || options.asUser >= 0;
  args.push_back(other ? binaryForAnyone(program) : programUnderTest(program));
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::string preload;
  for (const std::string& lib : options.preload) preload += lib + ":";
  // Built from nothing: the test's own environment does not leak in, apart from the sanitizer
  // options passed on below.
  std::vector<std::string> env = {"TZ=" + options.tz, "PATH=/usr/bin:/bin"};
  if (!options.realClock) {
    preload += libraryForPrograms("TOLVANE_E2E_FAKETIME", FAKETIME_LIBRARY);
    env.push_back("FAKETIME=" + options.now);
    // The program's monotonic clock stays real, so waits measured by it take their true time.
    env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
  }
  if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
  // Under AddressSanitizer libfaketime is preloaded ahead of its runtime, and
  // the allocator must not read the clock before libfaketime is ready for it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(
      std::string("ASAN_OPTIONS=verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1") +
      (asan ? ":" : "") + (asan ? asan : ""));
  if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
    env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
  env.insert(env.end(), options.extraEnv.begin(), options.extraEnv.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, and envp into env; neither vector may change
  // from here to the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A path of the board, or an absolute one (a device, say).
  const auto inBoard = [&board](const std::string& path) {
    return path.empty() || path[0] == '/' ? path : board.path(path);
  };
  const std::string stdoutPath = inBoard(options.stdoutPath);
  const std::string stderrPath = inBoard(options.stderrPath);
  s.pid = fork();
  if (s.pid < 0) {
    // No run: finishRun then reports nothing, and no signal ever goes to
    // this pid, which kill() would take for a whole group or every process.
    ADD_FAILURE() << "fork failed: " << std::strerror(errno);
    s.pid = -1;
    return s;
  }
  if (s.pid == 0) {
    if (dup2(s.outFd, STDOUT_FILENO) < 0 || dup2(s.errFd, STDERR_FILENO) < 0 ||
        chdir(dir.c_str()) != 0) {
      // _exit, not exit: the child must not run the test process's exit handlers or flush its
      // copied stdio buffers a second time.
      _exit(121);
    }
    if (!stdoutPath.empty()) {
      // Opened before the user id changes, hence with the test's own rights, as a shell's
      // redirection would be. O_APPEND in the flags makes it ">>".
      const int fd = open(stdoutPath.c_str(), options.stdoutFlags | O_WRONLY);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(124);
      close(fd);
    }
    if (!stderrPath.empty()) {
      const int fd = open(stderrPath.c_str(), options.stderrFlags | O_WRONLY);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(124);
      close(fd);
    }
    const int id = options.asNobody ? 65534 : options.asUser;
    // Group before user: once the user id has been given up, setgid would be refused.
    if (id >= 0 && (setgid(static_cast<gid_t>(id)) != 0 || setuid(static_cast<uid_t>(id)) != 0)) {
      _exit(122);
    }
    // Only the standard streams reach the program, as from a shell.
    close_range(3, ~0U, 0);
    // After the redirections, since a dup2 would open a closed standard stream again.
    for (const int fd : options.closed) close(fd);
    for (const Limit& l : options.limits) {
      // Soft and hard limit alike, so an unprivileged program cannot raise it. Set last, to keep
      // the limits off the setup above.
      const rlimit value{l.value, l.value};
      if (setrlimit(static_cast<__rlimit_resource>(l.resource), &value) != 0) _exit(125);
    }
    execvpe(argv[0], argv.data(), envp.data());
    _exit(123);
  }
  return s;
}

// False when there is no run or the signal cannot be sent. A child that has ended but is not yet
// reaped still counts as reached.
bool signalRun(const Started& started, int signal) {
  return started.pid > 0 && kill(started.pid, signal) == 0;
}

// Output goes to files, not pipes, so a talkative child never blocks while this merely polls for
// its end. The timeout counts from this call, not from the start of the run.
RunResult finishRun(const Started& started) {
  RunResult r;
  if (started.pid <= 0) {
    // Called for closing the descriptors; the text is dropped.
    slurp(started.outFd);
    slurp(started.errFd);
    return r;  // the failed start has failed the test already
  }
  int wstatus = 0;
  // A run that waits forever must fail the test, not hang the suite.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(started.timeoutSeconds);
  for (;;) {
    const pid_t done = waitpid(started.pid, &wstatus, WNOHANG);
    if (done == started.pid) break;
    if (done < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid failed: " << std::strerror(errno);
      slurp(started.outFd);
      slurp(started.errFd);
      return r;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the run did not end within " << started.timeoutSeconds << " s";
      signalRun(started, SIGKILL);
      // Reaps the killed child, which also fills wstatus for the status below.
      waitpid(started.pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Death by a signal is reported as a shell does: SIGKILL, 9, becomes 137.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = slurp(started.outFd);
  r.err = slurp(started.errFd);
  return r;
}

RunResult runTolvane(const Board& board, const RunOptions& options) {
  return finishRun(startTolvane(board, options));
}

// Worked out once per process. After a failure the empty string is kept, and later calls return it
// without failing again.
std::string defaultLogDir() {
  static const std::string dir = [] {
#ifdef TOLVANE_DEFAULT_LOG_DIR
    const char* other = std::getenv("TOLVANE_E2E_NIGHTLY_BINARY");
    // The compiled-in directory is that of the built program; a substituted one may have another,
    // so its help is asked instead.
    if (other == nullptr || *other == '\0') return std::string(TOLVANE_DEFAULT_LOG_DIR);
#endif
    // "--log-dir DIR  the log directory (default: $TOLVANE_LOG_DIR, else
    //                 DIR)", the line broken anywhere in between.
    const Board here;
    RunOptions o;
    o.program = Program::kNightly;
    o.args = {"--help"};
    const std::string help = runTolvane(here, o).out;
    const std::string before = "$TOLVANE_LOG_DIR, else";
    std::size_t at = help.find(before);
    if (at != std::string::npos) at = help.find_first_not_of(" \n", at + before.size());
    // A phrase not found passes npos on to end, so the one test below covers both a missing phrase
    // and a missing bracket.
    const std::size_t end = at == std::string::npos ? at : help.find(')', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "tolvane-nightly --help names no default log directory:\n" << help;
      return std::string();
    }
    return help.substr(at, end - at);
  }();
  return dir;
}

bool sanitizedBuild() {
#ifdef TOLVANE_SANITIZED
  return true;
#else
  return false;
#endif
}

bool emulatedPrograms() {
  const char* emulator = std::getenv("TOLVANE_E2E_EMULATOR");
  return emulator != nullptr && *emulator != '\0';
}

std::string fixedTimeLibrary() {
#ifdef FIXED_TIME_LIBRARY
  return libraryForPrograms("TOLVANE_E2E_FIXED_TIME", FIXED_TIME_LIBRARY);
#else
  return libraryForPrograms("TOLVANE_E2E_FIXED_TIME", "");
#endif
}

testing::AssertionResult sameBytes(const Bytes& expected, const Bytes& actual) {
  if (expected == actual) {
    return testing::AssertionSuccess();
  }
  // Where one side is a prefix of the other, at ends up as the shorter length.
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
    ++at;
  }
  auto dump = [at](const Bytes& b) {
    std::ostringstream os;
    // Shows up to 24 bytes from 8 before the difference: for at = 100, bytes 92 to 115, with "["
    // before byte 100.
    const std::size_t from = at >= 8 ? at - 8 : 0;
    for (std::size_t i = from; i < from + 24 && i < b.size(); ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", b[i]);
      os << (i == at ? "[" : "") << hex;
    }
    return os.str();
  };
  return testing::AssertionFailure()
         << "sizes " << expected.size() << " (expected) and " << actual.size()
         << " (actual); first difference at byte " << at << " (record " << at / kImageSize
         << " if 240-byte records, offset " << at % kImageSize << ")\n"
         << "  expected: " << dump(expected) << "\n  actual:   " << dump(actual);
}

// Works on its own copy and leaves other flag bits alone. Indices count from 0: with records of
// 240 bytes, index 2 starts at byte 480. Each record must lie within bytes, as nothing checks it.
Bytes withMarks(Bytes bytes, std::size_t recordLength, const std::vector<std::size_t>& indices) {
  for (const std::size_t k : indices) {
    bytes[k * recordLength + kFlagsOffset] |= kDeleteMark;
  }
  return bytes;
}

std::string reportLine(const std::string& name, std::uint64_t days) {
  // Byte 0x94 is "ö" in code page 437; the line is compared as raw bytes, so it must not become
  // UTF-8.
  return "User " + name + " (" + std::to_string(days) + " Tage) wurde gel\x94scht\n";
}

}  // namespace tolvane::e2e
