#include "core/expiry/calendar.h"

#include <ctime>

#include "platform/platform.h"

namespace tolvane {
namespace {

constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kMonthsPerYear = 12;

// No zone is more than a day away from UTC, and no clock change moves a clock
// by more than a day: a local time's moment lies within this much of the same
// wall-clock reading taken as UTC.
constexpr std::int64_t kZoneReach = 26 * kSecondsPerHour;

// Floor division, for normalising negative months.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Seconds of a local time counted as if the zone were UTC.
std::int64_t wallSeconds(const LocalTime& local) {
  const std::int64_t months = local.month - 1;
  const std::int64_t year = local.year + floorDiv(months, kMonthsPerYear);
  const std::int64_t month = months - floorDiv(months, kMonthsPerYear) * kMonthsPerYear + 1;
  const std::int64_t days = daysFromCivil(year, month, 1) + local.day - 1;
  return days * kSecondsPerDay + local.hour * kSecondsPerHour + local.minute * kSecondsPerMinute +
         local.second;
}

// The zone's offset from UTC at moment t, from the broken-down local time of
// t; false when the C library cannot give it.
bool offsetAt(std::int64_t t, std::int64_t& offset) {
  std::tm tm{};
  if (!platform::localTimeOf(t, tm)) {
    return false;
  }
  LocalTime wall;
  wall.year = std::int64_t{tm.tm_year} + 1900;
  wall.month = tm.tm_mon + 1;
  wall.day = tm.tm_mday;
  wall.hour = tm.tm_hour;
  wall.minute = tm.tm_min;
  wall.second = tm.tm_sec;
  offset = wallSeconds(wall) - t;
  return true;
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floorDiv(year, 400);
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floorDiv(days, 146097);
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilDate date;
  date.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  date.year = yoe + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

CivilDate normalisedDate(const LocalTime& date) {
  LocalTime day;
  day.year = date.year;
  day.month = date.month;
  day.day = date.day;
  return civilFromDays(floorDiv(wallSeconds(day), kSecondsPerDay));
}

bool isRealDate(const LocalTime& date) {
  const CivilDate d = normalisedDate(date);
  return d.year == date.year && d.month == date.month && d.day == date.day;
}

std::optional<std::int64_t> localToTime(const LocalTime& local) {
  const std::int64_t wall = wallSeconds(local);
  // The offsets in force a little before and after every moment the wall
  // reading can stand for. Where they agree, no clock change lies between:
  // the reading has exactly one moment.
  std::int64_t before = 0;
  std::int64_t after = 0;
  if (!offsetAt(wall - kZoneReach, before) || !offsetAt(wall + kZoneReach, after)) {
    return std::nullopt;
  }
  if (before == after) {
    return wall - before;
  }
  // A change lies between: find its moment, the first second of the new
  // offset, by bisection.
  std::int64_t lo = wall - kZoneReach;  // offset before
  std::int64_t hi = wall + kZoneReach;  // offset after
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    std::int64_t offset = 0;
    if (!offsetAt(mid, offset)) {
      return std::nullopt;
    }
    (offset == before ? lo : hi) = mid;
  }
  const std::int64_t change = hi;
  const std::int64_t underBefore = wall - before;
  // The reading under the old offset is the earlier moment whenever it is a
  // real one, which makes a repeated reading its first occurrence; a skipped
  // reading has no real moment and is read with the old offset as well.
  if (underBefore < change) {
    return underBefore;
  }
  const std::int64_t underAfter = wall - after;
  return underAfter >= change ? underAfter : underBefore;
}

}  // namespace tolvane
