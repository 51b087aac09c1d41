// The night's system on POSIX: the log directory, the job's lock, the
// report file and the log, and the stop signals (a flag, read between the
// night's phases; the handler does nothing else).
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/host.h"

#ifndef TOLVANE_LOG_DIR
// Used only when the build has not defined the macro itself, so another directory can be set
// without touching this file.
#define TOLVANE_LOG_DIR "/var/log/tolvane"
#endif

namespace tolvane::platform {
namespace {

// Zero means no stop was asked for. The type is one a handler may write while the program reads
// it; a later signal replaces an earlier one, and nothing sets it back to 0.
volatile std::sig_atomic_t stopSignal = 0;
extern "C" void onStop(int signal) { stopSignal = signal; }

// Falls back to the number as text, such as "1001", when the user has no passwd entry. The name is
// copied into the returned string because getpwuid's storage is reused by its next call.
std::string nameOf(uid_t uid) {
  if (const passwd* pw = getpwuid(uid); pw != nullptr) return pw->pw_name;
  return std::to_string(uid);
}

// Goes on after a short write with the bytes still left, and repeats a write that a signal
// interrupted. A write that returns 0 counts as failure, so the loop cannot spin without progress.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// sa_flags stays 0, without SA_RESTART, so a stop signal cuts short a blocking call such as sleep.
// That is why the read and write loops here handle EINTR themselves.
void catchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) (void)sigaction(s, &sa, nullptr);
}

LogTrouble Host::logTrouble(const std::string& dir, const std::string& log) {
  const uid_t uid = ::geteuid();
  LogTrouble t;
  t.me = nameOf(uid);
  // Fills in the problem and returns a copy of t, in which me is already set.
  const auto trouble = [&t](LogProblem p, const std::string& holder = {}) {
    t.problem = p;
    t.holder = holder;
    return t;
  };
  struct stat st {};
  // stat follows a symbolic link to the directory, while the log below is looked at with lstat, so
  // a log that is a link ends as kLogNotRegular.
  if (::stat(dir.c_str(), &st) != 0) return trouble(LogProblem::kDirMissing);
  if (!S_ISDIR(st.st_mode)) return trouble(LogProblem::kDirNotDir);
  if (st.st_uid != uid) return trouble(LogProblem::kDirOwner, nameOf(st.st_uid));
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return trouble(LogProblem::kDirNotWritable);
  if (::lstat(log.c_str(), &st) != 0) return t;  // made at the first report
  if (S_ISREG(st.st_mode) && st.st_nlink != 1) return trouble(LogProblem::kLogLinked);
  if (!S_ISREG(st.st_mode)) return trouble(LogProblem::kLogNotRegular);
  if (st.st_uid != uid) return trouble(LogProblem::kLogOwner, nameOf(st.st_uid));
  if (::access(log.c_str(), W_OK) != 0) return trouble(LogProblem::kLogNotWritable);
  return t;
}

std::string Host::ownerOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? nameOf(st.st_uid) : std::string();
}

std::string Host::userName() { return nameOf(::geteuid()); }

LockTaken Host::takeLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0640);
  // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link.
  if (fd < 0) return errno == ELOOP ? LockTaken::kNotRegular : LockTaken::kCannotOpen;
  struct stat st {};
  // A regular file of the job's user: another user who could write it
  // could hold it and keep every night out.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1) {
    ::close(fd);
    return LockTaken::kNotRegular;
  }
  // LOCK_NB returns at once instead of waiting for the holder. The lock belongs to this open of
  // the file, so a second takeLock while the first is held gets kHeld, even in the same process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Read before close, which may change errno.
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? LockTaken::kHeld : LockTaken::kCannotOpen;
  }
  jobLock_ = fd;  // open, and the lock held, until releaseLock or the end
  return LockTaken::kTaken;
}

// Closing the descriptor drops the lock; the lock file itself stays. Resetting jobLock_ keeps a
// second call from closing a descriptor number that has since been reused.
void Host::releaseLock() {
  if (jobLock_ != kNoFile) ::close(static_cast<int>(jobLock_));
  jobLock_ = kNoFile;
}

// Resolves against the current directory, so a path relative to the starting directory must pass
// through here before enterBoard changes it.
std::string Host::absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  // "." is the current directory itself, and "./x" its x.
  std::string_view rest = path;
  // Strips repeated prefixes and extra slashes: ".//./x" becomes "./x", then "x". A bare "./"
  // leaves nothing, which below means the current directory.
  while (rest.starts_with("./")) {
    const std::size_t next = rest.find_first_not_of('/', 1);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
  }
  char* here = ::getcwd(nullptr, 0);
  std::string full = here == nullptr               ? path
                     : rest == "." || rest.empty() ? std::string(here)
                                                   : concat({here, "/", rest});
  std::free(here);
  return full;
}

bool Host::enterBoard(const std::string& dir, std::string& shown) {
  if (::chdir(dir.c_str()) != 0) return false;
  // Asked after chdir, so "." is the board whatever form dir had; if it cannot be resolved, dir is
  // shown as given.
  char* full = ::realpath(".", nullptr);
  shown = full != nullptr ? full : dir;
  std::free(full);
  return true;
}

bool Host::writeNewFile(const std::string& path, std::string_view bytes) {
  // O_EXCL makes an existing file a failure, so nothing is ever overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  const bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  // close comes first in the condition so that it runs even when the write failed.
  return ::close(fd) == 0 && ok;
}

Appended Host::appendLog(const std::string& path, std::string_view text) {
  const int fd =
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return Appended::kNone;
  struct stat st {};
  // A file of its own: under another name it could be user.bbs.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1) {
    ::close(fd);
    return Appended::kNone;
  }
  // A torn last line never swallows the next date line.
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
  // A log ending in "reported 3" with no line feed gets "\n" before a text with LF lines; one
  // ending in "\r" gets just the "\n" that completes the pair.
  const std::string all = concat({mendedLineEnd(last, text), text});
  if (writeAll(fd, all) && ::fsync(fd) == 0) {
    return ::close(fd) == 0 ? Appended::kAll : Appended::kNone;
  }
  // st_size was taken before the write, so this cuts off whatever part of text got in.
  const bool restored = ::ftruncate(fd, st.st_size) == 0;  // the log put back as it was
  (void)restored;
  (void)::fsync(fd);
  ::close(fd);
  return Appended::kNone;
}

bool Host::readFile(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // Appends to what bytes already holds; it is not cleared first.
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

bool Host::readHead(const std::string& path, std::size_t n, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bytes.assign(ok ? n : 0, '\0');
  std::size_t got = 0;
  while (ok && got < n) {
    const ssize_t r = ::read(fd, bytes.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  // A file shorter than n is no failure: with n 16 and 5 bytes in the file, bytes ends 5 long and
  // the result is true.
  bytes.resize(got);
  ::close(fd);
  return ok;
}

TextForm Host::newTextForm() { return TextForm{}; }

bool Host::removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// Gives bare names without dir, in the order readdir has them. A directory that cannot be opened
// looks the same as one with no match.
std::vector<std::string> Host::filesStartingWith(const std::string& dir,
                                                 const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

std::int64_t Host::now() { return static_cast<std::int64_t>(std::time(nullptr)); }
// A caught signal ends the sleep early and the rest is not slept, so the caller can look at
// stopRequest soon after.
void Host::sleepSeconds(unsigned seconds) { (void)::sleep(seconds); }
int Host::stopRequest() { return stopSignal; }
std::string Host::signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return concat({"signal ", std::to_string(signal)});
  }
}
unsigned long Host::processId() { return static_cast<unsigned long>(::getpid()); }
void Host::toError(std::string_view text) { (void)writeWhole(stderr, text.data(), text.size()); }
// An unset variable and an empty one give the same result.
std::string Host::envValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}
std::string Host::uiLanguage() { return ""; }
// One directory serves every board here, so the argument is ignored.
std::string Host::defaultLogDir(const std::string&) { return TOLVANE_LOG_DIR; }

}  // namespace tolvane::platform
