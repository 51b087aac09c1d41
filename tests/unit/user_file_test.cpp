/*
 * Checks that a file of fixed-length records can be sized, streamed as 240-byte images and have
 * single flag words rewritten in place. The load tests go through load and loadSource, which size
 * a ByteSource, open a stream and read chunks until one comes back empty or fails, gathering the
 * outcome in a Loaded. The OnDisk tests work on a real file in a temporary directory: they open
 * it, size it, build marks from the bytes the file was written with, store them, and compare the
 * bytes left on disk. Sizing has to come before streaming or marking, since both take the layout
 * it fills in.
 */
#include "core/userfile/user_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "user_gen.h"

namespace tolvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The number in the name makes each record differ from the others, so a record that is skipped,
// repeated or swapped shows up when images are compared with the file.
std::vector<gen::User> users(std::size_t n) {
  std::vector<gen::User> list;
  for (std::size_t k = 0; k < n; ++k) {
    list.push_back({"User " + std::to_string(k), 2, 0, gen::packDate(2000, 1, 1)});
  }
  return list;
}

// Streams every record and keeps their images one after the other.
struct Loaded {
  // Anything but kNone here means reading was not tried: read then stays kNone and images stays
  // empty, so a test of read alone does not show that a file was loaded.
  UserFileProblem sized = UserFileProblem::kNone;
  // Result of the last readChunk. It is kNone when the stream ran to its end, and images then
  // holds the records of all chunks before it.
  UserFileProblem read = UserFileProblem::kNone;
  RecordLayout layout;
  Bytes images;
  std::size_t chunks = 0;
};

Loaded loadSource(const ByteSource& source) {
  Loaded l;
  l.sized = sizeUserFile(source, l.layout);
  if (l.sized != UserFileProblem::kNone) {
    return l;
  }
  RecordStream stream;
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so do not
  // compile in a function returning Loaded. Opening is expected to succeed even for records that
  // are too short; that problem comes out of readChunk.
  EXPECT_EQ(openRecordStream(l.layout, stream), UserFileProblem::kNone);
  for (;;) {
    RecordChunk chunk;
    l.read = readChunk(source, stream, chunk);
    // A chunk without records and without a problem is the normal end of the stream.
    if (l.read != UserFileProblem::kNone || chunk.count == 0) {
      break;
    }
    // Chunks must follow on without gap or overlap: if 4 records of 240 bytes are gathered, images
    // holds 960 bytes and the next chunk has to start at record 4.
    EXPECT_EQ(chunk.first * kImageSize, l.images.size());
    ++l.chunks;
    for (std::size_t i = 0; i < chunk.count; ++i) {
      // Images are copied one by one through chunkImage, because records in the file may be longer
      // than the image that is kept of them.
      l.images.insert(l.images.end(), chunkImage(chunk, i), chunkImage(chunk, i) + kImageSize);
    }
  }
  return l;
}

Loaded load(const Bytes& bytes, std::uint64_t claimedSize) {
  MemoryBytes memory{bytes.data(), bytes.size()};
  ByteSource source = memorySource(memory);
  // Only the announced size is replaced; the memory behind the source keeps its real length. A
  // claim larger than the data thus plays a file that shrank after it was measured.
  source.size = claimedSize;
  return loadSource(source);
}

Loaded load(const Bytes& bytes) { return load(bytes, bytes.size()); }

// k counts from 0 and must be below the number of images gathered, as the range is not checked.
// Image 2 is bytes 480 to 719.
Bytes image(const Loaded& l, std::uint64_t k) {
  return Bytes(l.images.begin() + static_cast<long>(k * kImageSize),
               l.images.begin() + static_cast<long>((k + 1) * kImageSize));
}

TEST(Load, TenRecordsOf240) {
  const Bytes bytes = gen::makeUserFile(users(10));
  ASSERT_EQ(bytes.size(), 2400U);
  const Loaded l = load(bytes);
  ASSERT_EQ(l.sized, UserFileProblem::kNone);
  ASSERT_EQ(l.read, UserFileProblem::kNone);
  EXPECT_EQ(l.layout.recordLength, 240U);
  EXPECT_EQ(l.layout.count, 10U);
  // Records here are exactly as long as an image, so the joined images must equal the whole file.
  EXPECT_EQ(l.images, bytes);
}

TEST(Load, LongRecordsKeepTheirFirst240Bytes) {
  const Bytes bytes = gen::makeUserFile(users(1100), 13);  // 260 bytes, over two reads
  const Loaded l = load(bytes);
  ASSERT_EQ(l.read, UserFileProblem::kNone);
  EXPECT_EQ(l.layout.recordLength, 260U);
  ASSERT_EQ(l.layout.count, 1100U);
  EXPECT_GT(l.chunks, 1U) << "no chunk boundary was crossed";
  ASSERT_EQ(l.images.size(), 1100U * kImageSize);
  for (std::uint64_t k = 0; k < l.layout.count; ++k) {
    // Record k starts at k * 260 in the file but at k * 240 in the images. For k = 1, file bytes
    // 260 to 499 are kept and the 20 bytes up to 519 are dropped.
    ASSERT_EQ(image(l, k), Bytes(bytes.begin() + static_cast<long>(k * 260),
                                 bytes.begin() + static_cast<long>(k * 260 + 240)))
        << k;
  }
}

TEST(Load, BytesAfterTheLastWholeRecordAreNoRecord) {
  Bytes bytes = gen::makeUserFile(users(10));
  // Ten records fill 2400 bytes; the 100 added ones are less than a record, so the count must stay
  // 10 and the read must end without a problem.
  bytes.resize(2500, 0xEE);
  const Loaded l = load(bytes);
  EXPECT_EQ(l.read, UserFileProblem::kNone);
  EXPECT_EQ(l.layout.count, 10U);
}

// Two stages can refuse a file. Without one whole record, sizing fails and nothing is read; with
// whole records shorter than 240 bytes, sizing succeeds and counts them, and the first read
// reports kRecordsTooShort.
TEST(Load, FilesThatCannotBeLoaded) {
  struct Case {
    const char* what;
    Bytes bytes;
    UserFileProblem sized;
    UserFileProblem read;
    std::uint64_t count;
  };
  Bytes code1(200, 0x41);
  // Length code 1 gives records of 20 bytes, so these 200 bytes count as 10 records, although the
  // file is smaller than a single image.
  code1[kLengthCodeOffset] = 1;
  const Case cases[] = {
      {"empty", {}, UserFileProblem::kNoWholeRecord, UserFileProblem::kNone, 0},
      {"shorter than a header", Bytes(100, 0x41), UserFileProblem::kNoWholeRecord,
       UserFileProblem::kNone, 0},
      {"short, its length code says 20", code1, UserFileProblem::kNone,
       UserFileProblem::kRecordsTooShort, 10},
      {"180-byte records", gen::makeUserFile(users(5), 0), UserFileProblem::kNone,
       UserFileProblem::kRecordsTooShort, 5},
      {"220-byte records", gen::makeUserFile(users(5), 11), UserFileProblem::kNone,
       UserFileProblem::kRecordsTooShort, 5},
  };
  for (const Case& c : cases) {
    const Loaded l = load(c.bytes);
    EXPECT_EQ(l.sized, c.sized) << c.what;
    EXPECT_EQ(l.read, c.read) << c.what;
    EXPECT_EQ(l.layout.count, c.count) << c.what;
  }
}

TEST(Load, DataEndingBeforeTheCountedSize) {
  // The file shrank between sizing and reading: the last record is incomplete.
  const Bytes bytes = gen::makeUserFile(users(10));
  // Of the 2400 bytes claimed, 2300 are there: nine whole records end at 2160, and the tenth has
  // 140 of its 240 bytes. The count still follows the claimed size, so the gap surfaces only as a
  // read error.
  const Bytes cut(bytes.begin(), bytes.end() - 100);
  const Loaded l = load(cut, bytes.size());
  EXPECT_EQ(l.layout.count, 10U);
  EXPECT_EQ(l.read, UserFileProblem::kReadError);
}

TEST(Load, ShortReadsKeepTheirWholeRecords) {
  // A source that hands out at most 1000 bytes a read: four whole records,
  // then the rest of the fifth is read again.
  const Bytes bytes = gen::makeUserFile(users(700));
  struct Trickle {
    const Bytes* bytes;
    std::size_t cut = 0;  // reads that handed out less than was asked and was there
    static std::int64_t readAt(void* context, std::uint8_t* buf, std::size_t len,
                               std::uint64_t offset) {
      Trickle& t = *static_cast<Trickle*>(context);
      const auto there = static_cast<std::size_t>(t.bytes->size() - offset);
      const std::size_t n = std::min<std::size_t>({len, 1000, there});
      // Counts only reads cut by the 1000-byte limit, not those that end at the end of the data.
      // Without such a cut the test would pass without having tried a short read, hence the check
      // of this counter below.
      if (n < std::min(len, there)) ++t.cut;
      std::memcpy(buf, t.bytes->data() + offset, n);
      return static_cast<std::int64_t>(n);
    }
  } trickle{&bytes};
  const Loaded l = loadSource(ByteSource{Trickle::readAt, &trickle, bytes.size()});
  EXPECT_EQ(l.read, UserFileProblem::kNone);
  EXPECT_GT(trickle.cut, 1U) << "the source never handed out a short read";
  // 1000 bytes are four records (960 bytes) and 40 bytes of a fifth. Were those 40 bytes kept as a
  // record, or skipped, the images would no longer match the file.
  EXPECT_EQ(l.images, bytes);
}

// Gives each test a fresh directory of its own. The path is only a name at first: a test creates
// the file, directory or FIFO there itself.
class OnDisk : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tolvane-unit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/user.bbs";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Reads the file anew by its path, independent of the handle under test, so it shows what really
  // reached the file.
  Bytes contents() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  std::string path_;
};

// Marks of the given records with their new flags, each with the flags word
// that file holds, as a run that read it has them.
MarkList marksAt(const Bytes& file, std::size_t recordLength,
                 const std::vector<std::pair<std::uint64_t, std::uint16_t>>& list) {
  MarkList marks;
  for (const auto& [index, flags] : list) {
    // The old word is taken from the bytes passed in, not from the disk, so a later change on disk
    // leaves it outdated, which writeMarks can then notice. recordLength must be the file's real
    // one: record 2 of 260 bytes has its word at 520 + kFlagsOffset.
    const std::uint16_t was = decodeU16(file.data() + index * recordLength + kFlagsOffset);
    EXPECT_TRUE(push(marks, Mark{index, flags, was}));
  }
  return marks;
}

TEST_F(OnDisk, OnlyTheFlagWordsOfMarksAreWritten) {
  Bytes before = gen::makeUserFile(users(6), 13);
  before.resize(before.size() + 17, 0xEE);  // trailing bytes stay
  ASSERT_TRUE(gen::writeFile(path_, before));

  UserFileHandle handle;
  ASSERT_EQ(openUserFile(platform::host(), path_.c_str(), Access::kUpdate, handle),
            UserFileProblem::kNone);
  EXPECT_TRUE(handle.writable);
  EXPECT_TRUE(handle.locked);
  RecordLayout layout;
  ASSERT_EQ(sizeUserFile(fileSource(handle), layout), UserFileProblem::kNone);
  ASSERT_EQ(writeMarks(handle, layout, marksAt(before, 260, {{2, 0x0001}, {5, 0xA503}})),
            UserFileProblem::kNone);
  // writeMarks has closed the file and reset the handle, so the test does not close it.
  EXPECT_EQ(handle.handle, platform::kNoFile);

  Bytes expected = before;
  expected[2 * 260 + kFlagsOffset] = 0x01;
  expected[2 * 260 + kFlagsOffset + 1] = 0x00;
  // The word is stored low byte first: 0xA503 becomes 03 A5. Comparing the whole file also proves
  // that the neighbouring bytes and the 17 trailing ones were left alone.
  expected[5 * 260 + kFlagsOffset] = 0x03;
  expected[5 * 260 + kFlagsOffset + 1] = 0xA5;
  EXPECT_EQ(contents(), expected);
}

TEST_F(OnDisk, NothingIsWrittenWhereItCannotBeRight) {
  const Bytes before = gen::makeUserFile(users(3));
  // Read-only access, even without marks.
  ASSERT_TRUE(gen::writeFile(path_, before));
  UserFileHandle handle;
  ASSERT_EQ(openUserFile(platform::host(), path_.c_str(), Access::kReadOnly, handle),
            UserFileProblem::kNone);
  EXPECT_FALSE(handle.writable);
  RecordLayout layout;
  ASSERT_EQ(sizeUserFile(fileSource(handle), layout), UserFileProblem::kNone);
  EXPECT_EQ(writeMarks(handle, layout, marksAt(before, 240, {})), UserFileProblem::kReadOnly);
  EXPECT_EQ(contents(), before);

  // A file cut shorter since the open: its marks would grow it again.
  ASSERT_EQ(openUserFile(platform::host(), path_.c_str(), Access::kUpdate, handle),
            UserFileProblem::kNone);
  // The layout from the earlier sizing still counts three records, but 300 bytes hold only record
  // 0 and 60 bytes of record 1. Record 2 would start at 480, past the new end.
  ASSERT_EQ(truncate(path_.c_str(), 300), 0);
  EXPECT_EQ(writeMarks(handle, layout, marksAt(before, 240, {{2, 0x0001}})),
            UserFileProblem::kChanged);
  EXPECT_EQ(contents(), Bytes(before.begin(), before.begin() + 300));
}

TEST_F(OnDisk, OnlyRegularFilesOpen) {
  UserFileHandle handle;
  EXPECT_EQ(openUserFile(platform::host(), path_.c_str(), Access::kUpdate, handle),
            UserFileProblem::kAbsent);
  // Creating the directory also shows that the failed open, though it asked for update access,
  // left no file behind at this path.
  ASSERT_TRUE(std::filesystem::create_directory(path_));
  EXPECT_EQ(openUserFile(platform::host(), path_.c_str(), Access::kUpdate, handle),
            UserFileProblem::kNotRegular);
  EXPECT_EQ(handle.handle, platform::kNoFile);
  // A FIFO is refused at once, never waited on for a writer.
  std::filesystem::remove(path_);
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(openUserFile(platform::host(), path_.c_str(), Access::kUpdate, handle),
            UserFileProblem::kNotRegular);
  // A plain open of a FIFO for reading blocks until a writer comes, so a regression here would
  // show as a hanging test rather than a failed one.
  EXPECT_EQ(openUserFile(platform::host(), path_.c_str(), Access::kReadOnly, handle),
            UserFileProblem::kNotRegular);
}

// Another program, ignoring the lock, sets the keep mark of a user between the
// run's read and its marks: the mark of that user is not stored over it.
TEST_F(OnDisk, AWordChangedSinceTheReadStaysAsTheOtherProgramSetIt) {
  const Bytes before = gen::makeUserFile(users(6));
  ASSERT_TRUE(gen::writeFile(path_, before));
  UserFileHandle handle;
  ASSERT_EQ(openUserFile(platform::host(), path_.c_str(), Access::kUpdate, handle),
            UserFileProblem::kNone);
  RecordLayout layout;
  ASSERT_EQ(sizeUserFile(fileSource(handle), layout), UserFileProblem::kNone);
  // The marks are made before the other program writes, so the old word they hold for record 2 is
  // out of date by the time they are stored.
  const MarkList marks = marksAt(before, 240, {{1, 0x0001}, {2, 0x0001}, {4, 0x0001}});

  const int other = ::open(path_.c_str(), O_WRONLY);
  ASSERT_GE(other, 0);
  const std::uint8_t keep[2] = {0x02, 0x00};
  ASSERT_EQ(::pwrite(other, keep, 2, 2 * 240 + kFlagsOffset), 2);
  ::close(other);

  // One mismatch is reported for the whole run, yet it costs only its own mark: records 1 and 4,
  // before and after record 2, still get theirs.
  EXPECT_EQ(writeMarks(handle, layout, marks), UserFileProblem::kChanged);
  const Bytes after = contents();
  EXPECT_EQ(decodeU16(after.data() + 1 * 240 + kFlagsOffset), 0x0001);
  EXPECT_EQ(decodeU16(after.data() + 2 * 240 + kFlagsOffset), 0x0002);
  EXPECT_EQ(decodeU16(after.data() + 4 * 240 + kFlagsOffset), 0x0001);
}

// The host's stores when another program cuts the file while they go on: they
// stop at the new end (a store beyond it is caught, not a crash), the file
// keeps the length it was cut to, and the process's own handler of SIGBUS is
// back afterwards.
TEST_F(OnDisk, StoresStopAtTheEndOfAFileCutMeanwhile) {
  constexpr std::size_t kUsers = 200;  // a dozen pages
  constexpr off_t kCutTo = 8192;
  struct Case {
    const char* what;
    std::size_t cutAt;  // the change handed out when the file is cut
  };
  for (const Case& c : {Case{"before the first store", 0}, Case{"after a few stores", 5}}) {
    const Bytes before = gen::makeUserFile(users(kUsers));
    ASSERT_TRUE(gen::writeFile(path_, before));
    UserFileHandle handle;
    ASSERT_EQ(openUserFile(platform::host(), path_.c_str(), Access::kUpdate, handle),
              UserFileProblem::kNone);
    struct Feed {
      const char* path;
      std::size_t cutAt;
      std::size_t next = 0;
      static bool nextWord(void* context, platform::WordChange& change) {
        auto& f = *static_cast<Feed*>(context);
        if (f.next == kUsers) return false;
        // next goes up with each change handed out, so the cut happens once, just before change
        // number cutAt: with 5, records 0 to 4 were handed out while the file had its full length.
        if (f.next == f.cutAt && ::truncate(f.path, kCutTo) != 0) return false;
        change.offset = f.next++ * 240 + kFlagsOffset;
        change.was = {0x00, 0x00};
        change.now = {0x01, 0x00};
        return true;
      }
    } feed{path_.c_str(), c.cutAt};
    struct sigaction mine {};
    // SIG_IGN differs from the default action, so finding it again after the stores shows that the
    // earlier setting was put back and not merely reset.
    mine.sa_handler = SIG_IGN;
    struct sigaction before_ {};
    ASSERT_EQ(sigaction(SIGBUS, &mine, &before_), 0);
    EXPECT_EQ(platform::host().storeWords(handle, {Feed::nextWord, &feed}),
              platform::Stored::kChanged)
        << c.what;
    struct sigaction now {};
    // One call puts back the setting the test process had and fetches the one storeWords left,
    // which is compared next.
    ASSERT_EQ(sigaction(SIGBUS, &before_, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << c.what;
    const Bytes after = contents();
    ASSERT_EQ(after.size(), static_cast<std::size_t>(kCutTo)) << c.what;
    // Only records wholly inside the cut file are checked: 8192 / 240 gives 34, so records 0 to
    // 33. They must carry the mark even when the file was cut before the first store.
    for (std::size_t k = 0; (k + 1) * 240 <= after.size(); ++k) {
      EXPECT_EQ(decodeU16(after.data() + k * 240 + kFlagsOffset), 0x0001) << c.what << " " << k;
    }
    // Unlike writeMarks, storeWords leaves the file open, so it is closed here before the next
    // case writes the file again.
    EXPECT_TRUE(closeUserFile(handle));
  }
}

}  // namespace
}  // namespace tolvane
