// No program writes a word into the board's user file, whatever its
// arguments; memory running out ends each program with a documented status,
// its user file unchanged or holding exactly what a whole run writes.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boards.h"
#include "harness.h"
#include "user_gen.h"

#ifndef FIXED_TIME_LIBRARY
#error "FIXED_TIME_LIBRARY must name the library that fixes time()"
#endif

namespace tolvane::e2e {
namespace {

// The test clock's 16 December 2026, 12:00 UTC.
constexpr std::time_t kNow = 1797422400;

// Help into user.bbs (`--help >> user.bbs`), a usage error with `2>>
// user.bbs`, here and in a board that the arguments name; the status each
// program documents, and user.bbs as it was.
TEST(Guard, NothingIsWrittenIntoTheUserFile) {
  MixedBoard m;
  const std::string dir = m.board.path("");
  struct Case {
    Program program;
    std::vector<std::string> args;
    bool err;   // standard error into user.bbs, else standard output
    bool here;  // run in the board, else in another directory
    int status;
    std::string says;  // all of standard error
  };
  const std::string out = ": standard output is ./user.bbs itself: nothing written\n";
  const Case cases[] = {
      {Program::kTolvane, {"--help"}, false, true, 1, ""},
      {Program::kTolvane, {"-V"}, false, true, 1, ""},
      {Program::kReport, {"--help"}, false, true, 5, "tolvane-report" + out},
      {Program::kReport, {"--bogus"}, true, true, 5, ""},
      {Program::kReport, {"-C", dir, "--help"}, false, false, 5, ""},
      {Program::kReport, {"--bogus", "--directory=" + dir}, true, false, 5, ""},
      {Program::kNightly, {"--help"}, false, true, 11, "tolvane-nightly" + out},
      {Program::kNightly, {"--version"}, false, true, 11, "tolvane-nightly" + out},
      {Program::kNightly, {"--bogus"}, true, true, 64, ""},
      {Program::kNightly, {"--help", dir}, false, false, 11, ""},
      {Program::kNightly, {"--wait", "x", dir}, true, false, 64, ""},
      {Program::kNightly, {dir}, true, false, 11, ""},
      {Program::kNightly,
       {},
       false,
       true,
       11,
       "tolvane-nightly: standard output is ./user.bbs itself: not run; nobody was marked\n"},
      {Program::kUnmark, {"--help"}, false, true, 3, "tolvane-unmark" + out},
      {Program::kUnmark, {"--bogus"}, true, true, 64, ""},
      {Program::kUnmark, {"--directory", dir, "--help"}, false, false, 3, ""},
      {Program::kUnmark, {"--bogus", "-C" + dir}, true, false, 64, ""},
  };
  Board elsewhere;
  for (const Case& c : cases) {
    std::string what = std::string(c.err ? "2>> " : ">> ") + (c.here ? "here" : "elsewhere");
    for (const std::string& a : c.args) what += " " + a;
    RunOptions o;
    o.program = c.program;
    o.args = c.args;
    o.extraEnv = {"TOLVANE_LOG_DIR=" + elsewhere.path("")};
    (c.err ? o.stderrPath : o.stdoutPath) = m.board.path("user.bbs");
    (c.err ? o.stderrFlags : o.stdoutFlags) = O_APPEND;
    const RunResult r = runTolvane(c.here ? m.board : elsewhere, o);
    EXPECT_EQ(r.status, c.status) << what;
    if (!c.err && c.here) {
      EXPECT_EQ(r.err, c.says) << what;
    }
    EXPECT_TRUE(sameBytes(m.before, m.board.users())) << what;
  }
}

// A board of 200,000 users, a third of them expired, under the test clock.
struct LargeBoard {
  Board board;
  Bytes before;
  LargeBoard() : before(gen::makeUserFile(gen::makeBulkUsers(200000, kNow))) {
    board.putUsers(before);
    board.putLimits(gen::kBulkLimits);
    std::filesystem::create_directory(board.path("logs"));
  }
};

// Under a limit of address space, or none; the clock fixed without
// libfaketime, which would take room of its own.
RunOptions within(Program program, std::uint64_t mib, const Board& board) {
  RunOptions o;
  o.program = program;
  o.realClock = true;
  o.preload = {fixedTimeLibrary()};
  o.extraEnv = {"FIXED_TIME=" + std::to_string(kNow), "TOLVANE_LOG_DIR=" + board.path("logs")};
  if (mib != 0) o.limits = {{RLIMIT_AS, mib << 20}};
  return o;
}

std::vector<std::string> runReports(const Board& board) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(board.path("logs"))) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("tolvane-run.")) names.push_back(name);
  }
  return names;
}

// The night: 4 and nobody marked before its first mark (or 10, when the
// gate itself ran short and refused the run); 12 once its marks are written,
// with the report kept for the next night's log.
TEST(Guard, ANightShortOfMemory) {
  if (sanitizedBuild()) GTEST_SKIP() << "the sanitizer runtime needs more room than the limits";
  if (emulatedPrograms())
    GTEST_SKIP() << "qemu-user needs more address space than the limit leaves";
  LargeBoard b;
  RunOptions full = within(Program::kNightly, 0, b.board);
  full.args = {"--max-share", "100"};
  ASSERT_EQ(runTolvane(b.board, full).status, 0);
  const Bytes marked = b.board.users();
  ASSERT_FALSE(sameBytes(b.before, marked));
  bool before = false;
  bool after = false;
  for (std::uint64_t mib = 8; mib <= 64; mib += 4) {
    const std::string what = std::to_string(mib) + " MiB";
    b.board.putUsers(b.before);
    std::filesystem::remove_all(b.board.path("logs"));
    std::filesystem::create_directory(b.board.path("logs"));
    RunOptions o = within(Program::kNightly, mib, b.board);
    o.args = {"--max-share", "100"};
    const RunResult r = runTolvane(b.board, o);
    const std::vector<std::string> kept = runReports(b.board);
    if (r.status == 4 || r.status == 10) {
      before = before || r.status == 4;
      if (r.status == 4) {
        EXPECT_EQ(r.err, "tolvane-nightly: memory ran out; nobody was marked.\n") << what;
      }
      EXPECT_TRUE(sameBytes(b.before, b.board.users())) << what;
      EXPECT_TRUE(kept.empty()) << what;
    } else if (r.status == 12) {
      after = true;
      ASSERT_EQ(kept.size(), 1U) << what;
      EXPECT_EQ(r.err,
                "tolvane-nightly: memory ran out once the marks were written, before the report "
                "reached the log; the next night adds it to the log from " +
                    b.board.path("logs/" + kept.front()) + ".\n")
          << what;
      EXPECT_TRUE(sameBytes(marked, b.board.users())) << what;
    } else {
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_TRUE(sameBytes(marked, b.board.users())) << what;
    }
  }
  EXPECT_TRUE(before) << "no limit met the night before its marks";
  EXPECT_TRUE(after) << "no limit met the night after its marks";
}

// The take-back of a night: 3 and nothing changed before its first change,
// 4 after it, with user.bbs as a whole take-back leaves it.
TEST(Guard, ATakeBackShortOfMemory) {
  if (sanitizedBuild()) GTEST_SKIP() << "the sanitizer runtime needs more room than the limits";
  if (emulatedPrograms())
    GTEST_SKIP() << "qemu-user needs more address space than the limit leaves";
  LargeBoard b;
  RunOptions night = within(Program::kNightly, 0, b.board);
  night.args = {"--max-share", "100"};
  ASSERT_EQ(runTolvane(b.board, night).status, 0);
  const Bytes marked = b.board.users();
  const std::string log = b.board.path("logs/tolvane.log");
  std::filesystem::copy_file(log, b.board.path("night.log"));
  bool refused = false;
  for (std::uint64_t mib = 8; mib <= 80; mib += 4) {
    const std::string what = std::to_string(mib) + " MiB";
    b.board.putUsers(marked);
    std::filesystem::copy_file(b.board.path("night.log"), log,
                               std::filesystem::copy_options::overwrite_existing);
    RunOptions o = within(Program::kUnmark, mib, b.board);
    o.args = {"--from-log", log};
    const RunResult r = runTolvane(b.board, o);
    if (r.status == 3) {
      refused = true;
      EXPECT_EQ(r.err, "tolvane-unmark: nothing changed: memory ran out.\n") << what;
      EXPECT_TRUE(sameBytes(marked, b.board.users())) << what;
    } else if (r.status == 4) {
      EXPECT_NE(r.err.find("tolvane-unmark: memory ran out once the marks were being taken back"),
                std::string::npos)
          << what << ": " << r.err;
      EXPECT_TRUE(sameBytes(b.before, b.board.users())) << what;
    } else {
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_TRUE(sameBytes(b.before, b.board.users())) << what;
    }
  }
  EXPECT_TRUE(refused) << "no limit met the take-back before its changes";
}

// A log that is user.bbs under another name (a hard link: a regular file of
// the board's user) must not take the night's report or the take-back's
// section: the user file would gain records made of log text.
TEST(Guard, TheLogIsNeverTheUserFile) {
  struct Case {
    Program program;
    std::vector<std::string> args;
    int status;  // the night is not run; the take-back's section is not logged
  };
  const Case cases[] = {
      {Program::kNightly, {"--wait", "0", "--max-share", "100"}, 11},
      {Program::kUnmark, {"--wait", "0", "Hans"}, 3},
  };
  for (const Case& c : cases) {
    MixedBoard m;
    Board logs;
    ASSERT_EQ(::link(m.board.path("user.bbs").c_str(), logs.path("tolvane.log").c_str()), 0);
    RunOptions o;
    o.program = c.program;
    o.args = {"--log-dir", logs.path("")};
    o.args.insert(o.args.end(), c.args.begin(), c.args.end());
    const RunResult r = runTolvane(m.board, o);
    const Bytes now = m.board.users();
    EXPECT_EQ(now.size(), m.before.size()) << c.args.back() << ": status " << r.status;
    EXPECT_EQ(r.status, c.status) << r.err;
  }
}

}  // namespace
}  // namespace tolvane::e2e
