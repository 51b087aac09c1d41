// Reading user.bbs record by record, and writing delete marks back into it.
//
// The records are streamed: a RecordStream reads a chunk of whole records at
// a time into one buffer that it reuses, and hands out each record's index and
// 240-byte image; nothing of the file is kept beyond the current chunk. Reads go
// through a ByteSource, so the same code walks an open file and bytes in memory.
// Marks go back in place: only the flags word of each newly marked record is
// written, and the file's length never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "exit_status.h"
#include "grow_array.h"
#include "platform/platform.h"
#include "userfile/user_record.h"

namespace tolvane {

// Reads up to len bytes of the file at offset into buf. Returns the number of
// bytes read (fewer only at the end of the data), or -1 on an error.
using ReadAtFn = std::int64_t (*)(void* context, std::uint8_t* buf, std::size_t len,
                                  std::uint64_t offset);

struct ByteSource {
  ReadAtFn readAt = nullptr;
  void* context = nullptr;
  std::uint64_t size = 0;
};

enum class Access { kUpdate, kReadOnly };

using platform::OpenProblem;

// The open user.bbs of one run: the platform's open file, closed by
// closeUserFile or writeMarks, or at the end of its scope.
struct UserFileHandle : platform::OpenedFile {
  UserFileHandle() = default;
  UserFileHandle(const UserFileHandle&) = delete;
  UserFileHandle& operator=(const UserFileHandle&) = delete;
  ~UserFileHandle();
};

// Opens a regular file without waiting on it and takes a whole-file lock
// without waiting: exclusive when it is open for writing, shared otherwise.
// kUpdate falls back to read-only when write access is refused. kCannotOpen
// when the file cannot be opened, is no regular file (a FIFO or a device is
// never waited on), or another process holds a conflicting lock (problem tells
// which); a filesystem without locks is used unlocked.
ExitStatus openUserFile(const char* path, Access access, UserFileHandle& handle);

// Returns false when the close reports an error (the file is closed anyway).
bool closeUserFile(UserFileHandle& handle);

ByteSource fileSource(UserFileHandle& handle);

// Source over bytes in memory that must outlive it.
struct MemoryBytes {
  const std::uint8_t* data;
  std::size_t size;
};
ByteSource memorySource(MemoryBytes& bytes);

// The shape of the file, from its first record and its size.
struct RecordLayout {
  std::uint32_t recordLength = 0;
  std::uint64_t count = 0;
};

// Reads the first record's length code and derives the record length and the
// count. kNoMemory when the file holds no whole record (count 0).
ExitStatus sizeUserFile(const ByteSource& source, RecordLayout& layout);

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

// Whole records read in one go, laid out as in the file.
struct RecordChunk {
  std::uint64_t first = 0;  // index of the first record in the chunk
  std::size_t count = 0;    // 0: every record has been read
  std::uint32_t stride = 0;
  const std::uint8_t* bytes = nullptr;
};

// The image of record first + i: the first kImageSize bytes of the record.
inline const std::uint8_t* chunkImage(const RecordChunk& chunk, std::size_t i) {
  return chunk.bytes + i * chunk.stride;
}

struct RecordStream {
  RecordLayout layout;
  std::size_t recordsPerRead = 0;
  std::uint64_t next = 0;  // index of the next record to read
  std::unique_ptr<std::uint8_t, FreeDeleter> buffer;
};

// Prepares to read the records of layout from the start, and obtains the
// chunk buffer. kNoMemory when it cannot be had.
ExitStatus openRecordStream(const RecordLayout& layout, RecordStream& stream);

// Reads the next chunk of whole records. kOk with an empty chunk once every
// record is in; kShortRead when a record cannot be read whole (an error, or the
// data ends inside it), or when records are shorter than an image, which would
// then reach into the next record.
ExitStatus readChunk(const ByteSource& source, RecordStream& stream, RecordChunk& chunk);

// A record whose flags a run changes, with its new flags word.
struct Mark {
  std::uint64_t index;
  std::uint16_t flags;
};
using MarkList = GrowArray<Mark>;

// Writes the flags word of every mark, in the order given, flushes the file to
// disk and closes it. kCannotWrite, with nothing written, when the file is
// read-only to us (even with no marks) or no longer has the size it had at the
// open; kCannotWrite when a write, the flush or the close fails, and then each
// record is either as before or carries its new mark.
ExitStatus writeMarks(UserFileHandle& handle, const RecordLayout& layout, const MarkList& marks);

}  // namespace tolvane
