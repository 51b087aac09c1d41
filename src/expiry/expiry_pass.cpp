/*
 * Turns the records of a loaded chunk into pending marks and report text. expireChunk asks
 * decideRecord about each image and, for one that expires, queues the new flags word and appends
 * its line to result; the images stay unchanged. Date ages are worked out through mktime against
 * the clock's now and stored per date word in the AgeClock.
 */
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>

#include "expiry/expiry.h"

namespace tolvane {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Dates up to 2043 must convert to their true times, not to -1.
static_assert(sizeof(std::time_t) >= 8, "tolvane needs a 64-bit time_t");

}  // namespace

std::int64_t packedDateToTime(std::uint16_t ageDate) {
  const PackedDate date = decodePackedDate(ageDate);
  std::tm tm{};
  tm.tm_sec = 1;
  tm.tm_min = 0;
  tm.tm_hour = 0;
  tm.tm_mday = date.day;
  // tm_mon counts from 0, so month 0 becomes -1, which mktime turns into December of the year
  // before.
  tm.tm_mon = date.month - 1;
  tm.tm_year = date.year - 1900;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

AgeClock makeAgeClock(std::int64_t now) {
  AgeClock clock;
  clock.now = now;
  // If malloc fails, ages stays null and learnDateAge computes without storing. Entries start
  // uninitialised: read one only when its known bit is set.
  clock.ages.reset(static_cast<DateAge*>(std::malloc(kPackedDates * sizeof(DateAge))));
  return clock;
}

namespace {

DateAge ageOf(std::int64_t now, std::uint16_t ageDate) {
  const std::int64_t since = packedDateToTime(ageDate);
  const std::int64_t elapsed = now - since;
  // Division truncates toward zero, so a date less than a day ahead also gives 0 days; elapsed < 0
  // tells it apart.
  return DateAge{since, elapsed / kSecondsPerDay, elapsed < 0};
}

}  // namespace

DateAge learnDateAge(AgeClock& clock, std::uint16_t ageDate) {
  const DateAge age = ageOf(clock.now, ageDate);
  if (clock.ages) {
    clock.ages.get()[ageDate] = age;
    clock.known[ageDate / 64] |= std::uint64_t{1} << (ageDate % 64);
  }
  return age;
}

bool appendReportLine(GrowArray<char>& text, std::string_view name, std::uint64_t days) {
  constexpr std::string_view kHead = "User ";
  constexpr std::string_view kOpen = " (";
  constexpr std::string_view kTail = " Tage) wurde gel\x94scht\n";
  std::array<char, 24> number{};
  const auto digits = std::to_chars(number.data(), number.data() + number.size(), days).ptr;
  const std::size_t numberLength = static_cast<std::size_t>(digits - number.data());
  // Reserving the whole line first means a failure appends no part of it.
  if (!reserveMore(text, kHead.size() + name.size() + kOpen.size() + numberLength + kTail.size())) {
    return false;
  }
  for (const std::string_view part :
       {kHead, name, kOpen, std::string_view(number.data(), numberLength), kTail}) {
    (void)append(text, part.data(), part.size());  // room was made above
  }
  return true;
}

ExitStatus expireChunk(const RecordChunk& chunk, const PrivilegeLimits& limits, AgeClock& clock,
                       ExpiryResult& result) {
  for (std::size_t i = 0; i < chunk.count; ++i) {
    const std::uint8_t* image = chunkImage(chunk, i);
    const std::uint64_t index = chunk.first + i;
    const Decision d = decideRecord(image, index, limits, clock);
    if (d.verdict != Verdict::kExpire) {
      continue;
    }
    const std::uint16_t flags = recordFlags(image);
    const std::uint16_t marked = markedFlags(flags);
    if (marked != flags && !push(result.marks, Mark{index, marked})) {
      return ExitStatus::kNoMemory;
    }
    // The mark is set before the name is printed: a name without its NUL runs
    // on through the flags word and shows it marked.
    std::string_view name = recordName(image);
    std::array<char, kImageSize> marksShown{};
    // From 165 bytes on, the name covers the low flags byte, which holds the delete mark. The
    // chunk is const, so the flags are patched in a copy, which has room for both bytes even if
    // the name ends between them.
    if (name.size() > kFlagsOffset) {
      std::memcpy(marksShown.data(), name.data(), name.size());
      encodeU16(reinterpret_cast<std::uint8_t*>(marksShown.data()) + kFlagsOffset, marked);
      name = std::string_view(marksShown.data(), name.size());
    }
    if (!appendReportLine(result.report, name, static_cast<std::uint64_t>(d.ageDays))) {
      return ExitStatus::kNoMemory;
    }
    ++result.reported;
  }
  return ExitStatus::kOk;
}

}  // namespace tolvane
