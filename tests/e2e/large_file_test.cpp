// End-to-end: a user file larger than a 32-bit process can map or address,
// held sparse: 17,895,697 records of 240 bytes, 16 bytes short of 4 GiB (the
// 32-bit ARM runs go through qemu-user, which misplaces a 32-bit program's
// mappings past 4 GiB). Users before 2 GiB, past it and in the last record
// are marked in place, and the night taken back, by the programs of every
// architecture (32-bit ARM among them: offsets of 64 bits, windows of the
// file mapped one at a time).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boards.h"
#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

constexpr std::uint64_t kRecords = 17'895'697;
constexpr std::uint64_t kSize = kRecords * 240;

struct Placed {
  std::uint64_t index;
  User user;
};

Bytes readAt(const std::string& path, std::uint64_t offset, std::size_t length) {
  Bytes bytes(length);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd < 0 ? -1 : pread(fd, bytes.data(), length, static_cast<off_t>(offset));
  if (fd >= 0) close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

struct SparseBoard {
  Board board;
  std::vector<Placed> placed = {
      {0, {"Sysop", 2, 0, daysBefore(400)}},               // the first record: never marked
      {1, {"Anna", 2, 0, daysBefore(400)}},                // at 240
      {9'000'000, {"Bert", 2, 0, daysBefore(120)}},        // past 2 GiB
      {12'000'000, {"Dora", 2, 0x0002, daysBefore(400)}},  // keeps
      {13'000'000, {"Emil", 2, 0, daysBefore(10)}},        // called lately
      {kRecords - 1, {"Cora", 2, 0, daysBefore(91)}},      // the last record, past 4 GiB less 240
  };
  std::vector<Bytes> records;  // each placed record as written
  bool sparse = false;

  SparseBoard() {
    board.putLimits("NORMAL 90\n");
    const std::string path = board.path("user.bbs");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    if (fd < 0) return;
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
    for (const Placed& p : placed) {
      records.push_back(gen::makeRecord(p.user, 12, static_cast<std::size_t>(p.index)));
      EXPECT_EQ(pwrite(fd, records.back().data(), 240, static_cast<off_t>(p.index * 240)), 240);
    }
    EXPECT_EQ(fsync(fd), 0);  // the blocks that map the file, counted once written
    struct stat st {};
    sparse = fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_blocks) * 512 < (64U << 20);
    close(fd);
  }

  std::uint64_t allocated() const {
    struct stat st {};
    if (stat(board.path("user.bbs").c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
  }

  // Each placed record as the file holds it now.
  std::vector<Bytes> now() const {
    std::vector<Bytes> out;
    for (const Placed& p : placed)
      out.push_back(readAt(board.path("user.bbs"), p.index * 240, 240));
    return out;
  }

  // The placed records with the delete mark set on those named.
  std::vector<Bytes> marked(const std::vector<std::string>& names) const {
    std::vector<Bytes> out = records;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      for (const std::string& name : names) {
        if (placed[i].user.name == name) out[i][164] |= 0x01;
      }
    }
    return out;
  }
};

TEST(LargeFile, UsersPastFourGiBAreMarkedAndTheNightTakenBack) {
  SparseBoard b;
  if (!b.sparse) GTEST_SKIP() << "the file system here keeps no holes: 4 GiB would be written";
  const std::uint64_t allocated = b.allocated();

  // tolvane itself: the marks stored in place, nothing else written.
  const RunResult run = runTolvane(b.board);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "17895697 User\n"
            "User Anna (400 Tage) wurde gel\x94scht\n"
            "User Bert (120 Tage) wurde gel\x94scht\n"
            "User Cora (91 Tage) wurde gel\x94scht\n");
  EXPECT_EQ(b.now(), b.marked({"Anna", "Bert", "Cora"}));
  struct stat st {};
  ASSERT_EQ(stat(b.board.path("user.bbs").c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kSize);
  EXPECT_EQ(b.allocated(), allocated) << "the holes were written";

  // The same night through the nightly job, then taken back: every record as
  // before, the file as sparse as it was.
  for (std::size_t i = 0; i < b.records.size(); ++i) {
    const int fd = open(b.board.path("user.bbs").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, b.records[i].data(), 240, static_cast<off_t>(b.placed[i].index * 240)),
              240);
    close(fd);
  }
  const std::string logs = b.board.path("logs");
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  RunOptions night;
  night.program = Program::kNightly;
  night.args = {"--log-dir", logs, "--max-share", "100", "--wait", "0", b.board.path("")};
  const RunResult n = runTolvane(b.board, night);
  EXPECT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(b.now(), b.marked({"Anna", "Bert", "Cora"}));

  RunOptions back;
  back.program = Program::kUnmark;
  back.now = "2026-12-16 13:00:00";
  back.args = {"-C", b.board.path(""), "--from-log", logs + "/tolvane.log"};
  const RunResult u = runTolvane(b.board, back);
  EXPECT_EQ(u.status, 0) << u.out << u.err;
  EXPECT_NE(u.out.find("user no. 9000001 (Bert)"), std::string::npos) << u.out;
  EXPECT_NE(u.out.find("user no. 17895697 (Cora)"), std::string::npos) << u.out;
  EXPECT_EQ(b.now(), b.records);
  EXPECT_EQ(b.allocated(), allocated) << "the holes were written";
}

}  // namespace
}  // namespace tolvane::e2e
