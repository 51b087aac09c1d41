#include "userfile/user_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "user_gen.h"

namespace tolvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<gen::User> users(std::size_t n) {
  std::vector<gen::User> list;
  for (std::size_t k = 0; k < n; ++k) {
    list.push_back({"User " + std::to_string(k), 2, 0, gen::packDate(2000, 1, 1)});
  }
  return list;
}

struct Loaded {
  ExitStatus sized = ExitStatus::kOk;
  ExitStatus read = ExitStatus::kOk;
  UserFile file;
};

Loaded load(const Bytes& bytes, std::uint64_t claimedSize) {
  MemoryBytes memory{bytes.data(), bytes.size()};
  ByteSource source = memorySource(memory);
  source.size = claimedSize;
  Loaded l;
  l.sized = sizeUserFile(source, l.file);
  if (l.sized == ExitStatus::kOk) {
    l.read = readAllRecords(source, l.file);
  }
  return l;
}

Loaded load(const Bytes& bytes) { return load(bytes, bytes.size()); }

Bytes image(const UserFile& file, std::uint64_t k) {
  return Bytes(recordImage(file, k), recordImage(file, k) + kImageSize);
}

TEST(Load, TenRecordsOf240) {
  const Bytes bytes = gen::makeUserFile(users(10));
  ASSERT_EQ(bytes.size(), 2400U);
  const Loaded l = load(bytes);
  ASSERT_EQ(l.sized, ExitStatus::kOk);
  ASSERT_EQ(l.read, ExitStatus::kOk);
  EXPECT_EQ(l.file.recordLength, 240U);
  EXPECT_EQ(l.file.count, 10U);
  EXPECT_EQ(Bytes(l.file.buffer.get(), l.file.buffer.get() + 2400), bytes);
}

TEST(Load, LongRecordsKeepTheirFirst240Bytes) {
  const Bytes bytes = gen::makeUserFile(users(1100), 13);  // 260 bytes, over two reads
  const Loaded l = load(bytes);
  ASSERT_EQ(l.read, ExitStatus::kOk);
  EXPECT_EQ(l.file.recordLength, 260U);
  ASSERT_EQ(l.file.count, 1100U);
  for (const std::uint64_t k : {0UL, 511UL, 512UL, 1099UL}) {
    EXPECT_EQ(image(l.file, k), Bytes(bytes.begin() + static_cast<long>(k * 260),
                                      bytes.begin() + static_cast<long>(k * 260 + 240)))
        << k;
  }
}

TEST(Load, BytesAfterTheLastWholeRecordAreNoRecord) {
  Bytes bytes = gen::makeUserFile(users(10));
  bytes.resize(2500, 0xEE);
  const Loaded l = load(bytes);
  EXPECT_EQ(l.read, ExitStatus::kOk);
  EXPECT_EQ(l.file.count, 10U);
}

TEST(Load, FilesThatCannotBeLoaded) {
  struct Case {
    const char* what;
    Bytes bytes;
    ExitStatus sized;
    ExitStatus read;
    std::uint64_t count;
  };
  Bytes code1(200, 0x41);
  code1[kLengthCodeOffset] = 1;
  const Case cases[] = {
      {"empty", {}, ExitStatus::kNoMemory, ExitStatus::kOk, 0},
      {"shorter than a header", Bytes(100, 0x41), ExitStatus::kNoMemory, ExitStatus::kOk, 0},
      {"short, its length code says 20", code1, ExitStatus::kOk, ExitStatus::kShortRead, 10},
      {"180-byte records", gen::makeUserFile(users(5), 0), ExitStatus::kOk, ExitStatus::kShortRead,
       5},
      {"220-byte records", gen::makeUserFile(users(5), 11), ExitStatus::kOk, ExitStatus::kShortRead,
       5},
  };
  for (const Case& c : cases) {
    const Loaded l = load(c.bytes);
    EXPECT_EQ(l.sized, c.sized) << c.what;
    EXPECT_EQ(l.read, c.read) << c.what;
    EXPECT_EQ(l.file.count, c.count) << c.what;
  }
}

TEST(Load, DataEndingBeforeTheCountedSize) {
  // The file shrank between sizing and reading: the last record is incomplete.
  const Bytes bytes = gen::makeUserFile(users(10));
  const Bytes cut(bytes.begin(), bytes.end() - 100);
  const Loaded l = load(cut, bytes.size());
  EXPECT_EQ(l.file.count, 10U);
  EXPECT_EQ(l.read, ExitStatus::kShortRead);
}

TEST(Load, CountTooLargeForMemory) {
  const Bytes bytes = gen::makeUserFile(users(1));
  const Loaded l = load(bytes, ~std::uint64_t{0} - 5);
  EXPECT_EQ(l.sized, ExitStatus::kNoMemory);
}

class OnDisk : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvane-unit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/user.bbs";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Bytes contents() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  std::string path_;
};

TEST_F(OnDisk, OnlyChangedFlagWordsAreWritten) {
  Bytes before = gen::makeUserFile(users(6), 13);
  before.resize(before.size() + 17, 0xEE);  // trailing bytes stay
  ASSERT_TRUE(gen::writeFile(path_, before));

  UserFileHandle handle;
  ASSERT_EQ(openUserFile(path_.c_str(), Access::kUpdate, handle), ExitStatus::kOk);
  EXPECT_TRUE(handle.writable);
  EXPECT_TRUE(handle.locked);
  const ByteSource source = fileSource(handle);
  UserFile file;
  ASSERT_EQ(sizeUserFile(source, file), ExitStatus::kOk);
  ASSERT_EQ(readAllRecords(source, file), ExitStatus::kOk);
  EXPECT_TRUE(markDeleted(file, 2));
  EXPECT_TRUE(markDeleted(file, 5));
  EXPECT_FALSE(markDeleted(file, 5));
  ASSERT_EQ(writeMarks(handle, file), ExitStatus::kOk);
  EXPECT_EQ(handle.fd, -1);

  Bytes expected = before;
  expected[2 * 260 + kFlagsOffset] |= kDeleteMark;
  expected[5 * 260 + kFlagsOffset] |= kDeleteMark;
  EXPECT_EQ(contents(), expected);
}

TEST_F(OnDisk, ReadOnlyAccessCannotWriteEvenWithoutMarks) {
  const Bytes before = gen::makeUserFile(users(3));
  ASSERT_TRUE(gen::writeFile(path_, before));
  UserFileHandle handle;
  ASSERT_EQ(openUserFile(path_.c_str(), Access::kReadOnly, handle), ExitStatus::kOk);
  EXPECT_FALSE(handle.writable);
  const ByteSource source = fileSource(handle);
  UserFile file;
  ASSERT_EQ(sizeUserFile(source, file), ExitStatus::kOk);
  ASSERT_EQ(readAllRecords(source, file), ExitStatus::kOk);
  markDeleted(file, 1);
  EXPECT_EQ(writeMarks(handle, file), ExitStatus::kCannotWrite);
  EXPECT_EQ(contents(), before);
}

TEST_F(OnDisk, OnlyRegularFilesOpen) {
  UserFileHandle handle;
  EXPECT_EQ(openUserFile(path_.c_str(), Access::kUpdate, handle), ExitStatus::kCannotOpen);
  ASSERT_TRUE(std::filesystem::create_directory(path_));
  EXPECT_EQ(openUserFile(path_.c_str(), Access::kUpdate, handle), ExitStatus::kCannotOpen);
  EXPECT_EQ(handle.fd, -1);
}

}  // namespace
}  // namespace tolvane
