// End-to-end: tolvane started as the world may start it, with standard streams
// closed or pointing at odd places, resource limits, and limits or user files
// that are no regular files. Whatever the start, user.bbs gets exactly its
// marks or nothing, the status tells which, and no run waits forever.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "boards.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

TEST(Environment, ClosedStandardStreamsNeverBecomeTheUserFile) {
  const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closings) {
    MixedBoard m(Dated::kToday);
    RunOptions options;
    options.realClock = true;
    options.closed = closed;
    const RunResult r = runTolvane(m.board, options);
    const bool outClosed = std::find(closed.begin(), closed.end(), 1) != closed.end();
    EXPECT_EQ(r.status, 0) << "closed " << testing::PrintToString(closed);
    EXPECT_EQ(r.out, outClosed ? "" : kMixedReport) << testing::PrintToString(closed);
    EXPECT_TRUE(sameBytes(m.after, m.board.users())) << testing::PrintToString(closed);
  }
}

TEST(Environment, OutputIntoTheUserFileIsRefused) {
  // `tolvane >> user.bbs` and `tolvane 1<>user.bbs`: the report would land in
  // the user file itself.
  for (const int flags : {O_APPEND, 0}) {
    MixedBoard m;
    RunOptions options;
    options.stdoutPath = "user.bbs";
    options.stdoutFlags = flags;
    const RunResult r = runTolvane(m.board, options);
    EXPECT_EQ(r.status, 1) << flags;
    EXPECT_EQ(r.err, "") << flags;
    EXPECT_TRUE(sameBytes(m.before, m.board.users())) << flags;
  }
}

TEST(Environment, ReportThatCannotBeWrittenStopsTheMarks) {
  MixedBoard m;
  RunOptions options;
  options.stdoutPath = "/dev/full";
  const RunResult r = runTolvane(m.board, options);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(sameBytes(m.before, m.board.users()));
}

TEST(Environment, LimitsFileThatIsNoRegularFileCountsAsAbsent) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"FIFO without a writer",
       [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"link to /dev/zero",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"link to /dev/urandom",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/urandom", p); }},
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  for (const Case& c : cases) {
    Board board;
    const Bytes before = gen::makeUserFile(mixedBoard());
    board.putUsers(before);
    c.make(board.path("Tolvane.cfg"));
    RunOptions options;
    options.timeoutSeconds = 60;
    const RunResult r = runTolvane(board, options);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, "16 User\n") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_TRUE(sameBytes(before, board.users())) << c.what;
  }
}

TEST(Environment, UserFileThatIsAFifoIsRefusedAtOnce) {
  // Read-only to the caller, so the open falls back to reading, which on a
  // FIFO would wait for a writer.
  for (const mode_t mode : {mode_t{0444}, mode_t{0666}}) {
    Board board;
    board.putLimits(kLimits);
    ASSERT_EQ(mkfifo(board.path("user.bbs").c_str(), mode), 0);
    ASSERT_EQ(chmod(board.path("user.bbs").c_str(), mode), 0);
    RunOptions options;
    options.asNobody = geteuid() == 0;
    options.timeoutSeconds = 60;
    const RunResult r = runTolvane(board, options);
    EXPECT_EQ(r.status, 1) << std::oct << mode;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Environment, FewDescriptorsDoNotChangeTheZone) {
  // With four descriptors, user.bbs takes the last one; the zone must have
  // been loaded before, or ages come out as in UTC. A zone far from UTC is
  // chosen so that, at the real time of the test, the day count under it
  // differs from the one under UTC (the fake clock would load the zone itself).
  // The sanitizer checks each call of the platform's virtual functions with a
  // pipe of its own, which four descriptors leave no room for.
  if (sanitizedBuild()) GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const bool east = utc.tm_hour >= 11;
  const char* zone = east ? "Etc/GMT-14" : "Etc/GMT+12";
  ASSERT_TRUE(std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone));
  // Two days before the local date there: two whole days under the zone; one
  // under UTC in the east, three in the west.
  const std::time_t local = now + (east ? 14 : -12) * 3600;
  std::tm day{};
  gmtime_r(&local, &day);
  day.tm_mday -= 2;
  day.tm_hour = 12;
  const std::time_t twoDaysBefore = timegm(&day);
  gmtime_r(&twoDaysBefore, &day);
  const std::uint16_t date = gen::packDate(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);

  Board board;
  const Bytes before = gen::makeUserFile({{"Sysop", 10, 0, 0}, {"Two days", 2, 0, date}});
  board.putUsers(before);
  board.putLimits(east ? "NORMAL 1\n" : "NORMAL 2\n");
  RunOptions options;
  options.realClock = true;
  options.tz = zone;
  options.limits = {{RLIMIT_NOFILE, 4}};
  const RunResult r = runTolvane(board, options);
  EXPECT_EQ(r.status, 0) << zone;
  EXPECT_EQ(r.err, "");
  if (east) {
    EXPECT_EQ(r.out, "2 User\n" + reportLine("Two days", 2)) << zone;
    EXPECT_TRUE(sameBytes(withMarks(before, 240, {1}), board.users()));
  } else {
    EXPECT_EQ(r.out, "2 User\n") << zone;
    EXPECT_TRUE(sameBytes(before, board.users()));
  }
}

TEST(Environment, FileSizeLimitBelowAMarkWritesNoMark) {
  // A mark beyond the limit could not be written: rather than some of the
  // marks, the run writes none, after its report, and says so with 3.
  constexpr std::uint64_t kLimitBytes = 1200;  // within record 5
  std::size_t below = 0;
  for (const std::size_t k : kMixedMarks) {
    below += k * 240 + kFlagsOffset + 2 <= kLimitBytes ? 1 : 0;
  }
  ASSERT_GT(below, 0U);
  ASSERT_LT(below, kMixedMarks.size());
  MixedBoard m;
  RunOptions options;
  options.limits = {{RLIMIT_FSIZE, kLimitBytes}};
  const RunResult r = runTolvane(m.board, options);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kMixedReport);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(sameBytes(m.before, m.board.users()));
}

TEST(Environment, SmallStack) {
  if (sanitizedBuild()) GTEST_SKIP() << "the sanitizer runtime needs a larger stack";
  for (const std::uint64_t kib : {32U, 64U}) {
    MixedBoard m;
    RunOptions options;
    options.limits = {{RLIMIT_STACK, kib * 1024}};
    const RunResult r = runTolvane(m.board, options);
    EXPECT_EQ(r.status, 0) << kib;
    EXPECT_EQ(r.out, kMixedReport) << kib;
    EXPECT_TRUE(sameBytes(m.after, m.board.users())) << kib;
  }
}

TEST(Environment, ShortMemoryWithStandardErrorClosed) {
  if (sanitizedBuild()) GTEST_SKIP() << "the sanitizer runtime needs terabytes of address space";
  if (emulatedPrograms())
    GTEST_SKIP() << "qemu-user needs more address space than the limit leaves";
  // Address-space limits from where the program cannot even be loaded (127,
  // from the loader) to where it runs whole: every run in between ends with
  // status 4 and nothing printed, or completes; the file is never anything
  // but untouched or exactly marked. The edge below the first whole run is
  // tried again in finer steps, so that some run must meet the out-of-memory
  // path however wide its band is.
  int notLoaded = 0, outOfMemory = 0, completed = 0;
  const auto runWithin = [&](std::uint64_t kib) {
    MixedBoard m(Dated::kToday);
    RunOptions options;
    options.realClock = true;
    options.closed = {2};
    options.limits = {{RLIMIT_AS, kib * 1024}};
    const RunResult r = runTolvane(m.board, options);
    const Bytes left = m.board.users();
    EXPECT_TRUE(r.status == 0 || r.status == 4 || r.status == 127) << kib << " KiB: " << r.status;
    if (r.status == 0) {
      ++completed;
      EXPECT_EQ(r.out, kMixedReport) << kib;
      EXPECT_TRUE(sameBytes(m.after, left)) << kib;
    } else {
      (r.status == 4 ? outOfMemory : notLoaded)++;
      EXPECT_EQ(r.out, "") << kib;
      EXPECT_TRUE(sameBytes(m.before, left)) << kib;
    }
    return r.status;
  };
  constexpr std::uint64_t kStep = 256, kFineStep = 16;
  std::uint64_t firstWhole = 0;
  for (std::uint64_t kib = 2048; kib <= 16384; kib += kStep) {
    if (runWithin(kib) == 0 && firstWhole == 0) firstWhole = kib;
  }
  ASSERT_GT(firstWhole, 0U) << "no run completed within 16 MiB";
  for (std::uint64_t kib = firstWhole - kStep + kFineStep; kib < firstWhole; kib += kFineStep) {
    runWithin(kib);
  }
  EXPECT_GT(notLoaded + outOfMemory, 0) << "every limit was large enough: the sweep tested nothing";
  EXPECT_GT(outOfMemory, 0) << "no run reached the out-of-memory path (status 4)";
  std::printf(
      "address-space limits tried: status 4 in %d runs, completed in %d, not loaded in %d\n",
      outOfMemory, completed, notLoaded);
}

}  // namespace
}  // namespace tolvane::e2e
