// End-to-end: tolvane-nightly in German and in English. What programs read
// stays the same in every language: exit statuses and the machine-read lines
// of the log (date lines, marked lines), byte for byte; a night logged in
// German is taken back by tolvane-unmark in English exactly as one logged in
// English. The words for people follow the language asked for, and the help
// stays within 80 columns in each.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boards.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

const std::vector<std::string> kGerman = {"LANG=de_DE.UTF-8"};
const std::vector<std::string> kGermanByLanguage = {"LANG=C.UTF-8", "LANGUAGE=de"};
const std::vector<std::string> kEnglish = {"LANG=C.UTF-8"};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines a program reads back: date lines and the mark lines.
std::string machineLines(const std::string& log) {
  std::string out;
  for (const std::string& line : linesOf(log)) {
    if (line.starts_with("== ") || line.starts_with("  marked: ") ||
        line.starts_with("  maybe marked: ") || line.starts_with("  cleared: "))
      out += line + "\n";
  }
  return out;
}

std::size_t columns(const std::string& line) {
  std::size_t n = 0;
  for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1U : 0U;
  return n;
}

// A board with the mixed users and a log directory beside it.
struct LangBoard {
  Board board;
  Board logs;
  LangBoard() {
    board.putUsers(gen::makeUserFile(mixedBoard()));
    board.putLimits(kLimits);
  }
  std::string logDir() const { return std::filesystem::canonical(logs.path("")).string(); }
  std::string log() const { return readText(logs.path("tolvane.log")); }
  RunResult nightly(const std::vector<std::string>& env, std::vector<std::string> args = {}) const {
    RunOptions o;
    o.program = Program::kNightly;
    o.extraEnv = env;
    o.args = {"--log-dir", logDir(), "--wait", "0"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return runTolvane(board, o);
  }
  RunResult unmark(const std::vector<std::string>& env) const {
    RunOptions o;
    o.program = Program::kUnmark;
    o.now = "2026-12-16 13:00:00";
    o.extraEnv = env;
    const std::string log = logDir() + "/tolvane.log";
    o.args = {"--wait", "0", "--from-log", log};
    return runTolvane(board, o);
  }
};

TEST(Languages, HelpAndUsageErrorsFollowTheLanguage) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string firstLine;
    std::string waitError;
  };
  const std::vector<Case> cases = {
      {"no language", {}, "Usage: tolvane-nightly", "--wait takes whole minutes"},
      {"English", kEnglish, "Usage: tolvane-nightly", "--wait takes whole minutes"},
      {"German by LANG", kGerman, "Aufruf: tolvane-nightly", "--wait nimmt ganze Minuten"},
      {"German by LANGUAGE", kGermanByLanguage, "Aufruf: tolvane-nightly",
       "--wait nimmt ganze Minuten"},
      {"French, no catalogue",
       {"LANG=fr_FR.UTF-8"},
       "Usage: tolvane-nightly",
       "--wait takes whole minutes"},
  };
  const Board board;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    o.program = Program::kNightly;
    o.extraEnv = c.env;
    o.args = {"--help"};
    const RunResult help = runTolvane(board, o);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with(c.firstLine)) << help.out;
    EXPECT_NE(help.out.find("--log-dir DIR"), std::string::npos);
    EXPECT_NE(help.out.find(defaultLogDir()), std::string::npos);
    for (const std::string& line : linesOf(help.out)) EXPECT_LE(columns(line), 80U) << line;
    o.args = {"--wait", "x"};
    const RunResult wrong = runTolvane(board, o);
    EXPECT_EQ(wrong.status, 64);
    EXPECT_TRUE(wrong.err.starts_with("tolvane-nightly: " + c.waitError)) << wrong.err;
    EXPECT_NE(wrong.err.find(c.firstLine), std::string::npos);
  }
}

// The same night in each language: the same status, the same user.bbs, the
// same machine-read lines, its own words in its message.
TEST(Languages, ANightReadsTheSameInEveryLanguage) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* english;
    const char* german;
  };
  const std::vector<Case> cases = {
      {"a night that marks", {"--max-share", "100"}, 0, "", ""},
      {"a night the gate refuses",
       {"--max-share", "0"},
       10,
       "the check refused it",
       "die Prüfung lehnte ihn ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LangBoard english;
    const LangBoard german;
    const RunResult e = english.nightly(kEnglish, c.args);
    const RunResult g = german.nightly(kGerman, c.args);
    EXPECT_EQ(e.status, c.status) << e.err;
    EXPECT_EQ(g.status, c.status) << g.err;
    EXPECT_NE(e.err.find(c.english), std::string::npos) << e.err;
    EXPECT_NE(g.err.find(c.german), std::string::npos) << g.err;
    EXPECT_TRUE(sameBytes(english.board.users(), german.board.users()));
    // The boards lie in folders of different names: each log's date lines
    // name their own.
    std::string eLines = machineLines(english.log());
    std::string gLines = machineLines(german.log());
    ASSERT_FALSE(eLines.empty());
    const std::string eDir = std::filesystem::canonical(english.board.path("")).string();
    const std::string gDir = std::filesystem::canonical(german.board.path("")).string();
    for (std::size_t at = gLines.find(gDir); at != std::string::npos;
         at = gLines.find(gDir, at + eDir.size()))
      gLines.replace(at, gDir.size(), eDir);
    EXPECT_EQ(eLines, gLines);
  }
}

TEST(Languages, ANightLoggedInOneLanguageIsTakenBackInTheOther) {
  struct Case {
    const char* what;
    std::vector<std::string> night;
    std::vector<std::string> takeBack;
  };
  const std::vector<Case> cases = {
      {"German night, English take-back", kGerman, kEnglish},
      {"English night, German take-back", kEnglish, kGermanByLanguage},
      {"English night, English take-back", kEnglish, kEnglish},
  };
  std::string reference;  // user.bbs after the English take-back
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LangBoard b;
    const Bytes before = b.board.users();
    ASSERT_EQ(b.nightly(c.night, {"--max-share", "100"}).status, 0);
    ASSERT_FALSE(b.board.users() == before) << "the night marked nobody";
    const RunResult r = b.unmark(c.takeBack);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sameBytes(before, b.board.users()));
    std::size_t cleared = 0;
    for (const std::string& line : linesOf(machineLines(b.log())))
      cleared += line.starts_with("  cleared: ") ? 1U : 0U;
    EXPECT_EQ(cleared, kMixedMarks.size());
  }
}

// tolvane-report's views in each language: the same status, CSV and JSON
// byte for byte, its own words in the text and the messages, and every line
// of a text view within 100 columns (--help within 80).
TEST(Languages, TheReportReadsTheSameInEveryLanguage) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    bool sameOutput;  // CSV, JSON: byte for byte in every language
    std::size_t width;
    const char* english;  // in standard output and standard error
    const char* german;
  };
  const std::vector<Case> cases = {
      {"default view", {}, 0, false, 100, "Verdict", "Urteil"},
      {"--all", {"--all"}, 0, false, 100, "days away, more than", "Tage fort, mehr als"},
      {"--summary", {"--summary"}, 0, false, 100, "Up to limit", "Bis Frist"},
      {"--within", {"--within", "400"}, 0, false, 100, "Days left", "Tage übrig"},
      {"--check refusing",
       {"--check", "--max-share", "0"},
       3,
       false,
       100,
       "would newly mark",
       "neu markieren"},
      {"--check passing", {"--check", "--max-share", "100"}, 0, false, 0, "", ""},
      {"usage error",
       {"--within", "x"},
       64,
       false,
       100,
       "is not a whole number",
       "ist keine ganze Zahl"},
      {"--help", {"--help"}, 0, false, 80, "Exit status:", "Exit-Status:"},
      {"CSV", {"--all", "--format", "csv"}, 0, true, 0, "", ""},
      {"CSV summary", {"--summary", "--format", "csv"}, 0, true, 0, "", ""},
      {"JSON", {"--all", "--format", "json"}, 0, true, 0, "", ""},
      {"JSON summary", {"--summary", "--format", "json"}, 0, true, 0, "", ""},
  };
  const LangBoard b;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    o.program = Program::kReport;
    o.args = c.args;
    o.extraEnv = kEnglish;
    const RunResult e = runTolvane(b.board, o);
    o.extraEnv = kGerman;
    const RunResult g = runTolvane(b.board, o);
    EXPECT_EQ(e.status, c.status) << e.err;
    EXPECT_EQ(g.status, c.status) << g.err;
    EXPECT_NE((e.out + e.err).find(c.english), std::string::npos) << e.out << e.err;
    EXPECT_NE((g.out + g.err).find(c.german), std::string::npos) << g.out << g.err;
    if (c.sameOutput) {
      EXPECT_FALSE(e.out.empty());
      EXPECT_EQ(e.out, g.out);
    } else if (*c.english != '\0') {
      EXPECT_NE(e.out + e.err, g.out + g.err);
    }
    if (c.width == 0) continue;
    for (const RunResult* r : {&e, &g}) {
      for (const std::string& line : linesOf(r->out)) EXPECT_LE(columns(line), c.width) << line;
    }
  }
}

}  // namespace
}  // namespace tolvane::e2e
