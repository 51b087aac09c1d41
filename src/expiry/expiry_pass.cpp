#include <cinttypes>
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
  tm.tm_mon = date.month - 1;
  tm.tm_year = date.year - 1900;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

AgeClock makeAgeClock(std::int64_t now) {
  AgeClock clock;
  clock.now = now;
  clock.dateTimes.reset(new std::int64_t[kPackedDates]);
  return clock;
}

namespace {

std::int64_t dateTime(AgeClock& clock, std::uint16_t ageDate) {
  std::uint64_t& bits = clock.converted[ageDate / 64];
  const std::uint64_t bit = std::uint64_t{1} << (ageDate % 64);
  if ((bits & bit) == 0) {
    clock.dateTimes[ageDate] = packedDateToTime(ageDate);
    bits |= bit;
  }
  return clock.dateTimes[ageDate];
}

}  // namespace

Decision decideRecord(const std::uint8_t* image, std::uint64_t index, const PrivilegeLimits& limits,
                      AgeClock& clock) {
  // Rules, in the order they apply:
  //   no slot for the privilege value, or a limit of 0: no limit, never marked;
  //   an ageDate after now: never marked, however large the limit;
  //   an age of no more than the limit: not expired;
  //   the keep mark, then the first record of the file: expired but kept.
  Decision d;
  const auto slot = privilegeSlot(recordPrivilege(image));
  if (!slot) {
    return d;
  }
  d.limit = limits[*slot];
  if (d.limit == 0) {
    return d;
  }
  const std::int64_t elapsed = clock.now - dateTime(clock, recordAgeDate(image));
  d.ageDays = elapsed / kSecondsPerDay;
  if (elapsed < 0) {
    d.verdict = Verdict::kFuture;
  } else if (d.ageDays <= static_cast<std::int64_t>(d.limit)) {
    d.verdict = Verdict::kNotExpired;
  } else if ((recordFlags(image) & kKeepMark) != 0) {
    d.verdict = Verdict::kKept;
  } else if (index == 0) {
    d.verdict = Verdict::kFirstRecord;
  } else {
    d.verdict = Verdict::kExpire;
  }
  return d;
}

std::uint64_t expiryPass(UserFile& file, const PrivilegeLimits& limits, std::int64_t now,
                         std::FILE* out) {
  AgeClock clock = makeAgeClock(now);
  std::uint64_t reported = 0;
  for (std::uint64_t k = 0; k < file.count; ++k) {
    std::uint8_t* image = recordImage(file, k);
    const Decision d = decideRecord(image, k, limits, clock);
    if (d.verdict != Verdict::kExpire) {
      continue;
    }
    // A record marked by an earlier run is reported again while it stays expired.
    markDeleted(file, k);
    const std::string_view name = recordName(image);
    std::fprintf(out, "User %.*s (%" PRId64 " Tage) wurde gel\x94scht\n",
                 static_cast<int>(name.size()), name.data(), d.ageDays);
    ++reported;
  }
  return reported;
}

}  // namespace tolvane
