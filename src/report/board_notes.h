// The board's checks and notes: what the users of a board tell as the report
// reads them. The clock (last calls after the moment judged, a board where
// nobody called for long), the share a run would newly mark, and notes about
// single records (a delete mark a run did not set, a last call stored as no
// date, a privilege value without a level).
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "report/warnings.h"

namespace tolvane::report {

struct UserRow;

struct BoardWatch {
  std::int64_t now = 0;
  bool atGiven = false;
  // The newest last call that is not after the moment judged.
  std::int64_t newestLastCall = INT64_MIN;
  std::uint64_t newestRecord = 0;
  std::string newestName;
  std::uint64_t futureCalls = 0;  // users whose last call lies after the moment judged
  std::vector<std::string> futureNamed;
  std::array<std::int16_t, 6> unknownValues{};
  std::size_t unknownValueCount = 0;
  std::uint64_t unknownUsers = 0;
  std::vector<std::string> unknownNamed;
};

// A user as the clock notes see him: the name, as a run's report line shows
// it once the record's flags word is shownFlags, is made only for the few
// users a note names.
struct CalledUser {
  std::uint64_t record = 0;
  const std::uint8_t* image = nullptr;
  std::uint16_t shownFlags = 0;
  std::int64_t lastCallAt = 0;  // the last call as calendar time
};
void watchClock(BoardWatch& watch, const CalledUser& user);

// The notes about a single record, in the list as they are met.
void watchRecord(BoardWatch& watch, const UserRow& row, WarningList& list);

// The notes of the whole board, once every user is read: the clock, the
// share of users newly marked against maxSharePercent, the privilege values
// without a level.
void finishBoardWatch(const BoardWatch& watch, std::uint64_t users, std::uint64_t marked,
                      unsigned maxSharePercent, WarningList& warnings);

}  // namespace tolvane::report
