// LD_PRELOAD library for the reliability tests: makes one file operation of a
// tolvane run fail, and can count the operations of a run. It belongs to the
// tests only; the program itself has no way to reach it.
//
//   FAULTINJECT=op:n:action[,op:n:action...]   fail the n-th call of op
//       (op:n+:action: that call and every one after it)
//   FAULTINJECT_COUNTS=path                      write "op count" lines at exit,
//       then "fired n" (how many faults of FAULTINJECT met a call) and
//       "pread-bytes n" (the bytes that the reads of user.bbs returned)
//
// op: open-cfg read-cfg open-rw open-ro fstat lock pread pwrite mmap fsync
//     close (all on user.bbs but the two -cfg ones), open-other: an open of any
//     other file once main has begun (/dev/null, say), or alloc: any
//     allocation (malloc, calloc, realloc, aligned_alloc) made once main has
//     begun.
// action: an errno name (EIO ENOSPC EACCES EAGAIN ENOLCK EINTR ENOMEM EBADF),
//     or "short" for pread, pwrite and read: move only part of the bytes, or,
//     for fstat, pwrite and mmap, another program at work just before the call,
//     ignoring the lock: "truncate" cuts user.bbs to half its length,
//     "replace" renames a copy of it over it (the way editors save a file).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

enum Op {
  kOpenCfg,
  kReadCfg,
  kOpenRw,
  kOpenRo,
  kFstat,
  kLock,
  kPread,
  kPwrite,
  kMmap,
  kFsync,
  kClose,
  kOpenOther,
  kAlloc,
  kOpCount
};
constexpr std::array<std::string_view, kOpCount> kOpNames = {
    "open-cfg", "read-cfg", "open-rw", "open-ro", "fstat",      "lock", "pread",
    "pwrite",   "mmap",     "fsync",   "close",   "open-other", "alloc"};

constexpr int kShort = -1;
constexpr int kTruncate = -2;
constexpr int kReplace = -3;

struct Fault {
  int op = -1;
  unsigned long n = 0;
  bool onwards = false;  // every call from the n-th
  bool met = false;      // has met a call
  int action = 0;        // errno, or kShort
};

struct State {
  bool ready = false;
  std::array<Fault, 8> faults{};
  int faultCount = 0;
  std::array<unsigned long, kOpCount> calls{};
  unsigned long fired = 0;
  unsigned long preadBytes = 0;
  int userFd = -1;
  int cfgFd = -1;
  bool inMain = false;  // allocations before main are the runtime's own
};
State state;
std::string userPath;  // user.bbs as the program opened it

int errnoByName(std::string_view name) {
  struct Named {
    std::string_view name;
    int value;
  };
  constexpr Named kErrnos[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC},      {"EACCES", EACCES},
                               {"EAGAIN", EAGAIN}, {"ENOLCK", ENOLCK},      {"EINTR", EINTR},
                               {"ENOMEM", ENOMEM}, {"EBADF", EBADF},        {"ENODEV", ENODEV},
                               {"short", kShort},  {"truncate", kTruncate}, {"replace", kReplace}};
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
    const std::string n(item.substr(c1 + 1, c2 - c1 - 1));
    f.n = std::strtoul(n.c_str(), nullptr, 10);
    f.onwards = !n.empty() && n.back() == '+';
    f.action = errnoByName(item.substr(c2 + 1));
    if (f.op >= 0) state.faults[static_cast<std::size_t>(state.faultCount++)] = f;
  }
}

// Counts a call of op and returns the fault action that applies to it, or 0.
int check(Op op) {
  if (!state.ready) parse();
  const unsigned long n = ++state.calls[op];
  for (int i = 0; i < state.faultCount; ++i) {
    Fault& f = state.faults[static_cast<std::size_t>(i)];
    if (f.op == op && (f.n == n || (f.onwards && n > f.n))) {
      state.fired += f.met ? 0 : 1;
      f.met = true;
      return f.action;
    }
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
  state.inMain = false;
  const char* path = std::getenv("FAULTINJECT_COUNTS");
  if (path == nullptr) return;
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return;
  for (int op = 0; op < kOpCount; ++op) {
    std::fprintf(f, "%s %lu\n", kOpNames[static_cast<std::size_t>(op)].data(),
                 state.calls[static_cast<std::size_t>(op)]);
  }
  std::fprintf(f, "fired %lu\npread-bytes %lu\n", state.fired, state.preadBytes);
  std::fclose(f);
}

// What another program does to user.bbs behind the run's back. false when it
// could not be done.
bool disturb(int fd, int action) {
  struct stat now {};
  if (real<int (*)(int, struct stat*)>("fstat")(fd, &now) != 0) return false;
  if (action == kTruncate) return ftruncate(fd, now.st_size / 2) == 0;
  if (action != kReplace) return true;
  // A copy of the file as it stands, renamed over the name.
  const std::string copy = userPath + ".new";
  const int out = real<int (*)(const char*, int, ...)>("open")(copy.c_str(),
                                                               O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return false;
  std::array<char, 1 << 16> buffer{};
  bool ok = true;
  for (off_t at = 0; ok && at < now.st_size;) {
    const ssize_t got = real<ssize_t (*)(int, void*, std::size_t, off_t)>("pread")(
        fd, buffer.data(), buffer.size(), at);
    ok = got > 0 && write(out, buffer.data(), static_cast<std::size_t>(got)) == got;
    at += got > 0 ? got : 0;
  }
  return real<int (*)(int)>("close")(out) == 0 && ok && rename(copy.c_str(), userPath.c_str()) == 0;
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
  if (!user && !cfg && state.inMain) action = check(kOpenOther);
  if (action > 0) return fail(action);
  const int fd = real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
  if (fd >= 0 && user) {
    state.userFd = fd;
    userPath = path;
  }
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
    if (action < 0 && !disturb(fd, action)) return fail(EIO);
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

ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) {
  const bool user = fd == state.userFd && fd >= 0;
  if (user) {
    const int action = check(kPread);
    if (action > 0) return fail(action);
    if (action == kShort) n = std::max<std::size_t>(1, n / 2);
  }
  const ssize_t got =
      real<ssize_t (*)(int, void*, std::size_t, off_t)>("pread")(fd, buf, n, offset);
  if (user && got > 0) state.preadBytes += static_cast<unsigned long>(got);
  return got;
}

ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
  if (fd == state.userFd && fd >= 0) {
    const int action = check(kPwrite);
    if (action > 0) return fail(action);
    if (action == kShort) n = std::max<std::size_t>(1, n / 2);
    if ((action == kTruncate || action == kReplace) && !disturb(fd, action)) return fail(EIO);
  }
  return real<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite")(fd, buf, n, offset);
}

void* mmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset) {
  if (fd == state.userFd && fd >= 0) {
    const int action = check(kMmap);
    if (action > 0) {
      errno = action;
      return MAP_FAILED;
    }
    if (action < 0 && !disturb(fd, action)) {
      errno = EIO;
      return MAP_FAILED;
    }
  }
  return real<void* (*)(void*, std::size_t, int, int, int, off_t)>("mmap")(addr, length, prot,
                                                                           flags, fd, offset);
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

// Allocations count from the start of main; a refused one fails as the
// C library's would.
bool refuseAllocation() {
  if (!state.inMain) return false;
  if (check(kAlloc) == 0) return false;
  errno = ENOMEM;
  return true;
}

void* malloc(std::size_t n) { return refuseAllocation() ? nullptr : __libc_malloc(n); }

void* calloc(std::size_t count, std::size_t n) {
  return refuseAllocation() ? nullptr : __libc_calloc(count, n);
}

void* realloc(void* p, std::size_t n) {
  return refuseAllocation() ? nullptr : __libc_realloc(p, n);
}

void* aligned_alloc(std::size_t alignment, std::size_t n) {
  return refuseAllocation() ? nullptr : __libc_memalign(alignment, n);
}

int posix_memalign(void** p, std::size_t alignment, std::size_t n) {
  if (refuseAllocation()) return ENOMEM;
  *p = __libc_memalign(alignment, n);
  return *p == nullptr ? ENOMEM : 0;
}

// Notes the start of main, so that only the program's own allocations count.
using MainFn = int (*)(int, char**, char**);
MainFn realMain = nullptr;

int countedMain(int argc, char** argv, char** envp) {
  if (!state.ready) parse();
  state.inMain = true;
  return realMain(argc, argv, envp);
}

int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtldFini)(), void* stackEnd) {
  realMain = main;
  using StartFn = int (*)(MainFn, int, char**, void (*)(), void (*)(), void (*)(), void*);
  return real<StartFn>("__libc_start_main")(countedMain, argc, argv, init, fini, rtldFini,
                                            stackEnd);
}

}  // extern "C"
