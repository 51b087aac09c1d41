// The conversion of local times at the clock changes that catch mktime out:
// midnights that are skipped or occur twice, and whole days that a zone skips.
#include "core/expiry/calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/expiry/expiry.h"
#include "user_gen.h"
#include "zone.h"

namespace tolvane {
namespace {

// Each case sets the zones it needs; the zone of the process comes back after.
class Calendar : public testing::Test {
 private:
  test::ScopedZone restore_{std::getenv("TZ")};
};

LocalTime at(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h = 0,
             std::int64_t mi = 0, std::int64_t s = 1) {
  LocalTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return t;
}

std::int64_t utc(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<std::int64_t>(test::utcTime(test::brokenDown(y, mo, d, h, mi, s)));
}

struct ChangeCase {
  const char* zone;
  LocalTime local;
  std::int64_t expected;  // UTC
  const char* what;
};

TEST_F(Calendar, SkippedAndRepeatedTimesConvertOneWay) {
  const ChangeCase cases[] = {
      {"America/Havana", at(2025, 11, 2), utc(2025, 11, 2, 4, 0, 1),
       "midnight twice: the first, under daylight saving time"},
      {"America/Havana", at(2026, 3, 8), utc(2026, 3, 8, 5, 0, 1),
       "midnight skipped: a second past the day's start at 01:00"},
      {"Atlantic/Azores", at(2026, 3, 29), utc(2026, 3, 29, 1, 0, 1), "midnight skipped"},
      {"Atlantic/Azores", at(2026, 10, 25), utc(2026, 10, 25, 0, 0, 1), "midnight twice"},
      {"America/Santiago", at(2026, 9, 6), utc(2026, 9, 6, 4, 0, 1), "midnight skipped"},
      {"America/Santiago", at(2026, 4, 4, 23, 30, 0), utc(2026, 4, 5, 2, 30, 0),
       "the last hour of the day twice"},
      {"America/Sao_Paulo", at(2018, 11, 4), utc(2018, 11, 4, 3, 0, 1), "midnight skipped"},
      {"Asia/Beirut", at(2026, 3, 29), utc(2026, 3, 28, 22, 0, 1), "midnight skipped"},
      {"Pacific/Apia", at(2011, 12, 30), utc(2011, 12, 30, 10, 0, 1),
       "a whole day skipped: the next day's first second"},
      {"Pacific/Kiritimati", at(1994, 12, 31), utc(1994, 12, 31, 10, 0, 1), "a whole day skipped"},
      {"Australia/Lord_Howe", at(1981, 3, 1), utc(1981, 2, 28, 14, 0, 1),
       "half an hour skipped at midnight"},
      {"Europe/Berlin", at(2026, 7, 1), utc(2026, 6, 30, 22, 0, 1), "an ordinary summer day"},
  };
  for (const ChangeCase& c : cases) {
    test::setZone(c.zone);
    // Whatever was converted before: a winter day, a summer day, or nothing.
    const std::optional<std::int64_t> alone = localToTime(c.local);
    (void)localToTime(at(c.local.year, 1, 15));
    const std::optional<std::int64_t> afterWinter = localToTime(c.local);
    (void)localToTime(at(c.local.year, 7, 15));
    const std::optional<std::int64_t> afterSummer = localToTime(c.local);
    EXPECT_EQ(alone, std::optional{c.expected}) << c.zone << ": " << c.what;
    EXPECT_EQ(afterWinter, std::optional{c.expected}) << c.zone << ": " << c.what;
    EXPECT_EQ(afterSummer, std::optional{c.expected}) << c.zone << ": " << c.what;
  }
}

// Away from clock changes the conversion is the C library's, normalisation
// of day 0 and months 0 and 13 to 15 included.
TEST_F(Calendar, OrdinaryTimesConvertAsTheCLibraryDoes) {
  for (const char* zone : {"UTC0", "Europe/Berlin", "America/Havana", "Australia/Lord_Howe"}) {
    test::setZone(zone);
    for (int year : {1979, 1995, 2026, 2043}) {
      for (int month = 0; month <= 15; ++month) {
        for (int day = 0; day <= 31; day += 3) {
          std::tm tm{};
          tm.tm_year = year - 1900;
          tm.tm_mon = month - 1;
          tm.tm_mday = day;
          tm.tm_hour = 12;  // midday: no zone here changes its clocks then
          tm.tm_isdst = -1;
          const auto expected = static_cast<std::int64_t>(std::mktime(&tm));
          EXPECT_EQ(localToTime(at(year, month, day, 12, 0, 0)), std::optional{expected})
              << zone << " " << year << "-" << month << "-" << day;
        }
      }
    }
  }
}

TEST_F(Calendar, PackedDatesCountFromOneSecondPastLocalMidnight) {
  test::setZone("America/Havana");
  // The age of a date does not depend on the dates converted before it.
  const std::uint16_t twice = gen::packDate(2025, 11, 2);
  const std::int64_t first = packedDateToTime(twice);
  (void)packedDateToTime(gen::packDate(2025, 7, 1));
  EXPECT_EQ(packedDateToTime(twice), first);
  EXPECT_EQ(first, utc(2025, 11, 2, 4, 0, 1));
  test::setZone("UTC0");
  EXPECT_EQ(packedDateToTime(0), utc(1979, 11, 30, 0, 0, 1));  // day 0 of month 0 of 1980
  EXPECT_EQ(packedDateToTime(gen::packDate(2043, 12, 31)), utc(2043, 12, 31, 0, 0, 1));
}

TEST(CalendarDates, NormalisedAndRealDates) {
  struct Case {
    LocalTime stored;
    CivilDate read;
    bool real;
  };
  const Case cases[] = {
      {{1995, 3, 3}, {1995, 3, 3}, true},     {{1980, 0, 0}, {1979, 11, 30}, false},
      {{1995, 3, 0}, {1995, 2, 28}, false},   {{1996, 2, 29}, {1996, 2, 29}, true},
      {{1995, 2, 31}, {1995, 3, 3}, false},   {{1995, 13, 5}, {1996, 1, 5}, false},
      {{2043, 15, 31}, {2044, 3, 31}, false}, {{2043, 12, 31}, {2043, 12, 31}, true},
  };
  for (const Case& c : cases) {
    const CivilDate d = normalisedDate(c.stored);
    EXPECT_EQ(d.year, c.read.year) << c.stored.year << "-" << c.stored.month << "-" << c.stored.day;
    EXPECT_EQ(d.month, c.read.month) << c.stored.year << "-" << c.stored.month;
    EXPECT_EQ(d.day, c.read.day) << c.stored.year << "-" << c.stored.month << "-" << c.stored.day;
    EXPECT_EQ(isRealDate(c.stored), c.real) << c.stored.year << "-" << c.stored.month;
  }
  // The civil day count goes both ways across the whole range of packed dates.
  for (std::int64_t days = daysFromCivil(1979, 1, 1); days <= daysFromCivil(2045, 1, 1); ++days) {
    const CivilDate d = civilFromDays(days);
    ASSERT_EQ(daysFromCivil(d.year, d.month, d.day), days);
  }
}

}  // namespace
}  // namespace tolvane
