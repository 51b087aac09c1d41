#include "userfile/user_file.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tolvane {
namespace {

// Bytes per read: a few hundred records of 240 bytes, fewer of longer ones.
constexpr std::size_t kChunkBytes = 512 * kImageSize;

std::int64_t readFromFile(void* context, std::uint8_t* buf, std::size_t len, std::uint64_t offset) {
  return platform::readAt(*static_cast<const platform::FileHandle*>(context), buf, len, offset);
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

ExitStatus openUserFile(const char* path, Access access, UserFileHandle& handle) {
  (void)closeUserFile(handle);
  return platform::openLockedFile(path, access == Access::kUpdate, handle)
             ? ExitStatus::kOk
             : ExitStatus::kCannotOpen;
}

bool closeUserFile(UserFileHandle& handle) {
  const bool closed = handle.handle == platform::kNoFile || platform::closeFile(handle.handle);
  handle.handle = platform::kNoFile;
  handle.locked = false;
  return closed;
}

ByteSource fileSource(UserFileHandle& handle) {
  return ByteSource{readFromFile, &handle.handle, handle.size};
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
  stream.buffer.reset(
      static_cast<std::uint8_t*>(std::malloc(stream.recordsPerRead * layout.recordLength)));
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
  const std::int64_t got =
      source.readAt(source.context, stream.buffer.get(), batch * layout.recordLength,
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
  std::uint64_t size = 0;
  if (!platform::currentSize(handle.handle, size) || size != handle.size) {
    (void)closeUserFile(handle);
    return ExitStatus::kCannotWrite;
  }
  bool ok = true;
  for (std::size_t i = 0; ok && i < marks.size; ++i) {
    std::array<std::uint8_t, kFlagsWidth> word{};
    encodeU16(word.data(), marks.items[i].flags);
    ok = platform::writeAt(handle.handle, word.data(), word.size(),
                           marks.items[i].index * layout.recordLength + kFlagsOffset);
  }
  const bool wrote = marks.size > 0;
  if (wrote && ok) {
    ok = platform::flushToDisk(handle.handle);
  }
  // The lock goes with the close, so the close comes after the flush.
  if (!closeUserFile(handle) && wrote) {
    ok = false;
  }
  return ok ? ExitStatus::kOk : ExitStatus::kCannotWrite;
}

}  // namespace tolvane
