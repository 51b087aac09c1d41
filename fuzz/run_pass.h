// The pass of a run over user-file bytes in memory, as tolvane makes it: the
// streaming read (memorySource, RecordStream), each record decided
// (decideAt) and each expiring one kept (keepExpired), chunk after chunk. The fuzz targets hold
// what they check against its marks and lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/expiry/expiry.h"
#include "core/userfile/user_file.h"

namespace tolvane::fuzz {

struct RunPass {
  RecordLayout layout;
  ExpiryResult result;  // marks, report lines (without the count line)
  bool whole = false;   // every record read and decided: a run would go on to write
};

inline RunPass runPass(const std::uint8_t* bytes, std::size_t size, const PrivilegeLimits& limits,
                       std::int64_t now) {
  RunPass pass;
  MemoryBytes memory{bytes, size};
  const ByteSource source = memorySource(memory);
  RecordStream stream;
  if (sizeUserFile(source, pass.layout) != UserFileProblem::kNone ||
      openRecordStream(pass.layout, stream) != UserFileProblem::kNone) {
    return pass;
  }
  AgeClock clock = makeAgeClock(now);
  for (;;) {
    RecordChunk chunk;
    if (readChunk(source, stream, chunk) != UserFileProblem::kNone) return pass;
    if (chunk.count == 0) break;
    for (std::size_t i = 0; i < chunk.count; ++i) {
      const DecidedRecord r = decideAt(chunk, i, limits, clock);
      if (r.decision.verdict == Verdict::kExpire && !keepExpired(r, pass.result)) return pass;
    }
  }
  pass.whole = true;
  return pass;
}

}  // namespace tolvane::fuzz
