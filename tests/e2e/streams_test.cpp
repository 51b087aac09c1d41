// End-to-end: standard output as it meets the programs in the wild. A pipe
// whose reader goes away, a pipe left non-blocking by a supervisor, the user
// file itself, a pager that is not read; and tolvane-report short of memory.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "boards.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

constexpr std::time_t kBoardNow = 1797422400;  // 2026-12-16 12:00:00 UTC

// A board whose report is far larger than a pipe holds (64 KiB), so that a
// write of it meets the reader.
struct BigBoard {
  Board board;
  Bytes before;
  BigBoard() : before(gen::makeUserFile(gen::makeBulkUsers(20000, kBoardNow))) {
    board.putUsers(before);
    board.putLimits(gen::kBulkLimits);
  }
};

RunOptions onTheBulkClock() {
  RunOptions options;
  options.now = "2026-12-16 12:00:00";
  return options;
}

// The read end of a FIFO in the board, opened before the program opens the
// write end (which would otherwise wait for a reader).
int fifoReader(const Board& board, const std::string& name) {
  const std::string path = board.path(name);
  if (mkfifo(path.c_str(), 0600) != 0) return -1;
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Waits until fd has something to read; false after a minute.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 60000) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

std::string drain(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string text;
  char buffer[1 << 16];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

TEST(Streams, AReaderThatGoesAwayStopsTheMarks) {
  // `tolvane | head -c 10`: the reader takes a little and closes the pipe.
  BigBoard b;
  const int reader = fifoReader(b.board, "out");
  ASSERT_GE(reader, 0);
  RunOptions options = onTheBulkClock();
  options.stdoutPath = "out";
  const Started run = startTolvane(b.board, options);
  ASSERT_TRUE(readable(reader));
  char head[10];
  EXPECT_GT(read(reader, head, sizeof head), 0);
  close(reader);
  const RunResult r = finishRun(run);
  EXPECT_EQ(r.status, 3) << "not killed by SIGPIPE: the status a batch file can test";
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(sameBytes(b.before, b.board.users()));
}

TEST(Streams, ANonBlockingOutputIsWaitedOn) {
  // A supervisor left the pipe non-blocking, and its reader comes late.
  BigBoard b;
  const Board reference;
  reference.putUsers(b.before);
  reference.putLimits(gen::kBulkLimits);
  const RunResult plain = runTolvane(reference, onTheBulkClock());
  ASSERT_EQ(plain.status, 0);
  ASSERT_GT(plain.out.size(), std::size_t{1} << 17);

  const int reader = fifoReader(b.board, "out");
  ASSERT_GE(reader, 0);
  RunOptions options = onTheBulkClock();
  options.stdoutPath = "out";
  options.stdoutFlags = O_NONBLOCK;
  const Started run = startTolvane(b.board, options);
  ASSERT_TRUE(readable(reader));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // late, not timed
  const std::string out = drain(reader);
  close(reader);
  const RunResult r = finishRun(run);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(out == plain.out) << out.size() << " of " << plain.out.size() << " bytes";
  EXPECT_TRUE(sameBytes(reference.users(), b.board.users()));
}

TEST(Streams, NothingOfTheReportIsWrittenIntoTheUserFile) {
  // `tolvane-report >> user.bbs`, `1<> user.bbs`, `2>> user.bbs`, also while
  // a run holds the file (the report cannot even open it then).
  struct Case {
    bool err;
    int flags;
    bool whileLocked;
  };
  const Case cases[] = {{false, O_APPEND, false},
                        {false, 0, false},
                        {true, O_APPEND, false},
                        {false, O_APPEND, true},
                        {true, O_APPEND, true}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.err ? "2" : "1") + (c.flags ? ">>" : "<>") +
                             (c.whileLocked ? " while locked" : "");
    BigBoard b;
    const int held = open(b.board.path("user.bbs").c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_TRUE(!c.whileLocked || fcntl(held, F_SETLK, &lock) == 0) << what;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--all"}, std::vector<std::string>{"--check"},
          std::vector<std::string>{"--no-such-option"}}) {
      RunOptions options = onTheBulkClock();
      options.report = true;
      options.args = args;
      (c.err ? options.stderrPath : options.stdoutPath) = "user.bbs";
      (c.err ? options.stderrFlags : options.stdoutFlags) = c.flags;
      const RunResult r = runTolvane(b.board, options);
      EXPECT_EQ(r.status, 5) << what << " " << args[0];
      if (!c.err) {
        EXPECT_EQ(r.err, "tolvane-report: standard output is ./user.bbs itself: nothing written\n")
            << what;
      }
      EXPECT_TRUE(sameBytes(b.before, b.board.users())) << what << " " << args[0];
    }
    close(held);
  }
}

TEST(Streams, TheReportIntoAPipeWhoseReaderGoesAway) {
  BigBoard b;
  const int reader = fifoReader(b.board, "out");
  ASSERT_GE(reader, 0);
  RunOptions options = onTheBulkClock();
  options.report = true;
  options.args = {"--all"};
  options.stdoutPath = "out";
  const Started look = startTolvane(b.board, options);
  ASSERT_TRUE(readable(reader));
  close(reader);
  const RunResult r = finishRun(look);
  EXPECT_EQ(r.status, 6) << "a report not written whole, not a death by SIGPIPE";
  EXPECT_NE(r.err.find("tolvane-report: the report could not be written whole\n"),
            std::string::npos)
      << r.err;
}

// A full disk: the report ends with the status of a report not written whole,
// whatever the view, and says so.
TEST(Streams, TheReportOntoAFullDisk) {
  MixedBoard m;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--summary"},
        std::vector<std::string>{"--all", "--format", "json"}}) {
    RunOptions options;
    options.report = true;
    options.args = args;
    options.stdoutPath = "/dev/full";
    const RunResult r = runTolvane(m.board, options);
    const std::string what = args.empty() ? "the default view" : args[0];
    EXPECT_EQ(r.status, 6) << what;
    EXPECT_NE(r.err.find("tolvane-report: the report could not be written whole\n"),
              std::string::npos)
        << what << ": " << r.err;
    EXPECT_TRUE(sameBytes(m.before, m.board.users())) << what;
  }
}

TEST(Streams, TheReportWaitsOnANonBlockingOutput) {
  BigBoard b;
  RunOptions options = onTheBulkClock();
  options.report = true;
  options.args = {"--all"};
  const RunResult plain = runTolvane(b.board, options);
  ASSERT_EQ(plain.status, 0);
  ASSERT_GT(plain.out.size(), std::size_t{1} << 17);

  const int reader = fifoReader(b.board, "out");
  ASSERT_GE(reader, 0);
  options.stdoutPath = "out";
  options.stdoutFlags = O_NONBLOCK;
  const Started look = startTolvane(b.board, options);
  ASSERT_TRUE(readable(reader));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // late, not timed
  const std::string out = drain(reader);
  close(reader);
  EXPECT_EQ(finishRun(look).status, 0);
  EXPECT_TRUE(out == plain.out) << out.size() << " of " << plain.out.size() << " bytes";
}

TEST(Streams, AReportNobodyReadsHoldsNoLock) {
  // `tolvane-report --all | less`, the pager left open: the nightly run
  // must still get its lock.
  BigBoard b;
  const int reader = fifoReader(b.board, "pager");
  ASSERT_GE(reader, 0);
  RunOptions look = onTheBulkClock();
  look.report = true;
  look.args = {"--all"};
  look.stdoutPath = "pager";
  const Started report = startTolvane(b.board, look);
  ASSERT_TRUE(readable(reader));  // the report writes: it has read everything
  const RunResult run = runTolvane(b.board, onTheBulkClock());
  EXPECT_EQ(run.status, 0) << "the run was refused while the report waited on its reader";
  EXPECT_GT(drain(reader).size(), std::size_t{1} << 16);
  close(reader);
  EXPECT_EQ(finishRun(report).status, 0);
}

TEST(Streams, TheReportShortOfMemorySaysSo) {
  if (sanitizedBuild()) GTEST_SKIP() << "the sanitizer runtime needs more room than the limits";
  if (emulatedPrograms())
    GTEST_SKIP() << "qemu-user needs more address space than the limit leaves";
  // A board whose JSON of every user (some 15 MB) cannot fit the lower
  // limits, while the program itself starts in all of them (it needs about
  // 8 MiB). The limits run from well short of the report to enough for it,
  // so the shortage meets the program at every stage of its work: reading
  // the board, building the report, writing it.
  Board board;
  const Bytes before = gen::makeUserFile(gen::makeBulkUsers(50000, kBoardNow));
  board.putUsers(before);
  board.putLimits(gen::kBulkLimits);
  int refused = 0;
  for (std::uint64_t mib = 12; mib <= 36; mib += 2) {
    RunOptions options = onTheBulkClock();
    options.realClock = true;  // libfaketime would take room of its own
    options.report = true;
    options.args = {"--all", "--format", "json"};
    options.limits = {{RLIMIT_AS, mib << 20}};
    const RunResult r = runTolvane(board, options);
    if (r.status == 4) {
      ++refused;
      EXPECT_EQ(r.err, "tolvane-report: not enough memory for the report\n") << mib << " MiB";
    } else {
      EXPECT_EQ(r.status, 0) << mib << " MiB: " << r.err;
    }
    EXPECT_TRUE(sameBytes(before, board.users())) << mib << " MiB";
  }
  EXPECT_GT(refused, 0) << "no limit reached the report's own shortage";
}

}  // namespace
}  // namespace tolvane::e2e
