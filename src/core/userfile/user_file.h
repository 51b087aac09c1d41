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

#include "core/userfile/user_record.h"
#include "platform/platform.h"
#include "util/grow_array.h"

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

// What stands in the way of using user.bbs, in the user file's own terms.
// How each problem ends a run is decided in one place (exitStatusFor).
enum class [[nodiscard]] UserFileProblem{
    kNone,
    kAbsent,           // no file of that name
    kCannotOpen,       // the open was refused or failed
    kNotRegular,       // a directory, FIFO or device: never waited on
    kLocked,           // another program's lock refuses the open's lock
    kNoWholeRecord,    // shorter than one record (or empty)
    kRecordsTooShort,  // the length code gives records shorter than an image
    kReadError,        // a record cannot be read whole: an error, or the data ends in it
    kNoMemory,         // no memory for the buffer of a chunk of records
    kReadOnly,         // cannot be opened for writing
    kChanged,          // cut, or another file put in its place, since the open
    kSizeLimit,        // a mark would lie beyond the process's file-size limit
    kWriteFailed,      // a write, the flush to disk or the close failed
};

// kUpdate: open for reading and writing, falling back to read-only when write
// access is refused, and lock (exclusively when writable). kReadOnly: open for
// reading under a shared lock.
enum class Access { kUpdate, kReadOnly };

// The open user.bbs of one run: the platform's open file, closed by
// closeUserFile or writeMarks, or at the end of its scope; path is the name it
// was opened by, which must outlive the handle, and platform the one that
// opened it, which every later operation on the file goes through.
struct UserFileHandle : platform::OpenedFile {
  const char* path = nullptr;
  platform::Platform* platform = nullptr;
  UserFileHandle() = default;
  UserFileHandle(const UserFileHandle&) = delete;
  UserFileHandle& operator=(const UserFileHandle&) = delete;
  ~UserFileHandle();
};

// A failed open of the platform's, in the user file's terms.
UserFileProblem openProblem(const platform::OpenedFile& file);

// Opens a regular file without waiting on it and takes a whole-file lock
// without waiting (see Access). kAbsent, kCannotOpen (handle.error holds the
// system's error number), kNotRegular or kLocked when that fails; a
// filesystem without locks is used unlocked.
UserFileProblem openUserFile(platform::Platform& platform, const char* path, Access access,
                             UserFileHandle& handle);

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
// count. kNoWholeRecord when the file holds no whole record (count 0).
UserFileProblem sizeUserFile(const ByteSource& source, RecordLayout& layout);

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
UserFileProblem openRecordStream(const RecordLayout& layout, RecordStream& stream);

// Reads the next chunk of whole records: an empty chunk once every record is
// in. kReadError when a record cannot be read whole (an error, or the data
// ends inside it); kRecordsTooShort when records are shorter than an image,
// which would then reach into the next record.
UserFileProblem readChunk(const ByteSource& source, RecordStream& stream, RecordChunk& chunk);

// Sees the records of a walk: the layout once the file is sized, then the
// image of every record, in order.
struct RecordVisitor {
  virtual ~RecordVisitor() = default;
  virtual void sized(const RecordLayout& /*layout*/) {}
  virtual void record(std::uint64_t index, const std::uint8_t* image) = 0;
};

// Reads a user file whole, a chunk at a time: sizes it, then hands every
// record to the visitor. Stops at the first problem: kNoWholeRecord,
// kNoMemory (no chunk buffer), kRecordsTooShort, or kReadError with
// failedAt the index of the record that cannot be read whole.
UserFileProblem walkRecords(const ByteSource& source, RecordVisitor& visitor, RecordLayout& layout,
                            std::uint64_t& failedAt);

// A record whose flags a run changes, with its new flags word and the one
// the run read.
struct Mark {
  std::uint64_t index;
  std::uint16_t flags;
  std::uint16_t was;
};
using MarkList = GrowArray<Mark>;

// What stands in the way of writing marks, known before the first: a file
// that can be read only (kReadOnly), or a last mark (at index lastMark) beyond
// the process's file-size limit sizeLimit (kSizeLimit). kNone for no marks at
// all unless the file is read-only. writeMarks checks this first; a look asks
// it of what a run would write.
UserFileProblem markProblem(bool writable, const RecordLayout& layout, std::uint64_t marks,
                            std::uint64_t lastMark, std::uint64_t sizeLimit);

// Writes the flags word of every mark, in the order given, flushes the file to
// disk and closes it. With nothing written: kReadOnly when the file could not
// be opened for writing (even with no marks), kSizeLimit when a mark lies
// beyond the process's file-size limit, kChanged when it no longer has
// the size it had at the open or its path names another file now (one renamed
// over it). Each mark is stored only where the record's flags word still holds
// what the run read: a word that another program changed meanwhile (ignoring
// the lock; a keep mark set, say) is left as that program set it, and the
// run ends kChanged. A file cut by another program during the marks is never
// grown by one: the marks stop at its end (kChanged). kWriteFailed when a
// write, the flush or the close fails, and kChanged when after the flush the
// path names another file or the size changed. The marks that were stored are
// flushed to disk whatever stopped the others. Then each record is either as
// before or carries its new mark, and the marks may not be in the board's
// file.
UserFileProblem writeMarks(UserFileHandle& handle, const RecordLayout& layout,
                           const MarkList& marks);

}  // namespace tolvane
