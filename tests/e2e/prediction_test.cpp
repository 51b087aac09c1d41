// End-to-end: the exit status that tolvane-report predicts for a run is the
// status the run then ends with, over boards in every state a run can meet:
// locks of each kind held by another process, a file it may not write, files
// that are no regular files, too short, cut, or with bytes after the records.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "boards.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

// A whole-file lock on user.bbs held by this process (another process to
// the programs under test) for as long as it lives.
class HeldLock {
 public:
  HeldLock(const Board& board, short type) {
    fd_ = open(board.path("user.bbs").c_str(), (type == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    ok_ = fd_ >= 0 && fcntl(fd_, F_SETLK, &lock) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

struct State {
  const char* what;
  std::function<void(const Board&)> make;  // after the mixed board is in place
  short lock = F_UNLCK;                    // held by another process during both runs
  bool asNobody = false;                   // the board's files are root's: read-only to nobody
  int status;                              // what the run ends with
  std::uint64_t sizeLimit = 0;             // a file-size limit both start under (0: none)
  bool appendOnly = false;                 // user.bbs carries the append-only attribute
};

// chattr on user.bbs; false where the file system or the user cannot.
bool setAttribute(const Board& board, const char* change) {
  const std::string command =
      std::string("chattr ") + change + " '" + board.path("user.bbs") + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

void putBytes(const Board& board, const Bytes& bytes) { board.putUsers(bytes); }

TEST(Prediction, TheReportPredictsTheStatusOfTheRun) {
  const Bytes mixed = gen::makeUserFile(mixedBoard());
  const State states[] = {
      {"a plain board", [](const Board&) {}, F_UNLCK, false, 0},
      {"another program's shared lock", [](const Board&) {}, F_RDLCK, false, 1},
      {"another program's exclusive lock", [](const Board&) {}, F_WRLCK, false, 1},
      {"read-only to the user", [](const Board&) {}, F_UNLCK, true, 3},
      {"read-only, and another program's shared lock", [](const Board&) {}, F_RDLCK, true, 3},
      {"absent", [](const Board& b) { std::filesystem::remove(b.path("user.bbs")); }, F_UNLCK,
       false, 1},
      {"a directory",
       [](const Board& b) {
         std::filesystem::remove(b.path("user.bbs"));
         std::filesystem::create_directory(b.path("user.bbs"));
       },
       F_UNLCK, false, 1},
      {"a FIFO",
       [](const Board& b) {
         std::filesystem::remove(b.path("user.bbs"));
         mkfifo(b.path("user.bbs").c_str(), 0644);
       },
       F_UNLCK, false, 1},
      {"empty", [](const Board& b) { putBytes(b, {}); }, F_UNLCK, false, 4},
      {"shorter than a record", [](const Board& b) { putBytes(b, Bytes(100, 'x')); }, F_UNLCK,
       false, 4},
      {"180-byte records", [](const Board& b) { putBytes(b, gen::makeUserFile(mixedBoard(), 9)); },
       F_UNLCK, false, 2},
      {"cut inside a record",
       [&mixed](const Board& b) { putBytes(b, Bytes(mixed.begin(), mixed.end() - 100)); }, F_UNLCK,
       false, 0},
      {"bytes after the last record",
       [&mixed](const Board& b) {
         Bytes longer = mixed;
         longer.resize(longer.size() + 17, 0xEE);
         putBytes(b, longer);
       },
       F_UNLCK, false, 0},
      // The last mark (Quinn, record 13) ends at byte 13 * 240 + 166 = 3286.
      {"a file-size limit below the last mark", [](const Board&) {}, F_UNLCK, false, 3, 3285},
      {"a file-size limit just above the last mark", [](const Board&) {}, F_UNLCK, false, 0, 3286},
      {"a file-size limit below the file's size, nobody to mark",
       [](const Board& b) { b.putLimits("NORMAL 100000\n"); }, F_UNLCK, false, 0, 1000},
      {"append-only", [](const Board&) {}, F_UNLCK, false, 3, 0, true},
  };
  for (const State& s : states) {
    Board board;
    board.putUsers(mixed);
    board.putLimits(kLimits);
    s.make(board);
    // (A FIFO is not read here: that would wait for a writer.)
    const bool regular = std::filesystem::is_regular_file(board.path("user.bbs"));
    const Bytes before = regular ? board.users() : Bytes{};
    if (s.appendOnly && !setAttribute(board, "+a")) {
      std::printf("[ SKIPPED  ] %s: chattr +a is refused here\n", s.what);
      continue;
    }
    std::optional<HeldLock> lock;
    if (s.lock != F_UNLCK) {
      lock.emplace(board, s.lock);
      ASSERT_TRUE(lock->ok()) << s.what;
    }
    RunOptions look;
    look.report = true;
    look.asNobody = s.asNobody;
    look.args = {"--format", "json"};
    int predicted = -1;
    if (s.sizeLimit == 0) {
      const RunResult r = runTolvane(board, look);
      const auto doc = nlohmann::json::parse(r.out, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << s.what << ": " << r.out << r.err;
      predicted = doc["run"]["status"].get<int>();
    } else {
      // Under the limit, a report into a file longer than it is cut: the
      // gate, which prints only its reasons, tells the prediction.
      look.limits = {{RLIMIT_FSIZE, s.sizeLimit}};
      look.args = {"--check", "--max-share", "100"};
      const RunResult r = runTolvane(board, look);
      const std::string says = "tolvane-report: a run here would end with status ";
      const std::size_t at = r.err.find(says);
      predicted = r.status == 0 ? 0 : at == std::string::npos ? -1 : r.err[at + says.size()] - '0';
      EXPECT_TRUE(r.status == 0 || r.err.find("file-size limit") != std::string::npos) << r.err;
    }

    RunOptions run;
    run.asNobody = s.asNobody;
    if (s.sizeLimit != 0) run.limits = {{RLIMIT_FSIZE, s.sizeLimit}};
    const RunResult actual = runTolvane(board, run);
    if (s.appendOnly) {
      EXPECT_TRUE(setAttribute(board, "-a")) << s.what;
    }
    EXPECT_EQ(actual.status, s.status) << s.what;
    EXPECT_EQ(predicted, actual.status) << s.what;
    if (actual.status != 0 && regular) {
      EXPECT_TRUE(sameBytes(before, board.users())) << s.what;
    }
  }
}

}  // namespace
}  // namespace tolvane::e2e
