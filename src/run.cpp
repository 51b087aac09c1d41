#include "run.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string_view>

#include "expiry/expiry.h"
#include "userfile/user_file.h"

namespace tolvane {

bool prepareProcess() {
  if (!platform::prepareProcess()) {
    return false;
  }
  // Nothing in a run throws; should the runtime ever do so, end quietly
  // before any mark is written rather than print to a standard stream.
  std::set_terminate([] { std::_Exit(static_cast<int>(ExitStatus::kNoMemory)); });
  return true;
}

ExitStatus runExpiry(const RunOutput& output) {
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
  if (output.isFile(handle)) {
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
      (void)output.write(result.report.items, countLineLength);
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
  if (!output.write(result.report.items, result.report.size)) {
    return ExitStatus::kCannotWrite;
  }
  return writeMarks(handle, layout, result.marks);
}

}  // namespace tolvane
