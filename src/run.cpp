#include "run.h"

#include <cinttypes>
#include <ctime>

#include "expiry/expiry.h"
#include "userfile/user_file.h"

namespace tolvane {

ExitStatus runExpiry(std::FILE* out) {
  PrivilegeLimits limits{};
  loadLimits(kLimitsFileName, limits);

  // Held open and locked from here to the end of the run, so no other
  // process's change can land between the load and the marks.
  UserFileHandle handle;
  if (const ExitStatus s = openUserFile(kUserFileName, Access::kUpdate, handle);
      s != ExitStatus::kOk) {
    return s;
  }
  const ByteSource source = fileSource(handle);
  UserFile file;
  if (const ExitStatus s = sizeUserFile(source, file); s != ExitStatus::kOk) {
    return s;
  }
  std::fprintf(out, "%" PRIu64 " User\n", file.count);
  if (const ExitStatus s = readAllRecords(source, file); s != ExitStatus::kOk) {
    return s;
  }

  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  expiryPass(file, limits, now, out);
  // The report is out before the first mark reaches the file.
  std::fflush(out);
  return writeMarks(handle, file);
}

}  // namespace tolvane
