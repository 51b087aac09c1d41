// Fuzzes the limits file reader: any bytes, read whole or in two pieces, give
// the same limits, and nothing is read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/expiry/expiry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tolvane::PrivilegeLimits whole{};
  tolvane::parseLimits(text, whole);

  // Where the bytes arrive in two reads must not matter.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  tolvane::PrivilegeLimits pieces{};
  tolvane::LimitsReader reader;
  tolvane::feedLimits(reader, text.data(), cut, pieces);
  tolvane::feedLimits(reader, text.data() + cut, size - cut, pieces);
  tolvane::finishLimits(reader, pieces);
  if (pieces != whole) std::abort();
  return 0;
}
