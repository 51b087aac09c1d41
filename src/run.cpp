#include "run.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "expiry/expiry.h"
#include "userfile/user_file.h"

namespace tolvane {

ExitStatus runExpiry(const RunOutput& output) {
  PrivilegeLimits limits{};
  loadLimits(kLimitsFileName, limits);

  // Held open and locked from here to the end of the run, so no other
  // process's change can land between the read and the marks.
  UserFileHandle handle;
  if (const UserFileProblem p = openUserFile(kUserFileName, Access::kUpdate, handle);
      p != UserFileProblem::kNone) {
    return exitStatusFor(p);
  }
  // Output appended to the user file would land in it behind the records.
  if (output.isFile(handle)) {
    return ExitStatus::kCannotOpen;
  }
  const ByteSource source = fileSource(handle);
  RecordLayout layout;
  if (const UserFileProblem p = sizeUserFile(source, layout); p != UserFileProblem::kNone) {
    return exitStatusFor(p);
  }
  RecordStream stream;
  if (const UserFileProblem p = openRecordStream(layout, stream); p != UserFileProblem::kNone) {
    return exitStatusFor(p);
  }

  // The output is kept until the last record is in: the count line, then the
  // report lines.
  ExpiryResult result;
  constexpr std::string_view kCountTail = " User\n";
  std::array<char, 24> countDigits{};  // room for any 64-bit count
  const auto countEnd =
      std::to_chars(countDigits.data(), countDigits.data() + countDigits.size(), layout.count).ptr;
  if (!append(result.report, countDigits.data(),
              static_cast<std::size_t>(countEnd - countDigits.data())) ||
      !append(result.report, kCountTail.data(), kCountTail.size())) {
    return ExitStatus::kNoMemory;
  }
  const std::size_t countLineLength = result.report.size;

  AgeClock clock = makeAgeClock(static_cast<std::int64_t>(std::time(nullptr)));
  for (;;) {
    RecordChunk chunk;
    if (const UserFileProblem p = readChunk(source, stream, chunk); p != UserFileProblem::kNone) {
      (void)output.write(result.report.items, countLineLength);
      return exitStatusFor(p);
    }
    if (chunk.count == 0) {
      break;
    }
    if (!expireChunk(chunk, limits, clock, result)) {
      return ExitStatus::kNoMemory;
    }
  }

  // The report is out, whole, before the first mark reaches the file: a user
  // is never marked without the line that says so. Into a file, it is on disk
  // before the marks, which are flushed to disk too.
  if (!output.write(result.report.items, result.report.size) || !output.sync()) {
    return ExitStatus::kCannotWrite;
  }
  return exitStatusFor(writeMarks(handle, layout, result.marks));
}

}  // namespace tolvane
