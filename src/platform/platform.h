// What tolvane asks of the operating system: files opened without waiting,
// read and written at offsets, locked for a run, flushed to disk; the standard
// output; and a process fit to run. One implementation per platform
// (posix.cpp, win32.cpp), chosen by the build; nothing else in the program
// includes a system header for files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace tolvane::platform {

// An open file: a descriptor or a HANDLE, held as a number.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

enum class OpenProblem {
  kNone,
  kAbsent,      // no such file
  kCannotOpen,  // refused, or another error
  kNotRegular,  // a directory, FIFO or device: never waited on
  kLocked,      // another program's lock refuses ours (on Windows also: it has
                // the file open for writing)
};

struct OpenedFile {
  FileHandle handle = kNoFile;
  bool writable = false;
  bool locked = false;
  std::uint64_t size = 0;
  std::uint64_t device = 0;  // with inode, tells the file from any other
  std::uint64_t inode = 0;
  OpenProblem problem = OpenProblem::kNone;
  int error = 0;  // the system's error number of a failed open, for a message
};

// Opens a regular file for reading and, with kUpdate, for writing as well,
// falling back to reading when writing is refused; never waits on the open.
// Takes a whole-file lock without waiting: exclusive when writable, shared
// otherwise. A file system without locks is used unlocked.
enum class OpenMode { kUpdate, kRead };
bool openLockedFile(const char* path, OpenMode mode, OpenedFile& file);

// What a kUpdate open of path would meet, without opening it for writing
// (which other programs could see as a save): notes in file whether it could
// be written (when not, error holds why: EPERM for an append-only or
// immutable file), or the problem that would refuse the open. On Windows the file
// is opened as kUpdate would, and closed at once: call it before opening the
// file otherwise.
bool probeUpdateOpen(const char* path, OpenedFile& file);

// Whether a lock of another program on the open file would refuse the lock
// that a kUpdate open takes (exclusive when it could write), found without
// taking it. Windows cannot tell without taking it: false there.
bool otherLockRefuses(const OpenedFile& file, bool exclusive);

// The largest size that this process may make a file (a write that would end
// beyond it fails); UINT64_MAX when there is no such limit.
std::uint64_t fileSizeLimit();

// Reads up to len bytes at offset; fewer only at the end of the data. -1 on
// an error.
std::int64_t readAt(FileHandle file, std::uint8_t* buf, std::size_t len, std::uint64_t offset);

// Writes all len bytes at offset, resuming after partial writes.
bool writeAt(FileHandle file, const std::uint8_t* data, std::size_t len, std::uint64_t offset);

bool flushToDisk(FileHandle file);
bool closeFile(FileHandle file);  // false when the close reports an error
bool currentSize(FileHandle file, std::uint64_t& size);
// Whether path names the opened file (the same device and inode), and not
// another file renamed over it since.
bool pathNamesFile(const char* path, const OpenedFile& file);

// Opens a file for reading a text from it, if it is a regular file.
enum class TextFile { kOpen, kAbsent, kUnreadable, kNotRegular };
TextFile openTextFile(const char* path, FileHandle& file);
// Reads up to n bytes; 0 at the end, -1 on an error.
std::int64_t readSome(FileHandle file, char* buf, std::size_t n);

// Standard output: whether it is the given file, and writing all of a text to
// it, with the platform's line ends (LF here, CR LF on Windows).
bool outputIsFile(const OpenedFile& file);
bool writeOutput(const char* text, std::size_t len);
// Flushes standard output to disk when it is a file on a disk (a log, say);
// true for a pipe, terminal or device, which keep nothing.
bool syncOutput();

// Whether standard output or standard error is the file that path names.
enum class StandardStream { kOutput, kError };
bool streamIsFileAt(StandardStream stream, const char* path);

// Writes all of data to a stdio stream, after what it holds: a stream left
// non-blocking is waited on. false when a write fails.
bool writeWhole(std::FILE* stream, const char* data, std::size_t len);

// Makes the process fit to work on a board: standard streams open, a write
// beyond a file-size limit an error rather than a signal, the time zone
// loaded. false when that cannot be had.
bool prepareProcess();

// A write into a pipe whose reader is gone fails (EPIPE) instead of ending
// the process.
void ignoreBrokenPipe();

// Broken-down local time of a calendar time.
bool localTimeOf(std::int64_t t, std::tm& out);

}  // namespace tolvane::platform
