// The stores of flags words into user.bbs on POSIX systems (the marks a run
// sets, those a take-back clears): through a shared mapping of the file, a
// window of it at a time, each word by a compare-and-swap; by calls of their
// own where no window can be mapped.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <csignal>
#include <cstring>

#include "platform/host.h"

namespace tolvane::platform {
namespace {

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
  const int fd = static_cast<int>(file.handle);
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

}  // namespace tolvane::platform
