// End-to-end: the exit status that tolvane-report predicts for a run is the
// status the run then ends with, over boards in every state a run can meet:
// locks of each kind held by another process, a file it may not write, files
// that are no regular files, too short, cut, or with bytes after the records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
};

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
  };
  for (const State& s : states) {
    Board board;
    board.putUsers(mixed);
    board.putLimits(kLimits);
    s.make(board);
    // (A FIFO is not read here: that would wait for a writer.)
    const bool regular = std::filesystem::is_regular_file(board.path("user.bbs"));
    const Bytes before = regular ? board.users() : Bytes{};
    std::optional<HeldLock> lock;
    if (s.lock != F_UNLCK) {
      lock.emplace(board, s.lock);
      ASSERT_TRUE(lock->ok()) << s.what;
    }
    RunOptions look;
    look.report = true;
    look.asNobody = s.asNobody;
    look.args = {"--format", "json"};
    const RunResult r = runTolvane(board, look);
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << s.what << ": " << r.out << r.err;
    const int predicted = doc["run"]["status"].get<int>();

    RunOptions run;
    run.asNobody = s.asNobody;
    const RunResult actual = runTolvane(board, run);
    EXPECT_EQ(actual.status, s.status) << s.what;
    EXPECT_EQ(predicted, actual.status) << s.what << ": " << doc["run"].dump();
    if (actual.status != 0 && regular) {
      EXPECT_TRUE(sameBytes(before, board.users())) << s.what;
    }
  }
}

}  // namespace
}  // namespace tolvane::e2e
