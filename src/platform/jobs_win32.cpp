// The night's system on Windows: the log folder, the job's lock (a file
// opened without sharing), the report file and the log, and Ctrl+C, Ctrl+Break
// or a closed console (a flag set by the console's handler thread, read
// between the night's phases). Paths are UTF-8 both ways, UTF-16 to Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <ctime>

#include "platform/host.h"
#include "platform/wide_win32.h"

namespace tolvane::platform {
namespace {

// Set by onConsole on the console's handler thread and read by stopRequest on the job's, both
// through Interlocked calls. 0 means that no stop was asked; a later event replaces the number, so
// Ctrl+C followed by closing the console leaves 1.
volatile LONG stopSignal = 0;

// TRUE ends the handling here, so the default handler, which would end the process, is not reached
// after Ctrl+C; FALSE passes the event on to the next handler.
BOOL WINAPI onConsole(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      InterlockedExchange(&stopSignal, 2);  // as SIGINT: 130
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      InterlockedExchange(&stopSignal, 1);  // as SIGHUP: 129
      // The process ends when this returns: give the night a moment to log.
      Sleep(4000);
      return TRUE;
    default:
      return FALSE;
  }
}

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(wideText(path).c_str()); }

bool isDirectory(const std::string& path) {
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too: without the first test a
  // missing path would pass as a directory.
  const DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// WriteFile may take less than it is asked, so the rest goes round again, at most 1 MiB a call:
// 2.5 MiB go as 1, 1 and 0.5. Empty bytes succeed without a call.
bool writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD ask = bytes.size() > (1U << 20) ? (1U << 20) : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    // A write that succeeds but takes nothing counts as a failure, or the loop would never end.
    if (WriteFile(h, bytes.data(), ask, &put, nullptr) == 0 || put == 0) return false;
    bytes.remove_prefix(put);
  }
  return true;
}

bool regularFile(HANDLE h) { return GetFileType(h) == FILE_TYPE_DISK; }

}  // namespace

void catchStopSignals() { (void)SetConsoleCtrlHandler(onConsole, TRUE); }

// The folder is looked at first, as a log can be judged only inside one. A log that does not exist
// yet is no trouble, since appendLog makes it. holder and me stay empty here.
LogTrouble Host::logTrouble(const std::string& dir, const std::string& log) {
  LogTrouble t;
  if (!isDirectory(dir)) {
    t.problem = LogProblem::kFolderMissing;
    return t;
  }
  const DWORD a = attributesOf(log);
  if (a != INVALID_FILE_ATTRIBUTES &&
      (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) !=
          0) {
    t.problem = LogProblem::kLogReadOnly;
  }
  return t;
}

// The folders of a Windows board are the account's that runs its event: the
// advice names no owner.
std::string Host::ownerOf(const std::string&) { return {}; }
std::string Host::userName() { return envValue("USERNAME"); }

// The lock is the open handle, not the file's existence: the file stays behind after a release and
// means nothing by itself. Windows closes the handle when the process ends, so a crashed job
// leaves no lock to clear by hand.
LockTaken Host::takeLock(const std::string& path) {
  HANDLE h =
      CreateFileW(wideText(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // With a share mode of 0 the open fails this way while any other handle is reading or writing
    // the file.
    return GetLastError() == ERROR_SHARING_VIOLATION ? LockTaken::kHeld : LockTaken::kCannotOpen;
  }
  if (!regularFile(h)) {
    CloseHandle(h);
    return LockTaken::kNotRegular;
  }
  jobLock_ = reinterpret_cast<FileHandle>(h);  // held, unshared, until releaseLock or the end
  return LockTaken::kTaken;
}

void Host::releaseLock() {
  if (jobLock_ != kNoFile) CloseHandle(reinterpret_cast<HANDLE>(jobLock_));
  // Forgetting the handle makes a second call do nothing, instead of closing a number that Windows
  // may have given to another object.
  jobLock_ = kNoFile;
}

std::string Host::absolutePath(const std::string& path) {
  const std::wstring wide = wideText(path);
  // Asked with no buffer, the call returns the room needed with the final null; with a buffer that
  // fits, the length without it. For C:\bbs that is 7, then 6.
  const DWORD room = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (room == 0) return path;
  std::wstring full(room, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), room, full.data(), nullptr);
  // n reaches room when the current directory grew longer between the two calls; path then goes
  // back as it was given.
  if (n == 0 || n >= room) return path;
  full.resize(n);
  return utf8Text(full);
}

// The current directory belongs to the whole process: relative paths used afterwards start from
// the board. shown is left alone when the change fails.
bool Host::enterBoard(const std::string& dir, std::string& shown) {
  if (SetCurrentDirectoryW(wideText(dir).c_str()) == 0) return false;
  shown = absolutePath(".");
  return true;
}

bool Host::writeNewFile(const std::string& path, std::string_view bytes) {
  // CREATE_NEW refuses a name that is already taken, so an existing file is never overwritten.
  HANDLE h = CreateFileW(wideText(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = writeAll(h, bytes) && FlushFileBuffers(h) != 0;
  // CloseHandle stands first so that the handle is closed after a failed write too; the other way
  // round, && would skip it.
  return CloseHandle(h) != 0 && ok;
}

// Others may read the log meanwhile but not write it, so the size taken here remains the true end
// until the handle is closed. That size is both where the new text starts and where a failed
// append cuts back to.
Appended Host::appendLog(const std::string& path, std::string_view text) {
  HANDLE h =
      CreateFileW(wideText(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Appended::kNone;
  LARGE_INTEGER size{};
  if (!regularFile(h) || GetFileSizeEx(h, &size) == 0) {
    CloseHandle(h);
    return Appended::kNone;
  }
  char last = '\n';  // a torn last line never swallows the next date line
  if (size.QuadPart > 0) {
    LARGE_INTEGER at{};
    at.QuadPart = size.QuadPart - 1;
    DWORD got = 0;
    if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN) == 0 ||
        ReadFile(h, &last, 1, &got, nullptr) == 0 || got != 1) {
      // When the last byte cannot be read, the log is treated as ending in a line feed, and the
      // append goes on.
      last = '\n';
    }
  }
  // The mending line end and the text go out as one run of bytes, under one rollback.
  const std::string all = concat({mendedLineEnd(last, text), text});
  LARGE_INTEGER end{};
  end.QuadPart = size.QuadPart;
  if (SetFilePointerEx(h, end, nullptr, FILE_BEGIN) != 0 && writeAll(h, all) &&
      FlushFileBuffers(h) != 0) {
    return CloseHandle(h) != 0 ? Appended::kAll : Appended::kNone;
  }
  // Put the log back as it was.
  (void)SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
  (void)SetEndOfFile(h);
  (void)FlushFileBuffers(h);
  CloseHandle(h);
  return Appended::kNone;
}

// Adds to what bytes already holds. After a read error the part read so far stays in it, so only a
// true result vouches for the content.
bool Host::readFile(const std::string& path, std::string& bytes) {
  HANDLE h =
      CreateFileW(wideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = regularFile(h);
  char buf[65536];
  while (ok) {
    DWORD got = 0;
    if (ReadFile(h, buf, sizeof buf, &got, nullptr) == 0) ok = false;
    if (!ok || got == 0) break;
    bytes.append(buf, got);
  }
  CloseHandle(h);
  return ok;
}

// Replaces bytes, unlike readFile. The string is sized to n first and filled in place: for n =
// 100000 the calls ask for 65536, then 34464 if the first was filled.
bool Host::readHead(const std::string& path, std::size_t n, std::string& bytes) {
  HANDLE h =
      CreateFileW(wideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = regularFile(h);
  bytes.assign(ok ? n : 0, '\0');
  std::size_t got = 0;
  while (ok && got < n) {
    DWORD read = 0;
    const DWORD want = n - got > 65536 ? 65536 : static_cast<DWORD>(n - got);
    if (ReadFile(h, bytes.data() + got, want, &read, nullptr) == 0) ok = false;
    if (!ok || read == 0) break;
    got += read;
  }
  // Cuts off the zeros that no read filled, when the file is shorter than n or a read failed.
  bytes.resize(got);
  CloseHandle(h);
  return ok;
}

// A log that Notepad, type and PowerShell 5.1 show as UTF-8.
TextForm Host::newTextForm() { return TextForm{true, true}; }

bool Host::removeFile(const std::string& path) { return DeleteFileW(wideText(path).c_str()) != 0; }

std::vector<std::string> Host::filesStartingWith(const std::string& dir,
                                                 const std::string& prefix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  // A missing folder and a folder without a match both give an empty list. The names come in the
  // order the file system gives them.
  HANDLE f = FindFirstFileW(wideText(concat({dir, "\\", prefix, "*"})).c_str(), &found);
  if (f == INVALID_HANDLE_VALUE) return names;
  do {
    // Also drops the entries . and .., which an empty prefix matches.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      names.push_back(utf8Text(found.cFileName));
    }
  } while (FindNextFileW(f, &found) != 0);
  FindClose(f);
  return names;
}

std::int64_t Host::now() { return static_cast<std::int64_t>(std::time(nullptr)); }
void Host::sleepSeconds(unsigned seconds) { Sleep(seconds * 1000U); }
// Swapping 0 for 0 changes nothing and returns the value in one atomic step. The request is not
// cleared by reading it, so each later phase sees it too.
int Host::stopRequest() { return static_cast<int>(InterlockedCompareExchange(&stopSignal, 0, 0)); }
// 2 stands for Ctrl+Break as well, as onConsole stores the same number for both.
std::string Host::signalName(int signal) { return signal == 2 ? "Ctrl+C" : "a closed console"; }
unsigned long Host::processId() { return GetCurrentProcessId(); }
void Host::toError(std::string_view text) { (void)writeWhole(stderr, text.data(), text.size()); }
// Sized in two calls as in absolutePath: the value anna needs room 5 and gives n 4. A variable set
// to nothing gives the same empty text as an unset one.
std::string Host::envValue(const char* name) {
  const std::wstring wideName = wideText(name);
  const DWORD room = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (room == 0) return "";
  std::wstring value(room, L'\0');
  const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), room);
  // The value grew between the two calls, and the buffer holds nothing usable.
  if (n >= room) return "";
  value.resize(n);
  return utf8Text(value);
}
std::string Host::uiLanguage() {
  std::array<wchar_t, LOCALE_NAME_MAX_LENGTH> name{};
  const LCID id = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (LCIDToLocaleName(id, name.data(), static_cast<int>(name.size()), 0) == 0) return "";
  // Passed as a pointer, so that the text ends at the first null and not at the end of the array.
  return utf8Text(name.data());
}
// Only puts the name together; a folder that is not there shows up in logTrouble.
std::string Host::defaultLogDir(const std::string& board) { return concat({board, "\\log"}); }

}  // namespace tolvane::platform
