// Calendar arithmetic, and the one conversion of a local date and time to
// calendar time that every program uses.
//
// The C library's mktime, asked to decide daylight saving time itself, settles
// a local time that a clock change skips or repeats from a hint left by its
// previous call, so the same date could convert to different moments depending
// on what was converted before it. localToTime keeps no state: its answer
// depends only on its argument and the time zone.
#pragma once

#include <cstdint>
#include <optional>

namespace tolvane {

inline constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12), and back.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);

struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
};
CivilDate civilFromDays(std::int64_t days);

// A local date and time whose fields may lie outside their ranges: month 0 is
// December of the year before, months 13 on fall into the years after, day 0
// is the last day of the month before, and so on, as mktime normalises them.
struct LocalTime {
  std::int64_t year = 1970;
  std::int64_t month = 1;
  std::int64_t day = 1;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::int64_t second = 0;
};

// The day a local date stands for once its day and month are normalised (its
// time of day is not looked at).
CivilDate normalisedDate(const LocalTime& date);

// Whether a local date names a real day as it stands (day 1 to the month's
// last, month 1 to 12).
bool isRealDate(const LocalTime& date);

// The calendar time of a local time under the current time zone. A local time
// that occurs twice (clocks turned back) is its first occurrence; one that a
// clock change skips is read with the UTC offset in force before the change,
// so it lands as far past the change as it lies past the skipped moment.
// None when the time zone cannot be consulted at that moment.
std::optional<std::int64_t> localToTime(const LocalTime& local);

}  // namespace tolvane
