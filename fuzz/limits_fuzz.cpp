// Fuzzes the limits file reader: any bytes, as the file Tolvane.cfg on a
// platform in memory read by a run, read from memory whole, or fed in two
// pieces, give the same limits, and nothing is read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/expiry/expiry.h"
#include "core/run/board_files.h"
#include "memory_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane;
  tolvane::test::MemoryPlatform board;
  board.put(kLimitsFileName, test::Bytes(data, data + size));
  PrivilegeLimits read{};
  if (loadLimitsFile(board, kLimitsFileName, read, nullptr, nullptr) != LimitsFile::kRead) {
    std::abort();
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PrivilegeLimits whole{};
  parseLimits(text, whole);

  // Where the bytes arrive in two reads must not matter.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  PrivilegeLimits pieces{};
  LimitsReader reader;
  feedLimits(reader, text.data(), cut, pieces);
  feedLimits(reader, text.data() + cut, size - cut, pieces);
  finishLimits(reader, pieces);
  if (pieces != whole || read != whole) std::abort();
  return 0;
}
