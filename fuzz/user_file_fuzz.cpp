// Fuzzes a run of tolvane on any user file: the bytes are put into a
// platform in memory, with a Tolvane.cfg, and the run goes its whole way
// (open, lock, streaming read, decisions, output, marks). Whatever the bytes,
// nothing is read outside them; a run that fails leaves the file as it was;
// one that completes leaves it exactly as each record decided on its own,
// straight from the bytes, says (only the delete mark added, to the records
// that expire and carry none), and prints exactly the count line and the
// report lines of those records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/expiry/expiry.h"
#include "core/run/board_files.h"
#include "core/run/run.h"
#include "core/userfile/user_file.h"
#include "memory_platform.h"

namespace {

using namespace tolvane;

constexpr std::int64_t kNow = 1797422400;  // 2026-12-16

// Slot k allows 37k days, EXTRA never expires (a negative limit); slot 0 and
// the slot without a keyword have no limit.
struct Limits {
  PrivilegeLimits days{};
  std::string file;
};

Limits makeLimits() {
  Limits l;
  for (std::size_t slot = 1; slot < l.days.size(); ++slot) {
    const std::string_view keyword = slotKeyword(slot);
    if (keyword.empty()) continue;
    const bool never = keyword == "EXTRA";
    l.days[slot] = never ? 0xFFFFFFFFU : static_cast<std::uint32_t>(slot * 37);
    l.file += std::string(keyword) + (never ? " -1\r\n" : " " + std::to_string(slot * 37) + "\r\n");
  }
  return l;
}

const Limits& limits() {
  static const Limits l = makeLimits();
  return l;
}

void check(bool ok) {
  if (!ok) std::abort();
}

// What a run must leave and print, from every record decided on its own.
void expectRun(const test::Bytes& bytes, const RecordLayout& layout, test::Bytes& file,
               std::string& output) {
  file = bytes;
  output = std::to_string(layout.count) + " User\n";
  GrowArray<char> lines;
  AgeClock clock = makeAgeClock(kNow);
  for (std::uint64_t k = 0; k < layout.count; ++k) {
    const std::uint8_t* image = &bytes[k * layout.recordLength];
    const Decision d = decideRecord(image, k, limits().days, clock);
    if (d.verdict != Verdict::kExpire) continue;
    const std::uint16_t flags = markedFlags(recordFlags(image));
    encodeU16(&file[k * layout.recordLength + kFlagsOffset], flags);
    ImageBytes scratch{};
    check(appendReportLine(lines, reportedName(image, flags, scratch),
                           static_cast<std::uint64_t>(d.ageDays)));
  }
  output.append(lines.items, lines.size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const test::Bytes bytes(data, data + size);
  test::MemoryPlatform board;
  board.put(kUserFileName, bytes);
  board.put(kLimitsFileName, limits().file);
  const ExitStatus status = runExpiry(board, kNow);
  check(!board.anyOpen());
  if (status != ExitStatus::kOk) {
    check(board.bytes(kUserFileName) == bytes);
    return 0;
  }
  MemoryBytes memory{bytes.data(), bytes.size()};
  RecordLayout layout;
  check(sizeUserFile(memorySource(memory), layout) == UserFileProblem::kNone);
  test::Bytes file;
  std::string output;
  expectRun(bytes, layout, file, output);
  check(board.bytes(kUserFileName) == file);
  check(board.output() == output);
  return 0;
}
