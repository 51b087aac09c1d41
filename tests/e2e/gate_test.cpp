// End-to-end: tolvane-report --check, the gate of the nightly job. Ordinary
// boards pass it, silently; it refuses only a night that would do harm, fail,
// or do nothing: a run that would not end with status 0, a limits file that a
// run reads otherwise than a person does or that sets no limit, and a share of
// newly marked users above --max-share. One table of boards.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boards.h"
#include "core/userfile/user_record.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

std::vector<std::string> linesIn(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end = 0; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// A board of 100 users who called in the last weeks, the sysop first; a run
// with NORMAL 90 marks users 98 and 99 (2 %).
// text with BOARD standing for the board's full path, as the words name it.
std::string namingBoard(std::string text, const Board& board) {
  const std::size_t at = text.find("BOARD");
  if (at != std::string::npos) text.replace(at, 5, board.fullPath());
  return text;
}

std::vector<gen::User> ordinaryBoard() {
  std::vector<gen::User> users = {{"Sysop", 10, 0, daysBefore(1)}};
  for (int i = 1; i < 98; ++i) {
    users.push_back({"User " + std::to_string(i), 2, 0, daysBefore(1 + i % 40)});
  }
  users.push_back({"Gone 1", 2, 0, daysBefore(200)});
  users.push_back({"Gone 2", 2, 0, daysBefore(120)});
  return users;
}

struct Case {
  const char* what;
  std::string limits;  // empty: no limits file
  void (*change)(std::vector<gen::User>& users) = nullptr;
  std::vector<std::string> args = {};
  const char* refusal = nullptr;  // null: passes; else a line of the refusal (BOARD
                                  // the board's full path)
  std::uint64_t sizeLimit = 0;    // a file-size limit to start under
};

TEST(Gate, PassesOrdinaryBoardsAndRefusesHarm) {
  const Case cases[] = {
      // Ordinary boards: every night passes, whatever notes the report has.
      {"a board as it should be", "NORMAL 90\n"},
      {"the limits file's own comments and unit", "; limits\n\nNORMAL 90 days\n"},
      {"a line of prose a run ignores", "Limits of my board:\nNORMAL 90\nNORMLA 30\n"},
      {"a level that never expires", "NORMAL 90\nSYSOP -1\n"},
      {"a number beyond a run's", "NORMAL 90\nLIMITED 99999999999\n"},
      {"a level set twice", "NORMAL 30\nNORMAL 90\n"},
      {"line ends converted twice", "; limits\r\r\nNORMAL 90 days.\r\r\n"},
      {"a damaged date in the future", "NORMAL 90\n",
       [](std::vector<gen::User>& u) { u[5].ageDate = gen::packDate(2030, 3, 1); }},
      {"a quiet board", "NORMAL 90\n",
       [](std::vector<gen::User>& u) {
         for (std::size_t k = 0; k < 98; ++k)
           u[k].ageDate = daysBefore(61 + static_cast<int>(k % 5));
       }},
      {"a user deleted by hand", "NORMAL 90\n",
       [](std::vector<gen::User>& u) { u[7].flags = kDeleteMark; }},
      {"the first record marked by hand", "NORMAL 90\n",
       [](std::vector<gen::User>& u) { u[0].flags = kDeleteMark; }},
      {"a damaged record", "NORMAL 90\n",
       [](std::vector<gen::User>& u) {
         u[9].ageDate = 0xFFFF;
         u[9].privilege = 12;
       }},
      {"a third of the board, allowed",
       "NORMAL 90\n",
       [](std::vector<gen::User>& u) {
         for (std::size_t k = 1; k < 34; ++k) u[k].ageDate = daysBefore(100);
       },
       {"--max-share", "35"}},
      {"a file-size limit the marks stay within",
       "NORMAL 90\n",
       nullptr,
       {},
       nullptr,
       99 * 240 + 166},

      // Harm, failure, or a night that does nothing.
      {"no limits file",
       "",
       nullptr,
       {},
       "there is no limits file BOARD/Tolvane.cfg: a run marks nobody"},
      {"comments only", "; NORMAL 90\n", nullptr, {}, "holds only comments and blank lines"},
      {"negative limits only", "SYSOP -1\n", nullptr, {}, "sets no limit above 0"},
      {"a NUL inside a number",
       std::string("NORMAL 9\0"
                   "0\n",
                   12),
       nullptr,
       {},
       "Tolvane.cfg line 1: a NUL byte: a run reads the line only up to it, as \"NORMAL 9\", and "
       "sets NORMAL 9"},
      {"a line that begins with a NUL",
       std::string("LIMITED 30\n\0NORMAL 90\n", 23),
       nullptr,
       {},
       "Tolvane.cfg line 2: a NUL byte"},
      {"a unit", "NORMAL 3 months\n", nullptr, {}, "\"NORMAL 3 months\" counts as 3 days"},
      {"a unit in brackets", "NORMAL 1 (year)\n", nullptr, {}, "counts as 1 day"},
      {"a fraction", "NORMAL 90.5\n", nullptr, {}, "is read as NORMAL 90"},
      {"a number in groups", "NORMAL 1 000\n", nullptr, {}, "is read as NORMAL 1"},
      {"a byte order mark", "\xEF\xBB\xBFNORMAL 90\nLIMITED 30\n", nullptr, {}, "byte order mark"},
      {"line ends of CR alone", "LIMITED 30\rNORMAL 90\r", nullptr, {}, "line ends of CR alone"},
      {"UTF-16",
       std::string("\xFF\xFEN\0O\0R\0M\0A\0L\0 \0009\0000\0\r\0\n\0", 24),
       nullptr,
       {},
       "Tolvane.cfg is saved as UTF-16"},
      {"a long line's piece",
       "; " + std::string(253, '=') + "LIMITED 3\nNORMAL 90\n",
       nullptr,
       {},
       "and sets LIMITED 3 from it"},
      {"a third of the board",
       "NORMAL 90\n",
       [](std::vector<gen::User>& u) {
         for (std::size_t k = 1; k < 34; ++k) u[k].ageDate = daysBefore(100);
       },
       {},
       "a run now would newly mark 35 of 100 users (35.0 %), more than 20 % and more than 5 "
       "users: look at them with tolvane-report, then let them go once with tolvane-nightly "
       "--max-share 100 (logged, so that tolvane-unmark can take the night back), or allow more "
       "with --max-share"},
      {"a clock set forward by a year",
       "NORMAL 90\n",
       [](std::vector<gen::User>& u) {
         for (std::size_t k = 0; k < u.size(); ++k) u[k].ageDate = daysBefore(366);
       },
       {},
       "a run now would newly mark 99 of 100 users (99.0 %), more than 20 % and more than 5 "
       "users"},
      // The refusal names what the clock may have to do with it.
      {"a clock set forward, the note beside the refusal",
       "NORMAL 90\n",
       [](std::vector<gen::User>& u) {
         for (std::size_t k = 0; k < u.size(); ++k) u[k].ageDate = daysBefore(366);
       },
       {},
       "tolvane-report: note: nobody called in the 366 days before the moment judged"},
      {"no new mark allowed",
       "NORMAL 90\n",
       nullptr,
       {"--max-share", "0"},
       "a run now would newly mark 2 of 100 users (2.0 %), and --max-share 0 allows no new mark"},
      {"no user.bbs",
       "NORMAL 90\n",
       [](std::vector<gen::User>& u) { u.clear(); },
       {},
       "a run here would end with status 1: there is no user.bbs in the board's directory "
       "BOARD"},
      {"a file-size limit below the last mark",
       "NORMAL 90\n",
       nullptr,
       {},
       "a run here would end with status 3: the file-size limit of this process (23925 bytes, "
       "ulimit -f) lies before the mark of user no. 100",
       99 * 240 + 165},
  };
  for (const Case& c : cases) {
    Board board;
    std::vector<gen::User> users = ordinaryBoard();
    if (c.change != nullptr) c.change(users);
    if (!users.empty()) board.putUsers(gen::makeUserFile(users));
    if (!c.limits.empty()) board.putLimits(c.limits);
    const Bytes before = board.users();
    RunOptions options;
    options.report = true;
    options.args = {"--check"};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    if (c.sizeLimit != 0) options.limits = {{RLIMIT_FSIZE, c.sizeLimit}};
    const RunResult r = runTolvane(board, options);
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_TRUE(sameBytes(before, board.users())) << c.what;
    if (c.refusal == nullptr) {
      // Silent when it passes: cron mails whatever a job prints.
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.err, "") << c.what;
      continue;
    }
    EXPECT_EQ(r.status, 3) << c.what;
    const std::string refusal = namingBoard(c.refusal, board);
    bool said = false;
    for (const std::string& line : linesIn(r.err)) {
      EXPECT_EQ(line.rfind("tolvane-report: ", 0), 0U) << c.what << ": " << line;
      said = said || line.find(refusal) != std::string::npos;
    }
    EXPECT_TRUE(said) << c.what << ": " << r.err;
  }
}

// A limits file that a run cannot read is no limits file to it: such a run
// marks nobody, every night, and the gate says why.
TEST(Gate, RefusesALimitsFileARunCannotRead) {
  const struct {
    const char* what;
    void (*make)(const Board& board);
    const char* refusal;
  } cases[] = {
      {"a directory",
       [](const Board& b) {
         ASSERT_TRUE(std::filesystem::create_directory(b.path("Tolvane.cfg")));
       },
       "tolvane-report: the limits file BOARD/Tolvane.cfg is not a regular file: a run works "
       "without "
       "it and marks nobody\n"},
      {"no permission to read it",
       [](const Board& b) {
         b.putLimits("NORMAL 90\n");
         ASSERT_EQ(chmod(b.path("Tolvane.cfg").c_str(), 0), 0);
       },
       "tolvane-report: the limits file BOARD/Tolvane.cfg cannot be read: a run works without it "
       "and marks nobody\n"},
  };
  for (const auto& c : cases) {
    Board board;
    board.putUsers(gen::makeUserFile(ordinaryBoard()));
    c.make(board);
    // Root reads any file: the gate runs as a user without privileges, who
    // may read and write the board's other files.
    ASSERT_EQ(chmod(board.path("").c_str(), 0777), 0);
    ASSERT_EQ(chmod(board.path("user.bbs").c_str(), 0666), 0);
    RunOptions options;
    options.report = true;
    options.asNobody = geteuid() == 0;
    options.args = {"--check"};
    const RunResult r = runTolvane(board, options);
    EXPECT_EQ(r.status, 3) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, namingBoard(c.refusal, board)) << c.what;
  }
}

// The gate judges the board as a run would find it here and now: a run that
// it passes ends with 0; the reasons it refuses for are not written into
// user.bbs, nor is anything else.
TEST(Gate, APassedBoardRunsCleanly) {
  MixedBoard mixed;
  RunOptions check;
  check.report = true;
  check.args = {"--check", "--max-share", "40"};
  const RunResult gate = runTolvane(mixed.board, check);
  EXPECT_EQ(gate.status, 0) << gate.err;
  const RunResult run = runTolvane(mixed.board);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kMixedReport);
  EXPECT_TRUE(sameBytes(mixed.after, mixed.board.users()));
}

// The share rule at its edges, as tolvane-report --check and the nightly job
// judge it by one code: refused only for more than --max-share per cent and
// more than 5 users newly marked; --max-share 0 refuses any new mark, 100
// none. A refused night marks nobody; a passed one runs.
TEST(Gate, TheShareRuleOfTheCheckAndTheNightlyJob) {
  const struct {
    const char* what;
    int users;    // the sysop first, who is never marked
    int expired;  // of the others
    std::vector<std::string> args;
    const char* refusal;  // null: passes
  } cases[] = {
      {"4 users, 1 expired", 4, 1, {}, nullptr},
      {"6 newly marked of 10",
       10,
       6,
       {},
       "a run now would newly mark 6 of 10 users (60.0 %), more than 20 % and more than 5 users: "
       "look at them with tolvane-report, then let them go once with tolvane-nightly --max-share "
       "100 (logged, so that tolvane-unmark can take the night back), or allow more with "
       "--max-share"},
      {"5 newly marked of 6", 6, 5, {}, nullptr},
      {"--max-share 0 with 1 newly marked",
       4,
       1,
       {"--max-share", "0"},
       "a run now would newly mark 1 of 4 users (25.0 %), and --max-share 0 allows no new mark"},
      {"--max-share 100 with all but the sysop", 10, 9, {"--max-share", "100"}, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<gen::User> users = {{"Sysop", 10, 0, daysBefore(1)}};
    for (int i = 1; i < c.users; ++i) {
      users.push_back({"User " + std::to_string(i), 2, 0, daysBefore(i <= c.expired ? 200 : 10)});
    }
    for (const Program program : {Program::kReport, Program::kNightly}) {
      const bool nightly = program == Program::kNightly;
      const std::string what = std::string(c.what) + (nightly ? ", nightly" : ", --check");
      Board board;
      board.putUsers(gen::makeUserFile(users));
      board.putLimits("NORMAL 90\n");
      ASSERT_TRUE(std::filesystem::create_directory(board.path("log")));
      const Bytes before = board.users();
      RunOptions options;
      options.program = program;
      options.args = nightly ? std::vector<std::string>{"--log-dir", board.path("log")}
                             : std::vector<std::string>{"--check"};
      options.args.insert(options.args.end(), c.args.begin(), c.args.end());
      const RunResult r = runTolvane(board, options);
      EXPECT_EQ(r.out, "") << what;
      if (c.refusal == nullptr) {
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(static_cast<bool>(sameBytes(before, board.users())), !nightly) << what;
        continue;
      }
      EXPECT_EQ(r.status, nightly ? 10 : 3) << what;
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << what << ": " << r.err;
      EXPECT_TRUE(sameBytes(before, board.users())) << what;
    }
  }
}

}  // namespace
}  // namespace tolvane::e2e
