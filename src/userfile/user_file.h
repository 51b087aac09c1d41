// Loading user.bbs into memory and writing delete marks back into it.
//
// A UserFile holds one image per record in a single buffer obtained once the
// count is known. Records are read through a ByteSource, so the same load works
// on an open file and on bytes in memory. Marks go back in place: only the flags
// word of each record whose flags changed is written, and the file's length
// never changes.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "exit_status.h"
#include "userfile/user_record.h"

namespace tolvane {

// Reads the file range starting at offset into the buffers of iov, in order.
// Returns the number of bytes read (fewer at the end of the data), or -1.
using ReadVecAtFn = std::int64_t (*)(void* context, const iovec* iov, int iovcnt,
                                     std::uint64_t offset);

struct ByteSource {
  ReadVecAtFn readVecAt = nullptr;
  void* context = nullptr;
  std::uint64_t size = 0;
};

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

struct UserFile {
  std::uint32_t recordLength = 0;
  std::uint64_t count = 0;
  // count images of kImageSize bytes, followed by one bit per record that
  // records whether this run changed its flags.
  std::unique_ptr<std::uint8_t, FreeDeleter> buffer;
};

inline std::uint8_t* recordImage(const UserFile& file, std::uint64_t k) {
  return file.buffer.get() + k * kImageSize;
}

enum class Access { kUpdate, kReadOnly };

// The open user.bbs of one run. Closed by closeUserFile or writeMarks.
struct UserFileHandle {
  int fd = -1;
  bool writable = false;
  bool locked = false;
  std::uint64_t size = 0;

  UserFileHandle() = default;
  UserFileHandle(const UserFileHandle&) = delete;
  UserFileHandle& operator=(const UserFileHandle&) = delete;
  ~UserFileHandle();
};

// Opens a regular file and takes a whole-file lock without waiting: a write
// lock when it is open for writing, a read lock otherwise. kUpdate falls back to
// read-only when write access is refused. kCannotOpen when the file cannot be
// opened, is no regular file, or another process holds a conflicting lock; a
// filesystem without locks is used unlocked.
ExitStatus openUserFile(const char* path, Access access, UserFileHandle& handle);

// Returns false when the close reports an error (the descriptor is gone anyway).
bool closeUserFile(UserFileHandle& handle);

ByteSource fileSource(UserFileHandle& handle);

// Source over bytes in memory that must outlive it.
struct MemoryBytes {
  const std::uint8_t* data;
  std::size_t size;
};
ByteSource memorySource(MemoryBytes& bytes);

// Derives recordLength from the first record and the count from the size, and
// obtains the image buffer. kNoMemory when the count is 0 or the buffer cannot
// be had.
ExitStatus sizeUserFile(const ByteSource& source, UserFile& file);

// Fills every image. kShortRead when a record cannot be read whole, or when
// records are shorter than an image (they would overlap).
ExitStatus readAllRecords(const ByteSource& source, UserFile& file);

// Sets the delete mark of record k and remembers it for writeMarks when the
// flags changed. Returns true when they did.
bool markDeleted(UserFile& file, std::uint64_t k);

// Writes the flags word of every record that markDeleted changed, flushes the
// file to disk and closes it. kCannotWrite when the file is read-only to us (even
// with nothing to write) or a write, flush or close fails; a record is then
// either as before or carries its new mark.
ExitStatus writeMarks(UserFileHandle& handle, const UserFile& file);

}  // namespace tolvane
