// The boards that the end-to-end tests share: a mixed board with one user of
// every kind, its limits, and what one run prints for it under the test clock.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "core/userfile/user_record.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {

using gen::User;

// The packed date lying days before the test clock's 16 December 2026.
inline std::uint16_t daysBefore(int days) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 16 - days;
  tm.tm_hour = 12;
  const std::time_t t = timegm(&tm);
  gmtime_r(&t, &tm);
  return gen::packDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The packed UTC date lying days before the real clock's today, for runs on
// the real clock.
inline std::uint16_t daysBeforeToday(int days) {
  const std::time_t t = std::time(nullptr) - std::time_t{days} * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return gen::packDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

inline const char* const kLimits =
    "NORMAL 90\r\nLIMITED 30\r\ntwit 7\r\nWORTHY 180\r\nEXTRA -1\r\n\x1A";

// Dates count back from the test clock, or from another day given by before.
inline std::vector<User> mixedBoard(std::uint16_t (*before)(int) = daysBefore) {
  return {
      {"Sysop", 2, 0, before(3000)},  // expired, but the first record
      {"Anna", 2, 0, before(12)},
      {"Bernd", 2, 0, before(120)},
      {"Carla", 2, kKeepMark, before(400)},
      {"Dieter", 1, 0, before(45)},
      {"Eva", -2, 0, before(8)},
      {"Nina", 9, 0, before(8)},  // value 9 shares the twit limit
      {"Frank", 3, 0, before(170)},
      {"Gisela", 8, 0, before(900)},  // no limit for her level
      {"Hans", 2, kDeleteMark, before(200)},
      {"Ines", 2, 0, before(-30)},   // in the future
      {"Otto", 11, 0, before(900)},  // a privilege value without a level
      {"Paul", 2, 0, before(90)},
      {"Quinn", 2, 0, before(91)},
      {"Rolf", 6, 0, before(5000)},  // EXTRA -1: never
      {"Sven", 2, 0, gen::packDate(2040, 6, 1)},
  };
}

inline const std::string kMixedReport =
    "16 User\n" + reportLine("Bernd", 120) + reportLine("Dieter", 45) + reportLine("Eva", 8) +
    reportLine("Nina", 8) + reportLine("Hans", 200) + reportLine("Quinn", 91);

// Records of the mixed board that one run marks.
inline const std::vector<std::size_t> kMixedMarks = {2, 4, 5, 6, 13};

// The mixed board in a board directory of its own with its limits, and the
// file after one run. Dated from the test clock, or from the real today for
// runs on the real clock (without libfaketime, or under wine).
enum class Dated { kTestClock, kToday };
struct MixedBoard {
  Board board;
  Bytes before;
  Bytes after;
  explicit MixedBoard(Dated dated = Dated::kTestClock)
      : before(
            gen::makeUserFile(mixedBoard(dated == Dated::kToday ? daysBeforeToday : daysBefore))),
        after(withMarks(before, 240, kMixedMarks)) {
    board.putUsers(before);
    board.putLimits(kLimits);
  }
};

}  // namespace tolvane::e2e
