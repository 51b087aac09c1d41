// A platform in memory for the tests: files are byte vectors, standard output
// is one more of them, and any call can be made to fail; the jobs' lock, log
// directory, clock and stop requests are knobs of it.
//
// Faults are given by call: the n-th call of an operation fails, moves only
// part of its bytes, or meets another program at work on user.bbs just
// before it (ignoring the lock): a cut to half its length, a copy renamed
// over it, or a keep mark set in the word about to be stored.
//
// Power cuts: every write (each stored word, each write to the output) lands
// in a volatile layer of its file until the file is flushed to disk; a cut
// drops every write not flushed, and every call after it fails.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tolvane::test {

using Bytes = std::vector<std::uint8_t>;

struct MemoryFile {
  Bytes bytes;    // what programs read: the disk and the writes not yet flushed
  Bytes durable;  // what is on the disk
  std::uint64_t inode = 0;
};

enum class Op {
  kOpenWrite,    // an open of user.bbs for writing (kUpdate)
  kOpenRead,     // an open for reading only: kRead, or kUpdate falling back
  kLock,         // the lock taken at the open
  kRead,         // readAt
  kStore,        // one word of storeWords
  kFlush,        // flushToDisk
  kClose,        // closeFile of user.bbs
  kSize,         // currentSize
  kOpenText,     // openTextFile
  kReadText,     // readSome
  kWriteOutput,  // writeOutput
  kSyncOutput,   // syncOutput
  kCount
};

enum class Action {
  kFail,     // fails, with error where the call has one
  kShort,    // a read or write moves only part of its bytes (a write then fails)
  kCut,      // before the call another program cuts user.bbs to half its length
  kReplace,  // before the call another program renames a copy of user.bbs over it
  kKeepMark  // before a store, another program sets the keep mark in its word
};

struct Fault {
  Op op;
  unsigned long n;  // the n-th call of op, from 1
  Action action;
  int error = 0;  // for kFail: EACCES at an open, EAGAIN at the lock, ...
};

class MemoryPlatform : public platform::Platform {
 public:
  MemoryPlatform();

  // Puts a file under name, as on the disk.
  void put(const std::string& name, const Bytes& bytes);
  void put(const std::string& name, const std::string& text);
  // The file of that name as programs see it, and as it is on the disk;
  // empty when there is none.
  Bytes bytes(const std::string& name) const;
  Bytes durable(const std::string& name) const;
  // Standard output: a file of its own, or the file of a name.
  std::string output() const;
  std::string durableOutput() const;
  void outputTo(const std::string& name);

  void inject(const Fault& fault) { faults_.push_back(fault); }
  unsigned long calls(Op op) const { return calls_[static_cast<std::size_t>(op)]; }
  unsigned long fired() const { return fired_; }  // calls that met a fault
  bool anyOpen() const { return !open_.empty(); }

  // The power goes at the k-th write or flush (that call fails), or now.
  void cutPowerAt(unsigned long k) { cutAt_ = k; }
  void cutPower();
  unsigned long writesAndFlushes() const { return events_; }
  // What happened, in order: "write output", "sync output", "store", "flush".
  const std::vector<std::string>& history() const { return history_; }

  std::uint64_t sizeLimit = UINT64_MAX;

  bool openLockedFile(const char* path, platform::OpenMode mode,
                      platform::OpenedFile& file) override;
  bool probeUpdateOpen(const char* path, platform::OpenedFile& file) override;
  bool otherLockRefuses(const platform::OpenedFile& file, bool exclusive) override;
  std::uint64_t fileSizeLimit() override { return sizeLimit; }
  std::int64_t readAt(platform::FileHandle file, std::uint8_t* buf, std::size_t len,
                      std::uint64_t offset) override;
  platform::Stored storeWords(const platform::OpenedFile& file,
                              const platform::WordChanges& changes) override;
  bool flushToDisk(platform::FileHandle file) override;
  bool closeFile(platform::FileHandle file) override;
  bool currentSize(platform::FileHandle file, std::uint64_t& size) override;
  bool pathNamesFile(const char* path, const platform::OpenedFile& file) override;
  platform::TextFile openTextFile(const char* path, platform::FileHandle& file) override;
  std::int64_t readSome(platform::FileHandle file, char* buf, std::size_t n) override;
  bool outputIsFile(const platform::OpenedFile& file) override;
  bool writeOutput(const char* text, std::size_t len) override;
  bool syncOutput() override;
  bool streamIsFileAt(platform::StandardStream stream, const char* path) override;

  // The jobs' world (memory_jobs.cpp): the log directory is files of this
  // platform under their full names, the board's directory is shown as
  // boardShown, the clock moves only by sleeping, and each knob gives the
  // trouble a case asks for.
  bool logDirUsable = true;
  platform::LockTaken lock = platform::LockTaken::kTaken;
  bool diskFull = false;  // every append fails
  int stopAtCall = 0;     // stopRequest answers SIGTERM (15) from this call on (1: the first)
  int stopCalls = 0;
  std::int64_t clock = 0;  // now()
  unsigned slept = 0;      // seconds, in all
  std::function<void()> onSleep;
  std::string err;  // standard error
  std::map<std::string, std::string> env;
  std::string ui;  // uiLanguage()
  std::string boardShown = "/srv/bbs";
  std::string logDirDefault = "/log";
  bool lockHeld = false;                      // by this job, now
  std::string user = "bbs";                   // userName()
  std::map<std::string, std::string> owners;  // ownerOf() by path; else ""
  platform::TextForm textForm;                // of a new log: LF alone, as on Linux
  // A file as text; empty when there is none. Whether there is one.
  std::string text(const std::string& name) const;
  bool has(const std::string& name) const { return named(name) != nullptr; }

  platform::LogTrouble logTrouble(const std::string& dir, const std::string& log) override;
  std::string ownerOf(const std::string& path) override;
  std::string userName() override { return user; }
  platform::LockTaken takeLock(const std::string& path) override;
  void releaseLock() override { lockHeld = false; }
  std::string absolutePath(const std::string& path) override { return path; }
  bool enterBoard(const std::string& dir, std::string& shown) override;
  bool writeNewFile(const std::string& path, std::string_view bytes) override;
  platform::TextForm newTextForm() override { return textForm; }
  platform::Appended appendLog(const std::string& path, std::string_view text) override;
  bool readFile(const std::string& path, std::string& bytes) override;
  bool readHead(const std::string& path, std::size_t n, std::string& bytes) override;
  bool removeFile(const std::string& path) override { return names_.erase(path) == 1; }
  std::vector<std::string> filesStartingWith(const std::string& dir,
                                             const std::string& prefix) override;
  std::int64_t now() override { return clock; }
  void sleepSeconds(unsigned seconds) override;
  int stopRequest() override;
  std::string signalName(int signal) override;
  unsigned long processId() override { return 42; }
  void toError(std::string_view text) override { err += text; }
  std::string envValue(const char* name) override;
  std::string uiLanguage() override { return ui; }
  std::string defaultLogDir(const std::string&) override { return logDirDefault; }

 private:
  struct Open {
    std::shared_ptr<MemoryFile> file;
    std::string path;
    std::uint64_t position = 0;
    bool board = false;  // opened by openLockedFile
  };
  std::shared_ptr<MemoryFile> make(const Bytes& bytes);
  std::shared_ptr<MemoryFile> named(const std::string& name) const;
  const Fault* meet(Op op);  // counts the call; the fault that applies, or null
  // A write or a flush, as the power sees it: false when the power goes at it.
  bool powered(const char* what);
  void disturb(Action action, MemoryFile* file, std::uint64_t offset);

  std::map<std::string, std::shared_ptr<MemoryFile>> names_;
  std::vector<std::shared_ptr<MemoryFile>> all_;  // every file ever made, for a power cut
  std::map<platform::FileHandle, Open> open_;
  std::shared_ptr<MemoryFile> output_;
  platform::FileHandle nextHandle_ = 3;
  std::uint64_t nextInode_ = 1;
  std::vector<Fault> faults_;
  std::array<unsigned long, static_cast<std::size_t>(Op::kCount)> calls_{};
  unsigned long fired_ = 0;
  unsigned long cutAt_ = 0;
  unsigned long events_ = 0;
  bool poweredOff_ = false;
  std::vector<std::string> history_;
};

}  // namespace tolvane::test
