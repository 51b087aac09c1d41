// End-to-end: tolvane.exe and tolvane-report.exe, cross-built for Windows,
// run under wine on generated boards: exit statuses, exact output with CR LF,
// exact file bytes after, refusal while another program holds the file, and a
// read-only file. TOLVANE_WINE_BUILD names the Windows build folder; without
// it these tests are skipped. The real clock serves: the boards are dated from
// today, far from any limit.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "boards.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class Wine : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* dir = std::getenv("TOLVANE_WINE_BUILD");
    if (dir == nullptr) return;
    build_ = std::filesystem::absolute(dir).string();
    setenv("TOLVANE_E2E_WRAPPER", "wine", 1);
    setenv("TOLVANE_E2E_BINARY", (build_ + "/tolvane.exe").c_str(), 1);
    setenv("TOLVANE_E2E_REPORT_BINARY", (build_ + "/tolvane-report.exe").c_str(), 1);
    // A prefix of its own for the unprivileged user, who may not use root's.
    std::filesystem::create_directories(nobodyPrefix());
    chown(nobodyPrefix().c_str(), 65534, 65534);
  }
  void SetUp() override {
    if (build_.empty()) GTEST_SKIP() << "TOLVANE_WINE_BUILD is not set";
  }
  static std::string nobodyPrefix() { return "/tmp/tolvane-wine-nobody"; }
  static RunOptions options(bool asNobody = false) {
    RunOptions o;
    o.realClock = true;
    o.tz = "UTC0";
    o.asNobody = asNobody;
    const std::string prefix = asNobody ? nobodyPrefix() : build_ + "/wineprefix";
    o.extraEnv = {"WINEPREFIX=" + prefix, "HOME=" + prefix, "WINEDEBUG=-all"};
    return o;
  }
  static std::string build_;
};
std::string Wine::build_;

TEST_F(Wine, MarksAndReportsWithWindowsLineEnds) {
  MixedBoard m(Dated::kToday);
  const RunResult r = runTolvane(m.board, options());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, crlf(kMixedReport));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(sameBytes(m.after, m.board.users()));

  const RunResult again = runTolvane(m.board, options());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, crlf(kMixedReport));
  EXPECT_TRUE(sameBytes(m.after, m.board.users()));
}

TEST_F(Wine, FilesThatEndTheRunUntouched) {
  struct Case {
    const char* what;
    Bytes users;
    int status;
    std::string out;
  };
  const std::vector<User> three = {{"A", 2, 0, daysBeforeToday(1000)},
                                   {"B", 2, 0, daysBeforeToday(1000)},
                                   {"C", 2, 0, daysBeforeToday(1000)}};
  const Case cases[] = {
      {"empty file", {}, 4, ""},
      {"180-byte records", gen::makeUserFile(three, 0), 2, "3 User\r\n"},
  };
  for (const Case& c : cases) {
    Board board;
    board.putUsers(c.users);
    board.putLimits("NORMAL 1\n");
    const RunResult r = runTolvane(board, options());
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_TRUE(sameBytes(c.users, board.users())) << c.what;
  }
  Board absent;
  EXPECT_EQ(runTolvane(absent, options()).status, 1);
  Board directory;
  std::filesystem::create_directory(directory.path("user.bbs"));
  EXPECT_EQ(runTolvane(directory, options()).status, 1);
}

TEST_F(Wine, ReadOnlyFileIsReportedButNotWritten) {
  MixedBoard m(Dated::kToday);
  ASSERT_EQ(chmod(m.board.path("user.bbs").c_str(), 0444), 0);
  const RunResult r = runTolvane(m.board, options(geteuid() == 0));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, crlf(kMixedReport));
  EXPECT_TRUE(sameBytes(m.before, m.board.users()));
}

TEST_F(Wine, AnotherProgramHoldingTheFileRefusesTheRun) {
  MixedBoard m(Dated::kToday);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const std::string holder = build_ + "/tests/hold_file.exe";
  const std::string path = m.board.path("user.bbs");
  const RunOptions o = options();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    for (const std::string& e : o.extraEnv) putenv(const_cast<char*>(e.c_str()));
    execlp("wine", "wine", holder.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    FAIL() << "fork failed";  // and no kill(), which would take -1 for every process
  }
  char said[16] = {};
  ASSERT_GT(read(pipeFds[0], said, sizeof said - 1), 0) << "hold_file did not start";
  const RunResult r = runTolvane(m.board, o);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(pipeFds[0]);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(sameBytes(m.before, m.board.users()));
}

TEST_F(Wine, ReportAgreesWithTheRun) {
  MixedBoard m(Dated::kToday);
  RunOptions look = options();
  look.report = true;
  look.args = {"--format", "json"};
  const RunResult report = runTolvane(m.board, look);
  ASSERT_EQ(report.status, 0) << report.err;
  const auto doc = nlohmann::json::parse(report.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  std::string lines = "16 User\n";
  for (const auto& u : doc["users"]) {
    lines += reportLine(u["name"].get<std::string>(), u["days_away"].get<std::uint64_t>());
  }
  const RunResult run = runTolvane(m.board, options());
  EXPECT_EQ(run.out, crlf(lines));
}

// Help and version alone print with CR LF and end with 0, opening no file;
// with anything beside them they are a run. tolvane-report takes /? too.
TEST_F(Wine, HelpAndVersionAloneWithWindowsLineEnds) {
  for (const char* arg : {"/?", "-?", "--help", "-V"}) {
    MixedBoard m(Dated::kToday);
    RunOptions o = options();
    o.args = {arg};
    const RunResult r = runTolvane(m.board, o);
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.err, "") << arg;
    EXPECT_TRUE(sameBytes(m.before, m.board.users())) << arg;
    EXPECT_EQ(r.out.rfind(arg[1] == 'V' ? "tolvane " : "Usage: tolvane\r\n", 0), 0U) << r.out;
    ASSERT_GE(r.out.size(), 2U) << arg;
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n") << arg;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
      if (r.out[i] == '\n') {
        EXPECT_TRUE(i > 0 && r.out[i - 1] == '\r') << arg << " at " << i;
      }
    }
  }
  MixedBoard m(Dated::kToday);
  RunOptions run = options();
  run.args = {"/?", "extra"};
  const RunResult r = runTolvane(m.board, run);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, crlf(kMixedReport));
  EXPECT_TRUE(sameBytes(m.after, m.board.users()));

  RunOptions look = options();
  look.report = true;
  look.args = {"/?"};
  const RunResult help = runTolvane(m.board, look);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("--within"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace tolvane::e2e
