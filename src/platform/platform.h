// What tolvane and its jobs ask of the operating system: files opened without
// waiting, read and written at offsets, locked for a run, flushed to disk; the
// standard output; the jobs' lock, log, clock and stop requests; and a process
// fit to run.
//
// The files and the standard output are reached through a Platform, an object
// with one virtual function per operation, so that tests can hand the core a
// platform of their own (files in memory, faults, power cuts). host() is the
// real one, implemented once per system (posix.cpp, win32.cpp) and chosen by
// the build; the programs' mains pass it down. Nothing else in the program
// includes a system header for files.
//
// Every path a Platform takes or gives back is UTF-8 text, on Windows too,
// where it speaks UTF-16 to the system's W functions whatever the code page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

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

enum class OpenMode { kUpdate, kRead };

// Opening a text file for reading.
enum class TextFile { kOpen, kAbsent, kUnreadable, kNotRegular };

// Standard output or standard error.
enum class StandardStream { kOutput, kError };

enum class LockTaken { kTaken, kHeld, kNotRegular, kCannotOpen };
// kNone: the log is as it was (or could not be put back).
enum class Appended { kAll, kNone };

// Why the log directory or the log in it cannot take a report; the job
// layer words it (job/board_user.h).
enum class LogProblem {
  kNone,
  kDirMissing,      // the directory is missing
  kDirNotDir,       // something else than a directory has its name
  kFolderMissing,   // Windows: the folder is missing
  kDirOwner,        // the directory belongs to holder, not to me
  kDirNotWritable,  // me, its owner, cannot write it
  kLogLinked,       // the log has another name too (a hard link)
  kLogNotRegular,   // the log is no regular file
  kLogOwner,        // the log belongs to holder, not to me
  kLogNotWritable,  // me cannot write the log
  kLogReadOnly,     // Windows: the log is a folder, a link or read-only
};
struct LogTrouble {
  LogProblem problem = LogProblem::kNone;
  std::string holder;  // the owner of the directory or log (kDirOwner, kLogOwner)
  std::string me;      // the user this process runs as
};

// How the jobs make a text file of their own (the log): on Windows with a
// UTF-8 byte order mark and CR LF line ends, as type after chcp 65001,
// PowerShell 5.1's Get-Content and Notepad read UTF-8; elsewhere plain LF.
struct TextForm {
  bool byteOrderMark = false;
  bool crlf = false;
};

// A two-byte word of a file to change in place: at offset, the bytes that were
// read there (was) become now.
struct WordChange {
  std::uint64_t offset = 0;
  std::array<std::uint8_t, 2> was{};
  std::array<std::uint8_t, 2> now{};
};

// Hands out the changes one at a time, in the order of their offsets; false
// when there are no more.
struct WordChanges {
  bool (*next)(void* context, WordChange& change) = nullptr;
  void* context = nullptr;
};

enum class Stored {
  kAll,      // every word that still held what was read now holds its new bytes
  kChanged,  // the file is shorter than at the open: stopped there, and no
             // word lies beyond its end; or a word no longer held what was
             // read (another program wrote it), and was left as it was
  kFailed,   // a write failed: the words before it are stored
};

struct Platform {
  virtual ~Platform() = default;

  // Opens a regular file for reading and, with kUpdate, for writing as well,
  // falling back to reading when writing is refused; never waits on the open.
  // Takes a whole-file lock without waiting: exclusive when writable, shared
  // otherwise. A file system without locks is used unlocked.
  virtual bool openLockedFile(const char* path, OpenMode mode, OpenedFile& file) = 0;

  // What a kUpdate open of path would meet, without opening it for writing
  // (which other programs could see as a save): notes in file whether it could
  // be written (when not, error holds why: EPERM for an append-only or
  // immutable file), or the problem that would refuse the open. On Windows the
  // file is opened as kUpdate would, and closed at once: call it before
  // opening the file otherwise.
  virtual bool probeUpdateOpen(const char* path, OpenedFile& file) = 0;

  // Whether a lock of another program on the open file would refuse the lock
  // that a kUpdate open takes (exclusive when it could write), found without
  // taking it. Windows cannot tell without taking it: false there.
  virtual bool otherLockRefuses(const OpenedFile& file, bool exclusive) = 0;

  // The largest size that this process may make a file (a write that would
  // end beyond it fails); UINT64_MAX when there is no such limit.
  virtual std::uint64_t fileSizeLimit() = 0;

  // Reads up to len bytes at offset; fewer only at the end of the data. -1 on
  // an error.
  virtual std::int64_t readAt(FileHandle file, std::uint8_t* buf, std::size_t len,
                              std::uint64_t offset) = 0;

  // Stores each word of changes that still holds what was read into the file
  // opened for writing, in place: at most one system call a word, none on
  // POSIX, where the words go through a shared mapping of the file. A word
  // that another program has changed since the read is left as it is. No
  // store ever grows the file: when another program has cut it meanwhile, the
  // stores stop at its end (kChanged). The words are not flushed to disk.
  virtual Stored storeWords(const OpenedFile& file, const WordChanges& changes) = 0;

  virtual bool flushToDisk(FileHandle file) = 0;
  virtual bool closeFile(FileHandle file) = 0;  // false when the close reports an error
  virtual bool currentSize(FileHandle file, std::uint64_t& size) = 0;
  // Whether path names the opened file (the same device and inode), and not
  // another file renamed over it since.
  virtual bool pathNamesFile(const char* path, const OpenedFile& file) = 0;

  // Opens a file for reading a text from it, if it is a regular file.
  virtual TextFile openTextFile(const char* path, FileHandle& file) = 0;
  // Reads up to n bytes; 0 at the end, -1 on an error.
  virtual std::int64_t readSome(FileHandle file, char* buf, std::size_t n) = 0;

  // Standard output: whether it is the given file, and writing all of a text
  // to it, with the platform's line ends (LF here, CR LF on Windows).
  virtual bool outputIsFile(const OpenedFile& file) = 0;
  virtual bool writeOutput(const char* text, std::size_t len) = 0;
  // Flushes standard output to disk when it is a file on a disk (a log, say);
  // true for a pipe, terminal or device, which keep nothing.
  virtual bool syncOutput() = 0;
  // Whether standard output or standard error is the file that path names.
  virtual bool streamIsFileAt(StandardStream stream, const char* path) = 0;

  // What the jobs around tolvane ask besides (tolvane-nightly and
  // tolvane-unmark): their lock, their log, the board's directory, the
  // clock, stop requests and the environment.

  // Whether the log directory dir and the log in it (absent: made at the
  // first report) can take a report, and why not.
  virtual LogTrouble logTrouble(const std::string& dir, const std::string& log) = 0;
  // The name of the user who owns path (a last link not followed); empty
  // when it cannot be told, always on Windows, whose advice names no owner.
  virtual std::string ownerOf(const std::string& path) = 0;
  // The name of the user this process runs as; empty when it cannot be told.
  virtual std::string userName() = 0;
  // The job's lock: held until releaseLock or the end of the process.
  virtual LockTaken takeLock(const std::string& path) = 0;
  virtual void releaseLock() = 0;
  // path taken from the current directory, when it is relative ("." the
  // current directory itself).
  virtual std::string absolutePath(const std::string& path) = 0;
  // Enters the board's directory; shown: its full name.
  virtual bool enterBoard(const std::string& dir, std::string& shown) = 0;
  // Writes a new file whole and flushes it to disk.
  virtual bool writeNewFile(const std::string& path, std::string_view bytes) = 0;
  // The form of a text file that a job makes anew.
  virtual TextForm newTextForm() = 0;
  // Appends to the log (a regular file of the job's user, made when absent),
  // after a line end when it does not end in a line feed (CR LF when text
  // ends in one, else LF), and flushes it to disk. On a failure the log is
  // cut back to its old size.
  virtual Appended appendLog(const std::string& path, std::string_view text) = 0;
  virtual bool readFile(const std::string& path, std::string& bytes) = 0;
  // Up to n bytes from the start of a regular file (fewer when it is
  // shorter); false when it cannot be read.
  virtual bool readHead(const std::string& path, std::size_t n, std::string& bytes) = 0;
  virtual bool removeFile(const std::string& path) = 0;
  // The names of the files in dir that begin with prefix (every name in it
  // for an empty prefix), without the directory.
  virtual std::vector<std::string> filesStartingWith(const std::string& dir,
                                                     const std::string& prefix) = 0;
  virtual std::int64_t now() = 0;
  virtual void sleepSeconds(unsigned seconds) = 0;
  // The signal that asked the job to stop (its number), 0 when none did;
  // asked only after catchStopSignals().
  virtual int stopRequest() = 0;
  virtual std::string signalName(int signal) = 0;
  virtual unsigned long processId() = 0;
  virtual void toError(std::string_view text) = 0;
  virtual std::string envValue(const char* name) = 0;  // empty when unset
  // The user's language of the user interface as Windows keeps it ("de-DE");
  // empty elsewhere, where the environment's locale alone tells it.
  virtual std::string uiLanguage() = 0;
  virtual std::string defaultLogDir(const std::string& board) = 0;
};

// The system the program runs on. Only the programs' mains call it, once
// each, and hand it down; everything below them is given its Platform.
Platform& host();

// Process-wide matters, which no test replaces.

// Writes all of data to a stdio stream, after what it holds: a stream left
// non-blocking is waited on. false when a write fails.
bool writeWhole(std::FILE* stream, const char* data, std::size_t len);

// Makes the process fit to work on a board: standard streams open, a write
// beyond a file-size limit an error rather than a signal, the time zone
// loaded. false when that cannot be had.
bool prepareProcess();

// A stop request (SIGTERM, SIGINT, SIGHUP; on Windows Ctrl+C, Ctrl+Break or
// a closed console) no longer ends the process: the jobs read it between
// their phases through stopRequest().
void catchStopSignals();

// A write into a pipe whose reader is gone fails (EPIPE) instead of ending
// the process.
void ignoreBrokenPipe();

// Broken-down local time of a calendar time.
bool localTimeOf(std::int64_t t, std::tm& out);

}  // namespace tolvane::platform
