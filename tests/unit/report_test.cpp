#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/expiry/calendar.h"
#include "core/run/board_files.h"
#include "memory_platform.h"
#include "report/board.h"
#include "report/gate.h"
#include "report/render.h"
#include "user_gen.h"
#include "util/cp437.h"
#include "zone.h"

namespace tolvane::report {
namespace {

using gen::packDate;
using gen::User;

// The report of a board whose user.bbs and Tolvane.cfg hold these bytes (no
// Tolvane.cfg when limits is null), read from a platform in memory as
// tolvane-report reads the board's files; Tolvane.cfg is shown by its name.
BoardReport makeReportFromBytes(const std::string& users, const std::string* limits,
                                std::int64_t now, RowSink& sink,
                                unsigned maxSharePercent = kDefaultMaxShare,
                                Reading reading = Reading::kRows) {
  test::MemoryPlatform board;
  board.put(std::string("./") + kUserFileName, users);
  if (limits != nullptr) board.put(kLimitsFileName, *limits);
  ReportInput input;
  input.limitsPath = kLimitsFileName;
  input.now = now;
  input.maxSharePercent = maxSharePercent;
  return reading == Reading::kGate ? makeGateReport(board, input) : makeReport(board, input, sink);
}

TEST(Cp437, NamesBecomeUtf8AndControlsStayVisible) {
  EXPECT_EQ(cp437ToUtf8("J\x94rg M\x81ller \xE1\xFF"), "Jörg Müller ß\u00A0");
  EXPECT_EQ(cp437ToUtf8("\xC9\xCD\xBB"), "╔═╗");
  EXPECT_EQ(cp437ToUtf8("a\x1B["), "a\x1B[");
  EXPECT_EQ(cp437ToVisible("a\x1B[31m\nb\\\x7F"), "a\\x1b[31m\\x0ab\\\\\\x7f");
  EXPECT_EQ(displayWidth(cp437ToVisible("J\x94rg")), 4U);
}

TEST(Cp437, AShownNameReadsBackToItsBytes) {
  // Every byte a name can hold, as the report shows it and as JSON gives it.
  for (int b = 1; b < 256; ++b) {
    const std::string bytes = fmt::format("a{}z", static_cast<char>(b));
    for (const std::string& shown : {cp437ToVisible(bytes), cp437ToUtf8(bytes)}) {
      std::string back;
      std::string bad;
      ASSERT_TRUE(visibleToCp437(shown, back, bad)) << b;
      EXPECT_EQ(back, bytes) << b;
    }
  }
  struct Case {
    const char* typed;
    const char* bytes;  // nullptr: no name can read so
  };
  const Case cases[] = {
      {"J\\x94rg", "J\x94rg"},                  // escaped by hand
      {"a\\\\x41", "a\\x41"},                   // \\ is one backslash, and x41 stays text
      {"a\\\\b", "a\\b"},      {"a\\", "a\\"},  // a lone backslash at the end
      {"a\\x4", "a\\x4"},                       // too short to be a byte
      {"a\\x00", "a\\x00"},                     // no name holds a NUL: taken as text
      {"\u20AC", nullptr},                      // the euro sign is not in the code page
      {"\xC3", nullptr},                        // cut UTF-8
      {"\xC0\x80", nullptr},                    // overlong
  };

  for (const Case& c : cases) {
    std::string back;
    std::string bad;
    EXPECT_EQ(visibleToCp437(c.typed, back, bad), c.bytes != nullptr) << c.typed;
    if (c.bytes != nullptr) {
      EXPECT_EQ(back, c.bytes) << c.typed;
    } else {
      EXPECT_FALSE(bad.empty()) << c.typed;
    }
  }
}

struct Rows : RowSink {
  std::vector<UserRow> rows;
  void row(const UserRow& r) override { rows.push_back(r); }
};

class Report : public testing::Test {
 protected:
  test::ScopedZone zone_{"UTC0"};
  static std::int64_t at(int y, int mo, int d, int h) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    return static_cast<std::int64_t>(test::utcTime(tm));
  }
  static bool warned(const BoardReport& r, const std::string& part) {
    return found(r, part) != nullptr;
  }
  static const Warning* found(const BoardReport& r, const std::string& part) {
    for (const Warning& w : r.warnings) {
      if (w.text.find(part) != std::string::npos) return &w;
    }
    return nullptr;
  }
  static std::string bytes(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
  }
  // Text as a Windows editor saves it in "Unicode": UTF-16, little-endian
  // with a byte order mark, or big-endian without; or little-endian without,
  // as some other programs save it.
  static std::string utf16(std::string_view text, bool bigEndian, bool mark = true) {
    std::string out = bigEndian || !mark ? "" : "\xFF\xFE";
    for (const char c : text) {
      out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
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
  EXPECT_TRUE(warned(r, "privilege values without a level (11): user no. 8 (Odd); the user never"));
  EXPECT_TRUE(warned(r,
                     "1 user has a last call after the moment judged (now, 2026-12-16 "
                     "12:00:00 +00:00): user no. 6 (Future) on 2027-01-01"));
}

TEST_F(Report, LimitsFileWarnings) {
  struct Case {
    std::string limits;
    const char* warning;  // empty: none expected
    Concern concern;      // the class --check gives it
  };
  constexpr Concern kLine = Concern::kLimitsLine;
  constexpr Concern kFile = Concern::kLimitsFile;
  constexpr Concern kNote = Concern::kNote;
  // A comment longer than a run's line buffer: what follows the first 255
  // characters is a line of its own to a run.
  const std::string longComment = "; " + std::string(253, '-') + "NORMAL 5 days, say the docs\n";
  // Lines whose first 255 characters set a limit of their own: they look
  // like NORMAL 120, a run sets NORMAL 1.
  const std::string longIndent = std::string(247, ' ') + "NORMAL 1" + "20\n";
  const std::string longGap = "NORMAL" + std::string(248, ' ') + "120\n";
  const char* const firstPiece =
      "line 1: the line is longer than 255 characters; a run reads its first 255 as a line of "
      "their own, \"NORMAL";
  const Case cases[] = {
      {"NORMAL 30\n", "", kLine},
      {"NORMAL 30 days\n; comment\n\n", "", kLine},
      // Lines a run ignores, or reads as they say: no reason to stop a night.
      {"NORMLA 90\nNORMAL 30\n", "Tolvane.cfg line 1: unknown keyword \"NORMLA\"", kNote},
      {"\n\nNORMAL\nLIMITED 5\n", "line 3: \"NORMAL\" is not followed by a number", kNote},
      {"NORMAL x\nLIMITED 5\n", "is not followed by a number", kNote},
      // Lines a run reads as they are written: the later of two lines for a
      // level, a negative limit (never expires).
      {"NORMAL 30\nnormal 60\n", "", kLine},
      {"NORMAL 30\nEXTRA -1\n", "", kLine},
      // A NUL ends the line for a run, wherever it stands.
      {std::string("LIMITED 3\0"
                   "000\nNORMAL 30\n",
                   20),
       "line 1: a NUL byte: a run reads the line only up to it, as \"LIMITED 3\", and sets "
       "LIMITED 3",
       kLine},
      {std::string("NORMAL 30\n\0LIMITED 30\n", 22),
       "line 2: a NUL byte: a run reads the line only up to it, as \"\", and ignores it", kLine},
      {"NORMAL 3 months\n", "\"NORMAL 3 months\" counts as 3 days", kLine},
      // Whatever word follows, a run counts days.
      {"NORMAL 1 (year)\n", "\"NORMAL 1 (year)\" counts as 1 day: a run ignores \"(year)\"", kLine},
      {"NORMAL 6 'months'\n", "a run ignores \"'months'\"", kLine},
      {"NORMAL 6 -months\n", "counts as 6 days", kLine},
      {"NORMAL 2 \x86r\n", "counts as 2 days", kLine},
      {"NORMAL 30 days.\nLIMITED 5 day(s); short\nWORTHY 9 Tage f\x81r alle\n", "", kLine},
      {"SYSOP -1 never\nNORMAL 30\n", "", kLine},
      // A CR before the line end is white space to a run.
      {"; x\r\r\nNORMAL 90\r\r\n", "", kLine},
      {"NORMAL 90\v\nLIMITED 5\f\n", "", kLine},
      {"NORMAL 90\r", "", kLine},
      {"  NORMAL 1.5\n", "line 1: \"NORMAL 1.5\" is read as NORMAL 1", kLine},
      {"\xEF\xBB\xBFNORMAL 30\n", "byte order mark", kLine},
      {"NORMAL 30\rLIMITED 5\r", "line ends of CR alone", kLine},
      {longComment + "LIMITED 30\n",
       "line 1: the line is longer than 255 characters; a run reads the rest as a line of its "
       "own, \"NORMAL 5 days, say the docs\", and sets NORMAL 5 from it",
       kLine},
      {utf16("NORMAL 90\r\nLIMITED 30\r\n", false), "Tolvane.cfg is saved as UTF-16", kLine},
      {utf16("NORMAL 90\r\nLIMITED 30\r\n", true), "Tolvane.cfg is saved as UTF-16", kLine},
      {utf16("\r\nNORMAL 90\r\n", false, false), "Tolvane.cfg is saved as UTF-16", kLine},
      {utf16("N\n", false, false), "Tolvane.cfg is saved as UTF-16", kLine},
      {utf16("\nNORMAL 90\n", true), "Tolvane.cfg is saved as UTF-16", kLine},
      {longIndent, firstPiece, kLine},
      {longIndent, "and sets NORMAL 1 from them", kLine},
      {longGap, firstPiece, kLine},
      {longGap, "and sets NORMAL 1 from them", kLine},
      {std::string(246, ' ') + "NORMAL 90\n", "", kLine},  // 255 characters: one line
      {std::string(246, ' ') + "NORMAL 90", "", kLine},
      {"NORMAL 1 000\n",
       "\"NORMAL 1 000\" is read as NORMAL 1: a run takes the number only "
       "up to the blank",
       kLine},
      {"NORMAL 1'000\n",
       "\"NORMAL 1'000\" is read as NORMAL 1: a run takes the number only "
       "up to \"'\" and ignores the rest",
       kLine},
      {"NORMAL 1_000\n", "\"NORMAL 1_000\" is read as NORMAL 1", kLine},
      {"NORMAL 90-120\n", "\"NORMAL 90-120\" is read as NORMAL 90", kLine},
      {"NORMAL 90 - 120\n", "\"NORMAL 90 - 120\" is read as NORMAL 90", kLine},
      {"NORMAL 90%\n", "\"NORMAL 90%\" is read as NORMAL 90", kLine},
      // Too large for a run, which takes 2147483647: never, as meant.
      {"NORMAL 99999999999\n", "", kLine},
      {"NORMAL 99999999999 months\n", "", kLine},
      {"NORMAL 2147483647\nLIMITED 0002147483647\n", "", kLine},
      {"NORMAL 90 ; ninety days\nLIMITED 30;\nWORTHY 60.\n", "", kLine},
      {"", "Tolvane.cfg is empty: a run marks nobody, every night", kFile},
      {"; NORMAL 90\n\n# LIMITED 30\n", "holds only comments and blank lines", kFile},
      {"NORMAL\nLIMTED 30\n", "holds no line that a run recognises", kFile},
      {"NORMAL 0\nEXTRA -1\n", "sets no limit above 0", kFile},
  };
  const std::string users = [] {
    const auto b = gen::makeUserFile({{"Sysop", 2, 0, packDate(2026, 12, 1)}});
    return std::string(b.begin(), b.end());
  }();
  for (const Case& c : cases) {
    Rows rows;
    const BoardReport r = makeReportFromBytes(users, &c.limits, at(2026, 12, 16, 12), rows);
    if (*c.warning == '\0') {
      EXPECT_TRUE(r.warnings.empty()) << c.limits << ": " << r.warnings.front().text;
      EXPECT_TRUE(checkReasons(r).empty()) << c.limits;
    } else {
      const Warning* w = found(r, c.warning);
      ASSERT_NE(w, nullptr) << c.limits
                            << (r.warnings.empty() ? "" : ": " + r.warnings.front().text);
      EXPECT_EQ(concernOf(w->kind), c.concern) << c.limits;
      const auto reasons = checkReasons(r);
      EXPECT_EQ(std::find(reasons.begin(), reasons.end(), w->text) != reasons.end(),
                c.concern != kNote)
          << c.limits;
    }
  }
  // Lines joined by a CR alone get the CR's warning, not one about the
  // second line's words as if they followed the number.
  Rows rows;
  const std::string crOnly = "NORMAL 90\rLIMITED 30\r";
  const BoardReport r = makeReportFromBytes(users, &crOnly, at(2026, 12, 16, 12), rows);
  EXPECT_EQ(r.warnings.count(WarningKind::kUnit), 0U);
  EXPECT_EQ(r.warnings.count(WarningKind::kCrOnly), 1U);
}

TEST_F(Report, FilesThatARunCannotUse) {
  struct Case {
    const char* what;
    std::string users;
    int runStatus;
  };
  const std::vector<User> two = {{"Sysop", 2, 0, packDate(2026, 12, 1)},
                                 {"Anna", 2, 0, packDate(2026, 12, 1)}};
  const std::string limits = "NORMAL 30\n";
  std::string trailing = bytes(gen::makeUserFile(two));
  trailing += "xyz";
  const Case cases[] = {
      {"empty", "", 4},
      {"180-byte records", bytes(gen::makeUserFile(two, 0)), 2},
      // A run decides on the first 240 bytes of longer records and leaves
      // bytes after the last whole record: nothing to warn of.
      {"260-byte records", bytes(gen::makeUserFile(two, 13)), 0},
      {"trailing bytes", trailing, 0},
  };
  for (const Case& c : cases) {
    Rows rows;
    const BoardReport r = makeReportFromBytes(c.users, &limits, at(2026, 12, 16, 12), rows);
    EXPECT_EQ(r.runStatus, c.runStatus) << c.what;
    EXPECT_EQ(r.status, c.runStatus == 0 ? ReportStatus::kMade : ReportStatus::kUnusable) << c.what;
    // A run that would fail stops --check.
    const auto reasons = checkReasons(r);
    if (c.runStatus == 0) {
      EXPECT_EQ(r.usersRead, 2U) << c.what;
      EXPECT_TRUE(r.warnings.empty()) << c.what << ": " << r.warnings.front().text;
      EXPECT_TRUE(reasons.empty()) << c.what << ": " << reasons.front();
    } else {
      ASSERT_EQ(reasons.size(), 1U) << c.what;
      EXPECT_EQ(
          reasons[0].rfind(fmt::format("a run here would end with status {}: ", c.runStatus), 0),
          0U)
          << reasons[0];
    }
  }
}

// The delete mark, whoever set it: the board's maintenance removes every user
// who carries it. The rows, the counts and the warnings show it.
TEST_F(Report, DeleteMarksTheRunDidNotSet) {
  const std::string users = bytes(gen::makeUserFile({
      {"Sysop", 10, kDeleteMark, packDate(2026, 12, 1)},           // first record
      {"Kept", 2, kDeleteMark | kKeepMark, packDate(2020, 1, 1)},  // kept, expired
      {"Back", 2, kDeleteMark, packDate(2026, 12, 10)},            // called since
      {"Again", 2, kDeleteMark, packDate(2026, 1, 1)},             // expired, marked before
      {"New", 2, 0, packDate(2026, 1, 1)},                         // the run marks him
      {"Staff", 10, kDeleteMark, packDate(2026, 12, 10)},          // no limit
      {"Keeper", 2, kKeepMark, packDate(2020, 1, 1)},
      {"Fine", 2, 0, packDate(2026, 12, 10)},
  }));
  const std::string limits = "NORMAL 30\n";
  Rows rows;
  const BoardReport r = makeReportFromBytes(users, &limits, at(2026, 12, 16, 12), rows);
  ASSERT_EQ(rows.rows.size(), 8U);
  struct Expected {
    bool deleteMark, keepMark, removed;
  };
  const Expected expected[] = {{true, false, true},  {true, true, true},   {true, false, true},
                               {true, false, true},  {false, false, true}, {true, false, true},
                               {false, true, false}, {false, false, false}};
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    EXPECT_EQ(rows.rows[i].deleteMark, expected[i].deleteMark) << i;
    EXPECT_EQ(rows.rows[i].keepMark, expected[i].keepMark) << i;
    EXPECT_EQ(rows.rows[i].removed, expected[i].removed) << i;
  }
  // Back goes at the next maintenance: no day for a reminder, not counted
  // among those expiring soon (Fine is).
  EXPECT_FALSE(rows.rows[2].expires);
  EXPECT_TRUE(rows.rows[7].expires);
  EXPECT_EQ(r.levels[2].within30, 1U);
  EXPECT_EQ(r.deleteMarked, 5U);
  EXPECT_EQ(r.removed, 6U);
  EXPECT_EQ(r.marked, 1U);
  EXPECT_EQ(r.levels[2].deleteMarked, 3U);
  EXPECT_EQ(r.levels[2].removed, 4U);
  EXPECT_EQ(r.levels[*privilegeSlot(10)].removed, 2U);

  // One warning each, named as the user editor counts (from 1); none for
  // the user the run would report again anyway.
  const struct {
    const char* says;
    std::size_t count;
  } warnings[] = {
      {"user no. 1 (Sysop) carries the delete mark: a run never marks the first record", 1},
      {"user no. 2 (Kept) carries the keep mark and the delete mark", 1},
      {"user no. 3 (Back) carries the delete mark but is not expired now (6 of 30 days)", 1},
      {"user no. 6 (Staff) carries the delete mark but is not expired now (the level has no "
       "limit)",
       1},
      {"user no. 4", 0},
  };
  for (const auto& w : warnings) {
    const Warning* got = found(r, w.says);
    EXPECT_EQ(got != nullptr, w.count == 1) << w.says;
    if (got != nullptr) {
      EXPECT_EQ(concernOf(got->kind), Concern::kNote) << w.says;
    }
  }
  // A run leaves these marks as they are: no reason to stop a night.
  EXPECT_TRUE(checkReasons(r).empty());
}

TEST_F(Report, ImpossibleDatesAreNamedWithWhatARunMakesOfThem) {
  struct Case {
    std::uint16_t word;
    const char* says;  // empty: a real date
  };
  const Case cases[] = {
      {packDate(2026, 3, 0),
       "stored as 2026-03-00 (date word 23648), which is no date; a run "
       "reads it as 2026-02-28"},
      {packDate(2026, 0, 5),
       "stored as 2026-00-05 (date word 23557), which is no date; a run "
       "reads it as 2025-12-05"},
      {packDate(2025, 13, 5), "a run reads it as 2026-01-05"},
      {packDate(2026, 2, 31), "a run reads it as 2026-03-03"},
      {packDate(2025, 2, 29), "a run reads it as 2025-03-01"},
      {0, "stored as 1980-00-00 (date word 0), which is no date; a run reads it as 1979-11-30"},
      {packDate(2024, 2, 29), ""},
      {packDate(2026, 12, 1), ""},
  };
  const std::string limits = "NORMAL 30000\n";
  for (const Case& c : cases) {
    Rows rows;
    const std::string users =
        bytes(gen::makeUserFile({{"Sysop", 10, 0, packDate(2026, 12, 1)}, {"Odd", 2, 0, c.word}}));
    const BoardReport r = makeReportFromBytes(users, &limits, at(2026, 12, 16, 12), rows);
    if (*c.says == '\0') {
      EXPECT_TRUE(r.warnings.empty()) << c.word << ": " << r.warnings.front().text;
      continue;
    }
    const Warning* w = found(r, "user no. 2 (Odd): the last call is ");
    ASSERT_NE(w, nullptr) << c.word;
    EXPECT_NE(w->text.find(c.says), std::string::npos) << w->text;
    EXPECT_EQ(concernOf(w->kind), Concern::kNote);
  }
}

// A last call ahead of the clock, or none for months: notes that name the
// users behind them, never a reason to stop a night.
TEST_F(Report, ClockNotesNameTheUsersBehindThem) {
  const std::string users = bytes(gen::makeUserFile({{"Sysop", 10, 0, packDate(2026, 12, 1)},
                                                     {"Late", 2, 0, packDate(2026, 13, 4)},
                                                     {"Anna", 2, 0, packDate(2026, 12, 2)}}));
  const std::string limits = "NORMAL 30\n";
  Rows rows;
  const BoardReport ahead = makeReportFromBytes(users, &limits, at(2026, 12, 16, 12), rows);
  const Warning* w = found(ahead,
                           "1 user has a last call after the moment judged (now, 2026-12-16 "
                           "12:00:00 +00:00): user no. 2 (Late) on 2027-01-04; a run leaves the "
                           "user");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(concernOf(w->kind), Concern::kNote);
  EXPECT_FALSE(warned(ahead, "nobody called"));
  // Half a year on, the newest call is Late's, and nobody is ahead.
  const BoardReport behind = makeReportFromBytes(users, &limits, at(2027, 6, 16, 12), rows);
  w = found(behind, "nobody called in the 163 days before the moment judged");
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->text.find("the newest last call is that of user no. 2 (Late) on 2027-01-04"),
            std::string::npos)
      << w->text;
  EXPECT_EQ(concernOf(w->kind), Concern::kNote);
  EXPECT_FALSE(warned(behind, "after the moment judged"));
  EXPECT_TRUE(checkReasons(ahead).empty());
}

TEST_F(Report, AFewWarningsOfAKindThenACount) {
  std::string junk;
  for (int i = 0; i < 1000; ++i) junk += fmt::format("KEY{} {}\n", i, i);
  junk += "NORMAL 30\n";
  std::vector<User> many{{"Sysop", 10, 0, packDate(2026, 12, 1)}};
  for (int i = 0; i < 300; ++i) many.push_back({"Back", 2, kDeleteMark, packDate(2026, 12, 10)});
  Rows rows;
  const BoardReport r =
      makeReportFromBytes(bytes(gen::makeUserFile(many)), &junk, at(2026, 12, 16, 12), rows);
  EXPECT_EQ(r.warnings.count(WarningKind::kUnknownKeyword), 1000U);
  EXPECT_EQ(r.warnings.count(WarningKind::kMarkNotExpired), 300U);
  std::vector<std::string> texts;
  for (const Warning& w : r.warnings) texts.push_back(w.text);
  ASSERT_EQ(texts.size(), 2U * (kShownPerKind + 1));
  EXPECT_EQ(texts[0], "Tolvane.cfg line 1: unknown keyword \"KEY0\": a run ignores the line");
  EXPECT_EQ(texts[kShownPerKind], "... and 995 more lines with an unknown keyword");
  EXPECT_EQ(texts.back(), "... and 295 more users carrying the delete mark who are not expired");
  EXPECT_EQ(concernOf(r.warnings.begin()[kShownPerKind].kind), Concern::kNote);
}

// Warnings about many users name the first few of them, then count the rest.
TEST_F(Report, NoteWarningsNameTheirUsers) {
  std::vector<User> board{{"Sysop", 10, 0, packDate(2026, 12, 1)}};
  for (int i = 0; i < 5; ++i) {
    board.push_back({fmt::format("Odd{}", i), 12, 0, packDate(2026, 12, 1)});
  }
  board.push_back({"Long", 2, 0, packDate(2026, 12, 1)});
  std::string users = bytes(gen::makeUserFile(board));
  // The last record's first 240 bytes hold no NUL: all of them are its name
  // (and its privilege value is 0x4C4C, without a level).
  std::fill_n(users.end() - static_cast<std::ptrdiff_t>(users.size() / board.size()), 240, 'L');
  const std::string limits = "NORMAL 30\n";
  Rows rows;
  const BoardReport r = makeReportFromBytes(users, &limits, at(2026, 12, 16, 12), rows);
  ASSERT_FALSE(rows.rows.back().nameHasNul);
  ASSERT_EQ(r.warnings.size(), 1U);
  EXPECT_EQ(r.warnings.front().text,
            "6 users have privilege values without a level (12, 19532): user no. 2 (Odd0), user "
            "no. 3 (Odd1), user no. 4 (Odd2) and 3 more; they never expire");
}

TEST_F(Report, FutureUsersExpiringSoonCount) {
  // Last call tomorrow, limit 10: marked by the first run after 12 days.
  const std::string users = bytes(gen::makeUserFile({{"Sysop", 10, 0, packDate(2026, 12, 1)},
                                                     {"Early", 2, 0, packDate(2026, 12, 17)},
                                                     {"Far", 2, 0, packDate(2027, 3, 1)}}));
  const std::string limits = "NORMAL 10\n";
  Rows rows;
  const BoardReport r = makeReportFromBytes(users, &limits, at(2026, 12, 16, 12), rows);
  ASSERT_EQ(rows.rows[1].verdict, RowVerdict::kFuture);
  EXPECT_EQ(rows.rows[1].daysLeft, 12);
  EXPECT_EQ(r.levels[2].within7, 0U);
  EXPECT_EQ(r.levels[2].within30, 1U);
}

// The share rule at its edges: more than --max-share per cent of the users
// and more than 5 of them newly marked; 0 refuses any new mark, 100 none.
// Users who carry the delete mark already do not count.
TEST_F(Report, TheShareARunMayMark) {
  const struct {
    const char* what;
    int users;         // the sysop first, who is never marked
    int expired;       // of the others, the first ones
    int markedBefore;  // of the expired, the first ones
    unsigned percent;
    const char* refusal;  // null: passes
  } cases[] = {
      {"4 users, 1 expired", 4, 1, 0, 20, nullptr},
      {"6 newly marked of 10", 10, 6, 0, 20,
       "a run now would newly mark 6 of 10 users (60.0 %), more than 20 % and more than 5 "
       "users: look at them with tolvane-report, then let them go once with tolvane-nightly "
       "--max-share 100 (logged, so that tolvane-unmark can take the night back), or allow more "
       "with --max-share"},
      {"5 newly marked of 6: all but the sysop", 6, 5, 0, 20, nullptr},
      {"6 newly marked of 7", 7, 6, 0, 20, "6 of 7 users (85.7 %), more than 20 % and more"},
      {"6 expired of 10, 1 of them marked before", 10, 6, 1, 20, nullptr},
      {"exactly 20 %", 30, 6, 0, 20, nullptr},
      {"just above 20 %", 30, 7, 0, 20, "7 of 30 users (23.3 %), more than 20 % and more than 5"},
      {"3 of 10 at 29 %", 10, 3, 0, 29, nullptr},
      {"6 of 10 at 59 %", 10, 6, 0, 59, "more than 59 % and more than 5 users"},
      {"6 of 10 at 60 %", 10, 6, 0, 60, nullptr},
      {"0 % with 1 newly marked", 4, 1, 0, 0,
       "a run now would newly mark 1 of 4 users (25.0 %), and --max-share 0 allows no new "
       "mark: look at them"},
      {"0 % with none newly marked", 4, 1, 1, 0, nullptr},
      {"100 % with all but the sysop", 10, 9, 0, 100, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<User> board{{"Sysop", 10, 0, packDate(2026, 12, 1)}};
    for (int i = 1; i < c.users; ++i) {
      const bool expired = i <= c.expired;
      board.push_back({"U", 2, i <= c.markedBefore ? kDeleteMark : std::uint16_t{0},
                       packDate(2026, expired ? 1 : 12, 1)});
    }
    const std::string users = bytes(gen::makeUserFile(board));
    const std::string limits = "NORMAL 30\n";
    Rows rows;
    const BoardReport r =
        makeReportFromBytes(users, &limits, at(2026, 12, 16, 12), rows, c.percent);
    const Warning* w = found(r, "would newly mark");
    ASSERT_EQ(w != nullptr, c.refusal != nullptr) << c.what;
    const std::vector<std::string> reasons = checkReasons(r);
    ASSERT_EQ(reasons.size(), c.refusal != nullptr ? 1U : 0U) << c.what;
    // The gate, which shows no user, judges alike.
    Rows none;
    const BoardReport gate =
        makeReportFromBytes(users, &limits, at(2026, 12, 16, 12), none, c.percent, Reading::kGate);
    EXPECT_EQ(checkReasons(gate), reasons) << c.what;
    if (w == nullptr) continue;
    EXPECT_EQ(concernOf(w->kind), Concern::kShare) << c.what;
    EXPECT_NE(reasons[0].find(c.refusal), std::string::npos) << c.what << ": " << reasons[0];
  }
}

// The gate reads only what it judges by, and judges as the views do: the
// same reasons and the same clock notes beside them, and no row.
TEST_F(Report, TheGateReadsWhatTheViewsRead) {
  // The sysop and 20 users of NORMAL called on the day given, one of three
  // of them kept; one user's privilege value has no level, one called after
  // the moment judged.
  const auto dated = [](std::uint16_t date) {
    std::vector<User> users{{"Sysop", 10, kDeleteMark, date},
                            {"Odd", 12, 0, packDate(2026, 3, 0)},
                            {"Ahead", 2, 0, packDate(2027, 2, 1)}};
    for (int i = 0; i < 20; ++i) {
      users.push_back({"N", 2, i % 3 == 0 ? kKeepMark : std::uint16_t{0}, date});
    }
    return bytes(gen::makeUserFile(users));
  };
  const std::uint16_t lately = packDate(2026, 12, 1);
  const std::uint16_t longAgo = packDate(2026, 1, 1);
  const struct {
    const char* what;
    std::string users;
    std::string limits;
    std::size_t reasons;
    std::size_t notes;  // beside the reasons
  } cases[] = {
      {"an ordinary board", dated(lately), "NORMAL 30\n", 0, 0},
      {"a share too large on a quiet board", dated(longAgo), "NORMAL 30\n", 1, 2},
      {"a limits line", dated(lately), "NORMAL 30 months\n", 1, 1},
      {"a limits line and a share", dated(lately), "NORMAL 3 months\n", 2, 1},
      {"no limit set", dated(longAgo), "; NORMAL 30\n", 1, 2},
      {"no whole record", "xyz", "NORMAL 30\n", 1, 0},
  };
  for (const auto& c : cases) {
    Rows rows;
    const BoardReport views = makeReportFromBytes(c.users, &c.limits, at(2026, 12, 16, 12), rows);
    Rows none;
    const BoardReport gate = makeReportFromBytes(c.users, &c.limits, at(2026, 12, 16, 12), none,
                                                 kDefaultMaxShare, Reading::kGate);
    EXPECT_TRUE(none.rows.empty()) << c.what;
    EXPECT_EQ(checkReasons(gate), checkReasons(views)) << c.what;
    EXPECT_EQ(checkReasons(gate).size(), c.reasons) << c.what;
    EXPECT_EQ(clockNotes(gate), clockNotes(views)) << c.what;
    EXPECT_EQ(clockNotes(gate).size(), c.notes) << c.what;
    EXPECT_EQ(gate.usersRead, views.usersRead) << c.what;
    EXPECT_EQ(gate.marked, views.marked) << c.what;
  }
}

TEST_F(Report, TheMomentJudgedIsNamed) {
  EXPECT_EQ(momentText(at(2027, 6, 1, 0), false), "now");
  EXPECT_EQ(momentText(at(2027, 6, 1, 0), true), "at 2027-06-01 00:00 +00:00");
  EXPECT_EQ(momentText(at(2027, 6, 1, 0) + 61, true), "at 2027-06-01 00:01:01 +00:00");
  EXPECT_EQ(userText(0, "A\x94\n"), "user no. 1 (A\u00f6\\x0a)");
}

// Every instant printed carries its offset from UTC, so that a local time
// that occurs twice still names one instant; the form read back gives the
// instant printed.
TEST(Instants, CarryTheirUtcOffset) {
  struct Case {
    const char* zone;
    bool rules;  // a daylight saving rule or a zone of the database, which
                 // the Windows C runtime does not follow
    std::tm utc;
    const char* iso;
    const char* text;
  };
  const char* const cet = "CET-1CEST,M3.5.0,M10.5.0/3";
  const Case cases[] = {
      {"UTC0", false, test::brokenDown(2026, 12, 17, 0, 0, 1), "2026-12-17T00:00:01+00:00",
       "2026-12-17 00:00:01 +00:00"},
      {cet, true, test::brokenDown(2026, 12, 16, 23, 0, 1), "2026-12-17T00:00:01+01:00",
       "2026-12-17 00:00:01 +01:00"},
      {cet, true, test::brokenDown(2026, 7, 1, 10, 0, 0), "2026-07-01T12:00:00+02:00",
       "2026-07-01 12:00:00 +02:00"},
      // Havana turns its clocks back from 01:00 to 00:00 on 2 November 2025:
      // the first second past midnight comes twice, an hour apart.
      {"America/Havana", true, test::brokenDown(2025, 11, 2, 4, 0, 1), "2025-11-02T00:00:01-04:00",
       "2025-11-02 00:00:01 -04:00"},
      {"America/Havana", true, test::brokenDown(2025, 11, 2, 5, 0, 1), "2025-11-02T00:00:01-05:00",
       "2025-11-02 00:00:01 -05:00"},
      {"IST-5:30", false, test::brokenDown(2026, 12, 16, 18, 30, 1), "2026-12-17T00:00:01+05:30",
       "2026-12-17 00:00:01 +05:30"},
      {"NST3:30", false, test::brokenDown(2026, 12, 17, 3, 30, 1), "2026-12-17T00:00:01-03:30",
       "2026-12-17 00:00:01 -03:30"},
      {"LMT-0:19:32", false, test::brokenDown(2026, 12, 16, 23, 40, 29),
       "2026-12-17T00:00:01+00:19:32", "2026-12-17 00:00:01 +00:19:32"},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    if (c.rules) continue;
#endif
    const test::ScopedZone zone(c.zone);
    const std::int64_t t = test::utcTime(c.utc);
    EXPECT_EQ(localInstant(t, InstantForm::kIso), c.iso) << c.zone;
    EXPECT_EQ(localInstant(t, InstantForm::kText), c.text) << c.zone;
    // Read back: the local time less the offset is the instant.
    const std::string iso = localInstant(t, InstantForm::kIso);
    const auto field = [&](std::size_t at, std::size_t n) { return std::stoll(iso.substr(at, n)); };
    const std::int64_t local =
        daysFromCivil(field(0, 4), field(5, 2), field(8, 2)) * kSecondsPerDay +
        field(11, 2) * 3600 + field(14, 2) * 60 + field(17, 2);
    const std::int64_t offset =
        (iso[19] == '-' ? -1 : 1) *
        (field(20, 2) * 3600 + field(23, 2) * 60 + (iso.size() > 25 ? field(26, 2) : 0));
    EXPECT_EQ(local - offset, t) << iso;
    EXPECT_EQ(utcOffsetAt(t), offset) << iso;
  }
}

#ifndef _WIN32
// The offset worked out from the broken-down time is the one the C library
// knows (tm_gmtoff, which Windows lacks), every six hours of seventeen years
// in zones with odd offsets and changes.
TEST(Instants, OffsetsAgreeWithTheCLibrary) {
  const char* const zones[] = {"America/Havana",     "Europe/Berlin",   "Australia/Lord_Howe",
                               "Asia/Kathmandu",     "Pacific/Apia",    "America/St_Johns",
                               "Pacific/Kiritimati", "America/Santiago"};
  const std::int64_t from = test::utcTime(test::brokenDown(2010, 1, 1, 0, 0, 0));
  const std::int64_t to = test::utcTime(test::brokenDown(2027, 1, 1, 0, 0, 0));
  for (const char* z : zones) {
    const test::ScopedZone zone(z);
    for (std::int64_t t = from; t < to; t += 6 * 3600) {
      const auto time = static_cast<std::time_t>(t);
      std::tm tm{};
      ASSERT_NE(localtime_r(&time, &tm), nullptr);
      ASSERT_EQ(utcOffsetAt(t), std::optional<std::int64_t>(tm.tm_gmtoff)) << z << " " << t;
    }
  }
}
#endif

// A board rendered in one view and format, as tolvane-report writes it.
std::string rendered(const std::string& users, const std::string& limits, std::int64_t now,
                     View view, Format format, std::int64_t withinDays = 0) {
  RenderOptions options;
  options.view = view;
  options.format = format;
  options.withinDays = withinDays;
  options.board = ".";
  options.now = now;
  Output out;
  const auto renderer = makeRenderer(options, out);
  renderer->head();
  const BoardReport report = makeReportFromBytes(users, &limits, now, *renderer);
  renderer->tail(report);
  return out.text;
}

// One numbering in every view and format: user 1 is the first record.
TEST_F(Report, EveryFormatCountsUsersFromOne) {
  const std::string users = bytes(gen::makeUserFile({{"Sysop", 10, 0, packDate(2026, 12, 1)},
                                                     {"Anna", 2, 0, packDate(2026, 12, 1)},
                                                     {"Bernd", 2, 0, packDate(2026, 1, 1)}}));
  const std::string limits = "NORMAL 30\n";
  const struct {
    View view;
    Format format;
    const char* bernd;
  } cases[] = {
      {View::kReported, Format::kText, "\n      3  Bernd "},
      {View::kAll, Format::kText, "\n      3  Bernd "},
      {View::kAll, Format::kCsv, "\r\n3,Bernd,"},
      {View::kReported, Format::kCsv, "\r\n3,Bernd,"},
      {View::kAll, Format::kJson, "{\"record\":3,\"name\":\"Bernd\""},
      {View::kReported, Format::kJson, "{\"record\":3,\"name\":\"Bernd\""},
  };
  for (const auto& c : cases) {
    const std::string out = rendered(users, limits, at(2026, 12, 16, 12), c.view, c.format);
    EXPECT_NE(out.find(c.bernd), std::string::npos) << out;
  }
  const std::string within =
      rendered(users, limits, at(2026, 12, 16, 12), View::kWithin, Format::kText, 30);
  EXPECT_NE(within.find("\n      2  Anna "), std::string::npos) << within;
}

// The summary: a line per level with users, then how far the users of each
// level with a limit in days are from it; no line for a level without users,
// and as many lines for a thousand users as for a few.
TEST_F(Report, TheSummaryFollowsTheBoardsLevels) {
  const auto board = [](int normals) {
    std::vector<User> users = {{"Sysop", 10, 0, packDate(2020, 1, 1)},
                               {"Lim", 1, 0, packDate(2026, 12, 10)},
                               {"Odd", 12, 0, packDate(2026, 12, 10)},
                               {"Ahead", 2, 0, packDate(2027, 1, 5)},
                               {"Kept", 2, kKeepMark, packDate(2026, 1, 1)}};
    // NORMAL 90 on 16 December: 45 days away is half, 90 the limit.
    const std::uint16_t dates[] = {packDate(2026, 11, 1), packDate(2026, 10, 31),
                                   packDate(2026, 9, 17), packDate(2026, 9, 16)};
    for (int i = 0; i < normals; ++i) users.push_back({"N", 2, 0, dates[i % 4]});
    return bytes(gen::makeUserFile(users));
  };
  const std::string limits = "NORMAL 90\nLIMITED 30\nWORTHY 180\n";
  const std::int64_t now = at(2026, 12, 16, 12);
  EXPECT_EQ(rendered(board(4), limits, now, View::kSummary, Format::kText),
            "Board ., judged as a run at 2026-12-16 12:00:00 +00:00\n"
            "\n"
            "Level        Limit    Users  Reported  In 7 d  In 30 d   Kept  Del.mark  Removed\n"
            "LIMITED         30        1         0       0        1      0         0        0\n"
            "NORMAL          90        6         1       1        1      1         0        1\n"
            "SYSOP            -        1         0       0        0      0         0        0\n"
            "other            -        1         0       0        0      0         0        0\n"
            "\n"
            "Days away    Limit  Up to half  Up to limit  Over limit  Future\n"
            "LIMITED         30           1            0           0       0\n"
            "NORMAL          90           1            2           2       1\n"
            "\n"
            "Limits (Tolvane.cfg): LIMITED 30, NORMAL 90, WORTHY 180; other levels none\n"
            "A run now would report 1 of 9 users: 1 newly marked, 0 marked before.\n"
            "The board's maintenance then removes 1 user: 1 the run marks, 0 already marked.\n");
  const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  EXPECT_EQ(lines(rendered(board(4000), limits, now, View::kSummary, Format::kText)),
            lines(rendered(board(4), limits, now, View::kSummary, Format::kText)));

  // CSV and JSON give the same counts, and no days away where a level has
  // no limit in days.
  const std::string csv = rendered(board(4), limits, now, View::kSummary, Format::kCsv);
  EXPECT_NE(csv.find("\r\nNORMAL,90,6,1,1,1,1,0,1,1,2,2,1\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\nSYSOP,0,1,0,0,0,0,0,0,,,,0\r\n"), std::string::npos) << csv;
  const auto doc =
      nlohmann::json::parse(rendered(board(4), limits, now, View::kSummary, Format::kJson));
  const auto& normal = doc["summary"]["levels"][1];
  ASSERT_EQ(normal["level"], "NORMAL");
  EXPECT_EQ(normal["away_to_half"], 1);
  EXPECT_EQ(normal["away_to_limit"], 2);
  EXPECT_EQ(normal["away_over_limit"], 2);
  EXPECT_EQ(normal["future"], 1);
  EXPECT_TRUE(doc["summary"]["levels"][2]["away_to_half"].is_null());
}

}  // namespace
}  // namespace tolvane::report
