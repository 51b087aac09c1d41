// End-to-end: the built tolvane in a board directory of its own, on generated
// user files; checks stdout bytes, empty stderr, exit status and the file after.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string_view>

#include "boards.h"
#include "core/userfile/user_record.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

// Arguments are ignored, help and version among others, except when one of
// those is the only argument: every one of these is a run.
TEST(Run, MarksExpiredUsersAndReportsThem) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"--help", "-n", "x"},
                                             {"--help", "extra"},
                                             {"-x"},
                                             {"-V", "--version"},
                                             {"/?", ""},
                                             {"--Help"},
                                             {"-help"},
                                             {"/h"},
                                             {"-v"},
                                             {"--version=1"},
                                             {""}}) {
    Board board;
    const Bytes before = gen::makeUserFile(mixedBoard());
    board.putUsers(before);
    board.putLimits(kLimits);
    RunOptions options;
    options.args = args;
    const RunResult r = runTolvane(board, options);
    const std::string what = args.empty() ? "no argument" : args[0];
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(r.out, kMixedReport) << what;
    EXPECT_EQ(r.err, "") << what;
    // Hans was marked before: reported again, his record stays as it is.
    EXPECT_TRUE(sameBytes(withMarks(before, 240, kMixedMarks), board.users())) << what;
  }
}

// Help or version as the only argument: printed to standard output, status 0,
// and no file of the board opened: the users who would expire stay unmarked,
// and a lock that refuses every run does not refuse this.
TEST(Run, HelpOrVersionAloneOpensNothing) {
  RunOptions look;
  look.report = true;
  look.args = {"--version"};
  const Board empty;
  const std::string reportVersion = runTolvane(empty, look).out;
  ASSERT_EQ(reportVersion.rfind("tolvane-report ", 0), 0U) << reportVersion;
  const std::string version = "tolvane " + reportVersion.substr(15);

  std::string usage;
  for (const char* arg : {"-h", "--help", "-?", "/?", "-V", "--version"}) {
    for (const bool locked : {false, true}) {
      const std::string what = std::string(arg) + (locked ? ", user.bbs locked" : "");
      MixedBoard m;
      const int fd = open(m.board.path("user.bbs").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (locked) {
        ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
      }
      RunOptions options;
      options.args = {arg};
      const RunResult r = runTolvane(m.board, options);
      close(fd);
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_TRUE(sameBytes(m.before, m.board.users())) << what;
      if (std::string_view(arg) == "-V" || std::string_view(arg) == "--version") {
        EXPECT_EQ(r.out, version) << what;
        continue;
      }
      // Every form asks for the same text: what tolvane does, that it takes
      // no arguments, and where to look first.
      if (usage.empty()) usage = r.out;
      EXPECT_EQ(r.out, usage) << what;
      EXPECT_EQ(r.out.rfind("Usage: tolvane\n", 0), 0U) << r.out;
      for (const char* says : {"board's", "directory", "no arguments", "tolvane-report"}) {
        EXPECT_NE(r.out.find(says), std::string::npos) << says << " in:\n" << r.out;
      }
      EXPECT_EQ(r.out.back(), '\n');
      for (const char c : r.out) {
        EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << int(c);
      }
    }
  }

  // Nor into the user file: refused as a run into it is (status 1), for both
  // programs, whichever directory names the board.
  for (const char* arg : {"--help", "-V"}) {
    for (const bool report : {false, true}) {
      MixedBoard m;
      RunOptions options;
      options.report = report;
      options.args = {arg};
      if (report) options.args = {"-C", m.board.path(""), arg};
      options.stdoutPath = m.board.path("user.bbs");
      options.stdoutFlags = O_WRONLY | O_APPEND;
      const RunResult r = runTolvane(m.board, options);
      EXPECT_EQ(r.status, report ? 5 : 1) << arg;
      EXPECT_TRUE(sameBytes(m.before, m.board.users())) << arg << (report ? " (report)" : "");
    }
  }

  // A text that cannot be written whole ends as a report that cannot be
  // written does (tolvane-report: 6); the board stays as it was.
  for (const char* arg : {"--help", "--version"}) {
    RunOptions full = look;
    full.args = {arg};
    full.stdoutPath = "/dev/full";
    EXPECT_EQ(runTolvane(empty, full).status, 6) << arg;
    MixedBoard m;
    RunOptions options;
    options.args = {arg};
    options.stdoutPath = "/dev/full";
    const RunResult r = runTolvane(m.board, options);
    EXPECT_EQ(r.status, 3) << arg;
    EXPECT_EQ(r.err, "") << arg;
    EXPECT_TRUE(sameBytes(m.before, m.board.users())) << arg;
  }
}

TEST(Run, SecondRunReportsTheSameAndChangesNothing) {
  Board board;
  board.putUsers(gen::makeUserFile(mixedBoard()));
  board.putLimits(kLimits);
  ASSERT_EQ(runTolvane(board).status, 0);
  const Bytes afterFirst = board.users();
  const RunResult r = runTolvane(board);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kMixedReport);
  EXPECT_TRUE(sameBytes(afterFirst, board.users()));
}

TEST(Run, WithoutLimitsFileNothingExpires) {
  Board board;
  const Bytes before = gen::makeUserFile(mixedBoard());
  board.putUsers(before);
  const RunResult r = runTolvane(board);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "16 User\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(sameBytes(before, board.users()));
}

TEST(Run, LongRecordsAndTrailingBytesKeepEveryOtherByte) {
  Board board;
  Bytes before = gen::makeUserFile(mixedBoard(), 20);  // 400-byte records
  before.resize(before.size() + 123, 0xA5);
  board.putUsers(before);
  board.putLimits(kLimits);
  const RunResult r = runTolvane(board);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kMixedReport);
  EXPECT_TRUE(sameBytes(withMarks(before, 400, kMixedMarks), board.users()));
}

struct Refused {
  const char* what;
  Bytes users;
  int status;
  std::string out;
};

// Files that end the run early: the status tells why, the file stays as it was.
TEST(Run, FilesThatEndTheRunUntouched) {
  const std::vector<User> three = {
      {"A", 2, 0, daysBefore(1000)}, {"B", 2, 0, daysBefore(1000)}, {"C", 2, 0, daysBefore(1000)}};
  Bytes smallWithCode1(200, 0x41);
  smallWithCode1[kLengthCodeOffset] = 1;
  const Refused cases[] = {
      {"empty file", {}, 4, ""},
      {"shorter than a record", Bytes(100, 0x41), 4, ""},
      {"short file claiming 20-byte records", smallWithCode1, 2, "10 User\n"},
      {"180-byte records", gen::makeUserFile(three, 0), 2, "3 User\n"},
      {"220-byte records", gen::makeUserFile(three, 11), 2, "3 User\n"},
  };
  for (const Refused& c : cases) {
    Board board;
    board.putUsers(c.users);
    board.putLimits("NORMAL 1\n");
    const RunResult r = runTolvane(board);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_TRUE(sameBytes(c.users, board.users())) << c.what;
  }
}

TEST(Run, NoUserFileOrNoRegularFile) {
  Board absent;
  absent.putLimits(kLimits);
  RunResult r = runTolvane(absent);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(absent.path("user.bbs")));

  Board directory;
  ASSERT_TRUE(std::filesystem::create_directory(directory.path("user.bbs")));
  r = runTolvane(directory);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST(Run, ReadOnlyFileIsReportedButNotWritten) {
  for (const char* limits : {kLimits, "NORMAL 10000\n"}) {
    Board board;
    const Bytes before = gen::makeUserFile(mixedBoard());
    board.putUsers(before);
    board.putLimits(limits);
    ASSERT_EQ(chmod(board.path("user.bbs").c_str(), 0444), 0);
    RunOptions options;
    options.asNobody = geteuid() == 0;
    const RunResult r = runTolvane(board, options);
    EXPECT_EQ(r.status, 3) << limits;
    EXPECT_EQ(r.out, limits == kLimits ? kMixedReport : "16 User\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sameBytes(before, board.users()));
  }
}

TEST(Run, FileLockedByAnotherProcess) {
  for (const int type : {F_WRLCK, F_RDLCK}) {
    Board board;
    const Bytes before = gen::makeUserFile(mixedBoard());
    board.putUsers(before);
    board.putLimits(kLimits);
    const int fd = open(board.path("user.bbs").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = static_cast<short>(type);
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
    const RunResult r = runTolvane(board);
    close(fd);
    EXPECT_EQ(r.status, 1) << (type == F_WRLCK ? "write lock" : "read lock");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sameBytes(before, board.users()));
  }
}

TEST(Run, DatesInTheFutureNeverExpire) {
  Board board;
  const Bytes before = gen::makeUserFile({{"Sysop", 10, 0, 0},
                                          {"Tomorrow", 2, 0, daysBefore(-1)},
                                          {"Five days ahead", 2, 0, daysBefore(-5)},
                                          {"Year 2043", 2, 0, gen::packDate(2043, 3, 3)},
                                          {"Long ago", 2, 0, daysBefore(2)}});
  board.putUsers(before);
  board.putLimits("NORMAL 1\n");
  const RunResult r = runTolvane(board);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "5 User\n" + reportLine("Long ago", 2));
  EXPECT_TRUE(sameBytes(withMarks(before, 240, {4}), board.users()));
}

TEST(Run, ClockAndZoneDecideTheAge) {
  // At 00:00:00 local time the second day since the date is not yet whole;
  // one second later it is. Local time is Central European here, not UTC.
  for (const auto& [now, out] :
       {std::pair<std::string, std::string>{"2026-12-16 00:00:00", "2 User\n"},
        {"2026-12-16 00:00:01", "2 User\n" + reportLine("Two days ago", 2)}}) {
    Board board;
    board.putUsers(gen::makeUserFile({{"Sysop", 10, 0, 0}, {"Two days ago", 2, 0, daysBefore(2)}}));
    board.putLimits("NORMAL 0\nnormal 0000000000000000000001\n");
    RunOptions options;
    options.now = now;
    options.tz = "CET-1CEST,M3.5.0,M10.5.0/3";
    const RunResult r = runTolvane(board, options);
    EXPECT_EQ(r.status, 0) << now;
    EXPECT_EQ(r.out, out) << now;
  }
}

}  // namespace
}  // namespace tolvane::e2e
