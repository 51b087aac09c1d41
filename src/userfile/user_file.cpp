#include "userfile/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tolvane {
namespace {

// Bytes per read: a few hundred records of 240 bytes, fewer of longer ones.
constexpr std::size_t kChunkBytes = 512 * kImageSize;

std::int64_t readFromFd(void* context, std::uint8_t* buf, std::size_t len, std::uint64_t offset) {
  const int fd = *static_cast<const int*>(context);
  for (;;) {
    const ssize_t got = ::pread(fd, buf, len, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

std::int64_t readFromMemory(void* context, std::uint8_t* buf, std::size_t len,
                            std::uint64_t offset) {
  const auto* bytes = static_cast<const MemoryBytes*>(context);
  if (offset >= bytes->size) {
    return 0;
  }
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, bytes->size - offset));
  std::memcpy(buf, bytes->data + offset, n);
  return static_cast<std::int64_t>(n);
}

bool lockRefusedByOther(int err) { return err == EACCES || err == EAGAIN; }

bool writeRefused(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY;
}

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
  handle.problem = OpenProblem::kCannotOpen;
  // O_NONBLOCK: a FIFO or a device must not hold the open up; a regular file
  // reads and writes the same with it.
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  if (access == Access::kUpdate) {
    fd = ::open(path, O_RDWR | kFlags);
    if (fd >= 0) {
      handle.writable = true;
    } else if (!writeRefused(errno)) {
      return ExitStatus::kCannotOpen;
    }
  }
  if (fd < 0) {
    fd = ::open(path, O_RDONLY | kFlags);
    if (fd < 0) {
      return ExitStatus::kCannotOpen;
    }
  }
  handle.fd = fd;

  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    (void)closeUserFile(handle);
    handle.problem = OpenProblem::kNotRegular;
    return ExitStatus::kCannotOpen;
  }
  handle.size = static_cast<std::uint64_t>(st.st_size);
  handle.device = static_cast<std::uint64_t>(st.st_dev);
  handle.inode = static_cast<std::uint64_t>(st.st_ino);

  struct flock lock {};
  lock.l_type = handle.writable ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however the file grows
  if (::fcntl(fd, F_SETLK, &lock) == 0) {
    handle.locked = true;
  } else if (lockRefusedByOther(errno)) {
    (void)closeUserFile(handle);
    handle.problem = OpenProblem::kLocked;
    return ExitStatus::kCannotOpen;
  }
  // Any other failure means the filesystem keeps no locks: go on without one.
  handle.problem = OpenProblem::kNone;
  return ExitStatus::kOk;
}

bool closeUserFile(UserFileHandle& handle) {
  const bool closed = handle.fd < 0 || ::close(handle.fd) == 0;
  handle.fd = -1;
  handle.locked = false;
  return closed;
}

bool isSameFile(int fd, const UserFileHandle& handle) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == handle.device &&
         static_cast<std::uint64_t>(st.st_ino) == handle.inode;
}

ByteSource fileSource(UserFileHandle& handle) {
  return ByteSource{readFromFd, &handle.fd, handle.size};
}

ByteSource memorySource(MemoryBytes& bytes) {
  return ByteSource{readFromMemory, &bytes, bytes.size};
}

ExitStatus sizeUserFile(const ByteSource& source, RecordLayout& layout) {
  // A file too short for a whole first record leaves the rest of the header
  // zero: its count comes out 0, or its records are shorter than an image.
  std::array<std::uint8_t, kImageSize> header{};
  (void)source.readAt(source.context, header.data(), header.size(), 0);
  layout.recordLength = recordLengthFromCode(recordLengthCode(header.data()));
  layout.count = source.size / layout.recordLength;
  return layout.count == 0 ? ExitStatus::kNoMemory : ExitStatus::kOk;
}

ExitStatus openRecordStream(const RecordLayout& layout, RecordStream& stream) {
  stream.layout = layout;
  stream.next = 0;
  stream.recordsPerRead = std::max<std::size_t>(1, kChunkBytes / layout.recordLength);
  stream.buffer.reset(static_cast<std::uint8_t*>(
      std::malloc(stream.recordsPerRead * layout.recordLength)));
  return stream.buffer ? ExitStatus::kOk : ExitStatus::kNoMemory;
}

ExitStatus readChunk(const ByteSource& source, RecordStream& stream, RecordChunk& chunk) {
  const RecordLayout& layout = stream.layout;
  chunk = RecordChunk{stream.next, 0, layout.recordLength, stream.buffer.get()};
  if (layout.recordLength < kImageSize) {
    return ExitStatus::kShortRead;
  }
  if (stream.next >= layout.count) {
    return ExitStatus::kOk;
  }
  const std::size_t batch = static_cast<std::size_t>(
      std::min<std::uint64_t>(stream.recordsPerRead, layout.count - stream.next));
  const std::int64_t got = source.readAt(source.context, stream.buffer.get(),
                                         batch * layout.recordLength,
                                         stream.next * layout.recordLength);
  // A short read keeps the whole records it brought; the rest is read again.
  const std::size_t whole = got > 0 ? static_cast<std::size_t>(got) / layout.recordLength : 0;
  if (whole == 0) {
    return ExitStatus::kShortRead;  // a read error, or the data ends inside a record
  }
  chunk.count = whole;
  stream.next += whole;
  return ExitStatus::kOk;
}

ExitStatus writeMarks(UserFileHandle& handle, const RecordLayout& layout, const MarkList& marks) {
  if (!handle.writable) {
    (void)closeUserFile(handle);
    return ExitStatus::kCannotWrite;
  }
  // Offsets are those of the load: in a file cut shorter since, a mark would
  // grow it again. (Only a program that ignores the lock can do that.)
  struct stat st {};
  if (::fstat(handle.fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != handle.size) {
    (void)closeUserFile(handle);
    return ExitStatus::kCannotWrite;
  }
  bool ok = true;
  for (std::size_t i = 0; ok && i < marks.size; ++i) {
    std::array<std::uint8_t, kFlagsWidth> word{};
    encodeU16(word.data(), marks.items[i].flags);
    ok = writeAllAt(handle.fd, word.data(), word.size(),
                    marks.items[i].index * layout.recordLength + kFlagsOffset);
  }
  const bool wrote = marks.size > 0;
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
