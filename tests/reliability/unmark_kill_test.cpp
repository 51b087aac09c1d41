// Kills tolvane-unmark at moments spread over its taking back of a large
// night: afterwards every record holds either its flags after the night or
// those before it, and one more take-back brings the file to what it was
// before the night.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "board_check.h"
#include "core/userfile/user_record.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The night set the delete mark and changed nothing else.
testing::AssertionResult onlyDeleteMarksSet(const Bytes& before, const Bytes& after) {
  if (before.size() != after.size()) return testing::AssertionFailure() << "size changed";
  for (std::size_t at = 0; at < before.size(); ++at) {
    if (before[at] == after[at]) continue;
    if (at % kImageSize != kFlagsOffset || (before[at] ^ after[at]) != kDeleteMark) {
      return testing::AssertionFailure() << "byte " << at << " changed otherwise";
    }
  }
  return testing::AssertionSuccess();
}

// Whether a started run is still running; it is not reaped.
bool running(const Started& run) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Waits until the flags word of a record differs from flags, as this process
// reads user.bbs (through the page cache, which sees each store at once), or
// until the run ends; false then.
bool flagsChange(const Board& board, std::size_t record, std::uint16_t flags, const Started& run) {
  const int fd = open(board.path("user.bbs").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool changed = false;
  std::uint8_t word[kFlagsWidth];
  const auto offset = static_cast<off_t>(record * kImageSize + kFlagsOffset);
  while (!changed && running(run)) {
    changed = pread(fd, word, sizeof word, offset) == 2 && decodeU16(word) != flags;
  }
  close(fd);
  return changed;
}

TEST(Kill, TakingANightBackAtAnyMomentLeavesWholeRecords) {
  const std::size_t users = soak() ? 400000 : 200000;
  setenv("TZ", "UTC0", 1);  // the board's dates are local dates of the runs' clock
  tzset();
  const Bytes before = gen::makeUserFile(gen::makeBulkUsers(users, kBulkNow));
  Board board;
  Board logs;
  board.putUsers(before);
  board.putLimits(gen::kBulkLimits);
  const std::string logPath = logs.path("tolvane.log");
  RunOptions night;
  night.program = Program::kNightly;
  night.args = {"--log-dir", logs.path(""), "--max-share", "100", "--wait", "0"};
  ASSERT_EQ(runTolvane(board, night).status, 0);
  const Bytes after = board.users();
  const std::string log = readText(logPath);
  ASSERT_TRUE(onlyDeleteMarksSet(before, after));
  MarkState whole;
  ASSERT_TRUE(onlyWholeMarks(after, before, before, kImageSize, &whole));
  // The first and the last record whose mark is taken back: the flags are
  // written in the order of the records.
  std::size_t first = SIZE_MAX, last = 0;
  for (std::size_t k = 0; k < users; ++k) {
    if (after[k * kImageSize + kFlagsOffset] == before[k * kImageSize + kFlagsOffset]) continue;
    first = std::min(first, k);
    last = k;
  }
  const auto flagsAfter = [&](std::size_t k) {
    return decodeU16(&after[k * kImageSize + kFlagsOffset]);
  };

  RunOptions unmark;
  unmark.program = Program::kUnmark;
  unmark.args = {"--wait", "0", "--from-log", logPath};
  const auto restore = [&] {
    board.putUsers(after);
    ASSERT_TRUE(gen::writeFile(logPath, log));  // no section of an earlier take-back
  };

  // How long a whole take-back runs here, start to exit, and the stretch in
  // which it writes the flags.
  restore();
  const auto t0 = Clock::now();
  const Started measured = startTolvane(board, unmark);
  ASSERT_TRUE(flagsChange(board, first, flagsAfter(first), measured));
  const auto t1 = Clock::now();
  ASSERT_TRUE(flagsChange(board, last, flagsAfter(last), measured));
  const double writeLength = seconds(Clock::now() - t1);
  ASSERT_EQ(finishRun(measured).status, 0);
  const double runLength = seconds(Clock::now() - t0);
  ASSERT_TRUE(sameBytes(before, board.users()));

  int kills = 0, untouched = 0, partial = 0, complete = 0, finished = 0;
  std::size_t minCleared = SIZE_MAX, maxCleared = 0;
  // Moments spread evenly over the run and a little beyond. The flags are
  // written in a short stretch of it (reading the log and the file comes
  // before, the lines and the log's section after), so when too few kills
  // fell into it, more follow at moments spread over that stretch, from the
  // first flag seen changed.
  const int spread = soak() ? 200 : 20;
  const int wantPartial = soak() ? 100 : 5;
  const int extra = soak() ? 500 : 60;
  for (int i = 0; i < spread + extra && !(i >= spread && partial >= wantPartial); ++i) {
    restore();
    const Started started = startTolvane(board, unmark);
    ASSERT_GT(started.pid, 0) << "the run could not be started";
    double at = runLength * 1.1 * (i + 0.5) / spread;
    if (i >= spread) {
      at = writeLength * (((i - spread) % 10) + 0.5) / 10.0;
      (void)flagsChange(board, first, flagsAfter(first), started);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    signalRun(started, SIGKILL);
    const RunResult r = finishRun(started);
    if (r.status != 128 + SIGKILL) {
      ++finished;
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      ++kills;
    }
    // Each record as after the night (still marked) or as before it (its
    // mark taken back); "marked" counts the records taken back.
    MarkState state;
    ASSERT_TRUE(onlyWholeMarks(after, before, board.users(), kImageSize, &state))
        << "killed after " << at << " s (" << (i < spread ? "from the start" : "of the writing")
        << ")";
    if (state.marked == 0) {
      ++untouched;
    } else if (state.unmarked == 0) {
      ++complete;
    } else {
      ++partial;
      minCleared = std::min(minCleared, state.marked);
      maxCleared = std::max(maxCleared, state.marked);
    }
    // One more take-back finishes the job; after a whole one it finds
    // nothing left to do.
    const RunResult again = runTolvane(board, unmark);
    ASSERT_EQ(again.status, state.unmarked == 0 ? 1 : 0) << "after a kill at " << at;
    ASSERT_TRUE(sameBytes(before, board.users())) << "take-back after a kill at " << at;
  }
  std::printf(
      "take-back of %zu marks among %zu users: %.3f s, writing the flags %.3f s; kills: %d "
      "(file untouched %d, partly taken back %d [%zu to %zu of %zu marks], wholly %d), runs "
      "that finished first: %d\n",
      whole.marked, users, runLength, writeLength, kills, untouched, partial,
      partial ? minCleared : 0, maxCleared, whole.marked, complete, finished);
  testing::Test::RecordProperty("kills", kills);
  testing::Test::RecordProperty("killsInWritePhase", partial);
  EXPECT_GE(partial, soak() ? wantPartial : 1) << "too few kills fell into the writing of flags";
}

}  // namespace
}  // namespace tolvane::e2e
