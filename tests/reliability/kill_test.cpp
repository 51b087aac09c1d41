// Kills runs at moments spread over their length, and races two runs on one
// board: afterwards the user file is never damaged, and one more run always
// brings it to what a single uninterrupted run makes of it.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "board_check.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

TEST(Kill, AtAnyMomentLeavesOnlyWholeMarks) {
  const std::size_t users = soak() ? 400000 : 200000;
  const CleanRun s = cleanBulkRun(users);
  Board board;
  board.putLimits(gen::kBulkLimits);

  // How long a whole run takes here, start to exit.
  board.putUsers(s.before);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(runTolvane(board).status, 0);
  const double runLength = seconds(std::chrono::steady_clock::now() - t0);

  MarkState whole;
  ASSERT_TRUE(onlyWholeMarks(s.before, s.after, s.after, 240, &whole));
  int kills = 0, untouched = 0, partial = 0, complete = 0, finished = 0;
  std::size_t minMarked = SIZE_MAX, maxMarked = 0;
  // Moments spread evenly over the run and a little beyond; when too few of
  // them fell into the writing of marks, more follow, spread over its second
  // half.
  const int spread = soak() ? 500 : 30;
  const int wantPartial = soak() ? 400 : 5;
  const int wantKills = soak() ? 500 : 0;
  const int extra = soak() ? 2000 : 60;
  for (int i = 0;
       i < spread + extra && !(i >= spread && partial >= wantPartial && kills >= wantKills); ++i) {
    const double at = i < spread ? runLength * 1.1 * (i + 0.5) / spread
                                 : runLength * (0.5 + 0.5 * ((i - spread) % 20) / 20.0);
    board.putUsers(s.before);
    const Started started = startTolvane(board);
    ASSERT_GT(started.pid, 0) << "the run could not be started";
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    signalRun(started, SIGKILL);
    const RunResult r = finishRun(started);
    if (r.status != 128 + SIGKILL) {
      ++finished;
      EXPECT_EQ(r.status, 0);
    } else {
      ++kills;
    }
    const Bytes left = board.users();
    MarkState state;
    ASSERT_TRUE(onlyWholeMarks(s.before, s.after, left, 240, &state)) << "killed after " << at;
    if (state.marked == 0) {
      ++untouched;
    } else if (state.unmarked == 0) {
      ++complete;
    } else {
      ++partial;
      minMarked = std::min(minMarked, state.marked);
      maxMarked = std::max(maxMarked, state.marked);
    }
    // One more run finishes the job.
    const RunResult again = runTolvane(board);
    ASSERT_EQ(again.status, 0);
    ASSERT_EQ(again.out, s.report);
    ASSERT_TRUE(sameBytes(s.after, board.users())) << "rerun after a kill at " << at;
  }
  std::printf(
      "run of %zu users: %.3f s; kills: %d (file untouched %d, partly marked %d "
      "[%zu to %zu of %zu marks], fully marked %d), runs that finished first: %d\n",
      users, runLength, kills, untouched, partial, partial ? minMarked : 0, maxMarked, whole.marked,
      complete, finished);
  testing::Test::RecordProperty("kills", kills);
  testing::Test::RecordProperty("killsInWritePhase", partial);
  EXPECT_GE(partial, soak() ? wantPartial : 1) << "too few kills fell into the writing of marks";
  EXPECT_GE(kills, wantKills);
}

TEST(Concurrency, TwoRunsAtOnceActAsOne) {
  const CleanRun s = cleanBulkRun(20000);
  Board board;
  board.putLimits(gen::kBulkLimits);
  const int kRaces = soak() ? 1000 : 50;
  int bothRan = 0, oneRefused = 0;
  for (int i = 0; i < kRaces; ++i) {
    board.putUsers(s.before);
    const Started a = startTolvane(board);
    const Started b = startTolvane(board);
    const RunResult ra = finishRun(a);
    const RunResult rb = finishRun(b);
    for (const RunResult* r : {&ra, &rb}) {
      ASSERT_TRUE(r->status == 0 || r->status == 1) << r->status;
      EXPECT_EQ(r->out, r->status == 0 ? s.report : "");
      EXPECT_EQ(r->err, "");
    }
    ASSERT_TRUE(ra.status == 0 || rb.status == 0);
    (ra.status == 1 || rb.status == 1 ? oneRefused : bothRan)++;
    ASSERT_TRUE(sameBytes(s.after, board.users())) << "race " << i;
  }
  std::printf("concurrent pairs: %d (one refused by the lock: %d, one after the other: %d)\n",
              kRaces, oneRefused, bothRan);
  testing::Test::RecordProperty("concurrentPairs", kRaces);
  EXPECT_GT(oneRefused, 0) << "the two runs never met";
}

}  // namespace
}  // namespace tolvane::e2e
