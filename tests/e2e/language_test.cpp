// End-to-end: tolvane-nightly in German and in English. What programs read
// stays the same in every language: exit statuses and the machine-read lines
// of the log (date lines, marked lines), byte for byte; a night logged in
// German is taken back by tolvane-unmark in English exactly as one logged in
// English. The words for people follow the language asked for, and the help
// stays within 80 columns in each. tolvane-unmark the same: its changes and
// its log's machine-read lines are those of every language, and what it logs
// in one is read by a later take-back in another. tolvane itself and the
// report's CSV and JSON are the same in every language.
#include <fcntl.h>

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

// The lines a program reads back: date lines, the mark lines and the
// take-back's change lines; of a skipped line, its part before the reason.
std::string machineLines(const std::string& log) {
  std::string out;
  for (const std::string& line : linesOf(log)) {
    if (line.starts_with("== ") || line.starts_with("  marked: ") ||
        line.starts_with("  maybe marked: ") || line.starts_with("  cleared: ") ||
        line.starts_with("  kept: ") || line.starts_with("  keep taken back: ")) {
      out += line + "\n";
    } else if (line.starts_with("  skipped: ")) {
      out += line.substr(0, line.find("\": ") + 3) + "\n";
    }
  }
  return out;
}

// text with every dir in it written as name.
std::string named(std::string text, const std::string& dir, const std::string& name) {
  for (std::size_t at = text.find(dir); at != std::string::npos;
       at = text.find(dir, at + name.size()))
    text.replace(at, dir.size(), name);
  return text;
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
  // tolvane-unmark with args, "LOG" standing for the log's path; what it
  // does is added to the log.
  RunResult unmark(const std::vector<std::string>& env, std::vector<std::string> args) const {
    RunOptions o;
    o.program = Program::kUnmark;
    o.now = "2026-12-16 13:00:00";
    o.extraEnv = env;
    for (std::string& a : args) {
      if (a == "LOG") a = logDir() + "/tolvane.log";
    }
    o.args = {"--wait", "0", "--log-dir", logDir()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return runTolvane(board, o);
  }
  // The log's machine-read lines, the board's and the logs' folders named
  // alike for every board.
  std::string machineRead() const {
    const std::string boardDir = std::filesystem::canonical(board.path("")).string();
    return named(named(machineLines(log()), boardDir, "BOARD"), logDir(), "LOGS");
  }
};

// tolvane itself speaks only its own German lines, in code page 437,
// whatever language is asked for: the same output, status and file bytes,
// help included.
TEST(Languages, TolvaneIsTheSameInEveryLanguage) {
  const std::vector<std::vector<std::string>> asked = {
      {}, kEnglish, kGerman, kGermanByLanguage, {"LC_ALL=de_DE.UTF-8"}, {"LANGUAGE=en:de"}};
  std::string help;
  for (const std::vector<std::string>& env : asked) {
    const std::string what = env.empty() ? "nothing asked" : env.back();
    MixedBoard m;
    RunOptions o;
    o.extraEnv = env;
    const RunResult r = runTolvane(m.board, o);
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(r.out, kMixedReport) << what;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_TRUE(sameBytes(m.after, m.board.users())) << what;
    o.args = {"--help"};
    const RunResult h = runTolvane(m.board, o);
    if (help.empty()) help = h.out;
    EXPECT_EQ(h.out, help) << what;
    EXPECT_EQ(h.out.rfind("Usage: tolvane\n", 0), 0U) << what;
  }
}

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
      {"German by LANG", kGerman, "Aufruf: tolvane-nightly", "--wait erwartet ganze Minuten"},
      {"German by LANGUAGE", kGermanByLanguage, "Aufruf: tolvane-nightly",
       "--wait erwartet ganze Minuten"},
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

// A night that cannot run for its log says so, and how to mend it, wholly
// in the language asked for: the same status, the commands as they stand.
TEST(Languages, TheLogsTroubleIsWordedInTheLanguageAsked) {
  // A log directory missing, or a file where it should be: which one, and a
  // mend that works for it (install -d alone fails on the file).
  const struct {
    std::vector<std::string> env;
    bool fileInItsPlace;
    const char* why;
    const char* mend;
  } cases[] = {
      {kEnglish, false, "the log directory {} is missing",
       "Make it once, owned by the board's user: install -d -o "},
      {kGerman, false, "das Protokollverzeichnis {} fehlt",
       "Legen Sie es einmal an, als Eigentum des Benutzers der Box: install -d -o "},
      {kEnglish, true, "the log directory {} is no directory",
       "Move the other thing away, then make the directory once, owned by the board's user: "
       "install -d -o "},
      {kGerman, true, "das Protokollverzeichnis {} ist kein Verzeichnis",
       "Verschieben Sie das, was dort liegt, woandershin, und legen Sie das Verzeichnis dann "
       "einmal an, als Eigentum des Benutzers der Box: install -d -o "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.front() + (c.fileInItsPlace ? ", a file in its place" : ", missing"));
    MixedBoard m;
    const std::string logs = m.board.path("no-logs");
    if (c.fileInItsPlace) {
      std::ofstream(logs) << "not a directory\n";
    }
    RunOptions o;
    o.program = Program::kNightly;
    o.extraEnv = c.env;
    o.args = {"--log-dir", logs, m.board.path("")};
    const RunResult r = runTolvane(m.board, o);
    EXPECT_EQ(r.status, 11);
    std::string why = c.why;
    why.replace(why.find("{}"), 2, logs);
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.mend), std::string::npos) << r.err;
    EXPECT_TRUE(sameBytes(m.before, m.board.users()));
  }
}

// Standard output appended to user.bbs: each program refuses with its
// status, writes nothing into the file, and says why in the language asked.
TEST(Languages, StandardOutputOnTheUserFileIsRefusedInTheLanguageAsked) {
  const struct {
    std::vector<std::string> env;
    const char* says;
  } languages[] = {{kEnglish, ": standard output is ./user.bbs itself: "},
                   {kGerman, ": die Standardausgabe ist ./user.bbs selbst: "}};
  const struct {
    Program program;
    std::vector<std::string> args;
    int status;
  } programs[] = {{Program::kReport, {}, 5},
                  {Program::kNightly, {"--help"}, 11},
                  {Program::kUnmark, {"--help"}, 3}};
  for (const auto& language : languages) {
    for (const auto& p : programs) {
      SCOPED_TRACE(language.env.front());
      MixedBoard m;
      RunOptions o;
      o.program = p.program;
      o.args = p.args;
      o.extraEnv = language.env;
      o.stdoutPath = "user.bbs";
      o.stdoutFlags = O_APPEND;
      const RunResult r = runTolvane(m.board, o);
      EXPECT_EQ(r.status, p.status) << r.err;
      EXPECT_NE(r.err.find(language.says), std::string::npos) << r.err;
      EXPECT_TRUE(sameBytes(m.before, m.board.users()));
    }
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
       "die Prüfung lehnte den Lauf ab"},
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

// tolvane-unmark's help and usage errors: the status of every language, the
// words of the one asked for, the help within 80 columns.
TEST(Languages, UnmarkHelpAndUsageErrorsFollowTheLanguage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string english;  // the start of what it writes
    std::string german;
  };
  const std::vector<Case> cases = {
      {{"--help"},
       0,
       "Usage: tolvane-unmark [options] NAME...",
       "Aufruf: tolvane-unmark [Optionen] NAME..."},
      {{"--wait", "x"},
       64,
       "tolvane-unmark: --wait takes whole minutes from 0 to 1440, not x",
       "tolvane-unmark: --wait erwartet ganze Minuten von 0 bis 1440, nicht x"},
      {{"--record", "0"},
       64,
       "tolvane-unmark: --record takes a user's number from 1, not 0",
       "tolvane-unmark: --record erwartet die Nummer eines Benutzers ab 1, nicht 0"},
      {{"--bogus"},
       64,
       "tolvane-unmark: unknown option --bogus (a name that begins with '-' goes after --)",
       "tolvane-unmark: unbekannte Option --bogus (ein Name, der mit '-' beginnt, gehört hinter "
       "--)"},
      {{"--record"},
       64,
       "tolvane-unmark: --record needs a value",
       "tolvane-unmark: --record braucht einen Wert"},
      {{"--help=yes"},
       64,
       "tolvane-unmark: --help takes no value",
       "tolvane-unmark: --help erwartet keinen Wert"},
      {{"--keep", "--unkeep", "Anna"},
       64,
       "tolvane-unmark: --keep sets the keep mark and --unkeep",
       "tolvane-unmark: --keep setzt die Haltemarke und --unkeep"},
      {{},
       64,
       "tolvane-unmark: name the users (NAME or --record N), or the night",
       "tolvane-unmark: nennen Sie die Benutzer (NAME oder --record N) oder die Nacht"},
  };
  const Board board;
  for (const Case& c : cases) {
    for (const bool german : {false, true}) {
      SCOPED_TRACE(german ? "German" : "English");
      SCOPED_TRACE(c.english);
      RunOptions o;
      o.program = Program::kUnmark;
      o.extraEnv = german ? kGerman : kEnglish;
      o.args = c.args;
      const RunResult r = runTolvane(board, o);
      EXPECT_EQ(r.status, c.status) << r.err;
      const std::string& said = c.status == 0 ? r.out : r.err;
      EXPECT_TRUE(said.starts_with(german ? c.german : c.english)) << said;
      // The usage follows a usage error, in the same language.
      EXPECT_NE(said.find(german ? "Aufruf: tolvane-unmark" : "Usage: tolvane-unmark"),
                std::string::npos);
      // The help, and the usage after an error, within 80 columns.
      const std::string usage = said.substr(said.find('\n') + (c.status == 0 ? 0 : 1));
      for (const std::string& line : linesOf(c.status == 0 ? said : usage))
        EXPECT_LE(columns(line), 80U) << line;
    }
  }
}

// tolvane-unmark's main paths after a night, in English and in German: the
// same status, the same user.bbs, the same machine-read lines in the log,
// and each its own words.
TEST(Languages, UnmarkChangesAndLogsTheSameInEveryLanguage) {
  struct Case {
    std::vector<std::string> args;  // "LOG": the nightly log
    int status;
    std::string english;  // words of its output or its messages
    std::string german;
  };
  const std::vector<Case> cases = {
      {{"Bernd"},
       0,
       "Cleared the delete mark of user no. 3 (Bernd)\nCleared 1 delete mark.\n",
       "Löschmarke von Benutzer Nr. 3 (Bernd) entfernt\n1 Löschmarke entfernt.\n"},
      {{"Bernd", "Dieter"}, 0, "Cleared 2 delete marks.\n", "2 Löschmarken entfernt.\n"},
      {{"--dry-run", "Bernd"},
       0,
       "Would clear the delete mark of user no. 3 (Bernd)\nWould clear 1 delete mark; nothing "
       "was changed (--dry-run).\n",
       "Würde die Löschmarke von Benutzer Nr. 3 (Bernd) entfernen\nWürde 1 Löschmarke "
       "entfernen; nichts wurde geändert (--dry-run).\n"},
      {{"--keep", "Bernd", "Anna"},
       0,
       "Cleared 1 delete mark, and set the keep mark of 1 user not marked.\n",
       "1 Löschmarke entfernt und die Haltemarke für 1 Benutzer ohne Löschmarke gesetzt.\n"},
      {{"--keep", "Anna"},
       0,
       "Set 1 keep mark: no run of tolvane marks this user",
       "1 Haltemarke gesetzt: kein Lauf von tolvane markiert diesen Benutzer"},
      {{"--unkeep", "Carla"}, 0, "Took back 1 keep mark.\n", "1 Haltemarke zurückgenommen.\n"},
      {{"Anna"},
       1,
       "Nothing to take back: nobody named carries the delete mark.\n",
       "Nichts zurückzunehmen: kein genannter Benutzer trägt die Löschmarke.\n"},
      {{"Nobody"}, 2, "no user is named \"Nobody\"", "kein Benutzer heißt \"Nobody\""},
      {{"--record", "99"},
       2,
       "there is no user no. 99: user.bbs holds 16 users.",
       "es gibt keinen Benutzer Nr. 99: user.bbs enthält 16 Benutzer."},
      {{"--from-log", "LOG"},
       0,
       "Cleared 5 delete marks (the night of 2026-12-16 12:00",
       "5 Löschmarken entfernt (aus der Nacht vom 2026-12-16 12:00"},
      {{"--dry-run", "--from-log", "LOG"},
       0,
       "Would clear 5 delete marks (the night of",
       "Würde 5 Löschmarken entfernen (aus der Nacht vom"},
      {{"--from-log", "LOG", "--night", "2026-01-01"},
       2,
       "holds no night of tolvane in",
       "enthält keine Nacht von tolvane in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    const LangBoard english;
    const LangBoard german;
    for (const LangBoard* b : {&english, &german})
      ASSERT_EQ(b->nightly(kEnglish, {"--max-share", "100"}).status, 0);
    const RunResult e = english.unmark(kEnglish, c.args);
    const RunResult g = german.unmark(kGerman, c.args);
    EXPECT_EQ(e.status, c.status) << e.err;
    EXPECT_EQ(g.status, c.status) << g.err;
    EXPECT_NE((e.out + e.err).find(c.english), std::string::npos) << e.out << e.err;
    EXPECT_NE((g.out + g.err).find(c.german), std::string::npos) << g.out << g.err;
    EXPECT_TRUE(sameBytes(english.board.users(), german.board.users()));
    EXPECT_EQ(english.machineRead(), german.machineRead());
  }
}

// A keep set by name and logged in one language, then the user marked again
// by hand as the night had left him: a take-back of that night in another
// language reads the section and leaves his mark, which is no longer the
// night's, alone; the others it clears, byte for byte as in English alone.
TEST(Languages, ATakeBackByNameLoggedInOneLanguageIsReadInTheOther) {
  struct Case {
    const char* what;
    std::vector<std::string> byName;
    std::vector<std::string> byNight;
  };
  const std::vector<Case> cases = {
      {"English alone", kEnglish, kEnglish},
      {"German by name, English by night", kGerman, kEnglish},
      {"English by name, German by night", kEnglish, kGermanByLanguage},
  };
  std::string reference;  // the English log's machine-read lines
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LangBoard b;
    const Bytes before = b.board.users();
    ASSERT_EQ(b.nightly(kEnglish, {"--max-share", "100"}).status, 0);
    const Bytes afterNight = b.board.users();
    const RunResult kept = b.unmark(c.byName, {"--keep", "Bernd"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    ASSERT_FALSE(b.board.users() == afterNight);
    b.board.putUsers(afterNight);  // Bernd marked again, by hand
    const RunResult night = b.unmark(c.byNight, {"--from-log", "LOG"});
    EXPECT_EQ(night.status, 0) << night.err;
    EXPECT_TRUE(sameBytes(withMarks(before, 240, {2}), b.board.users()));
    const std::string lines = b.machineRead();
    EXPECT_NE(lines.find("  skipped: record 3 name \"Bernd\": "), std::string::npos) << lines;
    if (reference.empty()) reference = lines;
    EXPECT_EQ(lines, reference);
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
      {"--all", {"--all"}, 0, false, 100, "days away, more than", "Tage abwesend, mehr als"},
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
