// tolvane-nightly's log read back: date lines, marked lines, whole logs of
// several boards, and the moments --night takes.
#include "nightly/night_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tolvane::nightly {
namespace {

constexpr const char* kBoard = "/srv/bbs";
constexpr const char* kDate = "2026-12-17 03:00:01 +0100";

std::string dated(const std::string& rest) { return std::string("== ") + kDate + " " + rest; }

TEST(NightLog, DateLinesAreReadStrictly) {
  constexpr NightKind kRun = NightKind::kRun;
  constexpr NightKind kOld = NightKind::kOldRun;
  const struct {
    std::string line;
    NightKind kind;
    int status;
    std::uint64_t newlyMarked;
    bool maybe;
    bool whole;  // with no lines after it
  } cases[] = {
      {dated("tolvane in /srv/bbs: status 0, newly marked 0, reported 3"), kRun, 0, 0, false, true},
      {dated("tolvane in /srv/bbs: status 3, newly marked at most 2, reported 3"), kRun, 3, 2, true,
       true},
      {dated("tolvane in /srv/bbs: stopped by SIGTERM while it marked; status 0, newly marked 0, "
             "reported 0"),
       kRun, 0, 0, false, true},
      {dated("tolvane in /srv/bbs: stopped by Ctrl+C while it marked; status 4, newly marked 0, "
             "reported 0"),
       kRun, 4, 0, false, true},
      {dated("tolvane in /srv/bbs: status 1, newly marked 0, reported 0"), kRun, 1, 0, false, true},
      {"== @1797422400 tolvane in /srv/bbs: status 0, newly marked 0, reported 0", kRun, 0, 0,
       false, true},
      {"== @-5 tolvane in /srv/bbs: status 0, newly marked 0, reported 0", kRun, 0, 0, false, true},
      // Lines tolvane-nightly never writes, of a night that ran.
      {dated("tolvane in /srv/bbs: status 0, newly marked 2, reported 3"), kRun, 0, 2, false,
       false},
      {dated("tolvane in /srv/bbs: status 0, newly marked at most 0, reported 0"), kRun, 0, 0, true,
       false},
      {dated("tolvane in /srv/bbs: status 3, newly marked 0, reported 0"), kRun, 3, 0, false,
       false},
      {dated("tolvane in /srv/bbs: status 2, newly marked 1, reported 0"), kRun, 2, 1, false,
       false},
      // The old shell job's.
      {dated("tolvane in /srv/bbs: status 4"), kOld, 4, 0, false, false},
      {dated("tolvane in /srv/bbs: status 127"), kOld, 127, 0, false, false},
      {dated("tolvane in /srv/bbs: stopped by SIGHUP"), kOld, -1, 0, false, false},
      {dated("tolvane was not run in /srv/bbs: tolvane-report --check ended with status 2. "
             "Nobody was marked."),
       NightKind::kRefused, -1, 0, false, false},
      // Nobody marked.
      {dated("tolvane was not run in /srv/bbs: the check refused it. Nobody was marked."),
       NightKind::kRefused, -1, 0, false, false},
      {dated("tolvane in /srv/bbs: stopped by SIGTERM before the run; nobody was marked"),
       NightKind::kNotRun, -1, 0, false, false},
      {dated("tolvane in /srv/bbs: stopped by signal 10 before the marks; nobody was marked"),
       NightKind::kNotRun, -1, 0, false, false},
      {dated("tolvane in /srv/bbs: stopped by a closed console before the run; nobody was marked"),
       NightKind::kNotRun, -1, 0, false, false},
      {dated("tolvane-nightly found the report of an earlier job that did not log it, "
             "tolvane-run.7.txt; the users in it may be marked"),
       NightKind::kLeftover, -1, 0, false, false},
  };
  // Not a night of the board.
  const std::string notNights[] = {
      dated("tolvane-unmark in /srv/bbs: status 0, newly marked 0, reported 0"),
      dated("tolvane in /srv/bbs2: status 0, newly marked 0, reported 0"),
      dated("tolvane in /srv: status 0, newly marked 0, reported 0"),
      dated("tolvane-nightly found the report of an earlier job that did not log it, x.txt; the "
            "users in it may be marked"),
      "== 2026-13-17 03:00:01 +0100 tolvane in /srv/other: status 4",
      "== 2026-12-17 03:00 +0100 tolvane-unmark in /srv/bbs: by name: cleared 1",
      " == 2026-12-17 03:00:01 +0100 tolvane in /srv/bbs: status 4",
  };
  for (const std::string& line : notNights) {
    EXPECT_TRUE(nightsOfBoard(line + "\n", kBoard).empty()) << line;
  }
  // A run's date line of the board, edited or cut: a night that cannot be
  // known, never passed over (an earlier night would be taken for it).
  const std::string damaged[] = {
      dated("tolvane in /srv/bbs: status 00, newly marked 0, reported 0"),
      dated("tolvane in /srv/bbs: status +0, newly marked 0, reported 0"),
      dated("tolvane in /srv/bbs: status 256"),
      dated("tolvane in /srv/bbs: status 0, newly marked 0, reported 0 "),
      dated("tolvane in /srv/bbs: status 0, newly marked 0, reported 0  # looked at"),
      dated("tolvane in /srv/bbs: status 0, newly marked 0, reported"),
      dated("tolvane in /srv/bbs: status 0, newly marked 18446744073709551616, reported 0"),
      dated("tolvane in /srv/bbs: stopped by SIGterm"),
      dated("tolvane in /srv/bbs: stopped by SIGTERM while it marked; nobody was marked"),
      dated("tolvane in /srv/bbs: stopped by SIGTERM before the run; nobody was marked."),
      dated("tolvane in /srv/bbs: the check refused it. Nobody was marked."),
      dated("tolvane in /srv/bbs: sta"),
      "== 2026-13-17 03:00:01 +0100 tolvane in /srv/bbs: status 4",
      "== 2026-12-17 24:00:01 +0100 tolvane in /srv/bbs: status 4",
      "== 2026-12-17 03:00:01 +1500 tolvane in /srv/bbs: status 4",
      "== 2026-12-17 03:00:01 0100 tolvane in /srv/bbs: status 4",
      "== 2026-12-17 3:00:01 +0100 tolvane in /srv/bbs: status 4",
      "== 2026-12-17 03:00 +0100 tolvane in /srv/bbs: status 0, newly marked 0, reported 0",
      "== 2027-03-20 04:15 +0000 tolvane in /srv/bbs: status 0, newly marked 0, reported 0",
      "== @ tolvane in /srv/bbs: status 4",
      "== @+5 tolvane in /srv/bbs: status 4",
      "== @05 tolvane in /srv/bbs: status 4",
      "== @99999999999999999999 tolvane in /srv/bbs: status 4",
      "==  2026-12-17 03:00:01 +0100 tolvane in /srv/bbs: status 4",
  };
  for (const std::string& line : damaged) {
    const std::vector<LoggedNight> nights = nightsOfBoard(line + "\n", kBoard);
    ASSERT_EQ(nights.size(), 1U) << line;
    EXPECT_EQ(nights[0].kind, NightKind::kRun) << line;
    EXPECT_FALSE(nights[0].whole) << line;
    EXPECT_EQ(nights[0].status, -1) << line;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<LoggedNight> nights = nightsOfBoard("before\n" + c.line + "\n", kBoard);
    ASSERT_EQ(nights.size(), 1U);
    const LoggedNight& n = nights[0];
    EXPECT_EQ(n.date, c.line.substr(3, c.line[3] == '@' ? c.line.find(' ', 3) - 3 : 25));
    EXPECT_EQ(n.line, 2U);
    EXPECT_EQ(n.kind, c.kind);
    EXPECT_EQ(n.status, c.status);
    EXPECT_EQ(n.newlyMarked, c.newlyMarked);
    EXPECT_EQ(n.maybe, c.maybe);
    EXPECT_EQ(n.whole, c.whole);
    EXPECT_TRUE(n.marks.empty());
  }
}

TEST(NightLog, NamesReadBackAsTheyWereEscaped) {
  std::vector<std::string> names = {"",
                                    "Anna \x94"
                                    "berg",
                                    "\"",
                                    "\\",
                                    "a\\\"b\"\\",
                                    "\\x41",
                                    "\"\\x1b\""};
  std::string every;
  for (int c = 0; c < 256; ++c) {
    every += static_cast<char>(c);
    names.emplace_back(1, static_cast<char>(c));
  }
  names.push_back(every);
  for (const std::string& name : names) {
    const std::string text = escapedName(name);
    std::string back = "left over";
    EXPECT_TRUE(unescapedName(text, back)) << text;
    EXPECT_EQ(back, name) << text;
  }
  // Nothing escapedName writes otherwise: printable ASCII as \xNN, upper
  // case hex, bare quotes, bytes outside printable ASCII, cut escapes.
  for (const char* text : {"\\x41", "\\x5c", "\\x22", "\\x1B", "\\X1b", "\\x1", "\\x", "\\", "a\"",
                           "\\n", "\x01", "\x84", "\x7f"}) {
    std::string back;
    EXPECT_FALSE(unescapedName(text, back)) << text;
  }
}

TEST(NightLog, MarkedLinesAreWrittenAsRead) {
  const LoggedMark mark{7, 0x00A3, "Anna \"\x94\""};
  EXPECT_EQ(markedLine(mark, false),
            "  marked: record 7 flags 0x00A3 name \"Anna \\\"\\x94\\\"\"\n");
  EXPECT_EQ(markedLine(mark, true),
            "  maybe marked: record 7 flags 0x00A3 name \"Anna \\\"\\x94\\\"\"\n");
  for (const bool maybe : {false, true}) {
    const std::string log =
        dated(maybe ? "tolvane in /srv/bbs: status 3, newly marked at most 1, reported 1\n"
                    : "tolvane in /srv/bbs: status 0, newly marked 1, reported 1\n") +
        markedLine(mark, maybe);
    const std::vector<LoggedNight> nights = nightsOfBoard(log, kBoard);
    ASSERT_EQ(nights.size(), 1U);
    EXPECT_TRUE(nights[0].whole);
    ASSERT_EQ(nights[0].marks.size(), 1U);
    EXPECT_EQ(nights[0].marks[0].record, mark.record);
    EXPECT_EQ(nights[0].marks[0].flags, mark.flags);
    EXPECT_EQ(nights[0].marks[0].name, mark.name);
  }
  // tolvane-unmark's lines: what a later take-back reads of an earlier one.
  EXPECT_EQ(clearedLine(mark, 0x00A2, true),
            "  cleared: record 7 flags 0x00A3 to 0x00A2 name \"Anna \\\"\\x94\\\"\"\n");
  EXPECT_EQ(clearedLine(mark, 0x00A2, false),
            "  not cleared: record 7 flags 0x00A3 name \"Anna \\\"\\x94\\\"\"\n");
  for (const char* how : {"by name", "by number", "by name and number",
                          "took back the night of 2026-12-16 03:00:01 +0100"}) {
    const std::string log = dated(fmt::format("tolvane-unmark in /srv/bbs: {}: cleared 1 of 2, "
                                              "keep mark set\n",
                                              how)) +
                            clearedLine(mark, 0x00A2, true) + clearedLine(mark, 0x00A3, false);
    const std::vector<LoggedNight> nights = nightsOfBoard(log, kBoard);
    ASSERT_EQ(nights.size(), 1U) << how;
    EXPECT_EQ(nights[0].kind, NightKind::kUnmark);
    ASSERT_EQ(nights[0].marks.size(), 1U) << "only what was cleared";
    EXPECT_EQ(nights[0].marks[0].record, 7U);
    EXPECT_EQ(nights[0].marks[0].name, mark.name);
  }
}

TEST(NightLog, SectionsCutOrEditedAreNotWhole) {
  const std::string ran0 = "tolvane in /srv/bbs: status 0, newly marked 2, reported 2\n";
  const std::string ran3 = "tolvane in /srv/bbs: status 3, newly marked at most 2, reported 2\n";
  const std::string ran1 = "tolvane in /srv/bbs: status 1, newly marked 0, reported 0\n";
  const std::string a = "  marked: record 4 flags 0x0000 name \"A\"\n";
  const std::string b = "  marked: record 5 flags 0x0002 name \"B\"\n";
  const std::string maybeA = "  maybe marked: record 4 flags 0x0000 name \"A\"\n";
  const std::string maybeB = "  maybe marked: record 5 flags 0x0000 name \"B\"\n";
  const struct {
    std::string section;
    bool whole;
    std::size_t marks;  // read
  } cases[] = {
      {ran0 + "  User A\n  note: x\n" + a + b, true, 2},
      {ran0 + a + "  marked: record 5 flags 0x0000 name \"B\n", false, 1},
      {ran0 + a, false, 1},
      {ran0 + a + b + "  marked: record 6 flags 0x0000 name \"C\"\n", false, 3},
      {ran0 + a + a, false, 2},
      {ran0 + a + "  marked: record 0 flags 0x0000 name \"B\"\n", false, 1},
      {ran0 + a + "  marked: record 5 flags 0x00a0 name \"B\"\n", false, 1},
      {ran0 + a + "  marked: record 5 flags 0x000 name \"B\"\n", false, 1},
      {ran0 + a + "  marked: record 5 flags 0x0000 name \"\\x42\"\n", false, 1},
      {ran0 + a + "  marked: record 5 flags 0x0000 name \"B\" \n", false, 1},
      {ran0 + a + "  marked:record 5 flags 0x0000 name \"B\"\n", false, 1},
      {ran0 + a + maybeB, false, 2},
      {ran0 + a + b + "\n", false, 2},
      {ran0 + a + "User B\n" + b, false, 2},
      {ran3 + maybeA, true, 1},
      {ran3, true, 0},
      {ran3 + maybeA + maybeB + "  maybe marked: record 6 flags 0x0000 name \"C\"\n", false, 3},
      {ran3 + maybeA + b, false, 2},
      {ran1 + "  note: another program held a lock\n", true, 0},
      {ran1 + a, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    // The same after a section of another board, and before the next date line.
    const std::string log = dated(c.section) + "== " + kDate + " tolvane in /srv/x: status 4\n";
    const std::vector<LoggedNight> nights = nightsOfBoard(log, kBoard);
    ASSERT_EQ(nights.size(), 1U);
    EXPECT_EQ(nights[0].whole, c.whole);
    EXPECT_EQ(nights[0].marks.size(), c.marks);
  }
}

TEST(NightLog, ALogOfSeveralBoardsGivesEachItsOwnNights) {
  const std::string sly = "/srv/bbs: status 0, newly marked 1, reported 1";
  const std::string log =
      "a line before any section\n"
      "== 2026-12-14 03:00:01 +0100 tolvane in /srv/bbs: status 0\n"
      "  User A\n"
      "== 2026-12-15 03:00:01 +0100 tolvane in /srv/bbs: status 0, newly marked 2, reported 3\n"
      "  User Anna\n"
      "  note: a note\n"
      "  marked: record 7 flags 0x0000 name \"Anna \\x94berg\"\n"
      "  marked: record 9 flags 0x0002 name \"B \\\"Q\\\" \\\\\"\n"
      "== 2026-12-15 03:00:02 +0100 tolvane in /srv/other: status 0, newly marked 1, reported 1\n"
      "  marked: record 3 flags 0x0000 name \"Other\"\n"
      "== 2026-12-15 03:00:03 +0100 tolvane in " +
      sly +
      ": status 0, newly marked 1, reported 1\n"
      "  marked: record 4 flags 0x0000 name \"Sly\"\n"
      "== 2026-12-16 09:00:00 +0100 tolvane-unmark in /srv/bbs: took back the night of "
      "2026-12-15 03:00:01 +0100: cleared 1, skipped 1\n"
      "  cleared: record 7 flags 0x0001 to 0x0000 name \"Anna \\x94berg\"\n"
      "  skipped: record 9 name \"B\": it is no longer marked\n"
      "== 2026-12-16 03:00:01 +0100 tolvane-nightly found the report of an earlier job that did "
      "not log it, tolvane-run.7.txt; the users in it may be marked\n"
      "  User X\n"
      "== 2026-12-16 03:00:01 +0100 tolvane in /srv/bbs: status 3, newly marked at most 3, "
      "reported 3\n"
      "  maybe marked: record 11 flags 0x0000 name \"C\"\n"
      "== 2026-12-17 03:00:01 +0100 tolvane in /srv/bbs: status 0, newly marked 2, reported 2\n"
      "  marked: record 12 flags 0x0000 name \"D\"\n"
      "  marked: record 13 flags 0x0000 na";
  std::string crlf;
  for (const char c : log) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {log, crlf, crlf + "\r\n"}) {
    const std::vector<LoggedNight> nights = nightsOfBoard(text, kBoard);
    ASSERT_EQ(nights.size(), 6U);
    EXPECT_EQ(nights[0].kind, NightKind::kOldRun);
    EXPECT_EQ(nights[0].line, 2U);
    EXPECT_EQ(nights[1].date, "2026-12-15 03:00:01 +0100");
    EXPECT_EQ(nights[1].line, 4U);
    EXPECT_TRUE(nights[1].whole);
    ASSERT_EQ(nights[1].marks.size(), 2U);
    EXPECT_EQ(nights[1].marks[0].name,
              "Anna \x94"
              "berg");
    EXPECT_EQ(nights[1].marks[1].record, 9U);
    EXPECT_EQ(nights[1].marks[1].flags, 0x0002);
    EXPECT_EQ(nights[1].marks[1].name, "B \"Q\" \\");
    EXPECT_EQ(nights[2].kind, NightKind::kUnmark);
    ASSERT_EQ(nights[2].marks.size(), 1U);  // what it cleared
    EXPECT_EQ(nights[2].marks[0].record, 7U);
    EXPECT_EQ(nights[2].marks[0].flags, 0x0001);
    EXPECT_EQ(nights[2].marks[0].name,
              "Anna \x94"
              "berg");
    EXPECT_EQ(nights[3].kind, NightKind::kLeftover);
    EXPECT_EQ(nights[3].line, 16U);
    EXPECT_TRUE(nights[4].maybe);
    EXPECT_TRUE(nights[4].whole);
    ASSERT_EQ(nights[4].marks.size(), 1U);
    EXPECT_EQ(nights[4].marks[0].record, 11U);
    EXPECT_EQ(nights[5].line, 20U);
    EXPECT_FALSE(nights[5].whole) << "cut in its last line";
    ASSERT_EQ(nights[5].marks.size(), 1U);
  }
  // The board whose name ends in what looks like a date line's counts has
  // its one night, and no other board's.
  const std::vector<LoggedNight> sly1 = nightsOfBoard(log, sly);
  ASSERT_EQ(sly1.size(), 2U);  // with the leftover
  EXPECT_EQ(sly1[0].line, 11U);
  ASSERT_EQ(sly1[0].marks.size(), 1U);
  EXPECT_EQ(sly1[0].marks[0].name, "Sly");
  EXPECT_EQ(sly1[1].kind, NightKind::kLeftover);
  const std::vector<LoggedNight> other = nightsOfBoard(log, "/srv/other");
  ASSERT_EQ(other.size(), 2U);
  EXPECT_EQ(other[0].marks.at(0).name, "Other");
}

TEST(NightLog, NightsMatchTheMomentsGiven) {
  LoggedNight night;
  night.date = "2026-12-17 03:00:01 +0100";
  const struct {
    const char* when;
    bool valid;
    bool matches;
  } cases[] = {
      {"2026-12-17", true, true},
      {"2026-12-17 03:00", true, true},
      {"2026-12-17 03:00:01", true, true},
      {"2026-12-17 03:00:01 +0100", true, true},
      {"2026-12-17 03:00:01 -0100", true, false},
      {"2026-12-16", true, false},
      {"2026-12-17 03:01", true, false},
      {"2026-12-17 03:00:02", true, false},
      {"2026-02-31 23:59:60", true, false},
      {"2026-12-17 00:00:00 -1459", true, false},
      {"0000-01-01", true, false},
      {"2026-12-17 03", false, false},
      {"2026-12-17 03:00 +0100", false, false},
      {"2026-12-17 ", false, false},
      {"2026-12-1", false, false},
      {"2026-12-17T03:00", false, false},
      {"2026/12/17", false, false},
      {"+026-12-17", false, false},
      {" 2026-12-17", false, false},
      {"2026-12-17\n", false, false},
      {"", false, false},
      {"2026-00-17", false, false},
      {"2026-13-17", false, false},
      {"2026-12-00", false, false},
      {"2026-12-32", false, false},
      {"2026-12-17 24:00", false, false},
      {"2026-12-17 03:60", false, false},
      {"2026-12-17 03:00:61", false, false},
      {"2026-12-17 03:00:01 +1500", false, false},
      {"2026-12-17 03:00:01 +0160", false, false},
      {"2026-12-17 03:00:01 0100", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    EXPECT_EQ(validNightText(c.when), c.valid);
    EXPECT_EQ(nightMatches(night, c.when), c.matches);
  }
  // A night of an unknown UTC offset names no moment to match.
  LoggedNight unknown;
  unknown.date = "@1797422400";
  EXPECT_FALSE(nightMatches(unknown, "2026-12-16"));
  EXPECT_FALSE(nightMatches(unknown, "@1797422400"));
}

}  // namespace
}  // namespace tolvane::nightly
