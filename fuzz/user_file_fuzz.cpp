// Fuzzes the load of a user file and the expiry pass over it, from bytes in
// memory: whatever the bytes, the load reads nothing outside them, and the pass
// changes nothing in the images but delete marks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "expiry/expiry.h"
#include "userfile/user_file.h"

namespace {

std::FILE* sink = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  sink = std::fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane;
  // Exact-size copy, so that a read past the user file's bytes is caught.
  std::vector<std::uint8_t> bytes(data, data + size);
  MemoryBytes memory{bytes.data(), bytes.size()};
  const ByteSource source = memorySource(memory);
  UserFile file;
  if (sizeUserFile(source, file) != ExitStatus::kOk) return 0;
  if (readAllRecords(source, file) != ExitStatus::kOk) return 0;

  std::vector<std::uint8_t> before(recordImage(file, 0),
                                   recordImage(file, 0) + file.count * kImageSize);
  PrivilegeLimits limits;
  for (std::size_t slot = 0; slot < limits.size(); ++slot) {
    limits[slot] = static_cast<std::uint32_t>(slot * 37);  // slot 0 has no limit
  }
  limits[6] = 0xFFFFFFFFU;
  const std::int64_t now = 1797422400;  // 2026-12-16
  const std::uint64_t reported = expiryPass(file, limits, now, sink);
  if (reported > file.count) std::abort();

  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::uint8_t after = file.buffer.get()[i];
    const bool markByte = i % kImageSize == kFlagsOffset;
    if (after != before[i] && !(markByte && after == (before[i] | kDeleteMark))) std::abort();
  }
  return 0;
}
