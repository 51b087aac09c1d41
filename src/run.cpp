#include "run.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <ctime>
#include <exception>
#include <string_view>

#include "expiry/expiry.h"
#include "userfile/user_file.h"

namespace tolvane {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Writes all of len bytes, resuming after partial writes.
bool writeAll(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t put = ::write(fd, data, len);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    data += put;
    len -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

bool prepareProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (isOpen(fd)) {
      continue;
    }
    // The lowest free descriptor is this one: every lower one is open.
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null != fd) {
      return false;
    }
  }
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // Nothing in a run throws; should the runtime ever do so, end quietly
  // before any mark is written rather than print to a standard stream.
  std::set_terminate([] { ::_exit(static_cast<int>(ExitStatus::kNoMemory)); });
  tzset();
  return true;
}

ExitStatus runExpiry(int outFd) {
  PrivilegeLimits limits{};
  loadLimits(kLimitsFileName, limits);

  // Held open and locked from here to the end of the run, so no other
  // process's change can land between the read and the marks.
  UserFileHandle handle;
  if (const ExitStatus s = openUserFile(kUserFileName, Access::kUpdate, handle);
      s != ExitStatus::kOk) {
    return s;
  }
  // Output appended to the user file would land in it behind the records.
  if (isSameFile(outFd, handle)) {
    return ExitStatus::kCannotOpen;
  }
  const ByteSource source = fileSource(handle);
  RecordLayout layout;
  if (const ExitStatus s = sizeUserFile(source, layout); s != ExitStatus::kOk) {
    return s;
  }
  RecordStream stream;
  if (const ExitStatus s = openRecordStream(layout, stream); s != ExitStatus::kOk) {
    return s;
  }

  // The output is kept until the last record is in: the count line, then the
  // report lines.
  ExpiryResult result;
  std::array<char, 32> countLine{};
  const auto countEnd = std::to_chars(countLine.data(), countLine.data() + 24, layout.count).ptr;
  const std::string_view countText(countLine.data(),
                                   static_cast<std::size_t>(countEnd - countLine.data()));
  if (!append(result.report, countText.data(), countText.size()) ||
      !append(result.report, " User\n", 6)) {
    return ExitStatus::kNoMemory;
  }
  const std::size_t countLineLength = result.report.size;

  AgeClock clock = makeAgeClock(static_cast<std::int64_t>(std::time(nullptr)));
  for (;;) {
    RecordChunk chunk;
    if (readChunk(source, stream, chunk) != ExitStatus::kOk) {
      (void)writeAll(outFd, result.report.items, countLineLength);
      return ExitStatus::kShortRead;
    }
    if (chunk.count == 0) {
      break;
    }
    if (const ExitStatus s = expireChunk(chunk, limits, clock, result); s != ExitStatus::kOk) {
      return s;
    }
  }

  // The report is out, whole, before the first mark reaches the file: a user
  // is never marked without the line that says so.
  if (!writeAll(outFd, result.report.items, result.report.size)) {
    return ExitStatus::kCannotWrite;
  }
  return writeMarks(handle, layout, result.marks);
}

}  // namespace tolvane
