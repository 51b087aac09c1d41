// The platform layer on POSIX systems: files opened, locked, read and
// flushed, the standard streams, the process. The stores of the marks are in
// posix_store.cpp, the jobs' needs in jobs_posix.cpp.
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/host.h"

// A user file may pass 2 GiB and a date 2038 on every target, 32-bit ARM
// included (built with _FILE_OFFSET_BITS=64 and _TIME_BITS=64).
static_assert(sizeof(off_t) >= 8, "tolvane needs 64-bit file offsets");
static_assert(sizeof(std::time_t) >= 8, "tolvane needs a 64-bit time_t");

namespace tolvane::platform {
namespace {

int fdOf(FileHandle file) { return static_cast<int>(file); }

bool writeRefused(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY;
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// O_NONBLOCK: a FIFO or a device must not hold the open up; a regular file
// reads and writes the same with it.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

OpenProblem problemOfErrno(int err) {
  return err == ENOENT || err == ENOTDIR ? OpenProblem::kAbsent
         : err == EISDIR                 ? OpenProblem::kNotRegular
                                         : OpenProblem::kCannotOpen;
}

// Opens path for reading and, with kUpdate, for writing where that is allowed;
// -1 with file.problem and file.error set when it cannot be opened at all.
int openForMode(const char* path, OpenMode mode, OpenedFile& file) {
  if (mode == OpenMode::kUpdate) {
    const int fd = ::open(path, O_RDWR | kOpenFlags);
    if (fd >= 0) {
      file.writable = true;
      return fd;
    }
  }
  if (mode == OpenMode::kRead || writeRefused(errno)) {
    const int fd = ::open(path, O_RDONLY | kOpenFlags);
    if (fd >= 0) {
      return fd;
    }
  }
  file.error = errno;
  file.problem = problemOfErrno(errno);
  return -1;
}

// An append-only or immutable file (chattr +a, +i) passes the permission
// check, but an open for writing in place is refused with EPERM.
bool attributeRefusesWrites(const char* path) {
  const int fd = ::open(path, O_RDONLY | kOpenFlags);
  if (fd < 0) {
    return false;
  }
  int attributes = 0;
  const bool refuses = ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 &&
                       (attributes & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
  (void)::close(fd);
  return refuses;
}

bool writeAll(int fd, const char* text, std::size_t len) {
  while (len > 0) {
    const ssize_t put = ::write(fd, text, len);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    // An output left non-blocking by whoever started us: wait until the
    // reader takes more, as a blocking one would.
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
        return false;
      }
      continue;
    }
    if (put <= 0) {
      return false;
    }
    text += put;
    len -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

bool Host::openLockedFile(const char* path, OpenMode mode, OpenedFile& file) {
  file = OpenedFile{};
  const int fd = openForMode(path, mode, file);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    file.writable = false;
    file.problem = OpenProblem::kNotRegular;
    return false;
  }
  file.size = static_cast<std::uint64_t>(st.st_size);
  file.device = static_cast<std::uint64_t>(st.st_dev);
  file.inode = static_cast<std::uint64_t>(st.st_ino);

  struct flock lock {};
  lock.l_type = file.writable ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however the file grows
  if (::fcntl(fd, F_SETLK, &lock) == 0) {
    file.locked = true;
  } else if (errno == EACCES || errno == EAGAIN) {
    ::close(fd);
    file.writable = false;
    file.problem = OpenProblem::kLocked;
    return false;
  }
  // Any other failure means the filesystem keeps no locks: go on without one.
  file.handle = fd;
  file.problem = OpenProblem::kNone;
  return true;
}

bool Host::probeUpdateOpen(const char* path, OpenedFile& file) {
  file = OpenedFile{};
  if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0) {
    file.writable = !attributeRefusesWrites(path);
    file.error = file.writable ? 0 : EPERM;
    return true;
  }
  file.error = errno;
  if (writeRefused(errno)) {
    return true;  // opened for reading only, as a run falls back to
  }
  file.problem = problemOfErrno(errno);
  return false;
}

bool Host::otherLockRefuses(const OpenedFile& file, bool exclusive) {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  // Locks of this process never conflict with its own: only others' show.
  return ::fcntl(fdOf(file.handle), F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

std::uint64_t Host::fileSizeLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return UINT64_MAX;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::int64_t Host::readAt(FileHandle file, std::uint8_t* buf, std::size_t len,
                          std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fdOf(file), buf, len, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

bool Host::flushToDisk(FileHandle file) { return ::fsync(fdOf(file)) == 0; }

bool Host::closeFile(FileHandle file) { return ::close(fdOf(file)) == 0; }

bool Host::currentSize(FileHandle file, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(fdOf(file), &st) != 0) {
    return false;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool Host::pathNamesFile(const char* path, const OpenedFile& file) {
  struct stat st {};
  return ::stat(path, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == file.device &&
         static_cast<std::uint64_t>(st.st_ino) == file.inode;
}

TextFile Host::openTextFile(const char* path, FileHandle& file) {
  const int fd = ::open(path, O_RDONLY | kOpenFlags);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? TextFile::kAbsent : TextFile::kUnreadable;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return TextFile::kNotRegular;
  }
  file = fd;
  return TextFile::kOpen;
}

std::int64_t Host::readSome(FileHandle file, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fdOf(file), buf, n);
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

bool Host::outputIsFile(const OpenedFile& file) {
  struct stat st {};
  return ::fstat(STDOUT_FILENO, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == file.device &&
         static_cast<std::uint64_t>(st.st_ino) == file.inode;
}

bool Host::writeOutput(const char* text, std::size_t len) {
  return writeAll(STDOUT_FILENO, text, len);
}

bool Host::syncOutput() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
    return true;
  }
  return ::fsync(STDOUT_FILENO) == 0;
}

bool Host::streamIsFileAt(StandardStream stream, const char* path) {
  struct stat named {};
  struct stat held {};
  const int fd = stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  return ::stat(path, &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

Platform& host() {
  static Host posix;
  return posix;
}

bool writeWhole(std::FILE* stream, const char* data, std::size_t len) {
  return std::fflush(stream) == 0 && writeAll(::fileno(stream), data, len);
}

bool prepareProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (isOpen(fd)) {
      continue;
    }
    // The lowest free descriptor is this one: every lower one is open.
    if (::open("/dev/null", O_RDWR | O_NOCTTY) != fd) {
      return false;
    }
  }
  (void)std::signal(SIGXFSZ, SIG_IGN);
  tzset();
  return true;
}

void ignoreBrokenPipe() { (void)std::signal(SIGPIPE, SIG_IGN); }

bool localTimeOf(std::int64_t t, std::tm& out) {
  const auto time = static_cast<std::time_t>(t);
  return localtime_r(&time, &out) != nullptr;
}

}  // namespace tolvane::platform
