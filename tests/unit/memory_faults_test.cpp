// Whole runs in process on a platform in memory: each file operation of a run
// fails in turn, other programs disturb user.bbs, and the power goes at every
// write and flush. After each run the exit status, the output and the user
// file are checked. These run wherever the unit tests run, under wine too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/run/board_files.h"
#include "core/run/run.h"
#include "core/userfile/user_record.h"
#include "memory_platform.h"
#include "user_gen.h"
#include "zone.h"

namespace tolvane::test {
namespace {

constexpr std::int64_t kNow = 1797422400;  // 2026-12-16 12:00:00 UTC
constexpr std::size_t kRecord = 240;

struct Outcome {
  int status = -1;
  std::string out;
  Bytes users;
};

Outcome run(MemoryPlatform& os) {
  const ScopedZone zone("UTC0");  // the board's dates are local dates of the clock
  Outcome o;
  o.status = static_cast<int>(runExpiry(os, kNow));
  o.out = os.output();
  o.users = os.bytes(kUserFileName);
  return o;
}

void putBoard(MemoryPlatform& os, const Bytes& users) {
  os.put(kUserFileName, users);
  os.put(kLimitsFileName, std::string(gen::kBulkLimits));
}

std::uint16_t flagsAt(const Bytes& file, std::size_t record) {
  return decodeU16(file.data() + record * kRecord + kFlagsOffset);
}

// One clean run of a board: what every disturbed run is held to.
struct Reference {
  Bytes before;
  Outcome clean;
  std::vector<std::size_t> marked;  // records whose flags the run changes
  unsigned long reads = 0;
  unsigned long writesAndFlushes = 0;
};

Reference makeReference(std::size_t users) {
  Reference r;
  r.before = gen::makeUserFile(gen::makeBulkUsers(users, kNow));
  MemoryPlatform os;
  putBoard(os, r.before);
  r.clean = run(os);
  for (std::size_t k = 0; k < users; ++k) {
    if (flagsAt(r.before, k) != flagsAt(r.clean.users, k)) r.marked.push_back(k);
  }
  r.reads = os.calls(Op::kRead);
  r.writesAndFlushes = os.writesAndFlushes();
  return r;
}

// before with the first n marks of the clean run.
Bytes withFirstMarks(const Reference& ref, std::size_t n) {
  Bytes file = ref.before;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = ref.marked[i] * kRecord + kFlagsOffset;
    std::copy_n(ref.clean.users.begin() + static_cast<long>(at), 2,
                file.begin() + static_cast<long>(at));
  }
  return file;
}

// Every record of file is as before or as the clean run left it: no torn word.
::testing::AssertionResult wholeRecords(const Reference& ref, const Bytes& file) {
  if (file.size() != ref.before.size()) {
    return ::testing::AssertionFailure() << "size " << file.size() << ", not " << ref.before.size();
  }
  for (std::size_t at = 0; at < file.size(); at += kRecord) {
    const auto mine = file.begin() + static_cast<long>(at);
    if (!std::equal(mine, mine + kRecord, ref.before.begin() + static_cast<long>(at)) &&
        !std::equal(mine, mine + kRecord, ref.clean.users.begin() + static_cast<long>(at))) {
      return ::testing::AssertionFailure() << "record " << at / kRecord << " is torn";
    }
  }
  return ::testing::AssertionSuccess();
}

class MemoryFaults : public ::testing::Test {
 protected:
  static const Reference& ref() {
    static const Reference r = makeReference(3000);  // several chunks of records
    return r;
  }
  static void SetUpTestSuite() { ASSERT_GT(ref().marked.size(), 500U); }

  const std::string countOnly = std::to_string(3000) + " User\n";

  struct Expect {
    int status;
    std::string out;
    Bytes users;
  };
  Expect clean() const { return {0, ref().clean.out, ref().clean.users}; }
  Expect untouched(int status, const std::string& out) const { return {status, out, ref().before}; }
  Expect firstMarks(std::size_t n) const { return {3, ref().clean.out, withFirstMarks(ref(), n)}; }

  // A run of the board with the faults given; each of them must meet its call.
  void check(const std::string& what, const std::vector<Fault>& faults, const Expect& expect) {
    MemoryPlatform os;
    putBoard(os, ref().before);
    for (const Fault& f : faults) os.inject(f);
    const Outcome o = run(os);
    EXPECT_EQ(os.fired(), faults.size()) << what << ": a fault never met its call";
    EXPECT_EQ(o.status, expect.status) << what;
    EXPECT_TRUE(o.out == expect.out) << what << ": output of " << o.out.size() << " bytes";
    EXPECT_TRUE(o.users == expect.users) << what;
    EXPECT_FALSE(os.anyOpen()) << what << ": a file was left open";
  }
};

// A whole run writes its report, puts it on the disk, and only then stores
// the marks, each the flags word of a record it reports, and puts them on the
// disk before it lets go of the file.
TEST_F(MemoryFaults, CleanRunLeavesReportAndMarksOnDisk) {
  MemoryPlatform os;
  putBoard(os, ref().before);
  const Outcome o = run(os);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(os.durableOutput(), o.out);
  EXPECT_TRUE(os.durable(kUserFileName) == o.users) << "marks not flushed to disk";
  EXPECT_FALSE(os.anyOpen());
  EXPECT_TRUE(wholeRecords(ref(), o.users));
  // Each marked record differs only in its flags word, by the delete mark.
  for (const std::size_t k : ref().marked) {
    const std::size_t at = k * kRecord;
    Bytes a(o.users.begin() + static_cast<long>(at),
            o.users.begin() + static_cast<long>(at + kRecord));
    Bytes b(ref().before.begin() + static_cast<long>(at),
            ref().before.begin() + static_cast<long>(at + kRecord));
    EXPECT_EQ(flagsAt(o.users, k), flagsAt(ref().before, k) | kDeleteMark) << k;
    a[kFlagsOffset] = b[kFlagsOffset];
    EXPECT_TRUE(a == b) << "record " << k << " changed beyond its flags word";
  }
  // One line per reported user after the count line.
  EXPECT_EQ(static_cast<std::size_t>(std::count(o.out.begin(), o.out.end(), '\n')),
            ref().marked.size() + 1);
  const std::vector<std::string>& h = os.history();
  ASSERT_GE(h.size(), 4U);
  EXPECT_EQ(h[0], "write output");
  EXPECT_EQ(h[1], "sync output");
  EXPECT_EQ(h.back(), "flush");
  EXPECT_EQ(static_cast<std::size_t>(std::count(h.begin(), h.end(), "store")), ref().marked.size());
}

TEST_F(MemoryFaults, LimitsFile) {
  check("open fails", {{Op::kOpenText, 1, Action::kFail, EACCES}}, untouched(0, countOnly));
  check("first read fails", {{Op::kReadText, 1, Action::kFail, EIO}}, untouched(0, countOnly));
  check("short read", {{Op::kReadText, 1, Action::kShort}}, clean());
  // The error comes where the end of the file would: every line is in by then.
  check("read at the end fails", {{Op::kReadText, 2, Action::kFail, EIO}}, clean());
}

TEST_F(MemoryFaults, OpenAndLock) {
  check("write refused", {{Op::kOpenWrite, 1, Action::kFail, EACCES}},
        untouched(3, ref().clean.out));
  check("open fails", {{Op::kOpenWrite, 1, Action::kFail, EIO}}, untouched(1, ""));
  check("no access at all",
        {{Op::kOpenWrite, 1, Action::kFail, EACCES}, {Op::kOpenRead, 1, Action::kFail, EACCES}},
        untouched(1, ""));
  check("locked (EAGAIN)", {{Op::kLock, 1, Action::kFail, EAGAIN}}, untouched(1, ""));
  check("locked (EACCES)", {{Op::kLock, 1, Action::kFail, EACCES}}, untouched(1, ""));
  check("no locks here", {{Op::kLock, 1, Action::kFail, ENOLCK}}, clean());
}

TEST_F(MemoryFaults, EveryRead) {
  // The first read is the one of the header: without it the length code reads
  // as 0, the records count as 180 bytes long and are refused.
  check("header", {{Op::kRead, 1, Action::kFail, EIO}},
        untouched(2, std::to_string(3000 * 240 / 180) + " User\n"));
  ASSERT_GT(ref().reads, 3U);
  for (unsigned long n = 2; n <= ref().reads; ++n) {
    const std::string at = "read " + std::to_string(n);
    check(at + " fails", {{Op::kRead, n, Action::kFail, EIO}}, untouched(2, countOnly));
    check(at + " short", {{Op::kRead, n, Action::kShort}}, clean());
  }
}

TEST_F(MemoryFaults, StoresOfMarks) {
  const auto last = static_cast<unsigned long>(ref().marked.size());
  for (const unsigned long n : {1UL, 2UL, last / 2, last - 1, last}) {
    const std::string at = "store " + std::to_string(n);
    check(at + " fails", {{Op::kStore, n, Action::kFail, EIO}}, firstMarks(n - 1));
    // Half a flags word: its low byte holds the mark, so the record already
    // carries exactly its new mark.
    check(at + " short", {{Op::kStore, n, Action::kShort}}, firstMarks(n));
  }
}

TEST_F(MemoryFaults, FlushCloseAndOutput) {
  check("flush fails", {{Op::kFlush, 1, Action::kFail, EIO}},
        {3, ref().clean.out, ref().clean.users});
  check("close fails", {{Op::kClose, 1, Action::kFail, EIO}},
        {3, ref().clean.out, ref().clean.users});
  // No mark without its report line out and on the disk.
  check("report not written", {{Op::kWriteOutput, 1, Action::kFail, ENOSPC}}, untouched(3, ""));
  check("report written in part", {{Op::kWriteOutput, 1, Action::kShort}},
        untouched(3, ref().clean.out.substr(0, ref().clean.out.size() / 2)));
  check("report not synced", {{Op::kSyncOutput, 1, Action::kFail, EIO}},
        untouched(3, ref().clean.out));
}

TEST_F(MemoryFaults, OutputIsTheUserFile) {
  MemoryPlatform os;
  putBoard(os, ref().before);
  os.outputTo(kUserFileName);
  const Outcome o = run(os);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.users == ref().before);
}

// Another program at work on user.bbs, ignoring the lock: it cuts the file to
// half its length or renames a copy over it, before the marks or while they
// are stored. The run says so (3), and the board's file never grows.
TEST_F(MemoryFaults, FileCutOrReplaced) {
  const std::size_t half = ref().before.size() / 2;
  const auto firstHalfMarks = static_cast<std::size_t>(
      std::count_if(ref().marked.begin(), ref().marked.end(),
                    [half](std::size_t k) { return k * kRecord + kFlagsOffset + 2 <= half; }));
  ASSERT_GT(firstHalfMarks, 2U);
  const auto middle = static_cast<unsigned long>(ref().marked.size() / 2);
  struct Case {
    std::string what;
    Fault fault;
    std::size_t marks;   // the first marks of the run in the board's file after
    std::size_t length;  // of the board's file after
  };
  const Case cases[] = {
      {"cut before the marks", {Op::kSize, 1, Action::kCut}, 0, half},
      {"size unknown before the marks", {Op::kSize, 1, Action::kFail, EIO}, 0, ref().before.size()},
      {"replaced before the marks", {Op::kSize, 1, Action::kReplace}, 0, ref().before.size()},
      {"replaced at the first mark", {Op::kStore, 1, Action::kReplace}, 0, ref().before.size()},
      {"replaced at a middle mark",
       {Op::kStore, middle, Action::kReplace},
       middle - 1,
       ref().before.size()},
      // Marks within what is left of a cut file land; none lies beyond its end.
      {"cut at the first mark", {Op::kStore, 1, Action::kCut}, firstHalfMarks, half},
      {"cut at a later mark",
       {Op::kStore, static_cast<unsigned long>(firstHalfMarks / 2), Action::kCut},
       firstHalfMarks,
       half},
  };
  for (const Case& c : cases) {
    Bytes expected = withFirstMarks(ref(), c.marks);
    expected.resize(c.length);
    check(c.what, {c.fault}, {3, ref().clean.out, expected});
  }
}

// A keep mark that another program sets, ignoring the lock, in a record the
// run is about to mark is kept, and that record is not marked; the others are,
// and the run says the file changed under it (3).
TEST_F(MemoryFaults, KeepMarkSetDuringTheMarksStays) {
  const auto n = static_cast<unsigned long>(ref().marked.size() / 3);
  const std::size_t k = ref().marked[n - 1];
  Bytes expected = ref().clean.users;
  const std::size_t at = k * kRecord + kFlagsOffset;
  expected[at] = static_cast<std::uint8_t>(ref().before[at] | 0x02);
  expected[at + 1] = ref().before[at + 1];
  check("keep mark at store " + std::to_string(n), {{Op::kStore, n, Action::kKeepMark}},
        {3, ref().clean.out, expected});
}

// The power goes at every write and every flush of a run in turn, and once
// more after the run: whatever is on the disk then has every mark with its
// report line (the report reaches the disk before any mark), no torn record,
// and the size of the file unchanged.
TEST(PowerCut, AtEveryWriteAndFlush) {
  const Reference ref = makeReference(400);
  ASSERT_GT(ref.marked.size(), 50U);
  const unsigned long events = ref.writesAndFlushes;
  ASSERT_GT(events, ref.marked.size());
  int withMarks = 0;
  for (unsigned long k = 1; k <= events + 1; ++k) {
    MemoryPlatform os;
    putBoard(os, ref.before);
    os.cutPowerAt(k);
    const Outcome o = run(os);
    if (k <= events) {
      EXPECT_NE(o.status, 0) << "cut at " << k;
    } else {
      EXPECT_EQ(o.status, 0);
    }
    os.cutPower();
    const Bytes disk = os.durable(kUserFileName);
    ASSERT_TRUE(wholeRecords(ref, disk)) << "cut at " << k;
    const bool anyMark = disk != ref.before;
    if (anyMark) {
      ++withMarks;
      EXPECT_EQ(os.durableOutput(), ref.clean.out)
          << "cut at " << k << ": marks on disk without their report lines";
    }
  }
  EXPECT_GE(withMarks, 1) << "no cut left a mark on the disk";
}

}  // namespace
}  // namespace tolvane::test
