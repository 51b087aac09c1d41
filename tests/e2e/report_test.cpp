// End-to-end: tolvane-report on generated boards. It agrees with tolvane on
// who a run reports, never writes, and its formats are valid whatever the
// names hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What tolvane would print for the users a report says a run reports.
std::string linesOf(const Json& doc) {
  std::string lines;
  for (const Json& u : doc["users"]) {
    lines += reportLine(u["name"].get<std::string>(), u["days_away"].get<std::uint64_t>());
  }
  return lines;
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
          const std::size_t k = u["record"];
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
  chmod(board.path("").c_str(), 0755);
  EXPECT_EQ(r.status, 0) << r.err;
  const Json doc = parsed(r);
  EXPECT_EQ(doc["run"]["status"], 3);
  EXPECT_EQ(doc["users"].size(), 16U);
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
  Board board;
  board.putUsers(gen::makeUserFile(mixedBoard()));
  const int fd = open(board.path("user.bbs").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  const RunResult r = report(board, {});
  close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("holds a lock"), std::string::npos) << r.err;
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
  const RunResult version = report(board, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tolvane-report ", 0), 0U);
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
  EXPECT_NE(text.err.find("names hold control characters"), std::string::npos);
  EXPECT_NE(text.err.find("have no terminating NUL"), std::string::npos);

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
  EXPECT_EQ(within["users"][0]["expires"], "2026-12-27T00:00:01");
  EXPECT_EQ(within["users"][0]["last_call"], "2026-06-29");
  EXPECT_EQ(within["users"][1]["name"], "Paul");
  EXPECT_EQ(within["users"][1]["days_left"], 1);

  // What if NORMAL allowed 10 days: Anna goes too.
  const Json whatIf = parsed(report(board, {"--limit", "normal=10", "--format", "json"}));
  bool anna = false;
  for (const Json& u : whatIf["users"]) anna = anna || u["name"] == "Anna";
  EXPECT_TRUE(anna);
  EXPECT_EQ(whatIf["limits"]["NORMAL"], 10);

  const RunResult summary = report(board, {"--summary"});
  EXPECT_EQ(summary.status, 0);
  EXPECT_NE(summary.out.find("<- limit"), std::string::npos);
  const Json counts = parsed(report(board, {"--summary", "--format", "json"}));
  EXPECT_EQ(counts["summary"]["users"], 16);
  EXPECT_EQ(counts["summary"]["reported"], 6);
  EXPECT_EQ(counts["summary"]["marked"], 5);
}

}  // namespace
}  // namespace tolvane::e2e
