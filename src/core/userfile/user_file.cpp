#include "core/userfile/user_file.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tolvane {
namespace {

// Bytes per read: a few hundred records of 240 bytes, fewer of longer ones.
constexpr std::size_t kChunkBytes = 512 * kImageSize;

std::int64_t readFromFile(void* context, std::uint8_t* buf, std::size_t len, std::uint64_t offset) {
  const auto* handle = static_cast<const UserFileHandle*>(context);
  return handle->platform->readAt(handle->handle, buf, len, offset);
}

std::int64_t readFromMemory(void* context, std::uint8_t* buf, std::size_t len,
                            std::uint64_t offset) {
  const auto* bytes = static_cast<const MemoryBytes*>(context);
  if (offset >= bytes->size) {
    return 0;
  }
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(len, bytes->size - offset));
  std::memcpy(buf, bytes->data + offset, n);
  return static_cast<std::int64_t>(n);
}

}  // namespace

UserFileHandle::~UserFileHandle() { (void)closeUserFile(*this); }

UserFileProblem openProblem(const platform::OpenedFile& file) {
  switch (file.problem) {
    case platform::OpenProblem::kNone:
      return UserFileProblem::kNone;
    case platform::OpenProblem::kAbsent:
      return UserFileProblem::kAbsent;
    case platform::OpenProblem::kCannotOpen:
      return UserFileProblem::kCannotOpen;
    case platform::OpenProblem::kNotRegular:
      return UserFileProblem::kNotRegular;
    case platform::OpenProblem::kLocked:
      return UserFileProblem::kLocked;
  }
  return UserFileProblem::kCannotOpen;
}

UserFileProblem openUserFile(platform::Platform& platform, const char* path, Access access,
                             UserFileHandle& handle) {
  (void)closeUserFile(handle);
  handle.path = path;
  handle.platform = &platform;
  const platform::OpenMode mode =
      access == Access::kUpdate ? platform::OpenMode::kUpdate : platform::OpenMode::kRead;
  if (!platform.openLockedFile(path, mode, handle)) {
    return openProblem(handle);
  }
  return UserFileProblem::kNone;
}

bool closeUserFile(UserFileHandle& handle) {
  const bool closed = handle.handle == platform::kNoFile ||
                      (handle.platform != nullptr && handle.platform->closeFile(handle.handle));
  handle.handle = platform::kNoFile;
  handle.locked = false;
  return closed;
}

ByteSource fileSource(UserFileHandle& handle) {
  return ByteSource{readFromFile, &handle, handle.size};
}

ByteSource memorySource(MemoryBytes& bytes) {
  return ByteSource{readFromMemory, &bytes, bytes.size};
}

UserFileProblem sizeUserFile(const ByteSource& source, RecordLayout& layout) {
  // A file too short for a whole first record leaves the rest of the header
  // zero: its count comes out 0, or its records are shorter than an image.
  std::array<std::uint8_t, kImageSize> header{};
  (void)source.readAt(source.context, header.data(), header.size(), 0);
  layout.recordLength = recordLengthFromCode(recordLengthCode(header.data()));
  layout.count = source.size / layout.recordLength;
  return layout.count == 0 ? UserFileProblem::kNoWholeRecord : UserFileProblem::kNone;
}

UserFileProblem openRecordStream(const RecordLayout& layout, RecordStream& stream) {
  stream.layout = layout;
  stream.next = 0;
  stream.recordsPerRead = std::max<std::size_t>(1, kChunkBytes / layout.recordLength);
  stream.buffer.reset(
      static_cast<std::uint8_t*>(std::malloc(stream.recordsPerRead * layout.recordLength)));
  return stream.buffer ? UserFileProblem::kNone : UserFileProblem::kNoMemory;
}

UserFileProblem readChunk(const ByteSource& source, RecordStream& stream, RecordChunk& chunk) {
  const RecordLayout& layout = stream.layout;
  chunk = RecordChunk{stream.next, 0, layout.recordLength, stream.buffer.get()};
  if (layout.recordLength < kImageSize) {
    return UserFileProblem::kRecordsTooShort;
  }
  if (stream.next >= layout.count) {
    return UserFileProblem::kNone;
  }
  const std::size_t batch = static_cast<std::size_t>(
      std::min<std::uint64_t>(stream.recordsPerRead, layout.count - stream.next));
  const std::int64_t got =
      source.readAt(source.context, stream.buffer.get(), batch * layout.recordLength,
                    stream.next * layout.recordLength);
  // A short read keeps the whole records it brought; the rest is read again.
  const std::size_t whole = got > 0 ? static_cast<std::size_t>(got) / layout.recordLength : 0;
  if (whole == 0) {
    return UserFileProblem::kReadError;  // a read error, or the data ends inside a record
  }
  chunk.count = whole;
  stream.next += whole;
  return UserFileProblem::kNone;
}

UserFileProblem walkRecords(const ByteSource& source, RecordVisitor& visitor, RecordLayout& layout,
                            std::uint64_t& failedAt) {
  if (const UserFileProblem p = sizeUserFile(source, layout); p != UserFileProblem::kNone) return p;
  RecordStream stream;
  if (const UserFileProblem p = openRecordStream(layout, stream); p != UserFileProblem::kNone) {
    return p;
  }
  visitor.sized(layout);
  for (;;) {
    RecordChunk chunk;
    if (const UserFileProblem p = readChunk(source, stream, chunk); p != UserFileProblem::kNone) {
      failedAt = stream.next;
      return p;
    }
    if (chunk.count == 0) return UserFileProblem::kNone;
    for (std::size_t i = 0; i < chunk.count; ++i)
      visitor.record(chunk.first + i, chunkImage(chunk, i));
  }
}

namespace {

// Whether the path still names the file the run opened and locked, and that
// file still has the size it had at the open: another program may have
// renamed a new file over it, or cut it, ignoring the lock.
bool stillTheBoardsFile(const UserFileHandle& handle) {
  std::uint64_t size = 0;
  return handle.platform != nullptr && handle.platform->currentSize(handle.handle, size) &&
         size == handle.size &&
         (handle.path == nullptr || handle.platform->pathNamesFile(handle.path, handle));
}

// Hands out the flags words of the marks, in their order.
struct MarkWords {
  const MarkList* marks;
  std::uint32_t recordLength;
  std::size_t next = 0;

  static bool nextWord(void* context, platform::WordChange& change) {
    auto& words = *static_cast<MarkWords*>(context);
    if (words.next == words.marks->size) return false;
    const Mark& mark = words.marks->items[words.next++];
    change.offset = mark.index * words.recordLength + kFlagsOffset;
    encodeU16(change.was.data(), mark.was);
    encodeU16(change.now.data(), mark.flags);
    return true;
  }
};

}  // namespace

UserFileProblem markProblem(bool writable, const RecordLayout& layout, std::uint64_t marks,
                            std::uint64_t lastMark, std::uint64_t sizeLimit) {
  if (!writable) {
    return UserFileProblem::kReadOnly;
  }
  // Marks come in file order. Under a file-size limit below the last one, no
  // mark is written at all rather than only those before it.
  const std::uint64_t end = lastMark * layout.recordLength + kFlagsOffset + kFlagsWidth;
  return marks > 0 && end > sizeLimit ? UserFileProblem::kSizeLimit : UserFileProblem::kNone;
}

UserFileProblem writeMarks(UserFileHandle& handle, const RecordLayout& layout,
                           const MarkList& marks) {
  const std::uint64_t lastMark = marks.size > 0 ? marks.items[marks.size - 1].index : 0;
  const std::uint64_t sizeLimit =
      handle.platform != nullptr ? handle.platform->fileSizeLimit() : UINT64_MAX;
  UserFileProblem problem = markProblem(handle.writable, layout, marks.size, lastMark, sizeLimit);
  if (problem == UserFileProblem::kNone && !stillTheBoardsFile(handle)) {
    problem = UserFileProblem::kChanged;
  }
  if (problem != UserFileProblem::kNone) {
    (void)closeUserFile(handle);
    return problem;
  }
  const bool wrote = marks.size > 0;
  if (wrote) {
    MarkWords words{&marks, layout.recordLength};
    switch (handle.platform->storeWords(handle, {MarkWords::nextWord, &words})) {
      case platform::Stored::kAll:
        break;
      case platform::Stored::kChanged:
        problem = UserFileProblem::kChanged;
        break;
      case platform::Stored::kFailed:
        problem = UserFileProblem::kWriteFailed;
        break;
    }
    // What was stored goes to disk, whatever stopped the rest: its report
    // lines are there already.
    if (!handle.platform->flushToDisk(handle.handle)) {
      if (problem == UserFileProblem::kNone) problem = UserFileProblem::kWriteFailed;
    } else if (problem == UserFileProblem::kNone && !stillTheBoardsFile(handle)) {
      problem = UserFileProblem::kChanged;
    }
  }
  // The lock goes with the close, so the close comes after the flush.
  if (!closeUserFile(handle) && wrote && problem == UserFileProblem::kNone) {
    problem = UserFileProblem::kWriteFailed;
  }
  return problem;
}

}  // namespace tolvane
