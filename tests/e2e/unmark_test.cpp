// End-to-end: tolvane-unmark takes delete marks back. A night of
// tolvane-nightly taken back leaves user.bbs byte for byte as it was before
// the night, on boards of every shape, also under a second night and marks
// set by hand; users changed since are skipped and named; names as a person
// types them; --keep, --dry-run, the log's sections, logs it must refuse,
// locks, files it cannot write, and wrong arguments.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "boards.h"
#include "core/userfile/user_record.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

constexpr std::time_t kBoardNow = 1797422400;  // 2026-12-16 12:00:00 UTC, the first night
const std::string kNight1 = "2026-12-16 12:00:00";
const std::string kNight1Line = "2026-12-16 12:00:00 +0000";    // as the log's date lines
const std::string kNight1Shown = "2026-12-16 12:00:00 +00:00";  // as the messages name it
const std::string kNight2 = "2027-06-01 03:00:00";
const std::string kAfterNight1 = "2026-12-16 13:00:00";
const std::string kAfterNight2 = "2027-06-01 04:00:00";

std::string dirOf(const Board& board) {
  return std::filesystem::canonical(board.path("")).string();
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint16_t flagsOf(const Bytes& users, std::size_t k) {
  return decodeU16(&users[k * kImageSize + kFlagsOffset]);
}

Bytes withFlags(Bytes users, std::size_t k, std::uint16_t flags) {
  encodeU16(&users[k * kImageSize + kFlagsOffset], flags);
  return users;
}

// A lock that another program holds on a file while this lives: a record
// lock (fcntl) on user.bbs, or the nightly job's lock (flock) on its lock
// file. Any descriptor of the file that this process closes, even the test's
// own reading of it, lets a record lock go.
class HeldLock {
 public:
  HeldLock(const std::string& path, std::optional<short> recordLock)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640)) {
    if (fd_ < 0) return;
    struct flock lock {};
    lock.l_type = recordLock.value_or(F_WRLCK);
    lock.l_whence = SEEK_SET;
    held_ = recordLock ? fcntl(fd_, F_SETLK, &lock) == 0 : flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// The take-back's board: user.bbs of generated users and Tolvane.cfg in a
// board directory, the nightly job's log in a directory of its own, nights
// of tolvane-nightly and runs of tolvane-unmark there.
struct NightBoard {
  Board board;
  Board logs;
  Bytes before;          // user.bbs as set up
  Bytes afterNight;      // and after firstNight()
  std::string nightLog;  // the log after firstNight()

  explicit NightBoard(Bytes users = gen::makeUserFile(mixedBoard()),
                      const std::string& limits = kLimits)
      : before(std::move(users)) {
    board.putUsers(before);
    board.putLimits(limits);
  }
  std::string log() const { return logs.path("tolvane.log"); }
  std::string logDir() const { return dirOf(logs); }

  RunResult night(const std::string& now, const std::string& maxShare = "100") const {
    RunOptions o;
    o.program = Program::kNightly;
    o.now = now;
    o.args = {"--log-dir", logDir(), "--max-share", maxShare, "--wait", "0"};
    return runTolvane(board, o);
  }
  // The first night, which must mark: user.bbs and the log after it kept.
  testing::AssertionResult firstNight() {
    const RunResult r = night(kNight1);
    if (r.status != 0) return testing::AssertionFailure() << "the night: " << r.status << r.err;
    afterNight = board.users();
    nightLog = readText(log());
    return testing::AssertionSuccess();
  }
  // user.bbs and the log put back as they were at some point.
  void put(const Bytes& users, const std::string& logText) const {
    board.putUsers(users);
    ASSERT_TRUE(gen::writeFile(log(), logText));
  }

  // tolvane-unmark as options say, started in the board's directory or in
  // another (the log directory, say).
  RunResult run(RunOptions o, const Board* in = nullptr) const {
    o.program = Program::kUnmark;
    return runTolvane(in != nullptr ? *in : board, o);
  }
  RunResult unmark(std::vector<std::string> args, const std::string& now = kAfterNight1) const {
    RunOptions o;
    o.now = now;
    args.insert(args.begin(), {"--wait", "0"});
    o.args = std::move(args);
    return run(o);
  }
  // --from-log as a person gives it in the log directory: a relative path,
  // the board by -C.
  RunResult takeBack(std::vector<std::string> args, const std::string& now) const {
    RunOptions o;
    o.now = now;
    o.args = {"-C", dirOf(board), "--wait", "0", "--from-log", "tolvane.log"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return run(o, &logs);
  }
  // A take-back of the log's night that waits up to a minute, started once
  // it says that it waits (the fixed clock never lets the wait run out).
  Started startWaiting() const {
    RunOptions o;
    o.program = Program::kUnmark;
    o.args = {"--wait", "1", "--from-log", log()};
    o.timeoutSeconds = 30;
    const Started run = startTolvane(board, o);
    struct stat said {};
    for (int i = 0; i < 3000 && fstat(run.errFd, &said) == 0 && said.st_size == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return run;
  }

  HeldLock lockUserFile(short type = F_WRLCK) const { return {board.path("user.bbs"), type}; }
  HeldLock lockNightlyJob() const { return {logs.path("tolvane.lock"), std::nullopt}; }
};

// "Cleared the delete mark of user no. N (NAME)" lines in text.
std::size_t clearedLines(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("Cleared the delete mark of user no. "); at != std::string::npos;
       at = text.find("Cleared the delete mark of user no. ", at + 1)) {
    ++n;
  }
  return n;
}

std::string clearedLine(int record, const std::string& name, bool keepSet = false) {
  return "Cleared the delete mark of user no. " + std::to_string(record) + " (" + name + ")" +
         (keepSet ? " and set its keep mark" : "") + "\n";
}

// The summary's last line without --keep: how many of the users cleared a
// run now would mark again (of one user, whether it would).
std::string markedAgain(int n) {
  return "Without the keep mark a later run of tolvane marks these users again unless their "
         "limit changes or they call; a run now would mark " +
         std::to_string(n) + " of them again (--keep keeps them).\n";
}
std::string markedAgainOne(bool again) {
  return std::string(
             "Without the keep mark a later run of tolvane marks this user again unless "
             "the limit changes or the user calls; a run now would ") +
         (again ? "" : "not ") + "mark this user again (--keep keeps users).\n";
}

const std::string kKeptText =
    "The keep mark is set: no run of tolvane marks these users again while that mark stays.\n";
// The summary of a keep mark set on one user who carried no delete mark.
const std::string kKeptOneText =
    "Set 1 keep mark: no run of tolvane marks this user while that mark stays.\n";

// Records marked by hand between two nights: the first two that are not
// marked, but neither the first record nor the last (whom the second night
// marks).
std::vector<std::size_t> handMarks(const Bytes& users) {
  std::vector<std::size_t> picked;
  for (std::size_t k = 1; k + 1 < users.size() / kImageSize && picked.size() < 2; ++k) {
    if ((flagsOf(users, k) & kDeleteMark) == 0) picked.push_back(k);
  }
  return picked;
}

// Names of every byte 1 to 255 that a record can hold: code page 437
// letters, quotes, backslashes and control characters.
std::vector<User> cp437Board() {
  std::vector<User> users = {
      {"Sysop", 10, 0, daysBefore(1)},
      {"J\x94rg M\x81ller", 2, 0, daysBefore(100)},   // Jörg Müller
      {"\231berg", 2, 0, daysBefore(100)},            // 0x99: Öberg
      {"Say \"Hi\"", 2, 0, daysBefore(100)},          // quotes
      {"\"", 2, 0, daysBefore(100)},                  // a quote alone
      {"Back\\slash\\", 2, 0, daysBefore(100)},       // backslashes
      {"Tab\tBell\aEnd\x7F", 2, 0, daysBefore(100)},  // control characters
      {"\xE1\xDB\xFF", 1, 0, daysBefore(40)},         // ß, a block, a no-break space
      {"Here \x8E", 2, 0, daysBefore(1)},             // not marked: for a hand mark
  };
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  users.push_back({all.substr(0, 120), 2, 0, daysBefore(100)});
  users.push_back({all.substr(120), 2, 0, daysBefore(100)});
  users.push_back({"Late \x84", 2, 0, daysBefore(10)});  // expires by the second night
  return users;
}

// Twits (privilege -2: both bytes set) whose names fill the record up to
// the flags word without a NUL, so that they run on into it: with a flags
// word of 0x0000 (the name ends there), 0x0004 (another bit in the low byte)
// and 0x0400 (the high byte: once marked the name runs beyond the word).
Bytes fullNameBoard() {
  std::vector<User> users = {{"Sysop", 10, 0, daysBefore(1)},  {"", -2, 0, daysBefore(30)},
                             {"", -2, 0x0004, daysBefore(30)}, {"", -2, 0x0400, daysBefore(30)},
                             {"Short", 2, 0, daysBefore(100)}, {"Here", 2, 0, daysBefore(1)},
                             {"", -2, 0, daysBefore(3)}};  // expires by the second night
  Bytes bytes = gen::makeUserFile(users);
  for (const std::size_t k : {1U, 2U, 3U, 6U}) {
    for (std::size_t i = 0; i < kFlagsOffset; ++i) {
      if (i == kPrivilegeOffset || i == kPrivilegeOffset + 1 || i == kLengthCodeOffset) continue;
      // Letters that differ from record to record, quotes and code page 437 bytes.
      bytes[k * kImageSize + i] = i % 37 == 0   ? 0x94
                                  : i % 29 == 0 ? '"'
                                                : static_cast<std::uint8_t>('A' + (i + k) % 26);
    }
  }
  return bytes;
}

struct Shape {
  const char* what;
  Bytes users;
  std::string limits;
};

std::vector<Shape> shapes() {
  setenv("TZ", "UTC0", 1);  // the bulk board's dates are local dates of the runs' clock
  tzset();
  return {
      {"the mixed board", gen::makeUserFile(mixedBoard()), kLimits},
      {"a bulk board", gen::makeUserFile(gen::makeBulkUsers(3000, kBoardNow)), gen::kBulkLimits},
      {"the first record and kept users expired",
       gen::makeUserFile({
           {"Sysop", 2, 0, daysBefore(3000)},
           {"Kept", 2, kKeepMark, daysBefore(400)},
           {"Kept twit", -2, kKeepMark | 0x0004, daysBefore(30)},
           {"Gone", 2, 0, daysBefore(120)},
           {"Marked before", 2, kDeleteMark, daysBefore(200)},
           {"Both marks", 2, kDeleteMark | kKeepMark, daysBefore(200)},
           {"Other bits", 2, 0x8004, daysBefore(150)},
           {"Fresh", 2, 0, daysBefore(10)},
       }),
       kLimits},
      {"code page 437 names", gen::makeUserFile(cp437Board()), kLimits},
      {"names that run into the flags word", fullNameBoard(), kLimits},
  };
}

// The key property: a night taken back leaves user.bbs as it was before it,
// byte for byte. A second night on top, after marks set by hand, is taken
// back alone, or the earlier night alone, or both: only that night's marks
// go, the hand marks stay.
TEST(Unmark, ANightTakenBackLeavesTheFileAsBefore) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.what);
    NightBoard nb(shape.users, shape.limits);
    ASSERT_TRUE(nb.firstNight());
    const Bytes& afterNight1 = nb.afterNight;
    ASSERT_FALSE(afterNight1 == shape.users) << "the night marked nobody";

    RunResult r = nb.takeBack({}, kAfterNight1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sameBytes(shape.users, nb.board.users()));
    std::size_t newly = 0;
    for (std::size_t k = 0; k < shape.users.size() / kImageSize; ++k)
      newly += flagsOf(shape.users, k) != flagsOf(afterNight1, k) ? 1U : 0U;
    EXPECT_EQ(clearedLines(r.out), newly);
    r = nb.takeBack({}, kAfterNight1);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(sameBytes(shape.users, nb.board.users()));

    // A second night, after marks set by hand, on the first night's board
    // and log as they were before it was taken back (a log that says its
    // marks were taken back would have the marks now be later ones).
    const std::vector<std::size_t> hand = handMarks(afterNight1);
    ASSERT_FALSE(hand.empty());
    const Bytes handMarked = withMarks(afterNight1, kImageSize, hand);
    nb.put(handMarked, nb.nightLog);
    ASSERT_EQ(nb.night(kNight2).status, 0);
    const Bytes afterNight2 = nb.board.users();
    ASSERT_FALSE(afterNight2 == handMarked) << "the second night marked nobody";
    const std::string log = readText(nb.log());

    // The earlier night alone: its users as before it, the rest as they are.
    Bytes expected = afterNight2;
    for (std::size_t k = 0; k < shape.users.size() / kImageSize; ++k) {
      if (flagsOf(afterNight1, k) != flagsOf(shape.users, k))
        expected = withFlags(expected, k, flagsOf(shape.users, k));
    }
    r = nb.takeBack({"--night", "2026-12-16"}, kAfterNight2);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sameBytes(expected, nb.board.users())) << "the earlier night alone";

    // The later night, then the earlier one.
    nb.put(afterNight2, log);
    r = nb.takeBack({}, kAfterNight2);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sameBytes(handMarked, nb.board.users())) << "the later night";
    r = nb.takeBack({"--night", "2026-12-16 12:00"}, kAfterNight2);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sameBytes(withMarks(shape.users, kImageSize, hand), nb.board.users()))
        << "then the earlier night";
  }
}

// The mixed board's night taken back, as it prints and logs it: with
// --keep, and without it, where the summary counts the users a run would
// mark again now, under the limits as they stand then. A second take-back
// finds nothing to do and logs nothing.
TEST(Unmark, TakingANightBackPrintsAndLogsEachUser) {
  const std::vector<std::pair<int, std::string>> marked = {
      {3, "Bernd"}, {5, "Dieter"}, {6, "Eva"}, {7, "Nina"}, {14, "Quinn"}};
  struct Case {
    bool keep;
    const char* limitsThen;  // null: as the night's
    int again;               // of the five, marked again by a run then
  };
  // NORMAL 1000 spares Bernd and Quinn; LIMITED and the twits still expire.
  const Case cases[] = {
      {false, nullptr, 5}, {true, nullptr, 0}, {false, "NORMAL 1000\ntwit 7\nLIMITED 30\n", 3}};
  for (const Case& c : cases) {
    const bool keep = c.keep;
    SCOPED_TRACE(std::string(keep ? "--keep" : "without --keep") +
                 (c.limitsThen ? ", new limits" : ""));
    NightBoard nb;
    ASSERT_TRUE(nb.firstNight());
    if (c.limitsThen != nullptr) nb.board.putLimits(c.limitsThen);
    const std::string& nightLog = nb.nightLog;

    std::vector<std::string> args = {"--from-log", nb.log()};
    if (keep) args.push_back("--keep");
    RunResult r = nb.unmark(args);
    std::string out;
    std::string section = "== 2026-12-16 13:00:00 +0000 tolvane-unmark in " + dirOf(nb.board) +
                          ": took back the night of " + kNight1Line + ": cleared 5, skipped 0" +
                          (keep ? ", keep mark set" : "") + "\n";
    Bytes expected = nb.before;
    for (const auto& [record, name] : marked) {
      out += clearedLine(record, name, keep);
      section += "  cleared: record " + std::to_string(record) + " flags 0x0001 to " +
                 (keep ? "0x0002" : "0x0000") + " name \"" + name + "\"\n";
      if (keep) expected = withFlags(expected, static_cast<std::size_t>(record) - 1, kKeepMark);
    }
    out += "Cleared 5 delete marks (the night of " + kNight1Shown + ").\n";
    out += keep ? kKeptText : markedAgain(c.again);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sameBytes(expected, nb.board.users()));
    EXPECT_EQ(readText(nb.log()), nightLog + section);

    r = nb.unmark(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Skipped: user no. 3 (Bernd): the user no longer carries the delete mark "
                         "(taken back or cleared since)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Nothing to take back from the night of " + kNight1Shown +
                         ": each of its users was skipped.\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(sameBytes(expected, nb.board.users()));
    EXPECT_EQ(readText(nb.log()), nightLog + section);
  }
}

// A night that the gate refused (it would newly mark 5 of 16 users, and
// --max-share 0 allows no new mark) marked nobody: taking it back finds nothing to do,
// changes nothing and adds nothing to the log.
TEST(Unmark, ARefusedNightHasNothingToTakeBack) {
  NightBoard nb;
  const RunResult night = nb.night(kNight1, "0");
  ASSERT_EQ(night.status, 10) << night.err;
  ASSERT_TRUE(sameBytes(nb.before, nb.board.users()));
  const std::string log = readText(nb.log());
  ASSERT_TRUE(log.starts_with("== " + kNight1Line + " tolvane was not run in " + dirOf(nb.board) +
                              ": the check refused it"))
      << log;
  RunResult r = nb.unmark({"--from-log", nb.log()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "Nothing to take back: the log " + nb.log() + " holds only nights of " +
                       dirOf(nb.board) +
                       " that the check refused or that were stopped before the run; nobody was "
                       "marked.\n");
  r = nb.unmark({"--from-log", nb.log(), "--night", "2026-12-16"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("tolvane did not run in"), std::string::npos) << r.out;
  EXPECT_TRUE(sameBytes(nb.before, nb.board.users()));
  EXPECT_EQ(readText(nb.log()), log);
}

// Users changed since the night are skipped and named; the others are taken
// back. When every one is skipped there is nothing to do.
TEST(Unmark, UsersChangedSinceTheNightAreSkipped) {
  NightBoard nb;
  ASSERT_TRUE(nb.firstNight());
  const Bytes& before = nb.before;
  const Bytes& night = nb.afterNight;
  const std::string& nightLog = nb.nightLog;

  // Bernd's mark taken back by hand; Dieter's record given to Dora.
  Bytes changed = withFlags(night, 2, 0);
  std::copy_n("Dora", 5, &changed[4 * kImageSize]);
  nb.board.putUsers(changed);
  RunResult r = nb.unmark({"--from-log", nb.log()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, clearedLine(6, "Eva") + clearedLine(7, "Nina") + clearedLine(14, "Quinn") +
                       "Skipped: user no. 3 (Bernd): the user no longer carries the delete mark "
                       "(taken back or cleared since)\n"
                       "Skipped: user no. 5 (Dieter): the record holds another name now (Dora)\n"
                       "Cleared 3 delete marks (the night of " +
                       kNight1Shown + ").\n" + markedAgain(3));
  Bytes expected = before;
  std::copy_n("Dora", 5, &expected[4 * kImageSize]);
  expected = withFlags(expected, 4, kDeleteMark);  // Dora keeps the mark
  EXPECT_TRUE(sameBytes(expected, nb.board.users()));
  const std::string log = readText(nb.log());
  EXPECT_NE(log.find(": took back the night of " + kNight1Line + ": cleared 3, skipped 2\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  skipped: record 3 name \"Bernd\": the user no longer carries the delete "
                     "mark (taken back or cleared since)\n"
                     "  skipped: record 5 name \"Dieter\": the record holds another name now ("
                     "Dora)\n"),
            std::string::npos)
      << log;

  // Every user skipped: nothing to do, nothing logged.
  Bytes allChanged = changed;
  for (const std::size_t k : {5U, 6U, 13U}) allChanged = withFlags(allChanged, k, 0);
  nb.put(allChanged, nightLog);
  r = nb.unmark({"--from-log", nb.log()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Skipped: user no. 14 (Quinn): the user no longer carries the delete mark "
                       "(taken back or cleared since)\n"),
            std::string::npos);
  EXPECT_TRUE(sameBytes(allChanged, nb.board.users()));
  EXPECT_EQ(readText(nb.log()), nightLog);

  // Fewer records than the night saw (a pack): the users may have moved,
  // so nothing of the night is taken back.
  Bytes cut = night;
  cut.resize(13 * kImageSize);
  nb.put(cut, nightLog);
  r = nb.unmark({"--from-log", nb.log()});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("user.bbs holds 13 users now, fewer than the 16 the night of"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(sameBytes(cut, nb.board.users()));
  EXPECT_EQ(readText(nb.log()), nightLog);

  // A name that runs into the flags word changes with another bit of it.
  NightBoard full(fullNameBoard());
  ASSERT_TRUE(full.firstNight());
  full.board.putUsers(withFlags(full.afterNight, 1, kDeleteMark | 0x0008));
  r = full.unmark({"--from-log", full.log()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Skipped: user no. 2 ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("its flags word changed since that night (0x0001 then, 0x0009 now); if it "
                       "is the same user: tolvane-unmark -C " +
                       dirOf(full.board) + " --record 2\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(sameBytes(withFlags(full.before, 1, kDeleteMark | 0x0008), full.board.users()));
}

// A mark that is not the night's: after the night was taken back, a later
// night (or a person) marked the user again. Taking the night back once more
// leaves that mark, and says why.
TEST(Unmark, AMarkSetAfterTheNightIsNotItsToTakeBack) {
  NightBoard nb;
  ASSERT_TRUE(nb.firstNight());
  const Bytes& before = nb.before;
  const Bytes& afterNight1 = nb.afterNight;
  RunResult r = nb.unmark({"--log-dir", nb.logDir(), "Eva"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(nb.night(kNight2).status, 0);  // marks Eva again
  const Bytes afterNight2 = nb.board.users();
  ASSERT_EQ(flagsOf(afterNight2, 5), kDeleteMark);

  r = nb.takeBack({"--night", "2026-12-16"}, kAfterNight2);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Skipped: user no. 6 (Eva): the night of "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("marked this record again; take that night back instead\n"),
            std::string::npos)
      << r.out;
  // The first night's other marks go; the second night's stay, Eva's too.
  Bytes expected = afterNight2;
  for (std::size_t k = 0; k < before.size() / kImageSize; ++k) {
    if (k != 5 && flagsOf(afterNight1, k) != flagsOf(before, k)) {
      expected = withFlags(expected, k, flagsOf(before, k));
    }
  }
  EXPECT_TRUE(sameBytes(expected, nb.board.users()));

  // A mark set by hand after the night was taken back is not the night's.
  NightBoard hand;
  ASSERT_TRUE(hand.firstNight());
  ASSERT_EQ(hand.takeBack({}, kAfterNight1).status, 0);
  ASSERT_TRUE(sameBytes(before, hand.board.users()));
  hand.board.putUsers(withFlags(before, 2, kDeleteMark));  // Bernd, by hand
  r = hand.takeBack({}, kAfterNight1);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("Skipped: user no. 3 (Bernd): its mark was taken back already, on "),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(sameBytes(withFlags(before, 2, kDeleteMark), hand.board.users()));
}

// Keep marks set or taken back by name between a night and its take-back
// are no marks taken back: the take-back still takes back each of the
// night's users, and user.bbs and the log hold what each run did, byte for
// byte. A keep mark taken back leaves every other bit of the flags word.
TEST(Unmark, KeepMarksByNameLeaveTheNightToTakeBack) {
  NightBoard nb;
  ASSERT_TRUE(nb.firstNight());
  const std::string dated = "== 2026-12-16 13:00:00 +0000 tolvane-unmark in " + dirOf(nb.board);
  // Anna, whom the night did not mark, is kept.
  RunResult r = nb.unmark({"--log-dir", nb.logDir(), "--keep", "Anna"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Set the keep mark of user no. 2 (Anna)\n" + kKeptOneText);
  EXPECT_TRUE(sameBytes(withFlags(nb.afterNight, 1, kKeepMark), nb.board.users()));
  const std::string kept = dated + ": by name: cleared 0, kept 1, keep mark set\n" +
                           "  kept: record 2 flags 0x0000 to 0x0002 name \"Anna\"\n";
  EXPECT_EQ(readText(nb.log()), nb.nightLog + kept);
  // Eva, whom the night marked, was given the keep mark by the board's user
  // editor since; --unkeep takes it back and leaves her delete mark.
  nb.board.putUsers(withFlags(nb.board.users(), 5, kDeleteMark | kKeepMark));
  r = nb.unmark({"--log-dir", nb.logDir(), "--unkeep", "Eva"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Took back the keep mark of user no. 6 (Eva)\nTook back 1 keep mark.\n"
            "Without the keep mark a run of tolvane marks this user once the limit is passed; a "
            "run now would mark this user.\n");
  EXPECT_TRUE(sameBytes(withFlags(nb.afterNight, 1, kKeepMark), nb.board.users()));
  const std::string unkept = dated + ": by name: cleared 0, keep taken back 1\n" +
                             "  keep taken back: record 6 flags 0x0003 to 0x0001 name \"Eva\"\n";
  EXPECT_EQ(readText(nb.log()), nb.nightLog + kept + unkept);

  // The night taken back: all five of its users, Eva too; Anna keeps her
  // keep mark.
  r = nb.takeBack({}, kAfterNight1);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Skipped"), std::string::npos) << r.out;
  EXPECT_EQ(clearedLines(r.out), 5U) << r.out;
  EXPECT_TRUE(sameBytes(withFlags(nb.before, 1, kKeepMark), nb.board.users()));
  std::string took = dated + ": took back the night of " + kNight1Line + ": cleared 5, skipped 0\n";
  for (const auto& [record, name] : std::vector<std::pair<int, std::string>>{
           {3, "Bernd"}, {5, "Dieter"}, {6, "Eva"}, {7, "Nina"}, {14, "Quinn"}}) {
    took += "  cleared: record " + std::to_string(record) + " flags 0x0001 to 0x0000 name \"" +
            name + "\"\n";
  }
  EXPECT_EQ(readText(nb.log()), nb.nightLog + kept + unkept + took);

  // Anna's keep mark taken back: her flags word as before the night, and
  // Carla's keep mark (the board's own) left.
  r = nb.unmark({"--log-dir", nb.logDir(), "--unkeep", "--record", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(sameBytes(nb.before, nb.board.users()));
  EXPECT_EQ(readText(nb.log()),
            nb.nightLog + kept + unkept + took + dated +
                ": by number: cleared 0, keep taken back 1\n" +
                "  keep taken back: record 2 flags 0x0002 to 0x0000 name \"Anna\"\n");
}

// A night that logrotate moved away: the log given holds no night of
// tolvane (or not the one asked for), and the message names the rotated log
// beside it that does and the command that takes it back there; for a
// compressed one, how to unpack it first. The command does as it says, also
// where the logs lie in a directory whose name holds a blank (each of its
// paths one word).
TEST(Unmark, ANightRotatedAwaySaysWhereItIs) {
  const struct {
    const char* rotated;  // the first night's log renamed to this
    bool laterNight;      // tolvane.log holds a later night, and --night asks for the first
    const char* within;   // the logs moved into this directory of the log directory, or none
  } cases[] = {{"tolvane.log.1", false, nullptr},      {"tolvane.log-20261217", false, nullptr},
               {"tolvane.log.1", true, nullptr},       {"tolvane.log.2.gz", false, nullptr},
               {"tolvane.log.2.gz", true, nullptr},    {"tolvane.log.1", false, "old logs"},
               {"tolvane.log.2.gz", false, "old logs"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rotated) + (c.laterNight ? ", --night" : "") +
                 (c.within != nullptr ? std::string(", in ") + c.within : ""));
    NightBoard nb;
    ASSERT_TRUE(nb.firstNight());
    const std::string board = dirOf(nb.board);
    const std::string dir = c.within != nullptr ? nb.logs.path(c.within) : nb.logDir();
    if (c.within != nullptr) {
      ASSERT_TRUE(std::filesystem::create_directory(dir));
    }
    const std::string live = dir + "/tolvane.log";
    std::filesystem::rename(nb.log(), dir + "/" + c.rotated);
    ASSERT_TRUE(gen::writeFile(live, ""));
    std::vector<std::string> args = {"--from-log", live};
    std::string night;  // the command's --night
    if (c.laterNight) {
      // A night of the next summer in the new log, which marks nobody more.
      ASSERT_EQ(nb.night(kNight2).status, 0);
      nb.board.putUsers(nb.afterNight);
      args.insert(args.end(), {"--night", "2026-12-16"});
      night = " --night \"2026-12-16\"";
    }
    const std::string liveLog = readText(live);
    std::string rotated = dir + "/" + c.rotated;
    const bool packed = rotated.ends_with(".gz");
    if (packed) rotated.resize(rotated.size() - 3);
    // A path in a command, as a shell takes it back.
    const auto word = [](const std::string& path) {
      return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
    };
    const std::string take = "tolvane-unmark -C " + board + " --from-log " + word(rotated) + night;
    const RunResult r = nb.unmark(args, kAfterNight2);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::string none = "tolvane-unmark: nothing changed: the log " + live +
                             " holds no night of tolvane in " + board +
                             (c.laterNight ? " on 2026-12-16" : "");
    if (packed) {
      EXPECT_EQ(r.err, none + "; the compressed log " + rotated + ".gz beside it may hold " +
                           (c.laterNight ? "it" : "one") +
                           ". Unpack it first, keeping the compressed one, take the night "
                           "back from the unpacked log, then remove it:\n  gunzip -k " +
                           word(rotated + ".gz") + "\n  " + take + "\n  rm " + word(rotated) +
                           "\n");
      std::filesystem::copy_file(rotated + ".gz", rotated);  // as gunzip -k unpacks it
    } else {
      EXPECT_EQ(r.err, none + ", but the rotated log " + rotated +
                           " beside it does. Take it back from there:\n  " + take + "\n");
    }
    EXPECT_TRUE(sameBytes(nb.afterNight, nb.board.users()));
    EXPECT_EQ(readText(live), liveLog);
    // The command given, run as it stands.
    RunOptions o;
    o.now = kAfterNight2;
    o.args = {"--wait", "0", "-C", board, "--from-log", rotated};
    if (c.laterNight) o.args.insert(o.args.end(), {"--night", "2026-12-16"});
    const RunResult again = nb.run(o);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(sameBytes(nb.before, nb.board.users()));
  }
}

// Rotated logs whose order cannot be told refuse a take-back whole: an
// unpacked copy left beside a later .gz (logrotate has moved the .gz on since
// it was unpacked, so the copy may be stale), and numbered and dated logs side
// by side. Taking the night back regardless could clear a mark that a later
// take-back logged there had cleared and a hand set again.
TEST(Unmark, RotatedLogsOfUnknownOrderAreRefused) {
  const struct {
    const char* night;                 // the first night's log renamed to this
    std::vector<const char*> besides;  // other logs of the rotation
    const char* said;
  } cases[] = {
      {"tolvane.log.3", {"tolvane.log.2", "tolvane.log.2.gz"}, "lies beside"},
      {"tolvane.log-20261217", {"tolvane.log.1"}, "named both by number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.night);
    NightBoard nb;
    ASSERT_TRUE(nb.firstNight());
    std::filesystem::rename(nb.log(), nb.logs.path(c.night));
    for (const char* name : c.besides) ASSERT_TRUE(gen::writeFile(nb.logs.path(name), ""));
    const RunResult r = nb.unmark({"--from-log", nb.logs.path(c.night)});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_TRUE(sameBytes(nb.afterNight, nb.board.users()));
  }
}

// What came after a night may be in newer logs: those rotated since, beside
// the one given. A dry run reads them as the take-back does; a newer log that
// is compressed leaves the night unknown.
TEST(Unmark, NewerLogsTellWhatCameAfter) {
  // Rotated by number, or by date as logrotate's dateext names them.
  const struct {
    const char* older;
    const char* newer;
  } rotations[] = {{"tolvane.log.2", "tolvane.log.1"},
                   {"tolvane.log-20261216", "tolvane.log-20270601"}};
  for (const auto& rotation : rotations) {
    SCOPED_TRACE(rotation.older);
    NightBoard nb;
    ASSERT_TRUE(nb.firstNight());
    const Bytes& before = nb.before;
    const Bytes& afterNight1 = nb.afterNight;
    std::filesystem::rename(nb.log(), nb.logs.path(rotation.older));
    ASSERT_EQ(nb.unmark({"--log-dir", nb.logDir(), "Bernd"}).status, 0);
    ASSERT_EQ(nb.night(kNight2).status, 0);  // marks Bernd again
    std::filesystem::rename(nb.log(), nb.logs.path(rotation.newer));
    const Bytes afterNight2 = nb.board.users();
    ASSERT_EQ(flagsOf(afterNight2, 2), kDeleteMark);

    const std::string said = "Skipped: user no. 3 (Bernd): the night of ";
    RunResult r =
        nb.unmark({"--dry-run", "--from-log", nb.logs.path(rotation.older)}, kAfterNight2);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    EXPECT_TRUE(sameBytes(afterNight2, nb.board.users()));

    r = nb.unmark({"--from-log", nb.logs.path(rotation.older)}, kAfterNight2);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Read the night from " + nb.logs.path(rotation.older) +
                         ", and what came after it from " + nb.logs.path(rotation.newer) + ".\n"),
              std::string::npos)
        << r.out;
    Bytes expected = afterNight2;
    for (std::size_t k = 0; k < before.size() / kImageSize; ++k) {
      if (k != 2 && flagsOf(afterNight1, k) != flagsOf(before, k)) {
        expected = withFlags(expected, k, flagsOf(before, k));
      }
    }
    EXPECT_TRUE(sameBytes(expected, nb.board.users()));

    // The newer log compressed: what came after cannot be known.
    nb.board.putUsers(afterNight2);
    std::filesystem::rename(nb.logs.path(rotation.newer),
                            nb.logs.path(std::string(rotation.newer) + ".gz"));
    r = nb.unmark({"--from-log", nb.logs.path(rotation.older)}, kAfterNight2);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(std::string(rotation.newer) + ".gz is compressed"), std::string::npos)
        << r.err;
    EXPECT_TRUE(sameBytes(afterNight2, nb.board.users()));
  }
}

// A night taken back clears only records that are still as that night left
// them: the same bytes but the flags word (its fingerprint), the flags word
// it wrote, and no later section naming them. Two users of one name and a
// pack in between, a user who called, and a log of 1.2.0 (no fingerprints)
// followed by new nights.
TEST(Unmark, ANightNeverTouchesAUserItDidNotMark) {
  const std::vector<User> users = {{"Sysop", 10, 0, daysBefore(1)},
                                   {"Bob", 2, 0, daysBefore(200)},
                                   {"Bob", 2, 0, daysBefore(10)},
                                   {"Carl", 2, 0, daysBefore(150)},
                                   {"Dora", 2, 0, daysBefore(5)}};
  auto record = [](const Bytes& file, std::size_t k) {
    return Bytes(file.begin() + static_cast<long>(k * kImageSize),
                 file.begin() + static_cast<long>((k + 1) * kImageSize));
  };
  {
    SCOPED_TRACE("the first Bob removed by a pack, the second marked by hand");
    NightBoard nb(gen::makeUserFile(users));
    ASSERT_TRUE(nb.firstNight());  // marks Bob (no. 2) and Carl (no. 4)
    const Bytes& night = nb.afterNight;
    Bytes packed;
    for (const std::size_t k : {0U, 2U, 3U, 4U}) {
      const Bytes r = record(night, k);
      packed.insert(packed.end(), r.begin(), r.end());
    }
    const Bytes newcomers = gen::makeUserFile({{"Sysop", 10, 0, daysBefore(1)},
                                               {"New", 2, 0, daysBefore(0)},
                                               {"Newer", 2, 0, daysBefore(0)}});
    packed.insert(packed.end(), newcomers.begin() + kImageSize, newcomers.end());
    packed = withFlags(packed, 1, kDeleteMark);  // the second Bob, marked by hand
    nb.board.putUsers(packed);
    const RunResult r = nb.unmark({"--from-log", nb.log()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("Skipped: user no. 2 (Bob): the record has changed since that night"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Skipped: user no. 4 (Carl): the record holds another name now (Dora)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(sameBytes(packed, nb.board.users()));
  }
  {
    SCOPED_TRACE("Carl called since the night");
    NightBoard nb(gen::makeUserFile(users));
    ASSERT_TRUE(nb.firstNight());
    Bytes called = nb.afterNight;
    encodeU16(&called[3 * kImageSize + kAgeDateOffset], daysBefore(0));
    nb.board.putUsers(called);
    const RunResult r = nb.unmark({"--from-log", nb.log()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("Cleared 1")),
              clearedLine(2, "Bob") +
                  "Skipped: user no. 4 (Carl): the record has changed since that night (the "
                  "user called, or it was edited); if it is the same user: tolvane-unmark -C " +
                  dirOf(nb.board) + " --record 4\n");
    Bytes expected = withFlags(called, 1, 0);
    EXPECT_TRUE(sameBytes(expected, nb.board.users()));
    EXPECT_NE(readText(nb.log()).find("  skipped: record 4 name \"Carl\": the record has changed"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("a night logged by 1.2.0, then new nights");
    NightBoard nb(gen::makeUserFile(users));
    ASSERT_TRUE(nb.firstNight());
    const std::string old = std::regex_replace(
        std::regex_replace(nb.nightLog, std::regex(" fingerprint 0x[0-9A-F]{16}"), ""),
        std::regex(", records [0-9]+\n"), "\n");
    ASSERT_EQ(old.find("fingerprint"), std::string::npos);
    ASSERT_TRUE(gen::writeFile(nb.log(), old));
    ASSERT_EQ(nb.unmark({"--log-dir", nb.logDir(), "--record", "2"}).status, 0);
    ASSERT_EQ(nb.night(kNight2).status, 0);  // marks Bob again, and Dora
    const Bytes afterNight2 = nb.board.users();
    const RunResult r = nb.unmark({"--from-log", nb.log(), "--night", kNight1}, kAfterNight2);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Skipped: user no. 2 (Bob): the night of 2027-06-01"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(clearedLine(4, "Carl")), std::string::npos) << r.out;
    EXPECT_TRUE(sameBytes(withFlags(afterNight2, 3, 0), nb.board.users()));
    // The 1.2.0 night on a board that holds fewer records than its count line.
    Bytes cut = afterNight2;
    cut.resize(4 * kImageSize);
    nb.board.putUsers(cut);
    const RunResult refused = nb.unmark({"--from-log", nb.log(), "--night", kNight1}, kAfterNight2);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("fewer than the 5 the night of"), std::string::npos) << refused.err;
    EXPECT_TRUE(sameBytes(cut, nb.board.users()));
  }
}

// Generated histories of a board between a night and its take-back: hand
// edits and marks, runs of tolvane by hand, packs, newcomers whose names are
// taken already, a second night, take-backs by number, rotations of both
// kinds. Each record carries an identity of its own in bytes the programs
// never read, so that the test knows who is who. The take-back of the first
// night changes only records that night marked, back to their flags before
// it; and, where no pack came between, it restores every one of them that
// nothing touched since.
TEST(Unmark, GeneratedHistoriesTakeBackOnlyTheNightsOwnUsers) {
  constexpr std::size_t kIdAt = 200;  // eight bytes no program reads
  auto idOf = [&](const Bytes& file, std::size_t k) {
    std::uint64_t id = 0;
    std::memcpy(&id, &file[k * kImageSize + kIdAt], sizeof id);
    return id;
  };
  const char* const names[] = {"Bob", "Anna", "Carl", "Bob", "Dora", "Eve"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::uint64_t nextId = 1;
    auto newUsers = [&](std::size_t n, bool first) {
      std::vector<User> list;
      if (first) list.push_back({"Sysop", 10, 0, daysBefore(1)});
      for (std::size_t i = 0; i < n; ++i) {
        list.push_back({names[pick(6)], static_cast<std::int16_t>(pick(3) + 1), 0,
                        daysBefore(static_cast<int>(pick(300)))});
      }
      Bytes bytes = gen::makeUserFile(list);
      if (!first) bytes.erase(bytes.begin(), bytes.begin() + kImageSize);
      for (std::size_t k = 0; k < bytes.size() / kImageSize; ++k, ++nextId) {
        std::memcpy(&bytes[k * kImageSize + kIdAt], &nextId, sizeof nextId);
      }
      return bytes;
    };
    NightBoard nb(newUsers(20, true));
    ASSERT_TRUE(nb.firstNight());
    const Bytes& before = nb.before;
    const Bytes& now = nb.afterNight;
    std::map<std::uint64_t, std::uint16_t> marked;  // by the night: id, flags before
    for (std::size_t k = 0; k < now.size() / kImageSize; ++k) {
      if (flagsOf(now, k) != flagsOf(before, k)) marked[idOf(now, k)] = flagsOf(before, k);
    }
    std::string nightLog = nb.log();
    std::set<std::uint64_t> touched;  // changed since the night by anyone else
    bool packed = false;
    auto touch = [&](const Bytes& was, const Bytes& is) {
      std::map<std::uint64_t, Bytes> old;
      for (std::size_t k = 0; k < was.size() / kImageSize; ++k) {
        old[idOf(was, k)] = Bytes(was.begin() + static_cast<long>(k * kImageSize),
                                  was.begin() + static_cast<long>((k + 1) * kImageSize));
      }
      for (std::size_t k = 0; k < is.size() / kImageSize; ++k) {
        const auto it = old.find(idOf(is, k));
        if (it != old.end() && !std::equal(it->second.begin(), it->second.end(),
                                           is.begin() + static_cast<long>(k * kImageSize))) {
          touched.insert(it->first);
        }
      }
    };
    for (int step = 0; step < 6; ++step) {
      const Bytes was = nb.board.users();
      Bytes is = was;
      const std::size_t count = is.size() / kImageSize;
      if (count < 2) break;  // the first record alone is left
      const std::size_t k = 1 + pick(count - 1);
      switch (pick(9)) {
        case 0:  // the user called
          encodeU16(&is[k * kImageSize + kAgeDateOffset], daysBefore(0));
          break;
        case 1:  // marked or unmarked in the board's user editor
          is = withFlags(is, k, static_cast<std::uint16_t>(flagsOf(is, k) ^ kDeleteMark));
          break;
        case 2:
        case 8: {  // tolvane run by hand
          RunOptions o;
          o.now = kAfterNight2;
          ASSERT_EQ(runTolvane(nb.board, o).status, 0);
          is = nb.board.users();
          break;
        }
        case 3: {  // the maintenance removes the marked users
          Bytes kept(is.begin(), is.begin() + kImageSize);
          for (std::size_t r = 1; r < count; ++r) {
            if ((flagsOf(is, r) & kDeleteMark) == 0) {
              kept.insert(kept.end(), is.begin() + static_cast<long>(r * kImageSize),
                          is.begin() + static_cast<long>((r + 1) * kImageSize));
            }
          }
          packed = packed || kept.size() != is.size();
          // ... and the board grows back by as many newcomers.
          if (kept.size() != is.size()) {
            const Bytes more = newUsers((is.size() - kept.size()) / kImageSize, false);
            kept.insert(kept.end(), more.begin(), more.end());
          }
          is = kept;
          break;
        }
        case 4: {  // newcomers, their names taken already
          const Bytes more = newUsers(1 + pick(4), false);
          is.insert(is.end(), more.begin(), more.end());
          break;
        }
        case 5:  // a second night, logged
          ASSERT_EQ(nb.night(kNight2).status, 0);
          is = nb.board.users();
          break;
        case 6:  // a take-back by number, logged
          ASSERT_LE(nb.unmark({"--log-dir", nb.logDir(), "--record", std::to_string(k + 1)}).status,
                    1);
          is = nb.board.users();
          break;
        default:  // the log rotated, by number or by date
          if (std::filesystem::exists(nb.log())) {
            const std::string to = nb.logs.path(
                nightLog == nb.log() ? (seed % 2 == 0 ? "tolvane.log.1" : "tolvane.log-20270101")
                                     : "tolvane.log-20270201");
            if (nightLog == nb.log()) nightLog = to;
            if (!std::filesystem::exists(to)) std::filesystem::rename(nb.log(), to);
          }
          break;
      }
      nb.board.putUsers(is);
      touch(was, is);
    }
    const Bytes at = nb.board.users();
    const RunResult r = nb.unmark({"--from-log", nightLog, "--night", kNight1}, kAfterNight2);
    ASSERT_LE(r.status, 2) << r.out << r.err;
    const Bytes after = nb.board.users();
    ASSERT_EQ(after.size(), at.size());
    for (std::size_t k = 0; k < at.size() / kImageSize; ++k) {
      const std::uint64_t id = idOf(at, k);
      const auto night = marked.find(id);
      if (flagsOf(after, k) != flagsOf(at, k)) {
        ASSERT_NE(night, marked.end()) << "record " << k + 1 << " was not the night's" << r.out;
        EXPECT_EQ(flagsOf(after, k), night->second);
      } else if (night != marked.end() && !packed && touched.count(id) == 0 && r.status != 2) {
        ADD_FAILURE() << "record " << k + 1 << " not restored\n" << r.out << r.err;
      }
      for (std::size_t i = 0; i < kImageSize; ++i) {
        if (i != kFlagsOffset && i != kFlagsOffset + 1) {
          ASSERT_EQ(after[k * kImageSize + i], at[k * kImageSize + i]);
        }
      }
    }
  }
}

// A take-back that waits for user.bbs holds no lock a night needs: the night
// meanwhile meets the busy user.bbs itself (status 1), not a lock of the
// take-back's (status 11).
TEST(Unmark, ATakeBackThatWaitsKeepsNoNightOut) {
  NightBoard nb;
  ASSERT_TRUE(nb.firstNight());
  const HeldLock held = nb.lockUserFile();
  ASSERT_TRUE(held.held());
  const Started run = nb.startWaiting();
  const RunResult night = nb.night(kAfterNight1);
  signalRun(run, SIGTERM);
  const RunResult r = finishRun(run);
  EXPECT_EQ(night.status, 1) << night.err;
  EXPECT_EQ(night.err.find("tolvane.lock"), std::string::npos) << night.err;
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
}

// A board for names and numbers: users of every kind, marked or not.
std::vector<User> namedBoard() {
  return {
      {"Sysop", 10, kDeleteMark, daysBefore(3000)},            // 1: the first record
      {"Anna", 2, 0, daysBefore(12)},                          // 2: not marked
      {"\231berg", 2, kDeleteMark, daysBefore(200)},           // 3: Öberg, marked again by a run
      {"Back\\slash", 2, kDeleteMark, daysBefore(10)},         // 4: not marked again
      {"Bell\x07", -2, kDeleteMark, daysBefore(30)},           // 5: marked again
      {"Twin", 2, kDeleteMark, daysBefore(200)},               // 6: marked again
      {"Twin", 2, kDeleteMark, daysBefore(10)},                // 7: not marked again
      {"Carla", 2, kDeleteMark | kKeepMark, daysBefore(400)},  // 8: kept
      {"Hans", 2, kDeleteMark, daysBefore(200)},               // 9: marked again
      {"-Dash", 2, kDeleteMark, daysBefore(10)},               // 10: an option's look
      {"Kept", 2, kKeepMark, daysBefore(400)},                 // 11: kept, not marked
  };
}

struct NameCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string out;                                         // status 0 and 1: all of it
  std::vector<std::pair<std::size_t, std::uint16_t>> set;  // records' new flags
  std::string logged = {};                                 // the section's lines after the first
  const char* says = nullptr;                              // status 2: in the message
  const char* tail = nullptr;  // the section's date line after the board, when not by name
                               // with "cleared N"
};

// Users by name, as a person types them, and by number: each name must pick
// exactly one user, or nothing changes at all.
TEST(Unmark, UsersByNameOrNumber) {
  const std::string dry = "Would clear the delete mark of user no. ";
  const NameCase cases[] = {
      {"a name in UTF-8",
       {"\u00d6berg"},
       0,
       clearedLine(3, "\u00d6berg") + "Cleared 1 delete mark.\n" + markedAgainOne(true),
       {{2, 0}},
       "  cleared: record 3 flags 0x0001 to 0x0000 name \"\\x99berg\"\n"},
      {"the \\xNN and \\\\ forms",
       {"Bell\\x07", "Back\\\\slash"},
       0,
       clearedLine(4, "Back\\\\slash") + clearedLine(5, "Bell\\x07") + "Cleared 2 delete marks.\n" +
           markedAgain(1),
       {{3, 0}, {4, 0}},
       "  cleared: record 4 flags 0x0001 to 0x0000 name \"Back\\\\slash\"\n"
       "  cleared: record 5 flags 0x0001 to 0x0000 name \"Bell\\x07\"\n"},
      {"the first record and a kept user",
       {"Carla", "Sysop"},
       0,
       clearedLine(1, "Sysop") + clearedLine(8, "Carla") + "Cleared 2 delete marks.\n" +
           markedAgain(0),
       {{0, 0}, {7, kKeepMark}},
       "  cleared: record 1 flags 0x0001 to 0x0000 name \"Sysop\"\n"
       "  cleared: record 8 flags 0x0003 to 0x0002 name \"Carla\"\n"},
      {"by number",
       {"--record", "7"},
       0,
       clearedLine(7, "Twin") + "Cleared 1 delete mark.\n" + markedAgainOne(false),
       {{6, 0}},
       "  cleared: record 7 flags 0x0001 to 0x0000 name \"Twin\"\n"},
      {"a name and its number",
       {"Hans", "--record=9"},
       0,
       clearedLine(9, "Hans") + "Cleared 1 delete mark.\n" + markedAgainOne(true),
       {{8, 0}},
       "  cleared: record 9 flags 0x0001 to 0x0000 name \"Hans\"\n"},
      {"--keep",
       {"--keep", "Hans", "Carla"},
       0,
       clearedLine(8, "Carla") + clearedLine(9, "Hans", true) + "Cleared 2 delete marks.\n" +
           kKeptText,
       {{7, kKeepMark}, {8, kKeepMark}},
       "  cleared: record 8 flags 0x0003 to 0x0002 name \"Carla\"\n"
       "  cleared: record 9 flags 0x0001 to 0x0002 name \"Hans\"\n"},
      {"a user not marked beside one marked",
       {"Anna", "Hans"},
       0,
       clearedLine(9, "Hans") + "Left alone: user no. 2 (Anna) is not marked\n" +
           "Cleared 1 delete mark.\n" + markedAgainOne(true),
       {{8, 0}},
       "  cleared: record 9 flags 0x0001 to 0x0000 name \"Hans\"\n"},
      {"a name after --",
       {"--", "-Dash"},
       0,
       clearedLine(10, "-Dash") + "Cleared 1 delete mark.\n" + markedAgainOne(false),
       {{9, 0}},
       "  cleared: record 10 flags 0x0001 to 0x0000 name \"-Dash\"\n"},
      {"a user not marked alone",
       {"Anna"},
       1,
       "Left alone: user no. 2 (Anna) is not marked\n"
       "Nothing to take back: nobody named carries the delete mark.\n",
       {}},
      {"--dry-run",
       {"--dry-run", "Hans", "Sysop"},
       0,
       dry + "1 (Sysop)\n" + dry + "9 (Hans)\n" +
           "Would clear 2 delete marks; nothing was changed (--dry-run).\n" + markedAgain(1),
       {}},
      // --keep sets the keep mark of a user who carries no delete mark (it
      // alone), --unkeep takes it back (the delete mark left as it is).
      {"--keep on a user not marked",
       {"--keep", "Anna"},
       0,
       "Set the keep mark of user no. 2 (Anna)\n" + kKeptOneText,
       {{1, kKeepMark}},
       "  kept: record 2 flags 0x0000 to 0x0002 name \"Anna\"\n",
       nullptr,
       ": by name: cleared 0, kept 1, keep mark set"},
      {"--keep on a user not marked, by number",
       {"--record", "2", "--keep"},
       0,
       "Set the keep mark of user no. 2 (Anna)\n" + kKeptOneText,
       {{1, kKeepMark}},
       "  kept: record 2 flags 0x0000 to 0x0002 name \"Anna\"\n",
       nullptr,
       ": by number: cleared 0, kept 1, keep mark set"},
      {"--keep on a user not marked and one marked",
       {"--keep", "Hans", "Anna"},
       0,
       "Set the keep mark of user no. 2 (Anna)\n" + clearedLine(9, "Hans", true) +
           "Cleared 1 delete mark, and set the keep mark of 1 user not marked.\n" + kKeptText,
       {{1, kKeepMark}, {8, kKeepMark}},
       "  kept: record 2 flags 0x0000 to 0x0002 name \"Anna\"\n"
       "  cleared: record 9 flags 0x0001 to 0x0002 name \"Hans\"\n",
       nullptr,
       ": by name: cleared 1, kept 1, keep mark set"},
      {"--keep on a user who keeps already",
       {"--keep", "Kept"},
       1,
       "Left alone: user no. 11 (Kept) is not marked and carries the keep mark already\n"
       "Nothing to do: nobody named carries the delete mark, and each carries the keep mark "
       "already.\n",
       {}},
      {"--keep --dry-run on a user not marked",
       {"--keep", "--dry-run", "Anna"},
       0,
       "Would set the keep mark of user no. 2 (Anna)\n"
       "Would set 1 keep mark; nothing was changed (--dry-run).\n",
       {}},
      {"--unkeep",
       {"--unkeep", "Kept", "--record", "8"},
       0,
       "Took back the keep mark of user no. 8 (Carla)\n"
       "Took back the keep mark of user no. 11 (Kept)\n"
       "Took back 2 keep marks.\n"
       "Without the keep mark a run of tolvane marks these users once their limit is passed; a "
       "run now would mark 2 of them.\n",
       {{7, kDeleteMark}, {10, 0}},
       "  keep taken back: record 8 flags 0x0003 to 0x0001 name \"Carla\"\n"
       "  keep taken back: record 11 flags 0x0002 to 0x0000 name \"Kept\"\n",
       nullptr,
       ": by name and number: cleared 0, keep taken back 2"},
      {"--unkeep on users who keep none",
       {"--unkeep", "Anna", "--record", "9"},
       1,
       "Left alone: user no. 2 (Anna) carries no keep mark\n"
       "Left alone: user no. 9 (Hans) carries no keep mark\n"
       "Nothing to take back: nobody named carries the keep mark.\n",
       {}},
      {"--unkeep --dry-run",
       {"--dry-run", "--unkeep", "Carla"},
       0,
       "Would take back the keep mark of user no. 8 (Carla)\n"
       "Would take back 1 keep mark; nothing was changed (--dry-run).\n"
       "Without the keep mark a run of tolvane marks this user once the limit is passed; a run "
       "now would mark this user.\n",
       {}},
      {"an unknown name", {"Nobody"}, 2, "", {}, {}, "no user is named \"Nobody\""},
      {"a name of two users", {"Twin"}, 2, "", {}, {}, "\"Twin\" names 2 users, numbers 6 7"},
      {"a name in other case",
       {"HANS"},
       2,
       "",
       {},
       {},
       "alike but for case or blanks around it:\n  user no. 9 (Hans)"},
      {"a number beyond the file",
       {"--record", "12"},
       2,
       "",
       {},
       {},
       "there is no user no. 12: user.bbs holds 11 users"},
      {"a character outside the code page", {"Hans \u20ac"}, 2, "", {}, {}, "\u20ac"},
      {"a name as the report cuts it",
       {"Ha\u2026"},
       2,
       "",
       {},
       {},
       "The names that begin so:\n  user no. 9 (Hans)"},
      {"one unknown among known names",
       {"Hans", "Carla", "Nobody"},
       2,
       "",
       {},
       {},
       "no user is named \"Nobody\""},
  };
  const Bytes before = gen::makeUserFile(namedBoard());
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    NightBoard nb(before);
    std::vector<std::string> args = {"--log-dir", nb.logDir()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = nb.unmark(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    Bytes expected = before;
    for (const auto& [k, flags] : c.set) expected = withFlags(expected, k, flags);
    EXPECT_TRUE(sameBytes(expected, nb.board.users()));
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    }
    if (c.set.empty()) {
      EXPECT_FALSE(std::filesystem::exists(nb.log()));
    } else if (c.tail != nullptr) {
      EXPECT_EQ(readText(nb.log()), "== 2026-12-16 13:00:00 +0000 tolvane-unmark in " +
                                        dirOf(nb.board) + c.tail + "\n" + c.logged);
    } else {
      EXPECT_EQ(readText(nb.log()),
                "== 2026-12-16 13:00:00 +0000 tolvane-unmark in " + dirOf(nb.board) +
                    (std::string_view(c.what) == "by number"               ? ": by number"
                     : std::string_view(c.what) == "a name and its number" ? ": by name and number"
                                                                           : ": by name") +
                    ": cleared " + std::to_string(c.set.size()) +
                    (c.args[0] == "--keep" ? ", keep mark set" : "") + "\n" + c.logged);
    }
  }
}

// Cases in which tolvane-unmark, given no log directory, looks for the
// nightly job's log in the directory compiled in as its default: in the dev
// and asan builds a folder of the build (build/<preset>/default-log) that no
// test fills; scripts/check-package runs them against the installed
// programs only in a mount namespace of their own. The default holds no log
// when they start, and nothing of theirs after.
class UnmarkDefaultLog : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = defaultLogDir();
    ASSERT_FALSE(dir_.empty());
    ASSERT_FALSE(std::filesystem::exists(dir_ + "/tolvane.log"))
        << "these cases need a default log directory that holds no log: " << dir_;
  }
  void TearDown() override {
    for (const char* name : {"tolvane.log", "tolvane.lock"}) {
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + name)) << dir_ << "/" << name;
    }
  }

 private:
  std::string dir_;
};

// The section goes to tolvane.log beside the log read, a rotated one too;
// to $TOLVANE_LOG_DIR, which a relative path names from where it was
// started, as for tolvane-nightly (the job's lock is there too); nowhere for
// a log of another name, which is noted. A night that also found an earlier
// job's report says that its users are not taken back.
TEST_F(UnmarkDefaultLog, WhereTheSectionGoes) {
  struct Case {
    const char* what;
    const char* logName;  // the night's log renamed to this
    bool envLogDir;       // TOLVANE_LOG_DIR names the log directory
    bool inLogDir;        // started there, the board by -C, relative paths
    bool leftover;        // a killed job's report lay in the log directory
    bool sectionInLive;   // appended to tolvane.log
    const char* says;     // in standard error, or null: nothing there
  };
  const Case cases[] = {
      {"the live log", "tolvane.log", false, false, false, true, nullptr},
      {"a rotated log", "tolvane.log.1", false, false, false, true, nullptr},
      {"a log of another name", "night.log", false, false, false, false,
       "note: nothing was added to a log: "},
      {"a log of another name, TOLVANE_LOG_DIR", "night.log", true, false, false, true, nullptr},
      {"TOLVANE_LOG_DIR=.", "night.log", true, true, false, true, nullptr},
      {"a night that found an earlier job's report", "tolvane.log", false, false, true, true,
       "also found the report of an earlier job that did not log it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NightBoard nb;
    if (c.leftover) {
      ASSERT_TRUE(gen::writeFile(nb.logs.path("tolvane-run.99.txt"), "16 User\n"));
    }
    ASSERT_TRUE(nb.firstNight());
    const std::string& nightLog = nb.nightLog;
    const std::string read = nb.logs.path(c.logName);
    std::filesystem::rename(nb.log(), read);
    RunOptions o;
    o.now = kAfterNight1;
    o.args = {"--wait", "0", "--from-log", read};
    if (c.inLogDir) o.args = {"--wait", "0", "-C", dirOf(nb.board), "--from-log", c.logName};
    if (c.envLogDir) o.extraEnv = {"TOLVANE_LOG_DIR=" + (c.inLogDir ? "." : nb.logDir())};
    const RunResult r = nb.run(o, c.inLogDir ? &nb.logs : nullptr);
    EXPECT_FALSE(std::filesystem::exists(nb.board.path("tolvane.log")));
    EXPECT_FALSE(std::filesystem::exists(nb.board.path("tolvane.lock")));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(sameBytes(nb.before, nb.board.users()));
    if (c.says == nullptr) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    const bool readIsLive = read == nb.log();
    if (!readIsLive) {
      EXPECT_EQ(readText(read), nightLog);  // the log read is left as it was
    }
    if (c.sectionInLive) {
      std::string live = readText(nb.log());
      if (readIsLive) {
        ASSERT_TRUE(live.starts_with(nightLog));
        live.erase(0, nightLog.size());
      }
      EXPECT_TRUE(live.starts_with("== 2026-12-16 13:00:00 +0000 tolvane-unmark in " +
                                   dirOf(nb.board) + ": took back the night of " + kNight1Line +
                                   ": cleared 5, skipped 0\n"))
          << live;
    } else {
      EXPECT_FALSE(std::filesystem::exists(nb.log()));
    }
  }
}

// A log that is not there, of no rotation's name: nothing is changed.
TEST_F(UnmarkDefaultLog, ALogThatIsNotThereChangesNothing) {
  NightBoard nb;
  ASSERT_TRUE(nb.firstNight());
  const RunResult r = nb.unmark({"--from-log", nb.logs.path("absent.log")});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
  EXPECT_TRUE(sameBytes(nb.afterNight, nb.board.users()));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
    text.replace(at, from.size(), to);
  return text;
}

// Logs that cannot say what a night marked, or hold no such night: nothing
// is changed, and nothing is added to the log.
TEST(Unmark, NightsThatCannotBeKnownChangeNothing) {
  NightBoard nb;
  ASSERT_TRUE(nb.firstNight());
  const Bytes& night = nb.afterNight;
  const std::string& log = nb.nightLog;
  const std::string board = dirOf(nb.board);
  const std::string lastLine = log.substr(log.rfind('\n', log.size() - 2) + 1);
  ASSERT_TRUE(lastLine.starts_with("  marked: record 14 flags 0x0000 fingerprint 0x")) << log;
  const std::string earlier = "== 2026-12-15 03:00:01 +0000 tolvane";
  struct Case {
    const char* what;
    std::string log;
    std::vector<std::string> args;
    int status;
    std::string says;  // in standard error, or for status 1 in standard output
  };
  const Case cases[] = {
      {"an old shell job's night",
       earlier + " in " + board +
           ": status 0\n  16 User\n  User Bernd (120 Tage) wurde gel\xc3\xb6scht\n",
       {},
       2,
       "logged before the log named the users"},
      {"the latest night of the old shell job",
       log + earlier + " in " + board + ": status 0\n",
       {},
       2,
       "logged before the log named the users"},
      {"a section cut short", log.substr(0, log.size() - lastLine.size()), {}, 2, "is not whole"},
      {"a section cut inside a line", log.substr(0, log.size() - 9), {}, 2, "is not whole"},
      {"a record named twice", log + lastLine, {}, 2, "is not whole"},
      {"its date line edited",
       replaced(log, "records 16\n", "records 16 (looked at)\n"),
       {},
       2,
       "is not whole"},
      {"nights of another board only",
       replaced(log, board, board + "2"),
       {},
       2,
       "holds no night of tolvane in " + board + "."},
      {"no night on that day", log, {"--night", "2026-12-15"}, 2, "on 2026-12-15"},
      {"two nights on that day",
       log + replaced(log, "12:00:00 +0000", "18:00:00 +0000"),
       {"--night", "2026-12-16"},
       2,
       "tolvane ran 2 times in"},
      // Messages name a night with its offset as +hh:mm, and --night takes
      // that form back as well as the date line's.
      {"two nights on that day, as the message names them",
       log + replaced(log, "12:00:00 +0000", "18:00:00 +0000"),
       {"--night", "2026-12-16"},
       2,
       "(--night \"2026-12-16 18:00:00 +00:00\"):\n  2026-12-16 12:00:00 +00:00 (line 1)\n  "
       "2026-12-16 18:00:00 +00:00 (line "},
      {"a night given with its offset as +hh:mm",
       earlier + " in " + board + ": status 0, newly marked 0, reported 1\n  16 User\n" + log,
       {"--night", "2026-12-15 03:00:01 +00:00"},
       1,
       "the night of 2026-12-15 03:00:01 +00:00 in " + board + " newly marked nobody"},
      {"a night the check refused",
       earlier + " was not run in " + board + ": the check refused it. Nobody was marked.\n" + log,
       {"--night", "2026-12-15"},
       1,
       "tolvane did not run in"},
      {"a night that marked nobody",
       earlier + " in " + board + ": status 0, newly marked 0, reported 1\n  16 User\n" + log,
       {"--night", "2026-12-15 03:00:01 +0000"},
       1,
       "newly marked nobody (status 0)"},
      {"a compressed log", std::string("\x1f\x8b\x08\0", 4) + log, {}, 3, "is compressed"},
      {"fewer \"maybe marked:\" lines than \"at most\" says",
       replaced(replaced(log, "status 0, newly marked 5", "status 3, newly marked at most 6"),
                "  marked: ", "  maybe marked: "),
       {},
       2,
       "is not whole"},
      {"a later night cut short",
       log + replaced(log, kNight1Line, "2026-12-17 12:00:00 +0000").substr(0, log.size() - 9),
       {"--night", kNight1},
       2,
       "is logged in a section that is not whole"},
      {"only a night stopped before its run",
       earlier + " in " + board + ": stopped by SIGTERM before the run; nobody was marked\n",
       {},
       1,
       "Nothing to take back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nb.put(night, c.log);
    std::vector<std::string> args = {"--from-log", nb.log()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = nb.unmark(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE((c.status == 1 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(sameBytes(night, nb.board.users()));
    EXPECT_EQ(readText(nb.log()), c.log);
  }
}

// Another program's lock on user.bbs, or a night running (the nightly job's
// lock), held for --wait: nothing changed, status 3. A dry run takes no lock
// of the log and adds nothing to it.
TEST_F(UnmarkDefaultLog, LocksHeldByOthers) {
  NightBoard nb;
  ASSERT_TRUE(nb.firstNight());
  const Bytes& night = nb.afterNight;
  const std::string& log = nb.nightLog;
  for (const short type : {short{F_WRLCK}, short{F_RDLCK}}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"Hans"}, std::vector<std::string>{"--from-log", nb.log()}}) {
      RunResult r;
      {
        const HeldLock held = nb.lockUserFile(type);
        ASSERT_TRUE(held.held());
        r = nb.unmark(args);
      }
      EXPECT_EQ(r.status, 3) << args[0];
      EXPECT_NE(r.err.find("another program held a lock on user.bbs for less than a minute"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(sameBytes(night, nb.board.users()));
      EXPECT_EQ(readText(nb.log()), log);
    }
  }

  const HeldLock held = nb.lockNightlyJob();
  ASSERT_TRUE(held.held());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--from-log", nb.log()},
        std::vector<std::string>{"--log-dir", nb.logDir(), "Hans"}}) {
    const RunResult r = nb.unmark(args);
    EXPECT_EQ(r.status, 3) << args[0];
    EXPECT_NE(
        r.err.find("the nightly job held " + nb.logDir() + "/tolvane.lock for less than a minute"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(sameBytes(night, nb.board.users()));
    EXPECT_EQ(readText(nb.log()), log);
  }
  const RunResult r = nb.unmark({"--dry-run", "--from-log", nb.log()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Would clear the delete mark of user no. 3 (Bernd)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Would clear 5 delete marks (the night of " + kNight1Shown +
                       "); nothing was changed (--dry-run).\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(sameBytes(night, nb.board.users()));
  EXPECT_EQ(readText(nb.log()), log);
}

// A stop while it waits for a lock ends it before anything is changed (the
// fixed clock never lets the wait run out).
TEST(Unmark, AStopWhileItWaitsChangesNothing) {
  NightBoard nb;
  ASSERT_TRUE(nb.firstNight());
  const Bytes& night = nb.afterNight;
  const std::string& log = nb.nightLog;
  struct Case {
    int signal;
    bool nightlyLock;  // the nightly job's lock held, else a lock on user.bbs
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(c.nightlyLock ? "the nightly job's lock" : "a lock on user.bbs");
    RunResult r;
    {
      const HeldLock held = c.nightlyLock ? nb.lockNightlyJob() : nb.lockUserFile();
      ASSERT_TRUE(held.held());
      const Started run = nb.startWaiting();
      signalRun(run, c.signal);
      r = finishRun(run);
    }
    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_NE(r.err.find("waiting up to 1 minute for it (--wait)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was changed."), std::string::npos) << r.err;
    EXPECT_TRUE(sameBytes(night, nb.board.users()));
    EXPECT_EQ(readText(nb.log()), log);
  }
}

// A user.bbs that cannot be written, or that standard output or error is:
// nothing changed, status 3.
TEST_F(UnmarkDefaultLog, FilesItCannotWrite) {
  const Bytes before = withMarks(gen::makeUserFile(mixedBoard()), kImageSize, kMixedMarks);
  struct Case {
    const char* what;
    const char* says;
    void (*prepare)(RunOptions& options, const Board& board);
  };
  const Case cases[] = {
      {"a read-only user.bbs", "can be read but not written",
       [](RunOptions& o, const Board& b) {
         ASSERT_EQ(chmod(b.path("user.bbs").c_str(), 0444), 0);
         o.asNobody = geteuid() == 0;
       }},
      {"standard output is user.bbs", "nothing changed: standard output is user.bbs itself",
       [](RunOptions& o, const Board&) {
         o.stdoutPath = "user.bbs";
         o.stdoutFlags = O_APPEND;
       }},
      {"standard error is user.bbs", nullptr,
       [](RunOptions& o, const Board&) {
         o.stderrPath = "user.bbs";
         o.stderrFlags = O_APPEND;
       }},
      {"no user.bbs", "there is no user.bbs in",
       [](RunOptions&, const Board& b) { ASSERT_EQ(unlink(b.path("user.bbs").c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NightBoard nb(before);
    RunOptions o;
    o.args = {"Hans", "Bernd"};
    c.prepare(o, nb.board);
    const RunResult r = nb.run(o);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    if (c.says != nullptr) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    const bool absent = std::string_view(c.what) == "no user.bbs";
    EXPECT_TRUE(sameBytes(absent ? Bytes{} : before, nb.board.users()));
  }
}

// Help, the version and wrong arguments with standard output or error on
// the board's user.bbs, here or as -C names it: not a byte lands in it.
TEST(Unmark, NothingIsWrittenIntoTheUserFile) {
  const NightBoard nb;
  const Board elsewhere;
  const std::string dir = dirOf(nb.board);
  struct Case {
    std::vector<std::string> args;
    bool here;  // run in the board's directory, else elsewhere
    bool err;   // standard error on user.bbs, else standard output
    int status;
  };
  const Case cases[] = {
      {{"--help"}, true, false, 3},
      {{"--version"}, true, false, 3},
      {{"--bogus"}, true, true, 64},
      {{"--record", "0"}, true, true, 64},
      {{"Hans"}, true, true, 3},
      {{"-C", dir, "--help"}, false, false, 3},
      {{"--bogus", "-C", dir}, false, true, 64},
      {{"--board=" + dir, "--help"}, false, false, 3},
      {{"-C", dir, "Hans"}, false, true, 3},
      {{"-C", dir, "Hans"}, false, false, 3},
  };
  for (const Case& c : cases) {
    std::string what = std::string(c.err ? "2>> " : ">> ") + (c.here ? "here" : "elsewhere");
    for (const std::string& a : c.args) what += " " + a;
    RunOptions o;
    o.args = c.args;
    (c.err ? o.stderrPath : o.stdoutPath) = nb.board.path("user.bbs");
    (c.err ? o.stderrFlags : o.stdoutFlags) = O_APPEND;
    const RunResult r = nb.run(o, c.here ? nullptr : &elsewhere);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_TRUE(sameBytes(nb.before, nb.board.users())) << what;
  }
}

// --help: within 80 columns, its exit statuses, and the log directory's
// default as the manual page gives it (the dev build's own default stands
// for /var/log/tolvane).
TEST(Unmark, HelpFitsAndSaysWhatThePageSays) {
  const NightBoard nb;
  RunOptions o;
  o.args = {"--help"};
  const RunResult r = nb.run(o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string help = replaced(r.out, defaultLogDir(), "/var/log/tolvane");
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80U) << line;
  }
  for (const char* said :
       {"--unkeep", "$TOLVANE_LOG_DIR, else the --from-log log's directory",
        "when its name begins with tolvane.log, else the nightly\n"
        "                   job's default when a tolvane.log is there:\n"
        "                   /var/log/tolvane)\n",
        "Exit status:\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  64 ", "\n  128+n "}) {
    EXPECT_NE(help.find(said), std::string::npos) << said << "\n" << help;
  }
  const std::string page = readText(std::string(TOLVANE_SOURCE_DIR) + "/man/tolvane-unmark.1");
  EXPECT_NE(page.find(".Pa /var/log/tolvane"), std::string::npos);
  EXPECT_NE(page.find(".Fl -unkeep"), std::string::npos);
}

TEST(Unmark, WrongArgumentsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--keep"},
      {"--from-log", "tolvane.log", "Hans"},
      {"--from-log", "tolvane.log", "--record", "9"},
      {"--night", "2026-12-16", "Hans"},
      {"--from-log", "tolvane.log", "--night", "2026-13-16"},
      {"--from-log", "tolvane.log", "--night", "yesterday"},
      {"--from-log"},
      {"--from-log="},
      {"--record", "0"},
      {"--record", "x"},
      {"--record", "-1"},
      {"--wait", "1441", "Hans"},
      {"--wait", "-1", "Hans"},
      {"--keep=yes", "Hans"},
      {"--unkeep"},
      {"--unkeep=yes", "Hans"},
      {"--keep", "--unkeep", "Hans"},
      {"--unkeep", "--from-log", "tolvane.log"},
      {"--unkeep", "--keep", "--record", "9"},
      {"-C", "", "Hans"},
      {"--log-dir", "", "Hans"},
      {"--bogus", "Hans"},
      {"-Hans"},
  };
  const NightBoard nb(withMarks(gen::makeUserFile(mixedBoard()), kImageSize, kMixedMarks));
  for (const std::vector<std::string>& args : cases) {
    std::string what;
    for (const std::string& a : args) what += "[" + a + "]";
    RunOptions o;
    o.args = args;
    const RunResult r = nb.run(o);
    EXPECT_EQ(r.status, 64) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_TRUE(r.err.starts_with("tolvane-unmark: ")) << what << ": " << r.err;
    EXPECT_NE(r.err.find("Usage: tolvane-unmark"), std::string::npos) << what;
    EXPECT_TRUE(sameBytes(nb.before, nb.board.users())) << what;
  }
}

}  // namespace
}  // namespace tolvane::e2e
