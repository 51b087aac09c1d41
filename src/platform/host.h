// The system the programs run on, as one Platform: the files and streams
// (posix.cpp with posix_store.cpp, win32.cpp) and what the jobs ask besides
// (jobs_posix.cpp, jobs_win32.cpp). Seen only by those files; the programs'
// mains take it from host() and hand it down.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tolvane::platform {

struct Host final : Platform {
  bool openLockedFile(const char* path, OpenMode mode, OpenedFile& file) override;
  bool probeUpdateOpen(const char* path, OpenedFile& file) override;
  bool otherLockRefuses(const OpenedFile& file, bool exclusive) override;
  std::uint64_t fileSizeLimit() override;
  std::int64_t readAt(FileHandle file, std::uint8_t* buf, std::size_t len,
                      std::uint64_t offset) override;
  Stored storeWords(const OpenedFile& file, const WordChanges& changes) override;
  bool flushToDisk(FileHandle file) override;
  bool closeFile(FileHandle file) override;
  bool currentSize(FileHandle file, std::uint64_t& size) override;
  bool pathNamesFile(const char* path, const OpenedFile& file) override;
  TextFile openTextFile(const char* path, FileHandle& file) override;
  std::int64_t readSome(FileHandle file, char* buf, std::size_t n) override;
  bool outputIsFile(const OpenedFile& file) override;
  bool writeOutput(const char* text, std::size_t len) override;
  bool syncOutput() override;
  bool streamIsFileAt(StandardStream stream, const char* path) override;

  LogTrouble logTrouble(const std::string& dir, const std::string& log) override;
  std::string ownerOf(const std::string& path) override;
  std::string userName() override;
  LockTaken takeLock(const std::string& path) override;
  void releaseLock() override;
  std::string absolutePath(const std::string& path) override;
  bool enterBoard(const std::string& dir, std::string& shown) override;
  bool writeNewFile(const std::string& path, std::string_view bytes) override;
  TextForm newTextForm() override;
  Appended appendLog(const std::string& path, std::string_view text) override;
  bool readFile(const std::string& path, std::string& bytes) override;
  bool readHead(const std::string& path, std::size_t n, std::string& bytes) override;
  bool removeFile(const std::string& path) override;
  std::vector<std::string> filesStartingWith(const std::string& dir,
                                             const std::string& prefix) override;
  std::int64_t now() override;
  void sleepSeconds(unsigned seconds) override;
  int stopRequest() override;
  std::string signalName(int signal) override;
  unsigned long processId() override;
  void toError(std::string_view text) override;
  std::string envValue(const char* name) override;
  std::string uiLanguage() override;
  std::string defaultLogDir(const std::string& board) override;

 private:
  FileHandle jobLock_ = kNoFile;  // the job's lock file, open while the lock is held
};

// What appendLog writes before text when the log's last byte is last (none
// when it is a line feed): the line end of text's own lines.
inline std::string_view mendedLineEnd(char last, std::string_view text) {
  if (last == '\n') return "";
  if (last == '\r') return "\n";
  return text.ends_with("\r\n") ? "\r\n" : "\n";
}

// The pieces one after another (tolvane itself links no formatting library).
inline std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string all;
  for (const std::string_view piece : pieces) all += piece;
  return all;
}

}  // namespace tolvane::platform
