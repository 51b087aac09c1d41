// The log's form, a byte order mark and its line ends: a new log takes the
// platform's (CR LF and a mark on Windows, LF on Linux), a log that exists
// keeps its own; nights and take-backs on the platform in memory in either
// form, each night taken back byte for byte from the log it was written to.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "job/night_log.h"
#include "memory_platform.h"
#include "programs/tolvane-nightly/night.h"
#include "programs/tolvane-unmark/unmark.h"
#include "user_gen.h"

namespace tolvane::nightly {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr platform::TextForm kLinux{};
constexpr platform::TextForm kWindows{true, true};

std::string withCrLf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(LogForm, TextTakesTheFormOfTheLogItIsAddedTo) {
  const std::string text = "== a\n  b\n";
  const std::string crlf = withCrLf(text);
  const std::string bom(kBom);
  const struct {
    const char* name;
    std::string head;  // the log's first bytes; empty: none or an empty log
    platform::TextForm fresh;
    std::string added;
  } cases[] = {
      {"a new log on Linux", "", kLinux, text},
      {"a new log on Windows", "", kWindows, bom + crlf},
      {"an LF log on Windows keeps growing in LF", "== x\n", kWindows, text},
      {"a Windows log copied to Linux", bom + "== x\r\n", kLinux, crlf},
      {"CR LF without a mark", "== x\r\n", kLinux, crlf},
      {"a mark and LF", bom + "== x\n", kWindows, text},
      {"a log of its mark alone", bom, kWindows, crlf},
      {"a first line not yet ended", "== x", kWindows, text},
      {"a mark and a first line not yet ended", bom + "== x", kLinux, crlf},
      {"an empty first line", "\n== x\r\n", kWindows, text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inLogForm(c.head, c.fresh, text), c.added) << c.name;
  }
}

// A board of 200 users of whom the night marks some, and its log directory.
struct Board : test::MemoryPlatform {
  Board() {
    clock = static_cast<std::int64_t>(std::time(nullptr));
    before = gen::makeUserFile(gen::makeBulkUsers(200, static_cast<std::time_t>(clock), 3, 30));
    put("user.bbs", before);
    put("Tolvane.cfg", std::string(gen::kBulkLimits));
  }
  test::Bytes before;
};

constexpr const char* kLog = "/log/tolvane.log";

// Whether every line feed from at on follows a CR (crlf) or none does.
bool lineEndsFrom(const std::string& log, std::size_t at, bool crlf) {
  for (std::size_t i = log.find('\n', at); i != std::string::npos; i = log.find('\n', i + 1)) {
    if ((i > at && log[i - 1] == '\r') != crlf) return false;
  }
  return true;
}

TEST(LogForm, NightsAndTakeBacksKeepTheLogsFormAndReadBack) {
  const std::string earlier =
      "== 2026-12-01 04:15:01 +0100 tolvane in /srv/bbs: status 0, newly marked 0, reported 0, "
      "records 200\n  200 User\n";
  const struct {
    const char* name;
    platform::TextForm fresh;
    bool logThere;
    std::string log;  // there before the night
    bool bom;         // the log begins with a byte order mark
    bool crlf;        // what the night and the take-back add ends in CR LF
  } cases[] = {
      {"Linux, a new log", kLinux, false, "", false, false},
      {"Windows, a new log", kWindows, false, "", true, true},
      {"Windows, an empty log", kWindows, true, "", true, true},
      {"Windows, a log of 1.4.0 in LF", kWindows, true, earlier, false, false},
      {"Linux, a log copied from Windows", kLinux, true, std::string(kBom) + withCrLf(earlier),
       true, true},
      {"Windows, a torn last line in CR LF", kWindows, true,
       std::string(kBom) + withCrLf(earlier) + "  cut", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.textForm = c.fresh;
    if (c.logThere) board.put(kLog, c.log);
    ASSERT_EQ(runNight(board, NightOptions{}), 0) << board.err;
    ASSERT_NE(board.bytes("user.bbs"), board.before) << "the night marked nobody";
    unmark::UnmarkOptions back;
    back.fromLog = kLog;
    ASSERT_EQ(unmark::runUnmark(board, back), 0) << board.err;
    EXPECT_EQ(board.bytes("user.bbs"), board.before);

    const std::string log = board.text(kLog);
    ASSERT_EQ(log.compare(0, c.log.size(), c.log), 0) << "the log was not appended to";
    EXPECT_EQ(log.starts_with(kBom), c.bom) << log;
    EXPECT_EQ(log.find(kBom, 1), std::string::npos) << "a mark in the middle";
    EXPECT_TRUE(lineEndsFrom(log, c.log.size(), c.crlf)) << log;
    const std::vector<LoggedNight> nights = nightsOfBoard(log, "/srv/bbs");
    ASSERT_EQ(nights.size(), c.log.empty() ? 2U : 3U) << log;
    EXPECT_TRUE(nights.back().whole);
    EXPECT_EQ(nights.back().kind, NightKind::kUnmark);
    EXPECT_EQ(nights.back().tookBack, nights[nights.size() - 2].date);
  }
}

}  // namespace
}  // namespace tolvane::nightly
