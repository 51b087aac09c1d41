// End-to-end: tolvane.exe, tolvane-report.exe, tolvane-nightly.exe and
// tolvane-unmark.exe, cross-built for Windows, run under wine on generated
// boards: exit statuses, exact output with CR LF, exact file bytes after,
// refusal while another program holds the file, a read-only file, a night
// taken back from the nightly log, names typed in UTF-8 that reach
// tolvane-unmark as wide text, and board folders named beyond ASCII.
// TOLVANE_WINE_BUILD names the Windows build folder; without it these tests
// are skipped. The real clock serves: the boards are dated from today, far
// from any limit.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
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

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The board's folder as the Windows programs name it.
std::string windowsPath(const Board& board) {
  std::string text = "Z:" + std::filesystem::canonical(board.path("")).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// What tolvane-unmark.exe says after taking back the night of date (as the
// log's date line has it) on a MixedBoard, and the section it logs (after
// the date line's date). The message names the night with the offset as
// +hh:mm, the log as +hhmm.
std::string takeBackLines(const std::string& date) {
  const std::vector<User> users = mixedBoard(daysBeforeToday);
  std::string shownDate = date;
  shownDate.insert(shownDate.size() - 2, ":");
  std::string out;
  for (const std::size_t k : kMixedMarks) {
    out += "Cleared the delete mark of user no. " + std::to_string(k + 1) + " (" + users[k].name +
           ")\n";
  }
  return out + "Cleared 5 delete marks (the night of " + shownDate +
         ").\nWithout the keep mark a later run of tolvane marks these users again unless their "
         "limit changes or they call; a run now would mark 5 of them again (--keep keeps them).\n";
}

std::string takeBackSection(const std::string& board, const std::string& date) {
  const std::vector<User> users = mixedBoard(daysBeforeToday);
  std::string section = " tolvane-unmark in " + board + ": took back the night of " + date +
                        ": cleared 5, skipped 0\n";
  for (const std::size_t k : kMixedMarks) {
    char flags[32];
    std::snprintf(flags, sizeof flags, "0x%04X to 0x%04X", users[k].flags | unsigned{kDeleteMark},
                  static_cast<unsigned>(users[k].flags));
    section += "  cleared: record " + std::to_string(k + 1) + " flags " + flags + " name \"" +
               users[k].name + "\"\n";
  }
  return section;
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
  // Runs another program of the Windows build in the board, as the harness
  // runs tolvane.exe.
  static RunResult runExe(const char* exe, const Board& board, const RunOptions& o) {
    setenv("TOLVANE_E2E_BINARY", (build_ + "/" + exe).c_str(), 1);
    RunResult r = runTolvane(board, o);
    setenv("TOLVANE_E2E_BINARY", (build_ + "/tolvane.exe").c_str(), 1);
    return r;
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

// Another program at work on user.bbs: tolvane.exe refuses the run, and
// tolvane-unmark.exe with --wait 0 gives up at once; neither changes it.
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
  const struct {
    const char* exe;
    std::vector<std::string> args;
    int status;
    const char* errSays;
  } cases[] = {
      {"tolvane.exe", {}, 1, ""},
      // Hans carries the mark from before any run.
      {"tolvane-unmark.exe",
       {"--wait", "0", "Hans"},
       3,
       "tolvane-unmark: nothing changed: another program held a lock on user.bbs for less than a "
       "minute "
       "(a caller online?). Try again later, or wait longer with --wait MINUTES.\n"},
  };
  std::vector<RunResult> results;
  for (const auto& c : cases) {
    RunOptions run = o;
    run.args = c.args;
    results.push_back(runExe(c.exe, m.board, run));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(pipeFds[0]);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RunResult& r = results[i];
    EXPECT_EQ(r.status, cases[i].status) << cases[i].exe;
    EXPECT_EQ(r.out, "") << cases[i].exe;
    EXPECT_EQ(r.err, crlf(cases[i].errSays)) << cases[i].exe;
  }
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

// A night of tolvane-nightly.exe taken back by tolvane-unmark.exe from that
// night's log: user.bbs is byte for byte as before the night (the mark set
// before it stays), and the log gains a section that names every user
// cleared. A new log begins with a byte order mark and ends every line in CR
// LF; one of an earlier version in LF keeps growing in LF, with no mark.
TEST_F(Wine, UnmarkTakesANightBackAndLogsIt) {
  for (const bool earlierLog : {false, true}) {
    SCOPED_TRACE(earlierLog ? "a log in LF there before" : "a new log");
    MixedBoard m(Dated::kToday);
    ASSERT_TRUE(std::filesystem::create_directory(m.board.path("log")));
    const std::string logPath = m.board.path("log/tolvane.log");
    const std::string earlier =
        earlierLog ? "== 2026-12-01 04:15:01 +0000 tolvane in " + windowsPath(m.board) +
                         ": status 0, newly marked 0, reported 0, records 16\n  16 User\n"
                   : "";
    if (earlierLog) std::ofstream(logPath, std::ios::binary) << earlier;
    const auto inForm = [&](const std::string& text) { return earlierLog ? text : crlf(text); };
    RunOptions night = options();
    night.args = {"--max-share", "50"};  // the run marks 5 of the 16 users
    const RunResult ran = runExe("tolvane-nightly.exe", m.board, night);
    ASSERT_EQ(ran.status, 0) << ran.err;
    ASSERT_TRUE(sameBytes(m.after, m.board.users()));
    const std::string logged = readText(logPath);
    ASSERT_EQ(logged.rfind(earlierLog ? earlier : "\xEF\xBB\xBF== ", 0), 0U) << logged;
    EXPECT_EQ(logged.find("\xEF\xBB\xBF", 1), std::string::npos) << "a mark in the middle";
    std::smatch found;
    ASSERT_TRUE(std::regex_search(logged.cbegin() + static_cast<long>(earlier.size()),
                                  logged.cend(), found,
                                  std::regex("== (\\S+ \\S+ \\S+) tolvane in ")))
        << logged;
    const std::string date = found[1].str();
    EXPECT_NE(logged.find(inForm(", records 16\n  16 User\n")), std::string::npos) << logged;

    RunOptions back = options();
    back.args = {"--from-log", "log\\tolvane.log"};
    const RunResult r = runExe("tolvane-unmark.exe", m.board, back);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sameBytes(m.before, m.board.users()));
    EXPECT_EQ(r.out, crlf(takeBackLines(date)));
    const std::string log = readText(logPath);
    ASSERT_EQ(log.compare(0, logged.size(), logged), 0) << "the log was not appended to";
    const std::string added = log.substr(logged.size());
    const std::regex dateLine("== \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}");
    ASSERT_TRUE(std::regex_search(added, found, dateLine, std::regex_constants::match_continuous))
        << added;
    EXPECT_EQ(added.substr(static_cast<std::size_t>(found.length())),
              inForm(takeBackSection(windowsPath(m.board), date)));
  }
}

// Each program in English and in German, as LANG asks (wine hands the
// variable to the Windows programs): their own words, tolvane's lines the
// same, the same statuses and user.bbs bytes, and the log's machine-read
// lines the same in both languages.
TEST_F(Wine, EveryProgramSpeaksTheLanguageAsked) {
  const struct {
    const char* env;
    const char* board;    // the report's heading
    const char* cleared;  // the take-back's line for a user
    const char* usage;    // the help's first words
  } languages[] = {
      {"LANG=C.UTF-8", "Board ", "Cleared the delete mark of user no. 3 (Bernd)", "Usage: "},
      {"LANG=de_DE.UTF-8", "Box ", "Löschmarke von Benutzer Nr. 3 (Bernd) entfernt", "Aufruf: "},
  };
  std::vector<std::string> machineRead;
  for (const auto& language : languages) {
    SCOPED_TRACE(language.env);
    MixedBoard m(Dated::kToday);
    ASSERT_TRUE(std::filesystem::create_directory(m.board.path("log")));
    RunOptions o = options();
    o.extraEnv.emplace_back(language.env);
    for (const char* exe : {"tolvane-report.exe", "tolvane-nightly.exe", "tolvane-unmark.exe"}) {
      o.args = {"--help"};
      const RunResult help = runExe(exe, m.board, o);
      EXPECT_EQ(help.status, 0) << exe;
      EXPECT_EQ(help.out.rfind(language.usage, 0), 0U) << exe << ":\n" << help.out;
    }
    o.args = {};
    const RunResult look = runExe("tolvane-report.exe", m.board, o);
    EXPECT_EQ(look.status, 0) << look.err;
    EXPECT_EQ(look.out.rfind(language.board, 0), 0U) << look.out;

    o.args = {"--max-share", "50"};
    const RunResult night = runExe("tolvane-nightly.exe", m.board, o);
    EXPECT_EQ(night.status, 0) << night.err;
    EXPECT_TRUE(sameBytes(m.after, m.board.users()));
    o.args = {"--from-log", "log\\tolvane.log"};
    const RunResult back = runExe("tolvane-unmark.exe", m.board, o);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_NE(back.out.find(language.cleared), std::string::npos) << back.out;
    EXPECT_TRUE(sameBytes(m.before, m.board.users()));

    // The marked and cleared lines, dated nowhere, are the same in both.
    std::istringstream log(readText(m.board.path("log/tolvane.log")));
    std::string lines;
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with("  marked: ") || line.starts_with("  cleared: ")) lines += line + "\n";
    }
    EXPECT_FALSE(lines.empty());
    machineRead.push_back(lines);
  }
  EXPECT_EQ(machineRead.front(), machineRead.back());
}

// Names typed in UTF-8 reach tolvane-unmark.exe as wide text (wine makes it
// from the bytes by the UTF-8 locale), not through the ANSI code page, which
// has no Omega: each is found and its mark cleared, while Jorg and Omega,
// whose names differ only in that letter, keep theirs.
TEST_F(Wine, UnmarkFindsNamesTypedInUtf8) {
  const std::uint16_t away = daysBeforeToday(400);
  const std::vector<User> users = {{"Sysop", 10, 0, daysBeforeToday(1)},
                                   {"J\x94rg", 2, kDeleteMark, away},
                                   {"Jorg", 2, kDeleteMark, away},
                                   {"\xEAmega", 2, kDeleteMark | kKeepMark, away},
                                   {"Omega", 2, kDeleteMark, away}};
  Board board;
  const Bytes before = gen::makeUserFile(users);
  board.putUsers(before);
  board.putLimits(kLimits);
  RunOptions o = options();
  o.extraEnv.push_back("LC_ALL=C.UTF-8");
  o.args = {"J\xc3\xb6rg", "\xce\xa9mega"};
  const RunResult r = runExe("tolvane-unmark.exe", board, o);
  EXPECT_EQ(r.status, 0) << r.err;
  // No log folder beside the board: the take-back is in no log, and says so.
  EXPECT_NE(r.err.find("note: nothing was added to a log"), std::string::npos) << r.err;
  Bytes after = before;
  after[1 * 240 + kFlagsOffset] &= static_cast<std::uint8_t>(~kDeleteMark);
  after[3 * 240 + kFlagsOffset] &= static_cast<std::uint8_t>(~kDeleteMark);
  EXPECT_TRUE(sameBytes(after, board.users()));
  // A run now would mark user no. 2 again; no. 4 keeps its keep mark.
  EXPECT_EQ(r.out,
            crlf("Cleared the delete mark of user no. 2 (J\xc3\xb6rg)\n"
                 "Cleared the delete mark of user no. 4 (\xce\xa9mega)\n"
                 "Cleared 2 delete marks.\n"
                 "Without the keep mark a later run of tolvane marks these users again "
                 "unless their limit changes or they call; a run now would mark 1 of them again "
                 "(--keep keeps them).\n"));
}

// A board's folder named beyond ASCII and typed in UTF-8: "wł", whose letter
// no Western ANSI code page holds (it made "wl" of it), and "wö", one byte
// there (0xF6). Each program takes the name as wide text, works in the
// folder, and shows its name in UTF-8: tolvane-report.exe -C in its report,
// tolvane-nightly.exe in the date line of its log, tolvane-unmark.exe -C in
// the section it logs after taking a mark back by name.
TEST_F(Wine, BoardFoldersNamedBeyondAscii) {
  for (const std::string name : {"w\xc5\x82", "w\xc3\xb6"}) {
    MixedBoard m(Dated::kToday);
    const std::string folder = m.board.path(name);
    ASSERT_TRUE(std::filesystem::create_directories(folder + "/log")) << name;
    for (const char* file : {"user.bbs", "Tolvane.cfg"}) {
      std::filesystem::rename(m.board.path(file), folder + "/" + file);
    }
    const std::string shown = windowsPath(m.board) + "\\" + name;
    RunOptions o = options();
    o.extraEnv.push_back("LC_ALL=C.UTF-8");
    const auto usersThere = [&] {
      const std::string bytes = readText(folder + "/user.bbs");
      return Bytes(bytes.begin(), bytes.end());
    };

    o.args = {"-C", name};
    const RunResult look = runExe("tolvane-report.exe", m.board, o);
    EXPECT_EQ(look.status, 0) << name << look.err;
    EXPECT_EQ(look.out.rfind("Board " + shown + ", judged as a run at ", 0), 0U) << look.out;
    EXPECT_NE(look.out.find("Quinn"), std::string::npos) << look.out;

    o.args = {"--max-share", "50", name};  // the run marks 5 of the 16 users
    const RunResult night = runExe("tolvane-nightly.exe", m.board, o);
    EXPECT_EQ(night.status, 0) << name << night.err;
    EXPECT_TRUE(sameBytes(m.after, usersThere())) << name;
    const std::string logged = readText(folder + "/log/tolvane.log");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(
        logged, found, std::regex("== \\S+ \\S+ \\S+ tolvane in ([^\\r\\n]*): status 0")))
        << logged;
    EXPECT_EQ(found[1].str(), shown) << logged;

    o.args = {"-C", name, "Hans"};  // marked before the night
    const RunResult back = runExe("tolvane-unmark.exe", m.board, o);
    EXPECT_EQ(back.status, 0) << name << back.err;
    Bytes after = m.after;
    after[9 * 240 + kFlagsOffset] &= static_cast<std::uint8_t>(~kDeleteMark);
    EXPECT_TRUE(sameBytes(after, usersThere())) << name;
    const std::string log = readText(folder + "/log/tolvane.log");
    EXPECT_NE(log.find(" tolvane-unmark in " + shown + ": "), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tolvane::e2e
