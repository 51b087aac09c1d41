// Bulk boards for the reliability tests: one clean run of a board, which every
// disturbed run is held to, and what a user file may look like after any run,
// finished or not: the same length, and every record either as before or
// carrying exactly its new mark.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {

constexpr std::time_t kBulkNow = 1797422400;  // 2026-12-16 12:00:00 UTC, the runs' clock

// TOLVANE_SOAK=1 (scripts/reliability --soak) runs the long versions.
inline bool soak() {
  const char* v = std::getenv("TOLVANE_SOAK");
  return v != nullptr && std::string(v) == "1";
}

struct CleanRun {
  Bytes before;        // the generated board
  Bytes after;         // after one whole run
  std::string report;  // its whole stdout
};

// users from makeBulkUsers against kBulkLimits, run once to the end.
inline CleanRun cleanBulkRun(std::size_t users, const RunOptions& options = {}) {
  setenv("TZ", "UTC0", 1);  // the board's dates are local dates of the runs' clock
  tzset();
  CleanRun c;
  c.before = gen::makeUserFile(gen::makeBulkUsers(users, kBulkNow));
  Board board;
  board.putUsers(c.before);
  board.putLimits(gen::kBulkLimits);
  const RunResult r = runTolvane(board, options);
  EXPECT_EQ(r.status, 0);
  c.after = board.users();
  c.report = r.out;
  return c;
}

struct MarkState {
  std::size_t marked = 0;    // records that carry their new mark
  std::size_t unmarked = 0;  // records still to be marked
};

// before: the file before any run; after: after one whole run. Records that
// differ between the two are the ones a run marks.
inline testing::AssertionResult onlyWholeMarks(const Bytes& before, const Bytes& after,
                                               const Bytes& actual, std::size_t recordLength,
                                               MarkState* state = nullptr) {
  if (actual.size() != before.size()) {
    return testing::AssertionFailure()
           << "length changed from " << before.size() << " to " << actual.size();
  }
  MarkState s;
  for (std::size_t start = 0; start < before.size(); start += recordLength) {
    const std::size_t end = std::min(before.size(), start + recordLength);
    const bool asBefore = std::equal(&actual[start], &actual[0] + end, &before[start]);
    const bool asAfter = std::equal(&actual[start], &actual[0] + end, &after[start]);
    const bool toMark = !std::equal(&before[start], &before[0] + end, &after[start]);
    if (!asBefore && !asAfter) {
      return testing::AssertionFailure()
             << "record " << start / recordLength << " is neither as before nor as marked";
    }
    if (toMark) {
      (asAfter ? s.marked : s.unmarked)++;
    }
  }
  if (state != nullptr) *state = s;
  return testing::AssertionSuccess();
}

}  // namespace tolvane::e2e
