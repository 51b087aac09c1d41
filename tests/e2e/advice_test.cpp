// End-to-end: where the nightly job cannot run for its log directory, log or
// lock, the advice leads to a job of the board's user, the owner of
// user.bbs: the files given to that user, and the job run as that user when
// another (root, by mistake) started it; never the files given to the one
// who started it, after which the board's user's nights fail. Run as root,
// with nobody as the board's user and daemon as another user; skipped
// otherwise.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boards.h"
#include "core/userfile/user_record.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

constexpr int kBoardUser = 65534;  // nobody
constexpr int kOtherUser = 1;      // daemon
constexpr int kRoot = 0;

std::string nameOf(int uid) {
  const passwd* pw = getpwuid(static_cast<uid_t>(uid));
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

void own(const std::string& path, int uid) {
  ASSERT_EQ(lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)), 0) << path;
}

// A board of the board's user: its directory and user.bbs, one user gone
// long enough to be marked.
void putBoardOfTheBoardsUser(const Board& b) {
  b.putUsers(gen::makeUserFile({{"Sysop", 10, 0, daysBefore(1)}, {"Gone", 2, 0, daysBefore(200)}}));
  b.putLimits("NORMAL 90\n");
  own(b.path(""), kBoardUser);
  own(b.path("user.bbs"), kBoardUser);
}

// What lies in the log directory LOG before the night.
enum class Log { kNone, kDir, kLogFile, kLockFile, kHeldLock };

struct AdviceCase {
  const char* what;
  int runAs;
  Log log;
  int owner;                         // of the directory, or of the file in it
  std::vector<std::string> says;     // LOG and BOARD stand for the paths
  std::vector<std::string> saysNot;  // nowhere in the message
};

std::string filled(std::string text, const std::string& log, const std::string& board) {
  for (const auto& [name, value] :
       {std::pair<std::string, std::string>{"LOG", log}, {"BOARD", board}}) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), value);
      at += value.size();
    }
  }
  return text;
}

TEST(Advice, LeadsToAJobOfTheBoardsUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give the board and the log directory to other users";
  }
  const std::string board = nameOf(kBoardUser);
  const std::string runAs = "Run it as the board's user " + board +
                            ", who owns user.bbs: runuser -u " + board +
                            " -- tolvane-nightly --log-dir LOG --wait 0 BOARD.\n";
  const std::string chownRoot = "chown " + nameOf(kRoot);
  const std::string chownOther = "chown " + nameOf(kOtherUser);
  const AdviceCase cases[] = {
      {"no log directory, as the board's user",
       kBoardUser,
       Log::kNone,
       kBoardUser,
       {"the log directory LOG is missing", "install -d -o " + board + " -m 750 LOG.\n"},
       {"runuser"}},
      {"no log directory, as root",
       kRoot,
       Log::kNone,
       kRoot,
       {"install -d -o " + board + " -m 750 LOG. " + runAs},
       {"-o " + nameOf(kRoot)}},
      {"a directory of root, as the board's user",
       kBoardUser,
       Log::kDir,
       kRoot,
       {"belongs to " + nameOf(kRoot) + ", not to " + board,
        "Give the directory to the board's user: chown " + board + " LOG.\n"},
       {chownRoot, "runuser"}},
      {"a directory of another user, started as root",
       kRoot,
       Log::kDir,
       kOtherUser,
       {"Give the directory to the board's user: chown " + board + " LOG. " + runAs},
       {chownRoot, chownOther}},
      {"the board's user's directory, started as root",
       kRoot,
       Log::kDir,
       kBoardUser,
       {"belongs to " + board + ", not to " + nameOf(kRoot), "\n" + runAs},
       {"chown"}},
      {"the board's user's directory, started as another user",
       kOtherUser,
       Log::kDir,
       kBoardUser,
       {"\n" + runAs},
       {"chown"}},
      {"a log of root, as the board's user",
       kBoardUser,
       Log::kLogFile,
       kRoot,
       {"the log LOG/tolvane.log belongs to " + nameOf(kRoot),
        "Give the log to the board's user: chown " + board + " LOG/tolvane.log.\n"},
       {chownRoot, "runuser"}},
      {"a lock file of root, as the board's user",
       kBoardUser,
       Log::kLockFile,
       kRoot,
       {"the lock file LOG/tolvane.lock cannot be opened",
        "Give it to the board's user: chown " + board + " LOG/tolvane.lock.\n"},
       {chownRoot, "runuser"}},
      {"a lock another job holds",
       kBoardUser,
       Log::kHeldLock,
       kBoardUser,
       {"another nightly job holds LOG/tolvane.lock"},
       {"chown", "runuser"}},
  };
  for (const AdviceCase& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    putBoardOfTheBoardsUser(b);
    const std::string log = b.path("log");
    int held = -1;
    if (c.log != Log::kNone) {
      ASSERT_TRUE(std::filesystem::create_directory(log));
      ASSERT_EQ(chmod(log.c_str(), 0755), 0);
      own(log, c.log == Log::kDir ? c.owner : kBoardUser);
    }
    if (c.log == Log::kLogFile || c.log == Log::kLockFile || c.log == Log::kHeldLock) {
      const std::string file = log + (c.log == Log::kLogFile ? "/tolvane.log" : "/tolvane.lock");
      held = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
      ASSERT_GE(held, 0);
      own(file, c.owner);
      if (c.log == Log::kHeldLock) {
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
      }
    }
    const Bytes before = b.users();
    RunOptions o;
    o.program = Program::kNightly;
    o.asUser = c.runAs;
    o.args = {"--log-dir", log, "--wait", "0"};
    const RunResult r = runTolvane(b, o);
    if (held >= 0) close(held);
    EXPECT_EQ(r.status, 11) << r.err;
    EXPECT_TRUE(sameBytes(before, b.users()));
    const std::string boardPath = std::filesystem::canonical(b.path("")).string();
    for (const std::string& part : c.says) {
      EXPECT_NE(r.err.find(filled(part, log, boardPath)), std::string::npos)
          << filled(part, log, boardPath) << "\nnot in:\n"
          << r.err;
    }
    for (const std::string& part : c.saysNot) {
      EXPECT_EQ(r.err.find(part), std::string::npos) << part << "\nin:\n" << r.err;
    }
  }
}

// tolvane-unmark, which adds its section to the nightly log, advises alike:
// started as root on the board's user's log directory, run as that user;
// on a directory of root, give it to that user.
TEST(Advice, OfTheTakeBackLeadsToTheBoardsUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give the board and the log directory to other users";
  }
  const std::string board = nameOf(kBoardUser);
  const struct {
    const char* what;
    int runAs;
    int dirOwner;
    std::string says;
    std::string saysNot;
  } cases[] = {
      {"the board's user's directory, started as root", kRoot, kBoardUser,
       "Run it as the board's user " + board + ", who owns user.bbs: runuser -u " + board +
           " -- tolvane-unmark ... Or name the right directory with --log-dir.",
       "chown"},
      {"a directory of root, as the board's user", kBoardUser, kRoot,
       "Give the directory to the board's user: chown " + board + " ", "chown " + nameOf(kRoot)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.putUsers(gen::makeUserFile(
        {{"Sysop", 10, 0, daysBefore(1)}, {"Gone", 2, kDeleteMark, daysBefore(200)}}));
    own(b.path(""), kBoardUser);
    own(b.path("user.bbs"), kBoardUser);
    const std::string log = b.path("log");
    ASSERT_TRUE(std::filesystem::create_directory(log));
    ASSERT_EQ(chmod(log.c_str(), 0755), 0);
    own(log, c.dirOwner);
    const Bytes before = b.users();
    RunOptions o;
    o.program = Program::kUnmark;
    o.asUser = c.runAs;
    o.extraEnv = {"TOLVANE_LOG_DIR=" + log};
    o.args = {"Gone"};
    const RunResult r = runTolvane(b, o);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(sameBytes(before, b.users()));
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.says << "\nnot in:\n" << r.err;
    EXPECT_EQ(r.err.find(c.saysNot), std::string::npos) << r.err;
  }
}

// A log directory whose path holds a blank: each command of the advice takes
// it as one word, so that the sysop can copy the command as it stands.
TEST(Advice, QuotesAPathWithABlank) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give the board and the log directory to other users";
  }
  const std::string board = nameOf(kBoardUser);
  const struct {
    const char* what;
    Log log;
    int owner;         // of the directory, or of the file in it
    mode_t mode;       // of the directory, or of the file in it
    std::string says;  // LOG stands for the path, in single quotes
  } cases[] = {
      {"no log directory", Log::kNone, kBoardUser, 0,
       "install -d -o " + board + " -m 750 'LOG'.\n"},
      {"a directory of root", Log::kDir, kRoot, 0755,
       "Give the directory to the board's user: chown " + board + " 'LOG'.\n"},
      {"a directory its owner cannot write", Log::kDir, kBoardUser, 0555,
       "Give its owner write access: chmod u+rwx 'LOG'.\n"},
      {"a log of root", Log::kLogFile, kRoot, 0640,
       "Give the log to the board's user: chown " + board + " 'LOG/tolvane.log'.\n"},
      {"a log its owner cannot write", Log::kLogFile, kBoardUser, 0440,
       "Give its owner write access: chmod u+w 'LOG/tolvane.log'.\n"},
      {"a lock file of root", Log::kLockFile, kRoot, 0640,
       "Give it to the board's user: chown " + board + " 'LOG/tolvane.lock'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    putBoardOfTheBoardsUser(b);
    const std::string log = b.path("the log");
    if (c.log != Log::kNone) {
      ASSERT_TRUE(std::filesystem::create_directory(log));
      own(log, c.log == Log::kDir ? c.owner : kBoardUser);
      ASSERT_EQ(chmod(log.c_str(), c.log == Log::kDir ? c.mode : 0755), 0);
    }
    if (c.log == Log::kLogFile || c.log == Log::kLockFile) {
      const std::string file = log + (c.log == Log::kLogFile ? "/tolvane.log" : "/tolvane.lock");
      const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
      ASSERT_GE(fd, 0);
      close(fd);
      own(file, c.owner);
      ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    }
    const Bytes before = b.users();
    RunOptions o;
    o.program = Program::kNightly;
    o.asUser = kBoardUser;
    o.args = {"--log-dir", log, "--wait", "0"};
    const RunResult r = runTolvane(b, o);
    EXPECT_EQ(r.status, 11) << r.err;
    EXPECT_TRUE(sameBytes(before, b.users()));
    const std::string says = filled(c.says, log, "");
    EXPECT_NE(r.err.find(says), std::string::npos) << says << "\nnot in:\n" << r.err;
  }
}

}  // namespace
}  // namespace tolvane::e2e
