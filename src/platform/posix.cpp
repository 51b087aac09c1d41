// The platform layer on POSIX systems.
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <ctime>

#include "platform/host.h"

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

bool sizeOf(int fd, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return false;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// The words of storeWords go through a shared mapping of the file, a window
// of it at a time, so that a run limited in address space still has room.
// A store into a page that lies beyond the end of a file cut meanwhile
// raises SIGBUS instead of growing the file: the handler jumps back out of
// the stores. What the jump needs lives here, not on the stack.
constexpr std::size_t kLargestWindow = std::size_t{2} << 20;
constexpr std::size_t kSmallestWindow = std::size_t{64} << 10;

struct Window {
  std::uint8_t* base = nullptr;
  std::uint64_t start = 0;
  std::size_t length = 0;
};

struct MarkSession {
  sigjmp_buf jump;
  Window window;
};
MarkSession session;

void onBusError(int) { siglongjmp(session.jump, 1); }

void unmapWindow() {
  if (session.window.base != nullptr) {
    (void)::munmap(session.window.base, session.window.length);
  }
  session.window = Window{};
}

// Maps the part of the file's first size bytes around offset, in the largest
// window that the process can have. false when none can be mapped.
bool mapWindowAt(int fd, std::uint64_t size, std::uint64_t offset) {
  unmapWindow();
  for (std::size_t length = kLargestWindow; length >= kSmallestWindow; length /= 2) {
    const std::uint64_t start = offset - offset % length;
    const auto mapped = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - start));
    void* base =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(start));
    if (base != MAP_FAILED) {
      session.window = Window{static_cast<std::uint8_t*>(base), start, mapped};
      return true;
    }
  }
  return false;
}

std::uint16_t wordOf(const std::array<std::uint8_t, 2>& bytes) {
  std::uint16_t word = 0;
  std::memcpy(&word, bytes.data(), sizeof word);
  return word;
}

// Stores the change where its word still holds what was read, in one atomic
// step when the word is aligned, so that another program's write to it
// (one that ignores the lock) is never lost.
bool storeInPlace(std::uint8_t* at, const WordChange& change) {
  if (reinterpret_cast<std::uintptr_t>(at) % alignof(std::uint16_t) == 0) {
    std::uint16_t expected = wordOf(change.was);
    return __atomic_compare_exchange_n(reinterpret_cast<std::uint16_t*>(at), &expected,
                                       wordOf(change.now), false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
  }
  if (std::memcmp(at, change.was.data(), 2) != 0) {
    return false;
  }
  std::memcpy(at, change.now.data(), 2);
  return true;
}

// A file that cannot be mapped at all: the word is read, compared and
// written with calls of its own, after a check that the file still reaches
// beyond it.
Stored storeByCalls(int fd, std::uint64_t size, const WordChange& change) {
  const auto offset = static_cast<off_t>(change.offset);
  std::uint64_t now = 0;
  std::array<std::uint8_t, 2> held{};
  if (!sizeOf(fd, now) || now != size) {
    return Stored::kChanged;
  }
  if (::pread(fd, held.data(), held.size(), offset) != 2) {
    return Stored::kFailed;
  }
  if (held != change.was) {
    return Stored::kChanged;
  }
  return ::pwrite(fd, change.now.data(), 2, offset) == 2 ? Stored::kAll : Stored::kFailed;
}

Stored storeAll(int fd, std::uint64_t size, const WordChanges& changes) {
  Stored result = Stored::kAll;
  for (WordChange change; changes.next(changes.context, change);) {
    if (change.offset > size || size - change.offset < 2) {
      return Stored::kChanged;  // beyond the file as it was opened
    }
    const Window& w = session.window;
    const bool inWindow =
        w.base != nullptr && change.offset >= w.start && change.offset - w.start + 2 <= w.length;
    if (inWindow || mapWindowAt(fd, size, change.offset)) {
      if (!storeInPlace(w.base + (change.offset - w.start), change)) {
        result = Stored::kChanged;
      }
      continue;
    }
    const Stored one = storeByCalls(fd, size, change);
    if (one == Stored::kFailed) {
      return one;
    }
    if (one == Stored::kChanged) {
      result = one;
    }
  }
  return result;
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

Stored Host::storeWords(const OpenedFile& file, const WordChanges& changes) {
  // The handler is ours for the stores only: a later write of the process
  // (a log appended after the run, say) meets the one it had.
  struct sigaction onBus {};
  struct sigaction before {};
  onBus.sa_handler = onBusError;
  sigemptyset(&onBus.sa_mask);
  if (::sigaction(SIGBUS, &onBus, &before) != 0) {
    return Stored::kFailed;
  }
  const int fd = fdOf(file.handle);
  volatile Stored result = Stored::kChanged;
  if (sigsetjmp(session.jump, 1) == 0) {
    result = storeAll(fd, file.size, changes);
  } else {
    // A page of the window lies beyond the end of the file now: it was cut
    // since the open. Anything else (an error reading the page in) fails.
    std::uint64_t size = 0;
    result = sizeOf(fd, size) && size < file.size ? Stored::kChanged : Stored::kFailed;
  }
  unmapWindow();
  (void)::sigaction(SIGBUS, &before, nullptr);
  return result;
}

bool Host::flushToDisk(FileHandle file) { return ::fsync(fdOf(file)) == 0; }

bool Host::closeFile(FileHandle file) { return ::close(fdOf(file)) == 0; }

bool Host::currentSize(FileHandle file, std::uint64_t& size) { return sizeOf(fdOf(file), size); }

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
