#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "report/board_report.h"
#include "report/cp437.h"
#include "user_gen.h"
#include "zone.h"

namespace tolvane::report {
namespace {

using gen::packDate;
using gen::User;

TEST(Cp437, NamesBecomeUtf8AndControlsStayVisible) {
  EXPECT_EQ(cp437ToUtf8("J\x94rg M\x81ller \xE1\xFF"), "Jörg Müller ß\u00A0");
  EXPECT_EQ(cp437ToUtf8("\xC9\xCD\xBB"), "╔═╗");
  EXPECT_EQ(cp437ToUtf8("a\x1B["), "a\x1B[");
  EXPECT_EQ(cp437ToVisible("a\x1B[31m\nb\\\x7F"), "a\\x1b[31m\\x0ab\\\\\\x7f");
  EXPECT_EQ(displayWidth(cp437ToVisible("J\x94rg")), 4U);
}

struct Rows : RowSink {
  std::vector<UserRow> rows;
  void row(const UserRow& r) override { rows.push_back(r); }
};

class Report : public testing::Test {
 protected:
  void SetUp() override { test::setZone("UTC0"); }
  static std::int64_t at(int y, int mo, int d, int h) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    return static_cast<std::int64_t>(test::utcTime(tm));
  }
  static bool warned(const BoardReport& r, const std::string& part) {
    for (const std::string& w : r.warnings) {
      if (w.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(Report, VerdictsAndTheDayEachUserExpires) {
  const std::string users = [] {
    const auto b = gen::makeUserFile({
        {"Sysop", 2, 0, packDate(2020, 1, 1)},
        {"Active", 2, 0, packDate(2026, 12, 6)},
        {"Marked", 2, 0, packDate(2026, 1, 1)},
        {"Again", 2, kDeleteMark, packDate(2026, 1, 1)},
        {"Kept", 2, kKeepMark, packDate(2026, 1, 1)},
        {"Future", 2, 0, packDate(2027, 1, 1)},
        {"Sysop2", 10, 0, packDate(2020, 1, 1)},
        {"Odd", 11, 0, packDate(2020, 1, 1)},
    });
    return std::string(b.begin(), b.end());
  }();
  const std::string limits = "NORMAL 30\n";
  Rows rows;
  const BoardReport r = makeReportFromBytes(users, &limits, at(2026, 12, 16, 12), rows);
  ASSERT_EQ(rows.rows.size(), 8U);
  const RowVerdict expected[] = {RowVerdict::kFirstRecord, RowVerdict::kActive,
                                 RowVerdict::kMarked,      RowVerdict::kReported,
                                 RowVerdict::kKept,        RowVerdict::kFuture,
                                 RowVerdict::kNoLimit,     RowVerdict::kUnknownLevel};
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    EXPECT_EQ(rows.rows[i].verdict, expected[i]) << i;
  }
  // Last call 6 December, limit 30: 31 whole days have passed at 00:00:01 on
  // 6 January, eleven days after now, rounded up.
  ASSERT_TRUE(rows.rows[1].expires);
  EXPECT_EQ(*rows.rows[1].expires, at(2027, 1, 6, 0) + 1);
  EXPECT_EQ(rows.rows[1].daysLeft, 21);
  EXPECT_EQ(rows.rows[1].daysAway, 10);
  EXPECT_EQ(*rows.rows[5].expires, at(2027, 2, 1, 0) + 1);
  for (const std::size_t never : {0U, 2U, 3U, 4U, 6U, 7U}) {
    EXPECT_FALSE(rows.rows[never].expires) << never;
  }
  EXPECT_EQ(r.marked, 1U);
  EXPECT_EQ(r.reported, 2U);
  EXPECT_EQ(r.levels[2].users, 6U);
  EXPECT_EQ(r.levels[2].reported, 2U);
  EXPECT_EQ(r.levels[2].within30, 1U);
  EXPECT_EQ(r.levels[2].kept, 1U);
  EXPECT_EQ(r.levels[kPrivilegeSlots].users, 1U);
  EXPECT_TRUE(warned(r, "privilege values without a level (11)"));
  EXPECT_TRUE(warned(r, "now is earlier than the newest last call"));
}

TEST_F(Report, LimitsFileWarnings) {
  struct Case {
    const char* limits;
    const char* warning;  // empty: none expected
  };
  const Case cases[] = {
      {"NORMAL 30\n", ""},
      {"NORMAL 30 days\n; comment\n\n", ""},
      {"NORMLA 90\n", "line 1: unknown keyword \"NORMLA\""},
      {"\n\nNORMAL\n", "line 3: \"NORMAL\" is not followed by a number"},
      {"NORMAL x\n", "is not followed by a number"},
      {"NORMAL 30\nnormal 60\n", "line 2: NORMAL set again (line 1 said 30)"},
      {"EXTRA -1\n", "EXTRA -1: a negative number"},
      {"NORMAL 3 months\n", "\"NORMAL 3 months\" counts as 3 days"},
      {"  NORMAL 1.5\n", "line 1: \"NORMAL 1.5\" is read as NORMAL 1"},
      {"\xEF\xBB\xBFNORMAL 30\n", "byte order mark"},
      {"NORMAL 30\rLIMITED 5\r", "line ends of CR alone"},
  };
  const std::string users = [] {
    const auto b = gen::makeUserFile({{"Sysop", 2, 0, packDate(2026, 12, 1)}});
    return std::string(b.begin(), b.end());
  }();
  for (const Case& c : cases) {
    Rows rows;
    const std::string limits = c.limits;
    const BoardReport r = makeReportFromBytes(users, &limits, at(2026, 12, 16, 12), rows);
    if (*c.warning == '\0') {
      EXPECT_TRUE(r.warnings.empty()) << c.limits << ": " << r.warnings.front();
    } else {
      EXPECT_TRUE(warned(r, c.warning)) << c.limits;
    }
  }
}

TEST_F(Report, FilesThatARunCannotUse) {
  struct Case {
    const char* what;
    std::string users;
    int runStatus;
    const char* warning;
  };
  const auto bytes = [](const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
  };
  const std::vector<User> two = {{"Sysop", 2, 0, packDate(2026, 12, 1)},
                                 {"Anna", 2, 0, packDate(2026, 12, 1)}};
  std::string trailing = bytes(gen::makeUserFile(two));
  trailing += "xyz";
  const Case cases[] = {
      {"empty", "", 4, ""},
      {"180-byte records", bytes(gen::makeUserFile(two, 0)), 2, ""},
      {"260-byte records", bytes(gen::makeUserFile(two, 13)), 0, "records are 260 bytes long"},
      {"trailing bytes", trailing, 0, "3 bytes after the last whole record"},
  };
  for (const Case& c : cases) {
    Rows rows;
    const BoardReport r = makeReportFromBytes(c.users, nullptr, at(2026, 12, 16, 12), rows);
    EXPECT_EQ(r.runStatus, c.runStatus) << c.what;
    EXPECT_EQ(r.status, c.runStatus == 0 ? ReportStatus::kMade : ReportStatus::kUnusable) << c.what;
    if (*c.warning != '\0') {
      EXPECT_TRUE(warned(r, c.warning)) << c.what;
    }
  }
}

}  // namespace
}  // namespace tolvane::report
