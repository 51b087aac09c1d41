// LD_PRELOAD library for the reliability tests: makes one file operation of a
// tolvane run fail, and can count the operations of a run. It belongs to the
// tests only; the program itself has no way to reach it.
//
//   FAULTINJECT=op:n:action[,op:n:action...]   fail the n-th call of op
//   FAULTINJECT_COUNTS=path                      write "op count" lines at exit
//
// op: open-cfg read-cfg open-rw open-ro fstat lock preadv pwrite fsync close
//     (all on user.bbs but the two -cfg ones), or alloc, whose n is the size
//     in bytes of the allocation to refuse.
// action: an errno name (EIO ENOSPC EACCES EAGAIN ENOLCK EINTR ENOMEM EBADF),
//     or "short" for preadv, pwrite and read: move only part of the bytes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" void* __libc_malloc(std::size_t);

namespace {

enum Op {
  kOpenCfg,
  kReadCfg,
  kOpenRw,
  kOpenRo,
  kFstat,
  kLock,
  kPreadv,
  kPwrite,
  kFsync,
  kClose,
  kAlloc,
  kOpCount
};
constexpr std::array<std::string_view, kOpCount> kOpNames = {
    "open-cfg", "read-cfg", "open-rw", "open-ro", "fstat", "lock",
    "preadv",   "pwrite",   "fsync",   "close",   "alloc"};

constexpr int kShort = -1;

struct Fault {
  int op = -1;
  unsigned long n = 0;
  int action = 0;  // errno, or kShort
};

struct State {
  bool ready = false;
  std::array<Fault, 8> faults{};
  int faultCount = 0;
  std::array<unsigned long, kOpCount> calls{};
  int userFd = -1;
  int cfgFd = -1;
};
State state;

int errnoByName(std::string_view name) {
  struct Named {
    std::string_view name;
    int value;
  };
  constexpr Named kErrnos[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
                               {"EAGAIN", EAGAIN}, {"ENOLCK", ENOLCK}, {"EINTR", EINTR},
                               {"ENOMEM", ENOMEM}, {"EBADF", EBADF},   {"short", kShort}};
  for (const Named& e : kErrnos) {
    if (e.name == name) return e.value;
  }
  return EIO;
}

void parse() {
  state.ready = true;
  const char* wanted = std::getenv("FAULTINJECT");
  if (wanted == nullptr) return;
  std::string_view rest(wanted);
  while (!rest.empty() && state.faultCount < static_cast<int>(state.faults.size())) {
    const std::string_view item = rest.substr(0, rest.find(','));
    rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    const auto c1 = item.find(':');
    const auto c2 = item.find(':', c1 + 1);
    if (c1 == std::string_view::npos || c2 == std::string_view::npos) continue;
    Fault f;
    const auto name = item.substr(0, c1);
    for (int op = 0; op < kOpCount; ++op) {
      if (kOpNames[static_cast<std::size_t>(op)] == name) f.op = op;
    }
    f.n = std::strtoul(std::string(item.substr(c1 + 1, c2 - c1 - 1)).c_str(), nullptr, 10);
    f.action = errnoByName(item.substr(c2 + 1));
    if (f.op >= 0) state.faults[static_cast<std::size_t>(state.faultCount++)] = f;
  }
}

// Counts a call of op and returns the fault action that applies to it, or 0.
int check(Op op, unsigned long key = 0) {
  if (!state.ready) parse();
  const unsigned long n = ++state.calls[op];
  for (int i = 0; i < state.faultCount; ++i) {
    const Fault& f = state.faults[static_cast<std::size_t>(i)];
    if (f.op == op && f.n == (op == kAlloc ? key : n)) return f.action;
  }
  return 0;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool named(const char* path, std::string_view name) {
  std::string_view p(path);
  const auto slash = p.rfind('/');
  return (slash == std::string_view::npos ? p : p.substr(slash + 1)) == name;
}

int fail(int action) {
  errno = action;
  return -1;
}

__attribute__((destructor)) void writeCounts() {
  const char* path = std::getenv("FAULTINJECT_COUNTS");
  if (path == nullptr) return;
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return;
  for (int op = 0; op < kOpCount; ++op) {
    std::fprintf(f, "%s %lu\n", kOpNames[static_cast<std::size_t>(op)].data(),
                 state.calls[static_cast<std::size_t>(op)]);
  }
  std::fclose(f);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  const bool user = named(path, "user.bbs");
  const bool cfg = named(path, "Tolvane.cfg");
  int action = 0;
  if (cfg) action = check(kOpenCfg);
  if (user) action = check((flags & O_ACCMODE) == O_RDONLY ? kOpenRo : kOpenRw);
  if (action > 0) return fail(action);
  const int fd = real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
  if (fd >= 0 && user) state.userFd = fd;
  if (fd >= 0 && cfg) state.cfgFd = fd;
  return fd;
}

ssize_t read(int fd, void* buf, std::size_t n) {
  if (fd == state.cfgFd && fd >= 0) {
    const int action = check(kReadCfg);
    if (action > 0) return fail(action);
    if (action == kShort) n = std::max<std::size_t>(1, n / 2);
  }
  return real<ssize_t (*)(int, void*, std::size_t)>("read")(fd, buf, n);
}

int fstat(int fd, struct stat* st) {
  if (fd == state.userFd && fd >= 0) {
    const int action = check(kFstat);
    if (action > 0) return fail(action);
  }
  return real<int (*)(int, struct stat*)>("fstat")(fd, st);
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (fd == state.userFd && fd >= 0 && cmd == F_SETLK) {
    const int action = check(kLock);
    if (action > 0) return fail(action);
  }
  return real<int (*)(int, int, ...)>("fcntl")(fd, cmd, arg);
}

ssize_t preadv(int fd, const iovec* iov, int iovcnt, off_t offset) {
  std::array<iovec, 1024> part{};
  if (fd == state.userFd && fd >= 0) {
    const int action = check(kPreadv);
    if (action > 0) return fail(action);
    if (action == kShort) {
      // Keep half of the bytes asked for, cutting the vector there.
      std::size_t total = 0;
      for (int i = 0; i < iovcnt; ++i) total += iov[i].iov_len;
      std::size_t keep = std::max<std::size_t>(1, total / 2);
      int count = 0;
      for (int i = 0; i < iovcnt && keep > 0 && count < static_cast<int>(part.size()); ++i) {
        part[static_cast<std::size_t>(count)] = iov[i];
        part[static_cast<std::size_t>(count)].iov_len = std::min(keep, iov[i].iov_len);
        keep -= part[static_cast<std::size_t>(count++)].iov_len;
      }
      iov = part.data();
      iovcnt = count;
    }
  }
  return real<ssize_t (*)(int, const iovec*, int, off_t)>("preadv")(fd, iov, iovcnt, offset);
}

ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
  if (fd == state.userFd && fd >= 0) {
    const int action = check(kPwrite);
    if (action > 0) return fail(action);
    if (action == kShort) n = std::max<std::size_t>(1, n / 2);
  }
  return real<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite")(fd, buf, n, offset);
}

int fsync(int fd) {
  if (fd == state.userFd && fd >= 0) {
    const int action = check(kFsync);
    if (action > 0) return fail(action);
  }
  return real<int (*)(int)>("fsync")(fd);
}

int close(int fd) {
  int action = 0;
  if (fd == state.userFd && fd >= 0) {
    state.userFd = -1;
    action = check(kClose);
  }
  if (fd == state.cfgFd && fd >= 0) state.cfgFd = -1;
  const int rc = real<int (*)(int)>("close")(fd);
  // A failing close has still released the descriptor, as on Linux.
  return action > 0 ? fail(action) : rc;
}

void* malloc(std::size_t n) {
  if (state.ready && check(kAlloc, n) > 0) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
}

void* aligned_alloc(std::size_t alignment, std::size_t n) {
  if (check(kAlloc, n) > 0) {
    errno = ENOMEM;
    return nullptr;
  }
  return real<void* (*)(std::size_t, std::size_t)>("aligned_alloc")(alignment, n);
}

}  // extern "C"
