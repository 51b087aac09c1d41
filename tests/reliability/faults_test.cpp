// Makes each file operation of a run fail, one at a time, at every point where
// it occurs (through an LD_PRELOAD library of the tests), and checks the exit
// status, the exact output and the user file after each run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "board_check.h"
#include "harness.h"
#include "user_gen.h"
#include "userfile/user_record.h"

#ifndef FAULT_LIBRARY
#error "FAULT_LIBRARY must name the fault injection library"
#endif

namespace tolvane::e2e {
namespace {

constexpr std::size_t kUsers = 10000;  // 20 reads, past the huge-page size

// One clean run of the fault board, counted: what every faulty run is held to.
struct Reference {
  CleanRun clean;
  std::string countOnly;
  std::map<std::string, unsigned long> calls;
  std::vector<std::size_t> marked;
};

const Reference& reference() {
  static const Reference ref = [] {
    Reference r;
    const Board countsDir;
    const std::string countsPath = countsDir.path("counts");
    RunOptions options;
    options.preload = {FAULT_LIBRARY};
    options.extraEnv = {"FAULTINJECT_COUNTS=" + countsPath};
    r.clean = cleanBulkRun(kUsers, options);
    r.countOnly = std::to_string(kUsers) + " User\n";
    std::ifstream counts(countsPath);
    std::string op;
    unsigned long n = 0;
    while (counts >> op >> n) r.calls[op] = n;
    for (std::size_t k = 0; k < kUsers; ++k) {
      const std::size_t flags = k * kImageSize + kFlagsOffset;
      if (r.clean.before[flags] != r.clean.after[flags]) r.marked.push_back(k);
    }
    return r;
  }();
  return ref;
}

enum class FileAfter { kBefore, kAfter, kFirstMarks };

struct Expect {
  int status;
  std::string out;
  FileAfter file;
  std::size_t marks = 0;  // with kFirstMarks: how many of the marks landed
};

int faultPoints = 0;

void runWithFault(const std::string& fault, const Expect& expect) {
  const Reference& ref = reference();
  Board board;
  board.putUsers(ref.clean.before);
  board.putLimits(gen::kBulkLimits);
  RunOptions options;
  options.preload = {FAULT_LIBRARY};
  options.extraEnv = {"FAULTINJECT=" + fault};
  const RunResult r = runTolvane(board, options);
  ++faultPoints;
  EXPECT_EQ(r.status, expect.status) << fault;
  EXPECT_EQ(r.out, expect.out) << fault;
  EXPECT_EQ(r.err, "") << fault;
  const Bytes actual = board.users();
  Bytes expected = ref.clean.before;
  if (expect.file == FileAfter::kAfter) expected = ref.clean.after;
  if (expect.file == FileAfter::kFirstMarks) {
    expected =
        withMarks(ref.clean.before, 240,
                  std::vector<std::size_t>(ref.marked.begin(),
                                           ref.marked.begin() + static_cast<long>(expect.marks)));
  }
  EXPECT_TRUE(onlyWholeMarks(ref.clean.before, ref.clean.after, actual, 240)) << fault;
  EXPECT_TRUE(sameBytes(expected, actual)) << fault;
}

class Faults : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_GT(reference().marked.size(), 1000U); }
  static void TearDownTestSuite() {
    std::printf("fault points injected: %d\n", faultPoints);
    testing::Test::RecordProperty("faultPoints", faultPoints);
  }
  const Reference& ref = reference();
  Expect clean() const { return {0, ref.clean.report, FileAfter::kAfter}; }
  Expect untouched(int status, const std::string& out) const {
    return {status, out, FileAfter::kBefore};
  }
  unsigned long calls(const std::string& op) const {
    const auto it = ref.calls.find(op);
    return it == ref.calls.end() ? 0 : it->second;
  }
};

TEST_F(Faults, CleanRunCountsTheOperations) {
  EXPECT_EQ(calls("open-cfg"), 1U);
  EXPECT_EQ(calls("read-cfg"), 2U);
  EXPECT_EQ(calls("open-rw"), 1U);
  EXPECT_EQ(calls("fstat"), 1U);
  EXPECT_EQ(calls("lock"), 1U);
  EXPECT_EQ(calls("preadv"), 1 + (kUsers + 511) / 512);  // the header, then the records
  EXPECT_EQ(calls("pwrite"), ref.marked.size());
  EXPECT_EQ(calls("fsync"), 1U);
  EXPECT_EQ(calls("close"), 1U);
}

TEST_F(Faults, LimitsFile) {
  runWithFault("open-cfg:1:EACCES", untouched(0, ref.countOnly));
  runWithFault("read-cfg:1:EIO", untouched(0, ref.countOnly));
  runWithFault("read-cfg:1:EINTR", clean());
  runWithFault("read-cfg:1:short", clean());
  // The error comes where the end of the file would: every line is in by then.
  runWithFault("read-cfg:2:EIO", clean());
}

TEST_F(Faults, OpenStatAndLock) {
  runWithFault("open-rw:1:EACCES", untouched(3, ref.clean.report));
  runWithFault("open-rw:1:EIO", untouched(1, ""));
  runWithFault("open-rw:1:EACCES,open-ro:1:EACCES", untouched(1, ""));
  runWithFault("fstat:1:EIO", untouched(1, ""));
  runWithFault("lock:1:EAGAIN", untouched(1, ""));
  runWithFault("lock:1:EACCES", untouched(1, ""));
  runWithFault("lock:1:ENOLCK", clean());  // a filesystem without locks
}

TEST_F(Faults, Allocation) {
  const std::size_t block = kUsers * 240 + (kUsers + 7) / 8;
  const std::size_t huge = std::size_t{2} << 20;
  const std::size_t rounded = (block + huge - 1) / huge * huge;
  runWithFault("alloc:" + std::to_string(rounded) + ":ENOMEM", untouched(4, ""));
}

TEST_F(Faults, EveryRead) {
  // The first read is the one of the header: without it the length code reads
  // as 0, the records count as 180 bytes long and are refused.
  runWithFault("preadv:1:EIO", untouched(2, std::to_string(kUsers * 240 / 180) + " User\n"));
  for (unsigned long n = 2; n <= calls("preadv"); ++n) {
    runWithFault("preadv:" + std::to_string(n) + ":EIO", untouched(2, ref.countOnly));
    runWithFault("preadv:" + std::to_string(n) + ":EINTR", clean());
    runWithFault("preadv:" + std::to_string(n) + ":short", clean());
  }
}

TEST_F(Faults, WritesOfMarks) {
  const unsigned long last = calls("pwrite");
  std::vector<unsigned long> points = {1, 2, last / 2, last - 1, last};
  for (unsigned long n = 3; n < last; n += 97) points.push_back(n);
  for (const unsigned long n : points) {
    const std::string at = "pwrite:" + std::to_string(n);
    runWithFault(at + ":EIO", {3, ref.clean.report, FileAfter::kFirstMarks, n - 1});
    runWithFault(at + ":ENOSPC", {3, ref.clean.report, FileAfter::kFirstMarks, n - 1});
    runWithFault(at + ":EINTR", clean());
    runWithFault(at + ":short", clean());
    if (n < last) {
      // Half a flags word on disk: its low byte holds the mark, so the
      // record already carries exactly its new mark.
      runWithFault(at + ":short,pwrite:" + std::to_string(n + 1) + ":EIO",
                   {3, ref.clean.report, FileAfter::kFirstMarks, n});
    }
  }
}

TEST_F(Faults, FlushAndClose) {
  runWithFault("fsync:1:EIO", {3, ref.clean.report, FileAfter::kAfter});
  runWithFault("close:1:EIO", {3, ref.clean.report, FileAfter::kAfter});
}

}  // namespace
}  // namespace tolvane::e2e
