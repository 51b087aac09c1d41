// The words every program shares: help that fits a terminal of 80 columns
// and lists the exit statuses of the program's page, and the board named by
// its full path.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boards.h"
#include "harness.h"

#ifndef TOLVANE_SOURCE_DIR
#error "TOLVANE_SOURCE_DIR must name the source tree"
#endif

namespace tolvane::e2e {
namespace {

// Columns of a line: one for each character of its UTF-8.
std::size_t columns(const std::string& line) {
  std::size_t n = 0;
  for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1U : 0U;
  return n;
}

// The statuses of a page's EXIT STATUS, as its ".It" lines give them:
// "0", "64", "0 to 4", "128+n".
std::vector<std::string> pageStatuses(const std::string& page) {
  std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/man/" + page);
  std::vector<std::string> found;
  bool within = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".Sh ")) within = line == ".Sh EXIT STATUS";
    if (within && line.starts_with(".It ")) found.push_back(line.substr(4));
  }
  return found;
}

// A text view's lines as one, where a line too long for 100 columns was
// broken and continued indented by two.
std::string unwrapped(std::string text) {
  for (std::size_t at = text.find("\n  "); at != std::string::npos; at = text.find("\n  ", at)) {
    text.replace(at, 3, " ");
  }
  return text;
}

// Whether text holds word, not as a piece of a longer number.
bool holdsStatus(const std::string& text, const std::string& word) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !digit(text[at - 1])) && (end == text.size() || !digit(text[end]))) {
      return true;
    }
  }
  return false;
}

// Every program's --help within 80 columns, with an "Exit status" part that
// names each status of its page, in English and, for the programs that speak
// it, in German. The build's default log directory, which tolvane-nightly's
// and tolvane-unmark's help name, counts as the package's /var/log/tolvane.
TEST(Words, EveryHelpFitsEightyColumnsAndListsItsExitStatuses) {
  const struct {
    Program program;
    const char* page;
    bool fits;      // every line within 80 columns
    bool statuses;  // the heading and each status of the page
    const char* heading = "Exit status";
    std::vector<std::string> env = {};
    const char* to = " to ";  // of a range of statuses, "0 to 4"
  } cases[] = {
      {Program::kTolvane, "tolvane.1", true, true},
      {Program::kReport, "tolvane-report.1", true, true},
      {Program::kNightly, "tolvane-nightly.8", true, true},
      {Program::kUnmark, "tolvane-unmark.1", true, true},
      {Program::kNightly,
       "tolvane-nightly.8",
       true,
       true,
       "Exit-Status:",
       {"LANG=de_DE.UTF-8"},
       " bis "},
      {Program::kUnmark,
       "tolvane-unmark.1",
       true,
       true,
       "Exit-Status:",
       {"LANG=de_DE.UTF-8"},
       " bis "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    SCOPED_TRACE(c.heading);
    const Board board;
    RunOptions o;
    o.program = c.program;
    o.extraEnv = c.env;
    o.args = {"--help"};
    const RunResult r = runTolvane(board, o);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string help = r.out;
    const std::string buildLogDir = defaultLogDir();
    for (std::size_t at = help.find(buildLogDir); !buildLogDir.empty() && at != std::string::npos;
         at = help.find(buildLogDir, at + 1)) {
      help.replace(at, buildLogDir.size(), "/var/log/tolvane");
    }
    std::istringstream lines(help);
    std::string widest;
    for (std::string line; std::getline(lines, line);) {
      if (columns(line) > columns(widest)) widest = line;
    }
    EXPECT_EQ(columns(widest) <= 80, c.fits) << columns(widest) << ": " << widest;
    const std::size_t part = help.find(c.heading);
    bool all = part != std::string::npos;
    const std::vector<std::string> statuses = pageStatuses(c.page);
    ASSERT_FALSE(statuses.empty()) << "no EXIT STATUS in the page";
    for (std::string s : statuses) {
      if (const std::size_t to = s.find(" to "); to != std::string::npos) s.replace(to, 4, c.to);
      all = all && holdsStatus(help.substr(part), s);
    }
    EXPECT_EQ(all, c.statuses) << help;
  }
}

// tolvane-report names the board by its full path wherever its words name
// it, however -C gave it; JSON keeps the directory as given.
TEST(Words, TheReportNamesTheBoardByItsFullPath) {
  MixedBoard m;
  const std::string full = m.board.fullPath();
  const std::string name = full.substr(full.rfind('/') + 1);
  const struct {
    std::vector<std::string> args;
    std::string given;  // JSON's board
    std::string shown;  // in the words
  } cases[] = {
      {{}, ".", full},
      {{"-C", "."}, ".", full},
      {{"-C", "./"}, "./", full},
      {{"-C", full}, full, full},
      {{"--directory", "../" + name}, "../" + name, full + "/../" + name},
  };
  for (const auto& c : cases) {
    const std::string what = c.args.empty() ? "no -C" : c.args.back();
    std::vector<std::string> args = c.args;
    args.emplace_back("--summary");
    RunOptions o;
    o.report = true;
    o.args = args;
    RunResult text = runTolvane(m.board, o);
    EXPECT_EQ(text.status, 0) << what;
    text.out = unwrapped(text.out);
    const std::string head =
        "Board " + c.shown + ", judged as a run at 2026-12-16 12:00:00 +00:00\n";
    EXPECT_EQ(text.out.rfind(head, 0), 0U) << what << ":\n" << text.out;
    EXPECT_NE(text.out.find("\nLimits (" + c.shown + "/Tolvane.cfg): "), std::string::npos)
        << what << ":\n"
        << text.out;
    EXPECT_NE(text.out.find("\nTWIT (9)  "), std::string::npos) << what << ":\n" << text.out;
    EXPECT_EQ(text.out.find("Board ."), std::string::npos) << what;
    args.insert(args.end(), {"--format", "json"});
    o.args = args;
    const RunResult json = runTolvane(m.board, o);
    EXPECT_EQ(json.out.rfind("{\"board\":\"" + c.given + "\",", 0), 0U) << what << json.out;
  }
  // A board without user.bbs, in the words of the view and of the gate.
  const Board empty;
  RunOptions o;
  o.report = true;
  const std::string view = unwrapped(runTolvane(empty, o).out);
  EXPECT_NE(view.find("there is no user.bbs in the board's directory " + empty.fullPath() + ".\n"),
            std::string::npos)
      << view;
  o.args = {"--check"};
  const RunResult gate = runTolvane(empty, o);
  EXPECT_EQ(gate.err,
            "tolvane-report: a run here would end with status 1: there is no user.bbs "
            "in the board's directory " +
                empty.fullPath() + "\ntolvane-report: there is no limits file " + empty.fullPath() +
                "/Tolvane.cfg: a run marks nobody\n");
}

}  // namespace
}  // namespace tolvane::e2e
