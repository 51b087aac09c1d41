// Fuzzes the streaming read of a user file and the expiry pass over it, from
// bytes in memory: whatever the bytes, nothing is read outside them, every mark
// belongs to a record that exists and only adds the delete mark to its flags,
// and there is one report line per reported user.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "expiry/expiry.h"
#include "userfile/user_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane;
  // Exact-size copy, so that a read past the user file's bytes is caught.
  const std::vector<std::uint8_t> bytes(data, data + size);
  MemoryBytes memory{bytes.data(), bytes.size()};
  const ByteSource source = memorySource(memory);
  RecordLayout layout;
  RecordStream stream;
  if (sizeUserFile(source, layout) != ExitStatus::kOk ||
      openRecordStream(layout, stream) != ExitStatus::kOk) {
    return 0;
  }
  PrivilegeLimits limits;
  for (std::size_t slot = 0; slot < limits.size(); ++slot) {
    limits[slot] = static_cast<std::uint32_t>(slot * 37);  // slot 0 has no limit
  }
  limits[6] = 0xFFFFFFFFU;
  AgeClock clock = makeAgeClock(1797422400);  // 2026-12-16
  ExpiryResult result;
  for (;;) {
    RecordChunk chunk;
    if (readChunk(source, stream, chunk) != ExitStatus::kOk) return 0;
    if (chunk.count == 0) break;
    if (expireChunk(chunk, limits, clock, result) != ExitStatus::kOk) std::abort();
  }

  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < result.report.size; ++i) {
    lines += result.report.items[i] == '\n' ? 1 : 0;
  }
  if (lines < result.reported || result.marks.size > result.reported) std::abort();
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < result.marks.size; ++i) {
    const Mark& m = result.marks.items[i];
    if (m.index == 0 || m.index >= layout.count || (i > 0 && m.index <= previous)) std::abort();
    const std::uint16_t before = decodeU16(&bytes[m.index * layout.recordLength + kFlagsOffset]);
    if (m.flags != markedFlags(before) || m.flags == before) std::abort();
    previous = m.index;
  }
  return 0;
}
