// tolvane-nightly's night in process: the phases on the platform in memory
// (the board, the log directory, the lock and the signals), as one table of
// nights.
#include "programs/tolvane-nightly/night.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>

#include "core/userfile/user_record.h"
#include "job/night_log.h"
#include "memory_platform.h"
#include "user_gen.h"

namespace tolvane::nightly {
namespace {

// The board and the log directory in one platform in memory, with the clock
// at the start of the test.
struct FakeNight : test::MemoryPlatform {
  // The generated users' dates are counted back from this same clock, so a user's age in days
  // comes out alike on whatever day the tests run.
  FakeNight() { clock = static_cast<std::int64_t>(std::time(nullptr)); }
  // The tests read an empty string here as no log written, as when the log directory cannot be
  // used or the disk is full.
  std::string log() const { return text("/log/tolvane.log"); }
};

// Chooses the last argument of makeBulkUsers, 30 or 1000. With the default options the crowded
// board is the one the gate refuses, with status 10, while the quiet one passes it.
enum class Kind { kQuiet, kCrowded };

// One row of kNights. The two text fields are matched as substrings, but an empty one demands that
// nothing at all was written, so "" is the stricter expectation and not a way to skip the check.
struct NightCase {
  const char* name;
  Kind kind;
  // Runs after the board's files are in place and just before the night, so it can add files or
  // faults to a board that is otherwise in order.
  std::function<void(FakeNight&)> setUp;
  unsigned waitMinutes;
  int status;
  // Compared over the whole file: a single changed byte counts as marked, and false means that
  // user.bbs is byte for byte what it was.
  bool marked;          // user.bbs carries new marks after the night
  const char* logged;   // in the log; "" for no log at all
  const char* errSays;  // on standard error; "" for nothing
  bool reportKept;      // tolvane-run.42.txt is left in the log directory
};

// Status 11 stands for a job that could not start, 10 for the gate's refusal, 12 for a log that
// could not be written after the marks were made, and 143 for SIGTERM (128 + 15). The four stop
// rows move the signal one call later each time: stops 1 and 2 fall before the run, 3 before the
// marks, and at 4 the marks are still completed, so that row alone of the four expects a changed
// user.bbs.
const NightCase kNights[] = {
    {"normal", Kind::kQuiet, [](FakeNight&) {}, 5, 0, true,
     "== DATE tolvane in /srv/bbs: status 0, newly marked ", "", false},
    {"log directory missing", Kind::kQuiet, [](FakeNight& n) { n.logDirUsable = false; }, 5, 11,
     false, "", "owned by the board's user: install -d -o USER -m 750 /log", false},
    {"lock held by another job", Kind::kQuiet, [](FakeNight& n) { n.lock = LockTaken::kHeld; }, 5,
     11, false, "", "another nightly job holds /log/tolvane.lock", false},
    {"lock file no regular file", Kind::kQuiet,
     [](FakeNight& n) { n.lock = LockTaken::kNotRegular; }, 5, 11, false, "",
     "must be a regular file", false},
    {"gate refuses", Kind::kCrowded, [](FakeNight&) {}, 5, 10, false,
     "tolvane was not run in /srv/bbs: the check refused it. Nobody was marked.\n  a run now would "
     "newly mark",
     "the check refused it", false},
    {"board busy, no wait", Kind::kQuiet,
     [](FakeNight& n) {
       // With a wait of 0 minutes the first refused lock is final: the night ends with status 1
       // and leaves the board unmarked.
       n.inject({test::Op::kLock, 1, test::Action::kFail, EAGAIN});
     },
     0, 1, false,
     "status 1, newly marked 0, reported 0, records 0\n  note: another program held a lock",
     "another program held a lock on user.bbs for less than a minute", false},
    {"board busy, then free", Kind::kQuiet,
     [](FakeNight& n) {
       // The first two attempts fail and the third gets the lock, within the one minute allowed,
       // so the night ends as a normal one with nothing on standard error.
       n.inject({test::Op::kLock, 1, test::Action::kFail, EAGAIN});
       n.inject({test::Op::kLock, 2, test::Action::kFail, EAGAIN});
     },
     1, 0, true, ": status 0, newly marked ", "", false},
    {"disk full while appending", Kind::kQuiet, [](FakeNight& n) { n.diskFull = true; }, 5, 12,
     true, "", "it is kept, in code page 437, in /log/tolvane-run.42.txt", true},
    {"stopped before the gate", Kind::kQuiet, [](FakeNight& n) { n.stopAtCall = 1; }, 5, 143, false,
     ": stopped by SIGTERM before the run; nobody was marked", "stopped by SIGTERM", false},
    {"stopped after the gate", Kind::kQuiet, [](FakeNight& n) { n.stopAtCall = 2; }, 5, 143, false,
     ": stopped by SIGTERM before the run; nobody was marked", "stopped by SIGTERM", false},
    {"stopped with the report on disk, before the marks", Kind::kQuiet,
     [](FakeNight& n) { n.stopAtCall = 3; }, 5, 143, false,
     ": stopped by SIGTERM before the marks; nobody was marked", "stopped by SIGTERM", false},
    {"stopped while it marked", Kind::kQuiet, [](FakeNight& n) { n.stopAtCall = 4; }, 5, 143, true,
     ": stopped by SIGTERM while it marked; status 0, newly marked ",
     "stopped by SIGTERM while tolvane ran", false},
    {"leftover report", Kind::kQuiet,
     [](FakeNight& n) {
       // The report on disk is in code page 437 and the log in UTF-8, so byte 84 must come out as
       // c3 a4, and each line is indented by two spaces. The leftover does not hold up the new
       // night, which still marks and ends with 0.
       n.put("/log/tolvane-run.7.txt", std::string("2 User\nUser \x84 (9 Tage)\n"));
     },
     5, 0, true,
     "found the report of an earlier job that did not log it, tolvane-run.7.txt; the users in it "
     "may be marked\n  2 User\n  User \xc3\xa4 (9 Tage)\n",
     "found the report of an earlier job", false},
};

TEST(Night, PhasesEndAsTheyShould) {
  for (const NightCase& c : kNights) {
    SCOPED_TRACE(c.name);
    FakeNight night;
    // Kept outside the platform as the image to compare with after the night.
    const auto users = gen::makeUserFile(gen::makeBulkUsers(
        200, static_cast<std::time_t>(night.clock), 3, c.kind == Kind::kQuiet ? 30 : 1000));
    night.put("user.bbs", users);
    night.put("Tolvane.cfg", std::string(gen::kBulkLimits));
    // Must come after the files are stored and before runNight, which is where the injected faults
    // take effect.
    c.setUp(night);
    NightOptions options;
    options.waitMinutes = c.waitMinutes;
    EXPECT_EQ(runNight(night, options), c.status) << night.err;
    EXPECT_EQ(night.bytes("user.bbs") != users, c.marked);
    EXPECT_FALSE(night.anyOpen()) << "user.bbs left open";
    if (*c.errSays == '\0') {
      EXPECT_EQ(night.err, "");
    } else {
      EXPECT_NE(night.err.find(c.errSays), std::string::npos) << night.err;
    }
    // A copy, since the dates in it are overwritten before the comparison.
    std::string log = night.log();
    // The date line's moment varies; the rest is fixed.
    const std::string date = dateText(night.clock);
    // The search resumes at the replaced spot without stepping past it; that ends because "DATE"
    // does not contain the date text, so each pass leaves one match fewer.
    for (std::size_t at = log.find(date); at != std::string::npos; at = log.find(date, at)) {
      log.replace(at, date.size(), "DATE");
    }
    if (*c.logged == '\0') {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_EQ(night.has("/log/tolvane-run.42.txt"), c.reportKept);
    // Checked for each row, though only the last one puts the file there: once its text is in the
    // log it must be gone, or the next night would report it again.
    EXPECT_EQ(night.has("/log/tolvane-run.7.txt"), false) << "leftover not picked up";
  }
}

// Where the job cannot run, the advice leads to a job of the board's user
// (the owner of user.bbs): the files given to that user, and the job run as
// that user when another started it; never the files given to the one who
// started it.
TEST(Night, AdviceLeadsToAJobOfTheBoardsUser) {
  // Each row ends with status 11 and differs in who started the job and what stood in its way. The
  // pairs of says and saysNot keep the two remedies apart: handing a file over (install, chown)
  // and running as another user (runuser).
  const struct {
    const char* what;
    const char* user;  // who started the job
    std::function<void(FakeNight&)> setUp;
    std::vector<std::string> args;
    const char* says;     // in the message
    // Must not be empty: find("") returns 0, not npos, so an empty text would fail the check.
    const char* saysNot;  // nowhere in it
  } cases[] = {
      {"log directory missing, as the board's user",
       "bbs",
       [](FakeNight& n) { n.logDirUsable = false; },
       {},
       "install -d -o bbs -m 750 /log.\n",
       "runuser"},
      {"log directory missing, as root",
       "root",
       [](FakeNight& n) { n.logDirUsable = false; },
       {},
       "install -d -o bbs -m 750 /log. Run it as the board's user bbs, who owns user.bbs: "
       "runuser -u bbs -- tolvane-nightly /srv/bbs.\n",
       "-o root"},
      {"log directory missing, as root, with options",
       "root",
       [](FakeNight& n) { n.logDirUsable = false; },
       {"--log-dir", "/var/log/my board", "--max-share", "100", "--wait", "0"},
       "runuser -u bbs -- tolvane-nightly --log-dir '/var/log/my board' --max-share 100 --wait 0 "
       "/srv/bbs.\n",
       "-o root"},
      {"log directory missing, as root, the board's user without a name",
       "root",
       [](FakeNight& n) {
         n.logDirUsable = false;
         // Replaces the owner "bbs" that the loop sets before setUp. An owner given as a number
         // stands for a user id without a name: install can still take 4242, but the advice then
         // offers no runuser command.
         n.owners["/srv/bbs/user.bbs"] = "4242";
       },
       {},
       "install -d -o 4242 -m 750 /log. Run it as the board's user, user id 4242, who owns "
       "user.bbs and has no name here.\n",
       "runuser"},
      {"lock file of root, as the board's user",
       "bbs",
       [](FakeNight& n) {
         n.lock = LockTaken::kNotRegular;
         // The lock belongs to someone other than the owner of user.bbs, so the advice is to hand
         // it over with chown; the job already runs as the right user and needs no runuser.
         n.owners["/log/tolvane.lock"] = "root";
       },
       {},
       "Give it to the board's user: chown bbs /log/tolvane.lock.\n",
       "runuser"},
      {"lock file of the board's user, as root",
       "root",
       [](FakeNight& n) {
         n.lock = LockTaken::kNotRegular;
         // Here the lock already has the right owner and the one who started the job is the wrong
         // user, so the advice must be runuser alone.
         n.owners["/log/tolvane.lock"] = "bbs";
       },
       {},
       "\nRun it as the board's user bbs, who owns user.bbs: runuser -u bbs -- tolvane-nightly",
       "chown"},
      {"lock held by another job, as root",
       "root",
       [](FakeNight& n) { n.lock = LockTaken::kHeld; },
       {},
       "another nightly job holds /log/tolvane.lock",
       "chown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeNight night;
    night.put("user.bbs", gen::makeUserFile(gen::makeBulkUsers(
                              20, static_cast<std::time_t>(night.clock), 3, 30)));
    night.put("Tolvane.cfg", std::string(gen::kBulkLimits));
    // Set before setUp so that a row can replace it.
    night.owners["/srv/bbs/user.bbs"] = "bbs";
    night.user = c.user;
    c.setUp(night);
    std::vector<const char*> argv{"tolvane-nightly"};
    // The pointers lead into the strings of c.args, which outlive argv; taking each string by
    // value would leave them dangling.
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    Arguments args;
    std::string error;
    // The options go through the real parser because the advice repeats them as a command line:
    // '/var/log/my board' has to come back in quotes, and options that were not given must not
    // appear. The const_cast serves only the char** parameter.
    ASSERT_TRUE(
        parseArguments(static_cast<int>(argv.size()), const_cast<char**>(argv.data()), args, error))
        << error;
    // No row names a board in its arguments, so it is set after parsing; the suggested command
    // must end with it.
    args.options.board = "/srv/bbs";
    EXPECT_EQ(runNight(night, args.options), 11);
    EXPECT_NE(night.err.find(c.says), std::string::npos) << night.err;
    EXPECT_EQ(night.err.find(c.saysNot), std::string::npos) << night.err;
  }
}

// A job set up before 1.2.0 still sets TOLVANE_MAILTO, which does nothing
// now: the notice names each line of /etc/crontab and of the files of
// /etc/cron.d that cron reads which sets it, else the crontab of the job's
// user. Read through the platform: no test reads the machine's /etc.
TEST(Night, TheOldMailtoNoticeNamesTheLineToChange) {
  // The opening shared by all the notices. The whole notice is compared for equality, so the
  // wording here has to match to the letter.
  const std::string head =
      "TOLVANE_MAILTO no longer does anything since 1.2.0: cron's MAILTO or systemd's OnFailure= "
      "tell of trouble, which now goes to the board's user's mail. To have it mailed to you "
      "again, ";
  const struct {
    const char* what;
    std::map<std::string, std::string> files;
    // Decides whether there is a notice at all: when unset, the notice is empty even if a file in
    // cron.d has the line. Its value is quoted only when no line is found and the advice falls
    // back to the user's crontab.
    const char* value;  // of TOLVANE_MAILTO; null: unset
    std::string notice;
  } cases[] = {
      {"unset", {{"/etc/cron.d/tolvane", "TOLVANE_MAILTO=root\n"}}, nullptr, ""},
      {"in a file of cron.d",
       {{"/etc/cron.d/tolvane",
         "SHELL=/bin/sh\nTOLVANE_MAILTO=root\n15 4 * * * bbs "
         "/usr/libexec/tolvane/tolvane-nightly\n"},
        {"/etc/crontab", "SHELL=/bin/sh\n"}},
       "root",
       head + "/etc/cron.d/tolvane line 2: replace TOLVANE_MAILTO=root with MAILTO=root."},
      {"in /etc/crontab, with blanks about the sign",
       {{"/etc/crontab", "# TOLVANE_MAILTO=old\n\n\n\n  TOLVANE_MAILTO = sysop@example.org\r\n"}},
       "sysop@example.org",
       head + "/etc/crontab line 5: replace TOLVANE_MAILTO=sysop@example.org with "
              "MAILTO=sysop@example.org."},
      {"in two files",
       {{"/etc/crontab", "TOLVANE_MAILTO=a\n"}, {"/etc/cron.d/z-board", "x\nTOLVANE_MAILTO=b"}},
       "a",
       head + "/etc/crontab line 1: replace TOLVANE_MAILTO=a with MAILTO=a; /etc/cron.d/z-board "
              "line 2: replace TOLVANE_MAILTO=b with MAILTO=b."},
      {"only in a file cron does not read, and a comment",
       {{"/etc/cron.d/tolvane.dpkg-old", "TOLVANE_MAILTO=root\n"},
        {"/etc/cron.d/tolvane", "#TOLVANE_MAILTO=root\nMY_TOLVANE_MAILTO=root\n"}},
       "root",
       head + "in the crontab of bbs (crontab -e -u bbs), replace TOLVANE_MAILTO=root with "
              "MAILTO=root."},
      {"nowhere in /etc",
       {},
       "ops",
       head + "in the crontab of bbs (crontab -e -u bbs), replace TOLVANE_MAILTO=ops with "
              "MAILTO=ops."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeNight night;
    for (const auto& [path, text] : c.files) night.put(path, text);
    if (c.value != nullptr) night.env["TOLVANE_MAILTO"] = c.value;
    EXPECT_EQ(oldMailtoNotice(night), c.notice);
  }
  // The night tells it, and runs.
  FakeNight night;
  night.put("user.bbs", gen::makeUserFile(
                            gen::makeBulkUsers(20, static_cast<std::time_t>(night.clock), 3, 30)));
  night.put("Tolvane.cfg", std::string(gen::kBulkLimits));
  night.put("/etc/cron.d/tolvane", "TOLVANE_MAILTO=root\n");
  night.env["TOLVANE_MAILTO"] = "root";
  // The notice is advice only: the status stays 0.
  EXPECT_EQ(runNight(night, NightOptions{}), 0);
  // Compared whole, so the notice is told once and nothing else is printed.
  EXPECT_EQ(night.err, "tolvane-nightly: " + head +
                           "/etc/cron.d/tolvane line 1: replace TOLVANE_MAILTO=root with "
                           "MAILTO=root.\n");
}

// Backslash and quote get a backslash in front; control bytes, 7f and bytes above it become \x
// with two hex digits. The fixed width keeps the reading back unambiguous: a newline before X
// gives \x0aX, and the X is not taken for part of the number.
TEST(Night, EscapedNamesReadBackAndStayOnOneLine) {
  const struct {
    std::string bytes;
    const char* shown;
  } cases[] = {
      {"Anna", "Anna"},
      {"a\\b\"c", "a\\\\b\\\"c"},
      {"\x1b[2J\nX", "\\x1b[2J\\x0aX"},
      {"\x84rger\x7f", "\\x84rger\\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapedName(c.bytes), c.shown);
}

// The log a night writes, read back, names exactly the users it marked: as
// "marked:" lines when it ran through, as "maybe marked:" lines (every user it
// set out to mark) when a write failed.
TEST(Night, TheLogReadBackNamesTheUsersMarked) {
  const struct {
    const char* name;
    std::function<void(FakeNight&)> setUp;
    // Differs from ran when the job is stopped during the marks: the night ends with 143 while
    // tolvane itself finished with 0.
    int status;  // of the night
    int ran;     // tolvane's, in the log
  } cases[] = {
      {"ran through", [](FakeNight&) {}, 0, 0},
      {"stopped while it marked", [](FakeNight& n) { n.stopAtCall = 4; }, 143, 0},
      {"a mark not written",
       [](FakeNight& n) {
         // The third store fails with an I/O error, so the report names more users than were
         // marked, and the log can say no more than "maybe marked:".
         n.inject({test::Op::kStore, 3, test::Action::kFail, EIO});
       },
       3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNight night;
    std::vector<gen::User> users =
        gen::makeBulkUsers(200, static_cast<std::time_t>(night.clock), 3, 30);
    // A quote, a backslash, a byte above 7f and a control byte in one name, so that it survives
    // only if the log's escaping and its reading back agree.
    users[5].name = "Qu\"ote\\ \x94\x01";
    // Flags, privilege and an age of 1000 days are set by hand so that this user is sure to be
    // among those marked; otherwise the odd name would never reach the log.
    users[5].flags = 0;
    users[5].privilege = 2;
    users[5].ageDate = gen::packDaysBefore(static_cast<std::time_t>(night.clock), 1000);
    const auto before = gen::makeUserFile(users);
    night.put("user.bbs", before);
    night.put("Tolvane.cfg", std::string(gen::kBulkLimits));
    c.setUp(night);
    ASSERT_EQ(runNight(night, NightOptions{}), c.status) << night.err;
    const auto after = night.bytes("user.bbs");
    // The loop below reads both images at the same offsets, so a differing size has to end the
    // test here.
    ASSERT_EQ(after.size(), before.size());

    const std::vector<LoggedNight> nights = nightsOfBoard(night.log(), "/srv/bbs");
    // An assertion, as nights[0] is read next.
    ASSERT_EQ(nights.size(), 1U) << night.log();
    const LoggedNight& logged = nights[0];
    EXPECT_EQ(logged.kind, NightKind::kRun);
    EXPECT_EQ(logged.status, c.ran);
    EXPECT_EQ(logged.maybe, c.ran == 3);
    EXPECT_TRUE(logged.whole);
    EXPECT_EQ(logged.date, dateText(night.clock));
    std::map<std::uint64_t, const LoggedMark*> byRecord;
    // The map holds pointers into logged.marks, which stays unchanged for as long as they are
    // used.
    for (const LoggedMark& m : logged.marks) byRecord[m.record] = &m;
    // Two marks for the same record would fold into one entry, so equal sizes show that no record
    // is logged twice.
    EXPECT_EQ(byRecord.size(), logged.marks.size());
    // Records count from 1 in the log, so users[5] is record 6.
    EXPECT_EQ(byRecord.count(6), 1U) << "the user of the odd name";
    std::size_t changed = 0;
    // Walks the file record by record; offset 5 * kImageSize gives record 6, the numbering the log
    // uses.
    for (std::size_t at = 0; at < before.size(); at += kImageSize) {
      const std::uint8_t* was = before.data() + at;
      const auto it = byRecord.find(at / kImageSize + 1);
      // A change of the flags is what counts as a mark here.
      if (recordFlags(after.data() + at) == recordFlags(was)) {
        // Not marked: in the log only as a user a failed run may have marked.
        EXPECT_TRUE(it == byRecord.end() || c.ran == 3) << it->first;
        continue;
      }
      ++changed;
      // Must stop the test when the record is missing, since it is dereferenced right after.
      ASSERT_NE(it, byRecord.end()) << "record " << at / kImageSize + 1 << " marked, not logged";
      // The log keeps the flags from before the mark, so they are compared with the old image and
      // not with the new one.
      EXPECT_EQ(it->second->flags, recordFlags(was));
      EXPECT_EQ(it->second->name, recordName(was));
    }
    if (c.ran == 0) {
      // The loop has matched the records of the file one by one; the equal count also rules out a
      // logged record number that lies beyond its end.
      EXPECT_EQ(changed, logged.marks.size());
    } else {
      // Strictly fewer: the failed write must have left at least one of the named users unmarked.
      EXPECT_LT(changed, logged.marks.size());
    }
  }
}

// The first element stands for the program's name and is skipped. In rows that must be refused,
// the expected values are placeholders that are not compared. A bare {"x"} shows the defaults:
// share 20, wait 5, board "." and no log directory.
TEST(Night, ArgumentsAreReadOrRefused) {
  const struct {
    std::vector<const char*> argv;
    bool ok;
    unsigned share, wait;
    const char* board;
    const char* logDir;
  } cases[] = {
      {{"x"}, true, 20, 5, ".", ""},
      {{"x", "--max-share", "50", "--wait", "0", "--log-dir", "/l", "/b"}, true, 50, 0, "/b", "/l"},
      {{"x", "--max-share", "101"}, false, 0, 0, "", ""},
      {{"x", "--wait", "-1"}, false, 0, 0, "", ""},
      {{"x", "--wait"}, false, 0, 0, "", ""},
      {{"x", "--frob"}, false, 0, 0, "", ""},
      {{"x", "a", "b"}, false, 0, 0, "", ""},
      // --option=value, as tolvane-report takes it.
      {{"x", "--max-share=30", "--wait=2", "--log-dir=/l"}, true, 30, 2, ".", "/l"},
      {{"x", "--max-share="}, false, 0, 0, "", ""},
      {{"x", "--help=yes"}, false, 0, 0, "", ""},
      // After "--" a board's name may begin with '-'.
      {{"x", "--", "-board"}, true, 20, 5, "-board", ""},
      {{"x", "--", "-a", "-b"}, false, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    // Unlike the argv of main, this array has no null pointer at its end, so the parser has only
    // the count to go by; "--wait" as the last argument tests that it looks no further.
    std::vector<char*> argv;
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    Arguments args;
    std::string error;
    const bool ok = parseArguments(static_cast<int>(argv.size()), argv.data(), args, error);
    EXPECT_EQ(ok, c.ok) << c.argv.size() << " " << error;
    // After a refusal the options mean nothing, and a wrong verdict has already been reported by
    // the line above.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(args.options.maxShare, c.share);
    EXPECT_EQ(args.options.waitMinutes, c.wait);
    EXPECT_EQ(args.options.board, c.board);
    EXPECT_EQ(args.options.logDir, c.logDir);
  }
}

}  // namespace
}  // namespace tolvane::nightly
