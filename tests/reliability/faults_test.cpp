// Faults of the real process, through an LD_PRELOAD library of the tests:
// each allocation refused in turn, calls interrupted or refused where only
// the host's own code can answer, and another program at work on user.bbs
// during a run. Each run's exit status, exact output and user file are
// checked. The faults of each file operation as the core meets them run in
// process on a platform in memory (tests/unit/memory_faults_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "board_check.h"
#include "core/userfile/user_record.h"
#include "harness.h"
#include "user_gen.h"

#ifndef FAULT_LIBRARY
#error "FAULT_LIBRARY must name the fault injection library"
#endif

namespace tolvane::e2e {
namespace {

constexpr std::size_t kUsers = 10000;  // many reads, past the huge-page size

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

struct FaultyRun {
  RunResult result;
  unsigned long fired = 0;  // calls that met one of the faults
};

// One run of the fault board in board with the given faults injected
// (op:n:action, separated by commas).
FaultyRun runFaulty(const Board& board, const std::string& fault) {
  board.putUsers(reference().clean.before);
  board.putLimits(gen::kBulkLimits);
  const Board countsDir;
  const std::string countsPath = countsDir.path("counts");
  RunOptions options;
  options.preload = {FAULT_LIBRARY};
  options.extraEnv = {"FAULTINJECT=" + fault, "FAULTINJECT_COUNTS=" + countsPath};
  ++faultPoints;
  FaultyRun run;
  run.result = runTolvane(board, options);
  std::ifstream counts(countsPath);
  std::string op;
  unsigned long n = 0;
  while (counts >> op >> n) {
    if (op == "fired") run.fired = n;
  }
  return run;
}

// Every fault named must have met its call: a fault that never fires
// tests nothing.
void expectAllFired(const FaultyRun& run, const std::string& fault) {
  const auto named = static_cast<unsigned long>(std::count(fault.begin(), fault.end(), ',') + 1);
  EXPECT_EQ(run.fired, named) << fault << ": a fault never met its call";
}

void runWithFault(const std::string& fault, const Expect& expect) {
  const Reference& ref = reference();
  Board board;
  const FaultyRun run = runFaulty(board, fault);
  expectAllFired(run, fault);
  const RunResult& r = run.result;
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

TEST_F(Faults, EveryAllocation) {
  // The run's own allocations end it with status 4 and nothing printed; a few
  // belong to the C library's time zone set-up, which carries on without them,
  // and the table of converted dates is only a cache: those runs are whole.
  const unsigned long allocations = calls("alloc");
  ASSERT_GT(allocations, 3U);
  unsigned long refused = 0;
  for (unsigned long n = 1; n <= allocations; ++n) {
    const std::string fault = "alloc:" + std::to_string(n) + ":ENOMEM";
    Board board;
    const FaultyRun run = runFaulty(board, fault);
    expectAllFired(run, fault);
    const RunResult& r = run.result;
    EXPECT_EQ(r.err, "") << fault;
    if (r.status == 4) {
      ++refused;
      EXPECT_EQ(r.out, "") << fault;
      EXPECT_TRUE(sameBytes(ref.clean.before, board.users())) << fault;
    } else {
      EXPECT_EQ(r.status, 0) << fault;
      EXPECT_EQ(r.out, ref.clean.report) << fault;
      EXPECT_TRUE(sameBytes(ref.clean.after, board.users())) << fault;
    }
  }
  // The chunk buffer, the first output text and every growth of the lists.
  EXPECT_GE(refused, 3U);
  EXPECT_GE(refused + 6, allocations);
  std::printf("allocations refused one at a time: %lu, of which %lu ended the run with status 4\n",
              allocations, refused);
}

// Calls that the host's own code retries or works around: interrupted reads,
// and a file that cannot be mapped, whose marks then go out by calls of their
// own, each after a check that the file still reaches beyond it.
TEST_F(Faults, HostRetriesAndFallsBack) {
  runWithFault("read-cfg:1:EINTR", clean());
  runWithFault("pread:1:EINTR", clean());
  runWithFault("pread:" + std::to_string(calls("pread")) + ":EINTR", clean());
  runWithFault("mmap:1:ENOMEM", clean());  // a smaller window does
  runWithFault("mmap:1+:ENODEV", clean());
  runWithFault("mmap:1+:ENOMEM,pwrite:5:EIO", {3, ref.clean.report, FileAfter::kFirstMarks, 4});
}

TEST_F(Faults, FileCutShorterBeforeTheMarks) {
  // Another program, ignoring the lock, cuts the file to half its length after
  // the read: a mark at an offset of the read would grow it again.
  Board board;
  const FaultyRun run = runFaulty(board, "fstat:2:truncate");
  expectAllFired(run, "fstat:2:truncate");
  const RunResult& r = run.result;
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, ref.clean.report);
  EXPECT_EQ(r.err, "");
  const Bytes half(ref.clean.before.begin(),
                   ref.clean.before.begin() + static_cast<long>(ref.clean.before.size() / 2));
  EXPECT_TRUE(sameBytes(half, board.users()));

  runWithFault("fstat:2:EIO", {3, ref.clean.report, FileAfter::kBefore});
}

// Another program at work on user.bbs while the marks are written, ignoring
// the lock: it renames a copy over it (as editors save), or cuts it shorter,
// after the check before the marks and before their window of the file is
// mapped. The run says so (3), and the board's file never grows: the marks
// stop at the end of a cut file (a store beyond it is caught), and those in
// what is left of it land.
TEST_F(Faults, FileReplacedOrCutDuringTheMarks) {
  const std::size_t half = ref.clean.before.size() / 2;
  const auto firstHalfMarks = static_cast<std::size_t>(
      std::count_if(ref.marked.begin(), ref.marked.end(),
                    [half](std::size_t k) { return k * 240 + kFlagsOffset + 2 <= half; }));
  ASSERT_GT(firstHalfMarks, 2U);
  struct Case {
    std::string fault;
    std::size_t marksInBoardsFile;  // the first marks, as the copy took them
    std::size_t length;             // of the board's user.bbs after the run
  };
  const std::size_t whole = ref.clean.before.size();
  const Case cases[] = {
      {"fstat:2:replace", 0, whole},  // after the read, before the check
      {"mmap:1:replace", 0, whole},
      {"mmap:1:truncate", firstHalfMarks, half},
  };
  for (const Case& c : cases) {
    Board board;
    const FaultyRun run = runFaulty(board, c.fault);
    expectAllFired(run, c.fault);
    EXPECT_EQ(run.result.status, 3) << c.fault;
    EXPECT_EQ(run.result.out, ref.clean.report) << c.fault;
    EXPECT_EQ(run.result.err, "") << c.fault;
    Bytes expected = withMarks(
        ref.clean.before, 240,
        std::vector<std::size_t>(ref.marked.begin(),
                                 ref.marked.begin() + static_cast<long>(c.marksInBoardsFile)));
    expected.resize(c.length);
    EXPECT_TRUE(sameBytes(expected, board.users())) << c.fault;
  }
}

// Help or version as the only argument opens no file of its own: neither
// user.bbs nor Tolvane.cfg, nor /dev/null for a closed standard stream. The
// run beside it, with the same streams closed, shows that such opens count.
TEST(Opens, HelpAndVersionAloneOpenNoFile) {
  struct Counted {
    int status = -1;
    std::map<std::string, unsigned long> calls;
  };
  const auto countedRun = [](const std::vector<std::string>& args) {
    Board board;
    board.putUsers(gen::makeUserFile(gen::makeBulkUsers(50, kBulkNow)));
    board.putLimits(gen::kBulkLimits);
    const Board countsDir;
    const std::string countsPath = countsDir.path("counts");
    RunOptions options;
    options.realClock = true;
    options.preload = {FAULT_LIBRARY};
    options.extraEnv = {"FAULTINJECT_COUNTS=" + countsPath};
    options.closed = {0, 2};
    options.args = args;
    Counted c;
    c.status = runTolvane(board, options).status;
    std::ifstream counts(countsPath);
    std::string op;
    unsigned long n = 0;
    while (counts >> op >> n) c.calls[op] = n;
    return c;
  };
  const Counted run = countedRun({"--help", "extra"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.calls.at("open-other"), 2U) << "/dev/null for standard input and error";
  EXPECT_EQ(run.calls.at("open-rw"), 1U);
  for (const char* arg : {"-h", "--help", "-?", "/?", "-V", "--version"}) {
    const Counted asked = countedRun({arg});
    EXPECT_EQ(asked.status, 0) << arg;
    ASSERT_FALSE(asked.calls.empty()) << arg << ": no counts written";
    for (const char* op : {"open-cfg", "open-rw", "open-ro", "open-other"}) {
      EXPECT_EQ(asked.calls.at(op), 0U) << arg << ": " << op;
    }
  }
}

}  // namespace
}  // namespace tolvane::e2e
