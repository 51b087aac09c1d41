// Fuzzes the streaming read of a user file and the expiry pass over it, from
// bytes in memory: whatever the bytes, nothing is read outside them, every mark
// belongs to a record that exists and only adds the delete mark to its flags,
// and the marks and the number of reported users are exactly those of each
// record decided on its own, straight from the bytes (names may hold line
// feeds, so report lines are not counted).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/expiry/expiry.h"
#include "core/userfile/user_file.h"
#include "run_pass.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane;
  constexpr std::int64_t kNow = 1797422400;  // 2026-12-16
  // Exact-size copy, so that a read past the user file's bytes is caught.
  const std::vector<std::uint8_t> bytes(data, data + size);
  PrivilegeLimits limits;
  for (std::size_t slot = 0; slot < limits.size(); ++slot) {
    limits[slot] = static_cast<std::uint32_t>(slot * 37);  // slot 0 has no limit
  }
  limits[6] = 0xFFFFFFFFU;
  const fuzz::RunPass pass = fuzz::runPass(bytes.data(), bytes.size(), limits, kNow);
  if (!pass.whole) return 0;
  const RecordLayout& layout = pass.layout;
  const ExpiryResult& result = pass.result;

  // The form of the marks.
  if (result.marks.size > result.reported) std::abort();
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < result.marks.size; ++i) {
    const Mark& m = result.marks.items[i];
    if (m.index == 0 || m.index >= layout.count || (i > 0 && m.index <= previous)) std::abort();
    const std::uint16_t before = decodeU16(&bytes[m.index * layout.recordLength + kFlagsOffset]);
    if (m.flags != markedFlags(before) || m.flags == before) std::abort();
    previous = m.index;
  }

  // The same marks, indices and flags, from every record decided where it
  // lies in the bytes, without the streaming read.
  AgeClock clock = makeAgeClock(kNow);
  std::size_t next = 0;
  std::uint64_t reported = 0;
  for (std::uint64_t k = 0; k < layout.count; ++k) {
    const std::uint8_t* image = &bytes[k * layout.recordLength];
    if (decideRecord(image, k, limits, clock).verdict != Verdict::kExpire) continue;
    ++reported;
    const std::uint16_t flags = recordFlags(image);
    if (markedFlags(flags) == flags) continue;  // marked before: reported, nothing to write
    if (next >= result.marks.size) std::abort();
    const Mark& m = result.marks.items[next++];
    if (m.index != k || m.flags != markedFlags(flags)) std::abort();
  }
  if (next != result.marks.size || reported != result.reported) std::abort();
  return 0;
}
