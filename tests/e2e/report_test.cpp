// End-to-end: tolvane-report on generated boards. It agrees with tolvane on
// who a run reports, never writes, and its formats are valid whatever the
// names hold.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "boards.h"
#include "format_check.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

using Json = nlohmann::json;

RunResult report(const Board& board, std::vector<std::string> args, RunOptions options = {}) {
  options.report = true;
  options.args = std::move(args);
  return runTolvane(board, options);
}

Json parsed(const RunResult& r) {
  Json doc = Json::parse(r.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << r.out.substr(0, 500);
  return doc;
}

// What tolvane would print for the users a report says a run reports (the
// view lists the users that carry the delete mark besides).
std::string linesOf(const Json& doc) {
  std::string lines;
  for (const Json& u : doc["users"]) {
    if (u["verdict"] != "marked" && u["verdict"] != "reported") continue;
    lines += reportLine(u["name"].get<std::string>(), u["days_away"].get<std::uint64_t>());
  }
  return lines;
}

// The records of an RFC 4180 text, each a list of fields.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = rows.back().back();
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.emplace_back(1);
      ++i;
    } else {
      field += c;
    }
  }
  rows.pop_back();  // after the last CR LF
  return rows;
}

// The lines of a text, without their line feeds.
std::vector<std::string> linesIn(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The UTF-8 characters of a line, one string each.
std::vector<std::string> codePoints(const std::string& line) {
  std::vector<std::string> points;
  for (const char c : line) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 || points.empty()) points.emplace_back();
    points.back() += c;
  }
  return points;
}

bool hasLine(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The summary's text with the lines that it wrapped at 100 columns joined
// again (the views of users indent their lines otherwise).
std::string unwrapped(std::string text) {
  for (std::size_t at; (at = text.find("\n  ")) != std::string::npos;) text.replace(at, 3, " ");
  return text;
}

TEST(Report, AgreesWithTheRunOnEveryBoardClockAndZone) {
  struct Clock {
    const char* now;
    const char* tz;
  };
  const Clock clocks[] = {
      {"2026-12-16 12:00:00", "UTC0"},
      {"2026-12-16 00:00:00", "CET-1CEST,M3.5.0,M10.5.0/3"},
      {"2026-12-16 00:00:01", "CET-1CEST,M3.5.0,M10.5.0/3"},
      {"2026-03-29 03:30:00", "Europe/Berlin"},
      {"2026-10-25 23:59:59", "America/New_York"},
      {"2031-07-01 06:00:00", "Etc/GMT-14"},
  };
  int boards = 0;
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    for (const Clock& clock : clocks) {
      // Users dated around the clock's own day, so that limits cut near it.
      std::tm tm{};
      strptime(clock.now, "%Y-%m-%d %H:%M:%S", &tm);
      const std::time_t now = timegm(&tm);
      Board board;
      auto users = gen::makeBulkUsers(300, now, seed, 100 * seed);
      users[7].name = "Quote \"q\", with comma";
      users[7].flags = kDeleteMark;
      board.putUsers(gen::makeUserFile(users));
      board.putLimits(seed % 2 == 0 ? gen::kBulkLimits
                                    : "normal 91\nLIMITED 29\nTwit 1\nEXTRA -1\n");
      const Bytes before = board.users();

      RunOptions at;
      at.now = clock.now;
      at.tz = clock.tz;
      const RunResult judged = report(board, {"--format", "json"}, at);
      RunOptions plain;
      plain.realClock = true;
      plain.tz = clock.tz;
      const RunResult atArgument = report(board, {"--format", "json", "--at", clock.now}, plain);
      const RunResult run = runTolvane(board, at);
      ASSERT_EQ(run.status, 0);
      ++boards;

      const std::string expected = run.out.substr(run.out.find('\n') + 1);
      for (const RunResult* r : {&judged, &atArgument}) {
        EXPECT_EQ(r->status, 0) << r->err;
        const Json doc = parsed(*r);
        EXPECT_EQ(linesOf(doc), expected) << clock.now << " " << clock.tz << " seed " << seed;
        // The users it calls newly marked are those whose records the run changed.
        const Bytes after = board.users();
        for (const Json& u : doc["users"]) {
          const std::size_t k = u["record"].get<std::size_t>() - 1;  // counted from 1
          const bool changed = before[k * 240 + kFlagsOffset] != after[k * 240 + kFlagsOffset];
          EXPECT_EQ(u["verdict"] == "marked", changed) << k;
        }
      }
    }
  }
  std::printf("boards held against the run: %d\n", boards);
}

TEST(Report, NeverWritesAndWorksOnAReadOnlyBoard) {
  Board board;
  const Bytes before = gen::makeUserFile(mixedBoard());
  board.putUsers(before);
  board.putLimits(kLimits);
  struct stat st {};
  ASSERT_EQ(stat(board.path("user.bbs").c_str(), &st), 0);
  ASSERT_EQ(chmod(board.path("user.bbs").c_str(), 0444), 0);
  ASSERT_EQ(chmod(board.path("").c_str(), 0555), 0);
  RunOptions options;
  options.asNobody = geteuid() == 0;
  options.report = true;
  options.args = {"--format", "json", "--all"};
  const RunResult r = runTolvane(board, options);
  options.args = {};
  const RunResult text = runTolvane(board, options);
  chmod(board.path("").c_str(), 0755);
  EXPECT_EQ(r.status, 0) << r.err;
  const Json doc = parsed(r);
  EXPECT_EQ(doc["run"]["status"], 3);
  EXPECT_EQ(doc["users"].size(), 16U);
  // Such a run reports but writes no mark: the maintenance removes only Hans,
  // who carries the mark already, not Bernd, whom the run would mark.
  EXPECT_EQ(doc["users"][2]["verdict"], "marked");
  EXPECT_EQ(doc["users"][2]["removed"], false);
  EXPECT_EQ(doc["users"][9]["removed"], true);
  EXPECT_EQ(doc["summary"]["removed"], 1);
  EXPECT_TRUE(hasLine(text.out,
                      "A run now would report 6 of 16 users but end with status 3 and write no "
                      "mark: it marks nobody.\nThe board's maintenance then removes 1 user: 0 "
                      "the run marks, 1 already marked.\n"))
      << text.out;
  EXPECT_TRUE(sameBytes(before, board.users()));
  struct stat after {};
  ASSERT_EQ(stat(board.path("user.bbs").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, st.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(board.path(""))) {
    ++entries;
  }
  EXPECT_EQ(entries, 2U);  // user.bbs and Tolvane.cfg, nothing made
}

TEST(Report, ARunHoldingTheFileIsNamed) {
  // A writer's lock keeps the report out too; a reader's lock lets it look,
  // but a run would stop at it and mark nobody.
  const struct {
    short type;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {F_WRLCK, 1, "", "holds a lock"},
      {F_RDLCK, 0,
       "A run now would end with status 1 and mark nobody.\nThe board's maintenance then "
       "removes 1 user: 0 the run marks, 1 already marked.\nA run here would end with status 1: "
       "another program holds a lock on user.bbs",
       ""},
  };
  for (const auto& c : cases) {
    Board board;
    board.putUsers(gen::makeUserFile(mixedBoard()));
    board.putLimits(kLimits);
    const int fd = open(board.path("user.bbs").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = c.type;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
    const RunResult r = report(board, {});
    const RunResult json = report(board, {"--all", "--format", "json"});
    close(fd);
    EXPECT_EQ(r.status, c.status) << c.type;
    EXPECT_TRUE(hasLine(r.out, c.out)) << r.out;
    EXPECT_TRUE(hasLine(r.err, c.err)) << r.err;
    if (c.status == 0) {
      const Json doc = parsed(json);
      EXPECT_EQ(doc["run"]["status"], 1);
      EXPECT_EQ(doc["users"][2]["removed"], false);  // Bernd, whom the run would mark
      EXPECT_EQ(doc["summary"]["removed"], 1);
    }
  }
}

TEST(Report, WhyARunWouldFail) {
  struct Case {
    const char* what;
    void (*make)(const Board& b);
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"no user.bbs, only another case",
       [](const Board& b) { ASSERT_TRUE(gen::writeFile(b.path("USER.BBS"), std::string("x"))); }, 1,
       "only USER.BBS: tolvane looks for the exact name only"},
      {"a directory", [](const Board& b) { std::filesystem::create_directory(b.path("user.bbs")); },
       1, "not a regular file"},
      {"empty", [](const Board& b) { b.putUsers({}); }, 2,
       "status 4: user.bbs holds no whole record"},
      {"180-byte records", [](const Board& b) { b.putUsers(gen::makeUserFile(mixedBoard(), 0)); },
       2, "status 2: the records of user.bbs are 180 bytes long"},
  };
  for (const Case& c : cases) {
    Board board;
    c.make(board);
    const RunResult r = report(board, {});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
  }
}

TEST(Report, UsageErrorsNameTheOption) {
  Board board;
  board.putUsers(gen::makeUserFile(mixedBoard()));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "--bogus"},
      {{"--at", "2026-13-01"}, "--at"},
      {{"--at", "yesterday"}, "--at"},
      {{"--limit", "NORMLA=3"}, "--limit"},
      {{"--limit", "NORMAL=3x"}, "--limit"},
      {{"--all", "--summary"}, "--summary"},
      {{"--within", "-3"}, "--within"},
      {{"--format", "xml"}, "--format"},
      {{"-C", ""}, "--directory: an empty value names nothing"},
      {{"--at", ""}, "--at: an empty value"},
      {{"--limits", ""}, "--limits: an empty value"},
      {{"--limits", "missing.cfg"}, "--limits: missing.cfg: there is no such file"},
      {{"--limits", "/"}, "--limits: /: it is not a regular file"},
      {{"--check", "--summary"}, "--check"},
      {{"--check", "--format", "json"}, "--check"},
      {{"--check", "--at", "2027-01-01"}, "--check"},
      {{"--check", "--limits", "other.cfg"}, "--check"},
      {{"--check", "--limit", "NORMAL=3"}, "--check"},
      {{"--max-share", "101"}, "--max-share"},
      // A flag takes no value: "--check=0" must not turn the gate off.
      {{"--check=0"}, "--check takes no value"},
      {{"--check=false"}, "--check takes no value"},
      {{"--check="}, "--check takes no value"},
      {{"--all=no"}, "--all takes no value"},
  };
  for (const auto& [args, names] : cases) {
    const RunResult r = report(board, args);
    EXPECT_EQ(r.status, 64) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err.find(names), std::string::npos) << r.err;
  }
  const RunResult help = report(board, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--within"), std::string::npos);
  // "/?" and "-?" alone are help as well.
  for (const char* asks : {"/?", "-?"}) {
    const RunResult other = report(board, {asks});
    EXPECT_EQ(other.status, 0) << asks;
    EXPECT_EQ(other.out, help.out) << asks;
  }
  const RunResult version = report(board, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tolvane-report ", 0), 0U);
}

// Values are whole texts of exactly their form, read with the program's own
// rules and refused in its own words; the forms that pass make a report.
TEST(Report, ValuesAreReadStrictlyAndRefusedInOwnWords) {
  MixedBoard m;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // in standard error; for status 0 nothing about usage
  };
  const std::string notTime = "is no local time of the form \"YYYY-MM-DD[ HH:MM[:SS]]\"";
  const std::string noSuch = "has the form, but there is no such local time";
  const auto within = [](const std::string& v) {
    return "--within: \"" + v + "\" is not a whole number of days from 0 to 1000000";
  };
  const auto share = [](const std::string& v) {
    return "--max-share: \"" + v + "\" is not a whole number of percent from 0 to 100";
  };
  const auto limit = [](const std::string& v) {
    return "--limit: \"" + v + "\" is not KEYWORD=DAYS with a level keyword";
  };
  const Case cases[] = {
      {{"--at", "2026- 1-01"}, 64, "--at: \"2026- 1-01\" " + notTime},
      {{"--at", "+026-01-01"}, 64, "--at: \"+026-01-01\" " + notTime},
      {{"--at", "2026-1-01"}, 64, "--at: \"2026-1-01\" " + notTime},
      {{"--at", "2026-01-01 1:00"}, 64, "--at: \"2026-01-01 1:00\" " + notTime},
      {{"--at", "2026-01-01 01:00:0"}, 64, notTime},
      {{"--at", "2026-01-01_01:00"}, 64, notTime},
      {{"--at", " 2026-01-01"}, 64, notTime},
      {{"--at", "2026-01-01 01:00 "}, 64, notTime},
      {{"--at", "2026-02-30"}, 64, "--at: \"2026-02-30\" " + noSuch},
      {{"--at", "2026-13-01"}, 64, noSuch},
      {{"--at", "2026-01-01 24:00"}, 64, noSuch},
      {{"--at", "1899-12-31"}, 64, noSuch},
      {{"--at", "2026-12-16"}, 0, ""},
      {{"--at", "2026-12-16 08:30"}, 0, ""},
      {{"--at", "2026-12-16T08:30:59"}, 0, ""},
      {{"--within", "+1"}, 64, within("+1")},
      {{"--within", "1e3"}, 64, within("1e3")},
      {{"--within", " 5"}, 64, within(" 5")},
      {{"--within", "5 "}, 64, within("5 ")},
      {{"--within", "0x10"}, 64, within("0x10")},
      {{"--within", "1.5"}, 64, within("1.5")},
      {{"--within", "-3"}, 64, within("-3")},
      {{"--within", "-0"}, 64, within("-0")},
      {{"--within", "1000001"}, 64, within("1000001")},
      {{"--within", "99999999999999999999"}, 64, within("99999999999999999999")},
      {{"--within", ""}, 64, within("")},
      {{"--within", "0"}, 0, ""},
      {{"-w", "007"}, 0, ""},
      {{"--within", "1000000"}, 0, ""},
      {{"--max-share", "101"}, 64, share("101")},
      {{"--max-share", "1e3"}, 64, share("1e3")},
      {{"--max-share", "+5"}, 64, share("+5")},
      {{"--max-share", " 5"}, 64, share(" 5")},
      {{"--max-share", "5 "}, 64, share("5 ")},
      {{"--max-share", "0x10"}, 64, share("0x10")},
      {{"--max-share", "0"}, 0, ""},
      {{"--max-share", "100"}, 0, ""},
      {{"--limit", "NORMAL=1e3"}, 64, limit("NORMAL=1e3")},
      {{"--limit", "NORMAL= 5"}, 64, limit("NORMAL= 5")},
      {{"--limit", "NORMAL=5 "}, 64, limit("NORMAL=5 ")},
      {{"--limit", "NORMAL=0x10"}, 64, limit("NORMAL=0x10")},
      {{"--limit", "NORMAL=+5"}, 64, limit("NORMAL=+5")},
      {{"--limit", " NORMAL=5"}, 64, limit(" NORMAL=5")},
      {{"--limit", "NORMAL 5"}, 64, limit("NORMAL 5")},
      {{"--limit", "NORMAL="}, 64, limit("NORMAL=")},
      {{"--limit", "=5"}, 64, limit("=5")},
      {{"--limit", "normal=-1"}, 0, ""},
      {{"--limit", "Worthy=0400"}, 0, ""},
      {{"--limit", "NORMAL=99999999999999999999"}, 0, ""},  // clamped, as in the file
      // What CLI11 refuses, in the program's words.
      {{"--within"}, 64, "--within needs a value: DAYS, a whole number of days"},
      {{"--all", "--at"}, 64, "--at needs a value: TIME"},
      {{"--limits"}, 64, "--limits needs a value: FILE"},
      {{"-C"}, 64, "--directory needs a value: DIR"},
      {{"--within", "3", "--within", "4"}, 64, "--within is given more than once"},
      {{"--bogus"}, 64, "there is no option --bogus\n"},
      {{"--bogus=3"}, 64, "there is no option --bogus\n"},
      {{"stray"}, 64, "\"stray\" is no option"},
      {{"--all", "--within", "3"}, 64, "--all and --within cannot be given together\n"},
      {{"--check", "--at", "2026-12-16"},
       64,
       "--check and --at cannot be given together: the check judges the run"},
      {{"--all=x"}, 64, "--all takes no value"},
      {{"--format", "xml"}, 64, "--format: \"xml\" is none of text, csv and json"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += "[" + a + "]";
    const RunResult r = report(m.board, c.args);
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err.find("Try 'tolvane-report --help'"), std::string::npos) << what << r.err;
      EXPECT_FALSE(r.out.empty()) << what;
      continue;
    }
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err.rfind("tolvane-report: ", 0), 0U) << what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
    EXPECT_NE(r.err.find("Try 'tolvane-report --help' for more information.\n"), std::string::npos)
        << what;
  }
  EXPECT_TRUE(sameBytes(m.before, m.board.users()));
}

TEST(Report, NamesOfAnyBytesGiveValidFormats) {
  std::vector<gen::User> users = mixedBoard();
  users[2].name = "Esc\x1B[2J \"q\",\r\nnext \x94\xE1\xFF\x01";
  Board board;
  Bytes bytes = gen::makeUserFile(users);
  // Record 4 without a NUL anywhere in its first 240 bytes.
  for (std::size_t i = 0; i < 240; ++i)
    bytes[4 * 240 + i] = static_cast<std::uint8_t>(0x80 + i % 100);
  board.putUsers(bytes);
  board.putLimits(kLimits);

  const RunResult text = report(board, {"--all"});
  EXPECT_EQ(text.status, 0);
  for (const char c : text.out) {
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
  }
  EXPECT_NE(text.out.find("Esc\\x1b[2J"), std::string::npos);

  const RunResult csv = report(board, {"--all", "--format", "csv"});
  EXPECT_EQ(gen::csvRecords(csv.out), std::optional<std::size_t>(17));
  EXPECT_NE(csv.out.find("\"Esc\\x1b[2J \"\"q\"\",\\x0d\\x0anext"), std::string::npos);
  EXPECT_TRUE(gen::validUtf8(csv.out));

  const Json doc = parsed(report(board, {"--all", "--format", "json"}));
  EXPECT_EQ(doc["users"][2]["name"], "Esc\x1B[2J \"q\",\r\nnext öß\u00A0\x01");
  EXPECT_EQ(doc["users"].size(), 16U);
}

TEST(Report, LastCallsAsTheRunCountsThem) {
  // Day 0 is the last day of the month before; month 13 is January of the
  // next year; the word 0 is 30 November 1979.
  Board board;
  board.putUsers(gen::makeUserFile({{"Sysop", 10, 0, 0},
                                    {"A", 2, 0, gen::packDate(1995, 13, 0)},
                                    {"B", 2, 0, gen::packDate(2000, 3, 0)},
                                    {"C", 2, 0, gen::packDate(2043, 15, 31)}}));
  const Json doc = parsed(report(board, {"--all", "--format", "json"}));
  ASSERT_EQ(doc["users"].size(), 4U);
  EXPECT_EQ(doc["users"][0]["last_call"], "1979-11-30");
  EXPECT_EQ(doc["users"][1]["last_call"], "1995-12-31");
  EXPECT_EQ(doc["users"][2]["last_call"], "2000-02-29");
  EXPECT_EQ(doc["users"][3]["last_call"], "2044-03-31");
}

TEST(Report, ViewsShowWhatTheyPromise) {
  Board board;
  board.putUsers(gen::makeUserFile(mixedBoard()));
  board.putLimits(kLimits);
  // Anna: 12 of 90 days, so she goes in 79 days; Frank: 170 of 180, in 11;
  // Paul: 90 of 90, tomorrow.
  const Json within = parsed(report(board, {"--within", "30", "--format", "json"}));
  ASSERT_EQ(within["users"].size(), 2U);
  EXPECT_EQ(within["users"][0]["name"], "Frank");
  EXPECT_EQ(within["users"][0]["days_left"], 11);
  EXPECT_EQ(within["users"][0]["expires"], "2026-12-27T00:00:01+00:00");
  EXPECT_EQ(within["users"][0]["last_call"], "2026-06-29");
  EXPECT_EQ(within["users"][1]["name"], "Paul");
  EXPECT_EQ(within["users"][1]["days_left"], 1);

  // What if NORMAL allowed 10 days: Anna goes too.
  const Json whatIf = parsed(report(board, {"--limit", "normal=10", "--format", "json"}));
  bool anna = false;
  for (const Json& u : whatIf["users"]) anna = anna || u["name"] == "Anna";
  EXPECT_TRUE(anna);
  EXPECT_EQ(whatIf["limits"]["NORMAL"], 10);

  // The summary: a line per level with users, then how far the users of
  // each level with a limit in days are from it. Paul (90 of 90) is within
  // NORMAL's limit, Quinn (91) over it; Ines called in the future.
  const RunResult summary = report(board, {"--summary"});
  EXPECT_EQ(summary.status, 0);
  EXPECT_TRUE(hasLine(summary.out,
                      "\nDays away    Limit  Up to half  Up to limit  Over limit  Future\n"
                      "LIMITED         30           0            0           1       0\n"
                      "NORMAL          90           1            1           5       2\n"
                      "WORTHY         180           0            1           0       0\n"
                      "TWIT (9)         7           0            0           2       0\n\n"))
      << summary.out;
  const Json counts = parsed(report(board, {"--summary", "--format", "json"}));
  EXPECT_EQ(counts["summary"]["users"], 16);
  EXPECT_EQ(counts["summary"]["reported"], 6);
  EXPECT_EQ(counts["summary"]["marked"], 5);
}

// The delete mark on users a run would not mark: the first record, a kept
// user, a user who called back since. The board's maintenance removes them
// all the same, and every view says so.
TEST(Report, DeleteMarksInEveryViewAndFormat) {
  std::vector<gen::User> users = mixedBoard();
  users[0].flags |= kDeleteMark;                           // Sysop
  users[1].flags |= kDeleteMark;                           // Anna, 12 of 90 days
  users[3].flags |= kDeleteMark;                           // Carla, kept
  users[10].ageDate = users[15].ageDate = daysBefore(10);  // no last call after now
  Board board;
  board.putUsers(gen::makeUserFile(users));
  board.putLimits("NORMAL 90\nLIMITED 30\ntwit 7\nWORTHY 180\n");
  const Bytes before = board.users();

  // The default view: who is gone after a run and the maintenance.
  const RunResult text = report(board, {});
  EXPECT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> shown = linesIn(text.out);
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"      1  Sysop ", "  delete       first-record"},
      {"      2  Anna ", "  delete       active"},
      {"      3  Bernd ", "  -            marked"},
      {"      4  Carla ", "  delete+keep  kept"},
      {"     10  Hans ", "  delete       reported"},
  };
  for (const auto& row : rows) {
    const std::string start = row.first;
    const std::string end = row.second;
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [&](const std::string& l) {
                              return l.rfind(start, 0) == 0 && l.size() > end.size() &&
                                     l.compare(l.size() - end.size(), std::string::npos, end) == 0;
                            }))
        << start << "\n"
        << text.out;
  }
  EXPECT_TRUE(hasLine(text.out,
                      "A run now would report 6 of 16 users: 5 newly marked, 1 marked "
                      "before.\nThe board's maintenance then removes 9 users: 5 the "
                      "run marks, 4 already marked.\n"))
      << text.out;
  for (const char* w :
       {"tolvane-report: warning: user no. 1 (Sysop) carries the delete mark: a run never marks "
        "the first record, but the board's maintenance removes it\n",
        "tolvane-report: warning: user no. 4 (Carla) carries the keep mark and the delete mark: "
        "the board's maintenance removes the user all the same\n",
        "tolvane-report: warning: user no. 2 (Anna) carries the delete mark but is not expired "
        "now (12 of 90 days): the board's maintenance removes the user; clear the mark to keep "
        "the user\n"}) {
    EXPECT_TRUE(hasLine(text.err, w)) << text.err;
  }
  EXPECT_FALSE(hasLine(text.err, "user no. 10")) << "a mark the run would set anyway";

  const Json doc = parsed(report(board, {"--all", "--format", "json"}));
  ASSERT_EQ(doc["users"].size(), 16U);
  for (const std::size_t k : {0U, 1U, 3U, 9U}) {
    EXPECT_EQ(doc["users"][k]["delete_mark"], true) << k;
    EXPECT_EQ(doc["users"][k]["removed"], true) << k;
  }
  EXPECT_EQ(doc["users"][3]["keep_mark"], true);
  EXPECT_EQ(doc["users"][2]["delete_mark"], false);
  EXPECT_EQ(doc["users"][2]["removed"], true);  // the run marks Bernd
  EXPECT_EQ(doc["users"][7]["removed"], false);
  EXPECT_EQ(doc["summary"]["delete_mark"], 4);
  EXPECT_EQ(doc["summary"]["removed"], 9);
  EXPECT_EQ(parsed(report(board, {"--format", "json"}))["users"].size(), 9U);
  // Anna goes at the next maintenance: no day to remind her of, and not
  // among those to remind (Frank, Paul are).
  EXPECT_TRUE(doc["users"][1]["expires"].is_null());
  const Json within = parsed(report(board, {"--within", "90", "--format", "json"}));
  for (const Json& u : within["users"]) EXPECT_NE(u["name"], "Anna");
  EXPECT_GE(within["users"].size(), 2U);
  const Json counts = parsed(report(board, {"--summary", "--format", "json"}));
  for (const Json& level : counts["summary"]["levels"]) {
    if (level["level"] == "NORMAL") {
      EXPECT_EQ(level["delete_mark"], 4);  // Sysop, Anna, Carla, Hans
      EXPECT_EQ(level["removed"], 6);      // and Bernd, Quinn
    }
  }

  const auto csv = csvRows(report(board, {"--all", "--format", "csv"}).out);
  ASSERT_EQ(csv.size(), 17U);
  const std::vector<std::string> head = csv[0];
  ASSERT_EQ(head.size(), 14U);
  EXPECT_EQ(std::vector<std::string>(head.end() - 3, head.end()),
            (std::vector<std::string>{"delete_mark", "keep_mark", "removed"}));
  EXPECT_EQ(std::vector<std::string>(csv[4].end() - 3, csv[4].end()),
            (std::vector<std::string>{"yes", "yes", "yes"}));  // Carla
  EXPECT_EQ(std::vector<std::string>(csv[8].end() - 3, csv[8].end()),
            (std::vector<std::string>{"no", "no", "no"}));  // Frank
  const auto summaryCsv = csvRows(report(board, {"--summary", "--format", "csv"}).out);
  ASSERT_GE(summaryCsv[0].size(), 9U);
  EXPECT_EQ(summaryCsv[0][8], "removed");

  // Marks that a run leaves as they are never stop the nightly run.
  const RunResult check = report(board, {"--check", "--max-share", "100"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out + check.err, "");
  EXPECT_TRUE(sameBytes(before, board.users()));
}

// Callers choose their names; a spreadsheet opening the CSV must not run any
// of them as a formula.
// Past the first five warnings of a kind one line counts the rest, in the
// singular when one is left.
TEST(Report, TheCountOfFurtherWarningsAgreesWithItsNumber) {
  struct Case {
    int kept;        // users carrying the keep mark and the delete mark, expired
    int notExpired;  // users carrying the delete mark, 10 of 90 days away
    const char* line;
  };
  const std::vector<Case> cases = {
      {6, 0, "tolvane-report: warning: ... and 1 more kept user carrying the delete mark\n"},
      {7, 0, "tolvane-report: warning: ... and 2 more kept users carrying the delete mark\n"},
      {0, 6,
       "tolvane-report: warning: ... and 1 more user carrying the delete mark who is not "
       "expired\n"},
      {0, 8,
       "tolvane-report: warning: ... and 3 more users carrying the delete mark who are not "
       "expired\n"},
  };
  for (const Case& c : cases) {
    std::vector<gen::User> users = {{"Sysop", 10, 0, daysBefore(1)}};
    for (int i = 0; i < c.kept; ++i) {
      users.push_back({"Kept " + std::to_string(i), 2, kKeepMark | kDeleteMark, daysBefore(200)});
    }
    for (int i = 0; i < c.notExpired; ++i) {
      users.push_back({"Back " + std::to_string(i), 2, kDeleteMark, daysBefore(10)});
    }
    Board board;
    board.putUsers(gen::makeUserFile(users));
    board.putLimits("NORMAL 90\n");
    const Bytes before = board.users();
    const RunResult r = report(board, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.err, c.line)) << r.err;
    EXPECT_EQ(board.users(), before);
  }
}

TEST(Report, CsvCellsAreNoFormulas) {
  const std::vector<std::string> names = {
      "=HYPERLINK(\"http://x.example/\",\"Sysop\")",
      "+49 30 1234",
      "-=Shadow=-",
      "@SUM(A1:A9)",
      "\tTab",
      "\rReturn",
      "-5",
      "Plain = name",
  };
  std::vector<gen::User> users = {{"Sysop", 10, 0, daysBefore(1)}};
  for (const std::string& n : names) users.push_back({n, 2, 0, daysBefore(100)});
  Board board;
  board.putUsers(gen::makeUserFile(users));
  board.putLimits("NORMAL 90\n");
  const RunResult csv = report(board, {"--all", "--format", "csv"});
  EXPECT_EQ(csv.status, 0);
  const auto rows = csvRows(csv.out);
  ASSERT_EQ(rows.size(), users.size() + 1);
  const std::vector<std::string> expected = {
      "'=HYPERLINK(\"http://x.example/\",\"Sysop\")",
      "'+49 30 1234",
      "'-=Shadow=-",
      "'@SUM(A1:A9)",
      "\\x09Tab",
      "\\x0dReturn",
      "-5",  // a number to a spreadsheet, not a formula
      "Plain = name",
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(rows[i + 2][1], expected[i]) << i;
  }
  for (const auto& row : rows) {
    for (const std::string& cell : row) {
      const bool number = cell.find_first_not_of("-0123456789") == std::string::npos;
      EXPECT_TRUE(cell.empty() || number ||
                  std::string("=+-@\t\r").find(cell[0]) == std::string::npos)
          << cell;
    }
  }
  // JSON keeps every name exact.
  const Json doc = parsed(report(board, {"--all", "--format", "json"}));
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(doc["users"][i + 1]["name"], names[i]) << i;
  }
}

TEST(Report, TextsNameTheMomentTheFileAndTheOptions) {
  Board board;
  board.putUsers(gen::makeUserFile(mixedBoard()));
  board.putLimits(kLimits);
  ASSERT_TRUE(gen::writeFile(board.path("other.cfg"), std::string("NORMAL 60\nNORMLA 9\n")));

  const RunResult at = report(board, {"--at", "2027-06-01"});
  EXPECT_TRUE(hasLine(at.out, "\nA run at 2027-06-01 00:00 +00:00 would report ")) << at.out;
  EXPECT_FALSE(hasLine(at.out + at.err, "run now")) << at.out << at.err;

  const RunResult other =
      report(board, {"--limits", board.path("other.cfg"), "--limit", "worthy=400", "--summary"});
  EXPECT_EQ(other.status, 0);
  EXPECT_TRUE(
      hasLine(unwrapped(other.out), "Limits (" + board.path("other.cfg") +
                                        ", and --limit): NORMAL 60, WORTHY 400 (--limit); other "
                                        "levels none\n"))
      << other.out;
  EXPECT_TRUE(hasLine(
      other.err, "warning: " + board.path("other.cfg") + " line 2: unknown keyword \"NORMLA\""))
      << other.err;
  EXPECT_FALSE(hasLine(other.err, "Tolvane.cfg")) << other.err;
  const Json options = parsed(report(board, {"--limit", "worthy=400", "--format", "json"}));
  EXPECT_EQ(options["limit_options"], Json({{"WORTHY", 400}}));

  // Users counted from 1 in every format, as a board's user editor does.
  const RunResult all = report(board, {"--all"});
  ASSERT_GE(linesIn(all.out).size(), 5U);
  EXPECT_EQ(linesIn(all.out)[2].substr(0, 9), "    No.  ");
  EXPECT_EQ(linesIn(all.out)[4].substr(0, 14), "      1  Sysop");
  EXPECT_EQ(parsed(report(board, {"--all", "--format", "json"}))["users"][0]["record"], 1);
  EXPECT_EQ(csvRows(report(board, {"--all", "--format", "csv"}).out)[1][0], "1");
}

// Characters as a terminal shows UTF-8: one per code point.
std::size_t columns(const std::string& line) {
  return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The text views fit in 100 columns whatever the names, levels, limits and
// reasons: a long name is cut with an ellipsis, --all gives the reason and
// the day a user expires a line of their own, long lines of the tail wrap.
// CSV and JSON keep every name whole.
TEST(Report, TextViewsFitInAHundredColumns) {
  const std::string forty = "Maximilian Alexander von Hohenzollern-Si";  // 40 characters
  const std::string umlauts = std::string(39, '\x94') + "\x81";          // 40 in code page 437
  const std::string controls = "\x1B[31m\x01\x02\x03\x04\x05\x06\x07\x08\x0B\x0C";
  std::vector<gen::User> users = {
      {forty, 10, kDeleteMark, daysBefore(3000)},  // first record, delete mark
      {forty, 2, 0, daysBefore(12)},               // active, with a day
      {umlauts, 2, kDeleteMark | kKeepMark, daysBefore(400)},
      {controls, 2, kDeleteMark, daysBefore(200)},  // reported again
      {forty, -32768, 0, daysBefore(5)},            // unknown-level
      {forty, 1, 0, daysBefore(-29000)},            // future, far ahead
      {forty, 3, 0, daysBefore(29000)},             // a limit of 2147483647 days
      {forty, 6, 0, daysBefore(5000)},              // never
      {forty, 2, 0, daysBefore(91)},                // marked
  };
  Board board;
  Bytes bytes = gen::makeUserFile(users);
  for (std::size_t i = 0; i < 240; ++i) bytes[7 * 240 + i] = 'W';  // a name without its NUL
  board.putUsers(bytes);
  board.putLimits(
      "DISGRACE 1\nLIMITED 30\nNORMAL 90\nWORTHY 2147483647\nPRIVIL 1\nFAVORED 1\nEXTRA -1\n"
      "CLERK 1\nASSTSYSOP 1\nTWIT 7\nSYSOP 1\n");
  const std::vector<std::vector<std::string>> views = {
      {"--all"}, {}, {"--within", "99999"}, {"--summary"}, {"--all", "--at", "2027-06-01 10:30"}};
  // In every language: German titles and words are wider than English ones.
  for (const char* language : {"LANG=C.UTF-8", "LANG=de_DE.UTF-8"}) {
    RunOptions o;
    o.extraEnv = {language};
    for (const auto& args : views) {
      const RunResult r = report(board, args, o);
      EXPECT_EQ(r.status, 0) << r.err;
      for (const std::string& line : linesIn(r.out)) {
        EXPECT_LE(columns(line), 100U)
            << language << " " << (args.empty() ? "" : args[0]) << ": " << line;
      }
      // The columns stand under their titles: the verdict starts where its
      // title does, the days left (right-aligned) end where theirs do.
      if (args.empty() || args[0] == "--summary") continue;
      const std::vector<std::string> lines = linesIn(r.out);
      ASSERT_GT(lines.size(), 3U);
      const std::vector<std::string> titles = codePoints(lines[2]);
      const bool within = args[0] == "--within";
      std::size_t last = titles.size();
      while (last > 0 && !(titles[last - 1] == " " && last >= 2 && titles[last - 2] == " ")) --last;
      std::size_t shown = 0;
      for (std::size_t i = 3; i < lines.size() && !lines[i].empty(); ++i) {
        const std::vector<std::string> cells = codePoints(lines[i]);
        if (cells.size() > 6 && cells[6] == " ") continue;  // a reason's line, indented
        // A limit wider than its column takes its room from the name, and
        // what follows it stands further right.
        if (lines[i].find("2147483647") != std::string::npos) continue;
        ++shown;
        if (within) {
          EXPECT_EQ(cells.size(), titles.size()) << language << ":\n"
                                                 << lines[2] << "\n"
                                                 << lines[i];
        } else {
          ASSERT_GT(cells.size(), last) << lines[i];
          EXPECT_TRUE(cells[last - 1] == " " && cells[last] != " ") << language << ":\n"
                                                                    << lines[2] << "\n"
                                                                    << lines[i];
        }
      }
      EXPECT_GT(shown, 0U) << r.out;
    }
  }
  const RunResult all = report(board, {"--all"});
  EXPECT_TRUE(hasLine(all.out, "\n      2  Maximilian Alexander \u2026  NORMAL        90  "))
      << all.out;
  EXPECT_TRUE(hasLine(all.out, "\n      3  \u00f6\u00f6\u00f6")) << all.out;
  EXPECT_TRUE(hasLine(all.out,
                      "\n         12 of 90 days; expires 2027-03-05 00:00:01 +00:00, in "
                      "79 days\n"))
      << all.out;
  EXPECT_TRUE(hasLine(all.out, "\nLimits (" + board.fullPath() + "/Tolvane.cfg): DISGRACE 1, "))
      << all.out;
  const auto csv = csvRows(report(board, {"--all", "--format", "csv"}).out);
  ASSERT_EQ(csv.size(), users.size() + 1);
  EXPECT_EQ(csv[2][1], forty);
  EXPECT_EQ(csv[8][1], std::string(240, 'W'));
  const Json doc = parsed(report(board, {"--all", "--format", "json"}));
  EXPECT_EQ(doc["users"][1]["name"], forty);
  EXPECT_EQ(doc["users"][1]["reason"], "12 of 90 days");
}

// Every instant carries its UTC offset. Havana turns its clocks back from
// 01:00 to 00:00 on 2 November 2025: 00:00:01 comes twice that night, and
// only the offset says which one a run marks Alba at (the first).
TEST(Report, InstantsCarryTheirOffsetOnARepeatedMidnight) {
  Board board;
  board.putUsers(gen::makeUserFile({{"Sysop", 10, 0, gen::packDate(2025, 10, 1)},
                                    {"Alba", 2, 0, gen::packDate(2025, 10, 22)},
                                    {"Berta", 2, 0, gen::packDate(2025, 10, 23)}}));
  board.putLimits("NORMAL 10\n");
  RunOptions havana;
  havana.now = "2025-10-25 12:00:00";
  havana.tz = "America/Havana";
  const Json doc = parsed(report(board, {"--all", "--format", "json"}, havana));
  EXPECT_EQ(doc["at"], "2025-10-25T12:00:00-04:00");
  ASSERT_EQ(doc["users"].size(), 3U);
  EXPECT_EQ(doc["users"][1]["expires"], "2025-11-02T00:00:01-04:00");
  // Eleven days of 86400 seconds from her last call, by then in winter time.
  EXPECT_EQ(doc["users"][2]["expires"], "2025-11-02T23:00:01-05:00");
  const auto csv = csvRows(report(board, {"--all", "--format", "csv"}, havana).out);
  ASSERT_EQ(csv.size(), 4U);
  EXPECT_EQ(csv[0][9], "expires");
  EXPECT_EQ(csv[2][9], "2025-11-02T00:00:01-04:00");
  const RunResult within = report(board, {"--within", "30"}, havana);
  EXPECT_TRUE(hasLine(within.out, "Board " + board.fullPath() +
                                      ", judged as a run at 2025-10-25 12:00:00 -04:00\n"))
      << within.out;
  EXPECT_TRUE(hasLine(within.out, "  2025-10-22  2025-11-02 00:00:01 -04:00          8\n"))
      << within.out;
}

TEST(Report, FutureUsersExpiringWithinTheWindowAreListed) {
  Board board;
  board.putUsers(gen::makeUserFile(mixedBoard()));
  board.putLimits(kLimits);
  // Ines called "30 days from now" (a wrong clock, or a wrong date): with
  // NORMAL 90 the first run after 121 days marks her.
  const Json within = parsed(report(board, {"--within", "121", "--format", "json"}));
  bool ines = false;
  for (const Json& u : within["users"]) {
    if (u["name"] != "Ines") continue;
    ines = true;
    EXPECT_EQ(u["verdict"], "future");
    EXPECT_EQ(u["days_left"], 121);
  }
  EXPECT_TRUE(ines);
  const Json shorter = parsed(report(board, {"--within", "120", "--format", "json"}));
  for (const Json& u : shorter["users"]) EXPECT_NE(u["name"], "Ines");
}

// A limits file of junk: the warnings stay a few lines, and the report stays
// within a small address space however many lines the file has.
TEST(Report, AJunkLimitsFileInBoundedMemory) {
  if (sanitizedBuild()) GTEST_SKIP() << "the sanitizers' runtime needs more address space";
  if (emulatedPrograms())
    GTEST_SKIP() << "qemu-user needs more address space than the limit leaves";
  Board board;
  board.putUsers(gen::makeUserFile(mixedBoard()));
  std::string junk;
  constexpr std::size_t kLines = 4'000'000;  // 32 MB, a warning on every line
  junk.reserve(kLines * 8);
  for (std::size_t i = 0; i < kLines; ++i) {
    junk += i % 3 == 0 ? "x 1\r\n\r\n" : i % 3 == 1 ? "NORMAL\r\n" : "EXTRA -1";
    junk += '\n';
  }
  board.putLimits(junk);
  RunOptions options;
  options.report = true;
  options.limits = {{RLIMIT_AS, std::uint64_t{256} << 20}};
  const RunResult r = runTolvane(board, options);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_LT(r.err.size(), 4000U) << r.err.substr(0, 2000);
  EXPECT_TRUE(hasLine(r.err, "more lines with an unknown keyword\n")) << r.err;
  EXPECT_TRUE(hasLine(r.err, "more lines with a keyword and no number\n")) << r.err;
}

// Both programs name the same version, the project's, in the same form.
TEST(Report, BothProgramsPrintTheProjectsVersion) {
  Board board;
  for (const bool isReport : {false, true}) {
    RunOptions options;
    options.report = isReport;
    options.args = {"--version"};
    const RunResult r = runTolvane(board, options);
    const std::string program = isReport ? "tolvane-report" : "tolvane";
    EXPECT_EQ(r.status, 0) << program;
    EXPECT_EQ(r.out, program + " " + TOLVANE_PROJECT_VERSION + "\n");
    EXPECT_EQ(r.err, "") << program;
  }
}

}  // namespace
}  // namespace tolvane::e2e
