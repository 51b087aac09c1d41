#include "userfile/user_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tolvane {
namespace {

// Records per vectored read: two buffers each, within the kernel's IOV_MAX.
constexpr std::size_t kRecordsPerRead = 512;

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t roundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Bytes of a record beyond its image are read into this and dropped.
constexpr std::size_t kMaxRecordLength = std::size_t{255} * kLengthUnit;
using SkipBuffer = std::array<std::uint8_t, kMaxRecordLength - kImageSize>;

std::uint8_t* changedBits(const UserFile& file) {
  return file.buffer.get() + file.count * kImageSize;
}

std::int64_t readFromFd(void* context, const iovec* iov, int iovcnt, std::uint64_t offset) {
  const int fd = *static_cast<const int*>(context);
  for (;;) {
    const ssize_t got = ::preadv(fd, iov, iovcnt, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

std::int64_t readFromMemory(void* context, const iovec* iov, int iovcnt, std::uint64_t offset) {
  const auto* bytes = static_cast<const MemoryBytes*>(context);
  std::int64_t total = 0;
  for (int i = 0; i < iovcnt && offset < bytes->size; ++i) {
    const std::size_t n = std::min<std::uint64_t>(iov[i].iov_len, bytes->size - offset);
    std::memcpy(iov[i].iov_base, bytes->data + offset, n);
    offset += n;
    total += static_cast<std::int64_t>(n);
  }
  return total;
}

bool lockRefusedByOther(int err) { return err == EACCES || err == EAGAIN; }

// Writes all of len bytes at offset, resuming after partial writes.
bool writeAllAt(int fd, const std::uint8_t* data, std::size_t len, std::uint64_t offset) {
  while (len > 0) {
    const ssize_t put = ::pwrite(fd, data, len, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (put == 0) {
      return false;
    }
    data += put;
    len -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

}  // namespace

UserFileHandle::~UserFileHandle() { (void)closeUserFile(*this); }

ExitStatus openUserFile(const char* path, Access access, UserFileHandle& handle) {
  (void)closeUserFile(handle);
  handle.writable = false;
  int fd = -1;
  if (access == Access::kUpdate) {
    fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      handle.writable = true;
    } else if (errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY) {
      return ExitStatus::kCannotOpen;
    }
  }
  if (fd < 0) {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      return ExitStatus::kCannotOpen;
    }
  }
  handle.fd = fd;

  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    (void)closeUserFile(handle);
    return ExitStatus::kCannotOpen;
  }
  handle.size = static_cast<std::uint64_t>(st.st_size);

  struct flock lock {};
  lock.l_type = handle.writable ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however the file grows
  if (::fcntl(fd, F_SETLK, &lock) == 0) {
    handle.locked = true;
  } else if (lockRefusedByOther(errno)) {
    (void)closeUserFile(handle);
    return ExitStatus::kCannotOpen;
  }
  // Any other failure means the filesystem keeps no locks: go on without one.
  return ExitStatus::kOk;
}

bool closeUserFile(UserFileHandle& handle) {
  const bool closed = handle.fd < 0 || ::close(handle.fd) == 0;
  handle.fd = -1;
  handle.locked = false;
  return closed;
}

ByteSource fileSource(UserFileHandle& handle) {
  return ByteSource{readFromFd, &handle.fd, handle.size};
}

ByteSource memorySource(MemoryBytes& bytes) {
  return ByteSource{readFromMemory, &bytes, bytes.size};
}

ExitStatus sizeUserFile(const ByteSource& source, UserFile& file) {
  // A file too short for a whole first record leaves the rest of the header
  // zero: its count comes out 0, or its records are shorter than an image.
  std::array<std::uint8_t, kImageSize> header{};
  iovec iov{header.data(), header.size()};
  (void)source.readVecAt(source.context, &iov, 1, 0);

  file.recordLength = recordLengthFromCode(recordLengthCode(header.data()));
  file.count = source.size / file.recordLength;
  if (file.count == 0) {
    return ExitStatus::kNoMemory;
  }
  const std::uint64_t bitmapBytes = (file.count + 7) / 8;
  const std::uint64_t maxBytes = std::numeric_limits<std::size_t>::max();
  if (file.count > (maxBytes - kHugePage - bitmapBytes) / kImageSize) {
    return ExitStatus::kNoMemory;
  }
  const std::size_t imageBytes = static_cast<std::size_t>(file.count) * kImageSize;
  const std::size_t blockBytes = imageBytes + static_cast<std::size_t>(bitmapBytes);
  // Large boards go in huge pages: filling a big buffer page by page costs
  // more in page faults than reading the file does.
  const bool huge = blockBytes >= kHugePage;
  auto* block = static_cast<std::uint8_t*>(
      huge ? std::aligned_alloc(kHugePage, roundUp(blockBytes, kHugePage))
           : std::malloc(blockBytes));
  if (block == nullptr) {
    return ExitStatus::kNoMemory;
  }
  if (huge) {
    (void)::madvise(block, roundUp(blockBytes, kHugePage), MADV_HUGEPAGE);  // only a hint
  }
  file.buffer.reset(block);
  std::memset(block + imageBytes, 0, bitmapBytes);
  return ExitStatus::kOk;
}

ExitStatus readAllRecords(const ByteSource& source, UserFile& file) {
  if (file.recordLength < kImageSize) {
    return ExitStatus::kShortRead;
  }
  SkipBuffer skip;
  const std::size_t skipLength = file.recordLength - kImageSize;
  std::array<iovec, 2 * kRecordsPerRead> iov{};

  std::uint64_t k = 0;
  while (k < file.count) {
    const std::size_t batch = std::min<std::uint64_t>(kRecordsPerRead, file.count - k);
    std::size_t iovcnt = 0;
    for (std::size_t i = 0; i < batch; ++i) {
      iov[iovcnt++] = iovec{recordImage(file, k + i), kImageSize};
      if (skipLength > 0) {
        iov[iovcnt++] = iovec{skip.data(), skipLength};
      }
    }
    const std::int64_t got = source.readVecAt(source.context, iov.data(), static_cast<int>(iovcnt),
                                              k * file.recordLength);
    const std::uint64_t whole = got > 0 ? static_cast<std::uint64_t>(got) / file.recordLength : 0;
    if (whole == 0) {
      break;  // read error, or the data ends inside a record
    }
    k += whole;
  }
  return k == file.count ? ExitStatus::kOk : ExitStatus::kShortRead;
}

bool markDeleted(UserFile& file, std::uint64_t k) {
  if (!setDeleteMark(recordImage(file, k))) {
    return false;
  }
  changedBits(file)[k / 8] |= static_cast<std::uint8_t>(1U << (k % 8));
  return true;
}

ExitStatus writeMarks(UserFileHandle& handle, const UserFile& file) {
  if (!handle.writable) {
    (void)closeUserFile(handle);
    return ExitStatus::kCannotWrite;
  }
  const std::uint8_t* changed = changedBits(file);
  bool wrote = false;
  bool ok = true;
  for (std::uint64_t k = 0; ok && k < file.count; ++k) {
    if ((changed[k / 8] & (1U << (k % 8))) == 0) {
      continue;
    }
    wrote = true;
    ok = writeAllAt(handle.fd, recordImage(file, k) + kFlagsOffset, kFlagsWidth,
                    k * file.recordLength + kFlagsOffset);
  }
  if (wrote && ok) {
    ok = ::fsync(handle.fd) == 0;
  }
  // The lock goes with the close, so the close comes after the flush.
  if (!closeUserFile(handle) && wrote) {
    ok = false;
  }
  return ok ? ExitStatus::kOk : ExitStatus::kCannotWrite;
}

}  // namespace tolvane
