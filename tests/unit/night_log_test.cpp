// tolvane-nightly's log read back: date lines, marked lines, whole logs of
// several boards, and the moments --night takes.
#include "job/night_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/cp437.h"

namespace tolvane::nightly {
namespace {

constexpr const char* kBoard = "/srv/bbs";
// The text is 25 characters long, and the date check in the first test relies on that length.
constexpr const char* kDate = "2026-12-17 03:00:01 +0100";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Only the first line of rest gets the date. Callers add the line feed themselves, or pass a whole
// section whose marked lines follow the date line.
std::string dated(const std::string& rest) { return std::string("== ") + kDate + " " + rest; }

// Three tables part the outcomes: lines that read as a night with the values listed, lines that
// give the board no night, and damaged run lines that still give one. The last two must stay
// apart, because a damaged night left out would let a caller take an older night for the latest.
TEST(NightLog, DateLinesAreReadStrictly) {
  constexpr NightKind kRun = NightKind::kRun;
  constexpr NightKind kOld = NightKind::kOldRun;
  const struct {
    std::string line;
    NightKind kind;
    // It is -1 wherever the date line states no status, as for a refusal, a stop before the run or
    // a leftover report.
    int status;
    std::uint64_t newlyMarked;
    // True for the wording "newly marked at most N", where N bounds the marks instead of counting
    // them.
    bool maybe;
    bool whole;  // with no lines after it (a section that reads whole, of any kind)
  } cases[] = {
      {dated("tolvane in /srv/bbs: status 0, newly marked 0, reported 3"), kRun, 0, 0, false, true},
      {dated("tolvane in /srv/bbs: status 3, newly marked at most 0, reported 3"), kRun, 3, 0, true,
       true},
      {dated("tolvane in /srv/bbs: status 0, newly marked 0, reported 3, records 300"), kRun, 0, 0,
       false, true},
      {dated("tolvane in /srv/bbs: status 3, newly marked at most 0, reported 3, records 0"), kRun,
       3, 0, true, true},
      // Exactly as many "maybe marked:" lines as "at most" says.
      {dated("tolvane in /srv/bbs: status 3, newly marked at most 2, reported 3"), kRun, 3, 2, true,
       false},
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
       NightKind::kRefused, -1, 0, false, true},
      // Nobody marked.
      {dated("tolvane was not run in /srv/bbs: the check refused it. Nobody was marked."),
       NightKind::kRefused, -1, 0, false, true},
      {dated("tolvane in /srv/bbs: stopped by SIGTERM before the run; nobody was marked"),
       NightKind::kNotRun, -1, 0, false, true},
      {dated("tolvane in /srv/bbs: stopped by signal 10 before the marks; nobody was marked"),
       NightKind::kNotRun, -1, 0, false, true},
      {dated("tolvane in /srv/bbs: stopped by a closed console before the run; nobody was marked"),
       NightKind::kNotRun, -1, 0, false, true},
      {dated("tolvane-nightly found the report of an earlier job that did not log it, "
             "tolvane-run.7.txt; the users in it may be marked"),
       NightKind::kLeftover, -1, 0, false, true},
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
  // The paths /srv/bbs2 and /srv check that a board matches by its full path, neither by a longer
  // nor by a shorter one. The last line is indented by a space, so it is no date line at all.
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
      dated("tolvane in /srv/bbs: status 0, newly marked 0, reported 0, records"),
      dated("tolvane in /srv/bbs: status 0, newly marked 0, reported 0, records 01"),
      dated("tolvane in /srv/bbs: status 0, newly marked 0, records 3, reported 0"),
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
  // The kind is kRun even for lines such as "status 4" with month 13, which with a good date would
  // be kOldRun, and the status stays -1 although a number can be read from the text. So a caller
  // gets nothing from a damaged line that it could mistake for a result.
  for (const std::string& line : damaged) {
    const std::vector<LoggedNight> nights = nightsOfBoard(line + "\n", kBoard);
    // An assertion and not an expectation, since nights[0] is read next and an empty vector has no
    // such element.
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
    // A dated line gives the 25 characters after "== ". A line with @ gives what stands before the
    // next space: in "== @-5 tolvane" that space is at index 6, so 6 - 3 = 3 characters, "@-5".
    EXPECT_EQ(n.date, c.line.substr(3, c.line[3] == '@' ? c.line.find(' ', 3) - 3 : 25));
    EXPECT_EQ(n.line, 2U);
    EXPECT_EQ(n.kind, c.kind);
    EXPECT_EQ(n.status, c.status);
    EXPECT_EQ(n.newlyMarked, c.newlyMarked);
    EXPECT_EQ(n.maybe, c.maybe);
    EXPECT_EQ(n.whole, c.whole);
    // No marked lines follow, which is also why the row with "newly marked 2" is not whole
    // although its date line can be read.
    EXPECT_TRUE(n.marks.empty());
  }
}

// Checks both directions: what escapedName writes reads back byte for byte, and any other spelling
// in the second list is refused. With one spelling for a name, an edited line can be told from a
// written one.
TEST(NightLog, NamesReadBackAsTheyWereEscaped) {
  // The literal of the second name is split after \x94 because b and e are hex digits, and the
  // compiler would otherwise read them into the escape. The entry \\x41 is four plain characters;
  // its backslash must be escaped, or it would read back as the letter A.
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
    // Builds a string of one byte, so the zero byte is tested too as a name of length 1 and not as
    // an empty one.
    names.emplace_back(1, static_cast<char>(c));
  }
  // All 256 byte values in one name, so that an escape is also tried with other bytes directly
  // before and after it.
  names.push_back(every);
  for (const std::string& name : names) {
    const std::string text = escapedName(name);
    // The text already in back must be gone after the call: unescapedName replaces its target and
    // does not append to it.
    std::string back = "left over";
    EXPECT_TRUE(unescapedName(text, back)) << text;
    EXPECT_EQ(back, name) << text;
  }
  // Nothing escapedName writes otherwise: printable ASCII as \xNN, upper
  // case hex, bare quotes, bytes outside printable ASCII, cut escapes.
  for (const char* text : {"\\x41", "\\x5c", "\\x22", "\\x1B", "\\X1b", "\\x1", "\\x", "\\", "a\"",
                           "\\n", "\x01", "\x84", "\x7f"}) {
    std::string back;
    // A backslash and a quote have their own short escapes, so \x5c and \x22 are refused although
    // they would decode to the right bytes.
    EXPECT_FALSE(unescapedName(text, back)) << text;
  }
}

// Every kind of section, with hostile names and paths, as one job writes it.
std::vector<LoggedNight> everyKindOfSection(const std::string& board) {
  // The fourth name holds a line feed followed by a date line of /srv/bbs. Written raw it would
  // start a night that never took place. The third needs its length given, since a string built
  // from the bare literal would end at the zero byte.
  const std::string hostile[] = {"Anna \"\x94\"", "\x1b[2J\\x41\\", std::string("a\0b", 3),
                                 "\n== 2026-12-17 03:00:01 +0100 tolvane in /srv/bbs: status 0",
                                 std::string(300, '\xdb')};
  std::vector<LoggedNight> out;
  // The pattern for the run sections below. Its marks also feed the take-back sections further
  // down, so a change here reaches those as well.
  LoggedNight run;
  run.kind = NightKind::kRun;
  run.date = kDate;
  run.board = board;
  run.reported = 7;
  // With a record count in the date line the night is of the newer form, in which each marked line
  // must have a fingerprint. The marks below therefore all get one.
  run.records = 4000;
  // These lines are held as the log shows them, already in UTF-8 and with \x0a spelled out, and
  // the reader returns them in that same form.
  run.lines = {"4000 User", "User \\x0a== x (400 Tage) wurde gelöscht", "note: Mönate"};
  std::uint64_t record = 2;
  for (const std::string& name : hostile) {
    // A braced list is evaluated from left to right, so the flags and the fingerprint use the
    // number after the increment. The first mark has record 2 and flags 3 * 0x1111 = 0x3333, the
    // last record 6 and flags 0x7777. Even records thus get odd flags, which the take-back
    // sections depend on.
    run.marks.push_back({record++, static_cast<std::uint16_t>(record * 0x1111), name,
                         0xFEDCBA9876543210ULL + record});
  }
  // Each status gives two sections, one that ended by itself and one stopped while marking. Status
  // 0 has to stay first: two other tests take front() and need a run that has marks.
  for (const int status : {0, 3, 1, 2, 4}) {
    LoggedNight n = run;
    n.status = status;
    // A night with marks is whole only with status 0 or 3, so the others have theirs removed. This
    // must come before newlyMarked is taken from the size, or the date line would promise lines
    // that do not follow.
    if (status != 0 && status != 3) n.marks.clear();
    n.newlyMarked = n.marks.size();
    // The wording "at most" and status 3 go together once there are marks or a doubt about them;
    // status 0 with "at most" does not read as whole.
    n.maybe = status == 3;
    out.push_back(n);
    // The same object is changed and added again, so the second section differs from the first in
    // nothing but the stop and its signal.
    n.stop = Stop::kWhileMarking;
    n.signal = "SIGTERM";
    out.push_back(n);
  }
  for (const Stop stop : {Stop::kBeforeRun, Stop::kBeforeMarks}) {
    LoggedNight n;
    n.kind = NightKind::kNotRun;
    // A date in the @ form, so that the round trip covers both ways of writing one.
    n.date = "@1797422400";
    n.board = board;
    n.stop = stop;
    n.signal = "Ctrl+C";
    out.push_back(n);
  }
  LoggedNight refused;
  refused.kind = NightKind::kRefused;
  refused.date = kDate;
  refused.board = board;
  refused.lines = {"a reason", "note: a clock"};
  out.push_back(refused);
  // No board is set, since the date line of a leftover names only the report file. The reader
  // therefore hands this section to whichever board it is asked for.
  LoggedNight leftover;
  leftover.kind = NightKind::kLeftover;
  leftover.date = kDate;
  leftover.file = "tolvane-run.77.txt";
  leftover.lines = {"3 User"};
  out.push_back(leftover);
  // The empty text stands for taking back a whole night. That section names the night's date in
  // place of the way the users were chosen, here with a negative UTC offset.
  for (const char* how : {"by name", "by number", "by name and number", ""}) {
    LoggedNight n;
    n.kind = NightKind::kUnmark;
    n.date = kDate;
    n.board = board;
    n.how = how;
    if (n.how.empty()) {
      n.tookBack = "2026-12-16 03:00:01 -0130";
      n.skipped = 1;
    }
    n.of = 3;
    n.keepSet = true;
    n.cleared = 2;
    for (const LoggedMark& m : run.marks) {
      LoggedMark before = m;
      // Lines of a take-back carry no fingerprint, and one that does makes its section not whole.
      before.fingerprint.reset();
      // Records 2, 4 and 6 count as stored. Records 3 and 5 do not, and their flags 0x4444 and
      // 0x6666 have the lowest bit clear already, so after equals the flags before. That is
      // needed, because a line for a change not stored names one flags word and the reader gives
      // it back as after.
      n.changes.push_back({before, static_cast<std::uint16_t>(m.flags & ~1U), m.record % 2 == 0});
    }
    n.lines = {"skipped: record 9 name \"B\": it is no longer marked"};
    out.push_back(n);
  }
  // Keep marks set and taken back, beside a mark cleared, each stored or not.
  LoggedNight keep;
  keep.kind = NightKind::kUnmark;
  keep.date = kDate;
  keep.board = board;
  keep.how = "by name and number";
  keep.cleared = 1;
  keep.of = 5;
  keep.kept = 1;
  keep.keepTakenBack = 1;
  keep.keepSet = true;
  // Taken in turn by i % 3: marks 0, 1 and 2 are a mark cleared, a keep mark set and one taken
  // back, all stored, which matches the three counts of 1 above. Marks 3 and 4 are the first two
  // kinds again, not stored.
  const ChangeKind kinds[] = {ChangeKind::kCleared, ChangeKind::kKept, ChangeKind::kUnkept};
  for (std::size_t i = 0; i < run.marks.size(); ++i) {
    LoggedMark before = run.marks[i];
    before.fingerprint.reset();
    // A change not stored names the flags before alone.
    const bool stored = i < 3;
    keep.changes.push_back({before,
                            stored ? static_cast<std::uint16_t>(before.flags ^ 2U) : before.flags,
                            stored, kinds[i % 3]});
  }
  out.push_back(keep);
  LoggedNight unkept;  // nothing but a keep mark taken back
  unkept.kind = NightKind::kUnmark;
  unkept.date = kDate;
  unkept.board = board;
  unkept.how = "by number";
  unkept.keepTakenBack = 1;
  // Only the bit 0x0002 goes, from 0x0003 to 0x0001. The delete mark stays, so the reader must not
  // list this record among the marks taken back.
  unkept.changes.push_back({{4, 0x0003, "Anna", std::nullopt}, 0x0001, true, ChangeKind::kUnkept});
  out.push_back(unkept);
  return out;
}

// The typed value as the reader gives it back.
void expectSame(const LoggedNight& a, const LoggedNight& b) {
  // The fields board, line, whole and cleared are not compared here; the caller checks whole
  // itself. A new field of a night needs its line in this function, or the round trip will not
  // notice when it is lost.
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.date, b.date);
  EXPECT_EQ(a.stop, b.stop);
  EXPECT_EQ(a.signal, b.signal);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.newlyMarked, b.newlyMarked);
  EXPECT_EQ(a.reported, b.reported);
  EXPECT_EQ(a.maybe, b.maybe);
  EXPECT_EQ(a.records, b.records);
  EXPECT_EQ(a.file, b.file);
  EXPECT_EQ(a.tookBack, b.tookBack);
  EXPECT_EQ(a.how, b.how);
  EXPECT_EQ(a.of, b.of);
  EXPECT_EQ(a.skipped, b.skipped);
  EXPECT_EQ(a.keepSet, b.keepSet);
  EXPECT_EQ(a.kept, b.kept);
  EXPECT_EQ(a.keepTakenBack, b.keepTakenBack);
  EXPECT_EQ(a.lines, b.lines);
  // A failed assertion leaves only this function, not the test that called it. It keeps the loop
  // from reading past the shorter vector.
  ASSERT_EQ(a.marks.size(), b.marks.size());
  for (std::size_t i = 0; i < a.marks.size(); ++i) {
    EXPECT_EQ(a.marks[i].record, b.marks[i].record);
    EXPECT_EQ(a.marks[i].flags, b.marks[i].flags);
    EXPECT_EQ(a.marks[i].name, b.marks[i].name);
    EXPECT_EQ(a.marks[i].fingerprint, b.marks[i].fingerprint);
  }
  ASSERT_EQ(a.changes.size(), b.changes.size());
  for (std::size_t i = 0; i < a.changes.size(); ++i) {
    EXPECT_EQ(a.changes[i].before.name, b.changes[i].before.name);
    EXPECT_EQ(a.changes[i].after, b.changes[i].after);
    EXPECT_EQ(a.changes[i].stored, b.changes[i].stored);
    EXPECT_EQ(a.changes[i].kind, b.changes[i].kind);
    EXPECT_EQ(a.changes[i].before.record, b.changes[i].before.record);
    EXPECT_EQ(a.changes[i].before.flags, b.changes[i].before.flags);
  }
}

TEST(NightLog, EverySectionWrittenReadsBackTheSame) {
  // The paths try what could break a date line: a backslash before x, control bytes raw and in
  // UTF-8, bytes that are not UTF-8, a line feed followed by "==", and a path that itself ends
  // like the counts of a run.
  for (const std::string& board :
       {std::string("/srv/bbs"), std::string("C:\\bbs\\xboard\\"), std::string("/srv/b\x9b[2Jbs"),
        std::string("/srv/J\xc3\xb6rg: status 0, newly marked 0, reported 0"),
        std::string("/srv/\xff\xfe\n== x"), std::string("/srv/\xc2\x9b\\\\x41")}) {
    SCOPED_TRACE(board);
    std::string log;
    std::vector<LoggedNight> written = everyKindOfSection(board);
    // All sections go into one log, so a section that does not end where it should also spoils its
    // neighbour or the number of nights read.
    for (const LoggedNight& n : written) log += sectionText(n);
    // UTF-8 throughout, no control character but the line feeds.
    for (std::size_t i = 0; i < log.size();) {
      std::size_t used = 0;
      const char32_t cp = report::decodeUtf8(std::string_view(log).substr(i), used);
      // A length of 0 means the bytes do not decode as UTF-8. The test has to stop there, because
      // i would not advance and the loop would never end.
      ASSERT_NE(used, 0U) << "byte " << i;
      // Besides the ASCII control characters this refuses U+0080 to U+009F, control characters
      // too, which a terminal may act on when the log is shown.
      EXPECT_TRUE(cp == '\n' || (cp >= 0x20 && cp != 0x7F && (cp < 0x80 || cp > 0x9F)))
          << "byte " << i;
      i += used;
    }
    // As Linux and Windows write it, and with a mark alone.
    for (const std::string& text :
         {log, inLogForm("", platform::TextForm{true, true}, log), std::string(kBom) + log}) {
      const std::vector<LoggedNight> read = nightsOfBoard(text, board);
      ASSERT_EQ(read.size(), written.size());
      for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(sectionText(written[i]));
        EXPECT_TRUE(read[i].whole);
        // The reader also lists each stored clearing among the marks, which the writer's value
        // does not hold, so they are added here. In the section "by name" records 2, 4 and 6 were
        // stored, which makes three marks; keep marks and changes not stored add none.
        LoggedNight expected = written[i];
        if (expected.kind == NightKind::kUnmark) {
          for (const LoggedChange& c : expected.changes) {
            if (c.stored && c.kind == ChangeKind::kCleared) expected.marks.push_back(c.before);
          }
        }
        expectSame(read[i], expected);
      }
    }
    // Another board's sections are not this one's.
    EXPECT_EQ(nightsOfBoard(log, board + "x").size(), 1U) << "the leftover alone";
  }
}

// A path that holds "\xe9" as text was shown by 1.2.0 as the path with the
// byte 0xE9 is shown now: that spelling stands for the board only in 1.2.0's
// run lines.
TEST(NightLog, AnotherBoardsNewNightIsNeverReadAsAnOldOne) {
  // Here the backslash, x, e and 9 are four characters of the path, while the next path ends in
  // the single byte 0xE9. Shown in the log, the second looks just like the first one's raw text.
  const std::string text = "/srv/caf\\xe9";
  const std::string byte = "/srv/caf\xe9";
  // This night is a run with a record count in its date line; the older line built below has none.
  LoggedNight night = everyKindOfSection(byte).front();
  const std::string log = sectionText(night);
  EXPECT_EQ(nightsOfBoard(log, byte).size(), 1U);
  EXPECT_TRUE(nightsOfBoard(log, text).empty()) << log;
  const std::string old = "== " + std::string(kDate) + " tolvane in " + text +
                          ": status 0, newly marked 0, reported 0\n";
  EXPECT_EQ(nightsOfBoard(old, text).size(), 1U) << "1.2.0 showed the text as it was";
}

// The loop runs up to the loss of the final line feed alone. Even then the night must not count as
// whole, since a name or a line could have gone on.
TEST(NightLog, ANewNightCutAnywhereIsNotWhole) {
  LoggedNight night = everyKindOfSection("/srv/bbs").front();
  const std::string text = sectionText(night);
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    const std::vector<LoggedNight> read = nightsOfBoard(text.substr(0, cut), "/srv/bbs");
    if (read.empty()) continue;  // cut in "== " or the date
    EXPECT_FALSE(read[0].whole) << text.substr(0, cut);
  }
}

TEST(NightLog, ReportsSplitOnlyWhereALineEnds) {
  // The bytes are in code page 437, where 0x94 is ö. The line feed in the name "A\nB" does not
  // split, because the text before it does not end like a line of the report. The lines end partly
  // in CR LF and partly in LF, and the last one is cut without an end.
  const std::string report =
      "3 User\r\nUser A\nB (5 Tage) wurde gel\x94scht\nUser C\\ (6 Tage) wurde gel\x94scht\r\n"
      "User D (7 Tage) wurde";
  EXPECT_EQ(
      reportLines(report),
      (std::vector<std::string>{"3 User", "User A\\x0aB (5 Tage) wurde gelöscht",
                                "User C\\\\ (6 Tage) wurde gelöscht", "User D (7 Tage) wurde"}));
}

TEST(NightLog, PathsAreShownAsUtf8WithEveryOtherByteEscaped) {
  // A backslash stays single where it cannot be misread, so Windows paths remain legible. It is
  // doubled before an x, before another backslash and before an escaped byte: of the two in
  // C:\\bbs the first is doubled and the second, before b, is not, which makes three.
  const struct {
    std::string path;
    const char* text;
  } cases[] = {
      {"/srv/bbs", "/srv/bbs"},
      {"/srv/J\xc3\xb6rg", "/srv/J\xc3\xb6rg"},
      {"/srv/\x9b[2J", "/srv/\\x9b[2J"},
      {"/srv/\xc2\x9b", "/srv/\\xc2\\x9b"},
      {"/srv/\x1b\x7f\n", "/srv/\\x1b\\x7f\\x0a"},
      {"/srv/\xed\xa0\x80", "/srv/\\xed\\xa0\\x80"},  // a surrogate
      {"C:\\bbs\\board", "C:\\bbs\\board"},
      {"C:\\bbs\\xboard", "C:\\bbs\\\\xboard"},
      {"C:\\\\bbs", "C:\\\\\\bbs"},
      {"C:\\\x01", "C:\\\\\\x01"},
      {"end\\", "end\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.path), c.text) << c.path;
}

TEST(NightLog, SectionsCutOrEditedAreNotWhole) {
  // The first lines of three kinds of run: status 0 with exactly 2 marks, status 3 with at most 2,
  // and status 1 with none. The rows add marked lines that agree with the count or do not.
  const std::string ran0 = "tolvane in /srv/bbs: status 0, newly marked 2, reported 2\n";
  const std::string ran3 = "tolvane in /srv/bbs: status 3, newly marked at most 2, reported 2\n";
  const std::string ran1 = "tolvane in /srv/bbs: status 1, newly marked 0, reported 0\n";
  const std::string a = "  marked: record 4 flags 0x0000 name \"A\"\n";
  const std::string b = "  marked: record 5 flags 0x0002 name \"B\"\n";
  const std::string maybeA = "  maybe marked: record 4 flags 0x0000 name \"A\"\n";
  const std::string maybeB = "  maybe marked: record 5 flags 0x0000 name \"B\"\n";
  const std::string fa =
      "  marked: record 4 flags 0x0000 fingerprint 0x0123456789ABCDEF name \"A\"\n";
  const std::string fb =
      "  marked: record 5 flags 0x0002 fingerprint 0xFFFFFFFFFFFFFFFF name \"B\"\n";
  // Being whole takes more than readable lines. The number must equal that of the date line, also
  // after "at most", a record may come only once, and the wording must suit the status. The count
  // of marks shows that the reader still returns each line it could read: the same line twice
  // gives 2 marks and a section that is not whole.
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
      {ran3 + maybeA + maybeB, true, 2},
      {ran3 + maybeA, false, 1},
      {ran3, false, 0},
      {ran3 + maybeA + maybeB + "  maybe marked: record 6 flags 0x0000 name \"C\"\n", false, 3},
      {ran3 + maybeA + b, false, 2},
      {ran1 + "  note: another program held a lock\n", true, 0},
      {ran1 + a, false, 1},
      // Fingerprints on every line of a new night, on none of an old one.
      {ran0.substr(0, ran0.size() - 1) + ", records 9\n" + a + b, false, 2},
      {ran0.substr(0, ran0.size() - 1) + ", records 9\n" + fa + fb, true, 2},
      {ran0.substr(0, ran0.size() - 1) + ", records 9\n" + fa + b, false, 2},
      {ran0 + fa + fb, false, 2},
      {ran0 + a + "  marked: record 5 flags 0x0000 fingerprint 0x0123 name \"B\"\n", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    // The same after a section of another board, and before the next date line.
    const std::string log = dated(c.section) + "== " + kDate + " tolvane in /srv/x: status 4\n";
    const std::vector<LoggedNight> nights = nightsOfBoard(log, kBoard);
    // The date line of /srv/x closes the section and belongs to another board, so it must neither
    // add a night nor count as a line of this one.
    ASSERT_EQ(nights.size(), 1U);
    EXPECT_EQ(nights[0].whole, c.whole);
    EXPECT_EQ(nights[0].marks.size(), c.marks);
  }
}

// tolvane-unmark's lines of each kind: only a delete mark cleared is one of
// the night's marks taken back, which a later take-back of that night reads;
// a keep mark set or taken back is a change, but no mark cleared.
TEST(NightLog, OnlyAClearedLineTakesAMarkBack) {
  // One date line with all three counts serves every row, whatever the line under it says.
  const std::string dateLine =
      "tolvane-unmark in /srv/bbs: by name: cleared 1, kept 1, keep taken back 1\n";
  const struct {
    std::string line;
    bool whole;
    std::size_t changes;
    ChangeKind kind;  // of the change read
    bool stored;
    // For a change that was not stored this is the flags word before it, the only one such a line
    // names.
    std::uint16_t after;
    bool markBack;  // read as a mark taken back
  } cases[] = {
      {"  cleared: record 7 flags 0x0001 to 0x0000 name \"A\"", true, 1, ChangeKind::kCleared, true,
       0x0000, true},
      {"  cleared: record 7 flags 0x0001 to 0x0002 name \"A\"", true, 1, ChangeKind::kCleared, true,
       0x0002, true},
      {"  not cleared: record 7 flags 0x0001 name \"A\"", true, 1, ChangeKind::kCleared, false,
       0x0001, false},
      {"  kept: record 7 flags 0x0000 to 0x0002 name \"A\"", true, 1, ChangeKind::kKept, true,
       0x0002, false},
      {"  not kept: record 7 flags 0x0000 name \"A\"", true, 1, ChangeKind::kKept, false, 0x0000,
       false},
      {"  keep taken back: record 7 flags 0x0003 to 0x0001 name \"A\"", true, 1,
       ChangeKind::kUnkept, true, 0x0001, false},
      {"  keep not taken back: record 7 flags 0x0002 name \"A\"", true, 1, ChangeKind::kUnkept,
       false, 0x0002, false},
      // Lines a job never writes: the section is not whole.
      {"  kept: record 7 flags 0x0000 name \"A\"", false, 0, ChangeKind::kCleared, true, 0, false},
      {"  kept: record 7 flags 0x0000 to 0x02 name \"A\"", false, 0, ChangeKind::kCleared, true, 0,
       false},
      {"  keep taken back: record 0 flags 0x0002 to 0x0000 name \"A\"", false, 0,
       ChangeKind::kCleared, true, 0, false},
      {"  not kept: record 7 flags 0x0000 fingerprint 0x0123456789ABCDEF name \"A\"", false, 0,
       ChangeKind::kCleared, true, 0, false},
      {"kept: record 7 flags 0x0000 to 0x0002 name \"A\"", false, 0, ChangeKind::kCleared, true, 0,
       false},
      // A line for people, as it stands.
      {"  kept:record 7", true, 0, ChangeKind::kCleared, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<LoggedNight> nights = nightsOfBoard(dated(dateLine) + c.line + "\n", kBoard);
    ASSERT_EQ(nights.size(), 1U);
    const LoggedNight& n = nights[0];
    EXPECT_EQ(n.kind, NightKind::kUnmark);
    // Rows with a single change are whole although the date line counts three. Unlike for a run,
    // the counts of a take-back are not held against its lines.
    EXPECT_EQ(n.whole, c.whole);
    // The counts come from the date line alone and are read even when the line below spoils the
    // section.
    EXPECT_EQ(n.kept, 1U);
    EXPECT_EQ(n.keepTakenBack, 1U);
    ASSERT_EQ(n.changes.size(), c.changes);
    EXPECT_EQ(n.marks.size(), c.markBack ? 1U : 0U);
    // Without a change there is no changes[0] to look at.
    if (c.changes == 0) continue;
    EXPECT_EQ(n.changes[0].kind, c.kind);
    EXPECT_EQ(n.changes[0].stored, c.stored);
    EXPECT_EQ(n.changes[0].before.record, 7U);
    EXPECT_EQ(n.changes[0].after, c.after);
  }
  // The counts of a date line: from 1, in their order, each once.
  for (const char* tail : {"cleared 0, kept 0", "cleared 0, keep taken back 0", "cleared 0, kept",
                           "cleared 0, keep taken back 1, kept 1", "cleared 0, kept 1, kept 1",
                           "cleared 0, skipped 1, kept 1", "cleared 0, kept 01"}) {
    SCOPED_TRACE(tail);
    // A take-back whose counts do not read gives no night at all, whereas a damaged date line of a
    // run still gives one that is not whole.
    EXPECT_TRUE(
        nightsOfBoard(dated(std::string("tolvane-unmark in /srv/bbs: by name: ") + tail + "\n"),
                      kBoard)
            .empty());
  }
}

TEST(NightLog, ALogOfSeveralBoardsGivesEachItsOwnNights) {
  // For /srv/bbs this board's date line starts like one of its own with more text behind it, which
  // elsewhere counts as a damaged night. Here it must be recognised as another board's and left
  // out, or seven nights would be read below and not six.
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
  // Both branches have to be strings for the conditional to have one type, hence the string of a
  // single character.
  for (const char c : log) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The log itself ends in the middle of a marked line. The third form ends that line properly,
  // which must not make the cut night whole.
  for (const std::string& text : {log, crlf, crlf + "\r\n", std::string(kBom) + crlf}) {
    const std::vector<LoggedNight> nights = nightsOfBoard(text, kBoard);
    ASSERT_EQ(nights.size(), 6U);
    EXPECT_EQ(nights[0].kind, NightKind::kOldRun);
    // Lines are numbered over the whole log, other boards' sections included, and a byte order
    // mark or CR LF must not shift them.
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
    // The flags before the clearing, 0x0001, and not the 0x0000 it left behind.
    EXPECT_EQ(nights[2].marks[0].flags, 0x0001);
    EXPECT_EQ(nights[2].marks[0].name,
              "Anna \x94"
              "berg");
    EXPECT_EQ(nights[3].kind, NightKind::kLeftover);
    EXPECT_EQ(nights[3].line, 16U);
    EXPECT_TRUE(nights[4].maybe);
    EXPECT_FALSE(nights[4].whole) << "one line of at most 3";
    ASSERT_EQ(nights[4].marks.size(), 1U);
    EXPECT_EQ(nights[4].marks[0].record, 11U);
    EXPECT_EQ(nights[5].line, 20U);
    EXPECT_FALSE(nights[5].whole) << "cut in its last line";
    ASSERT_EQ(nights[5].marks.size(), 1U);
  }
  // The board whose name ends in what looks like a date line's counts has
  // its one night, and no other board's.
  const std::vector<LoggedNight> sly1 = nightsOfBoard(log, sly);
  // An assertion, since the elements are read by index next. The leftover is counted for this
  // board as well because its date line names none.
  ASSERT_EQ(sly1.size(), 2U);  // with the leftover
  EXPECT_EQ(sly1[0].line, 11U);
  ASSERT_EQ(sly1[0].marks.size(), 1U);
  EXPECT_EQ(sly1[0].marks[0].name, "Sly");
  EXPECT_EQ(sly1[1].kind, NightKind::kLeftover);
  const std::vector<LoggedNight> other = nightsOfBoard(log, "/srv/other");
  ASSERT_EQ(other.size(), 2U);
  // Here at() turns an empty list of marks into an exception, which fails the test, where plain
  // indexing would be undefined.
  EXPECT_EQ(other[0].marks.at(0).name, "Other");
}

// A moment may be a day, a minute, a second or a second with its UTC offset, and it matches a
// night whose date begins with it. A beginning that stops elsewhere, such as "2026-12-17 03", is
// refused and matches nothing.
TEST(NightLog, NightsMatchTheMomentsGiven) {
  LoggedNight night;
  night.date = "2026-12-17 03:00:01 +0100";
  const struct {
    const char* when;
    // The form and the calendar both count: 2028-02-29 exists, 2100-02-29 does not, as 2100 is no
    // leap year. Second 60 is accepted and 61 is not; an offset of -1459 is accepted and +1500 is
    // not.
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
      {"2026-12-31 23:59:60", true, false},  // a leap second
      {"2028-02-29", true, false},
      // A day that no calendar has, refused as tolvane-report's --at refuses it.
      {"2026-02-31 23:59:59", false, false},
      {"2026-02-29", false, false},
      {"2100-02-29", false, false},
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
    // Also asked for the texts refused above, each of which must match no night.
    EXPECT_EQ(nightMatches(night, c.when), c.matches);
  }
  // A night of an unknown UTC offset names no moment to match.
  LoggedNight unknown;
  unknown.date = "@1797422400";
  EXPECT_FALSE(nightMatches(unknown, "2026-12-16"));
  // Not even the night's own date text matches, because the @ form is not a moment that can be
  // given.
  EXPECT_FALSE(nightMatches(unknown, "@1797422400"));
}

}  // namespace
}  // namespace tolvane::nightly
