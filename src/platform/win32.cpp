// The platform layer on Windows. Paths come as UTF-8 and go to the W
// functions as UTF-16 (wide_win32.h).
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

// Opens, locks, reads, writes and identifies files through Win32 calls, and sees to standard
// output and the setup of the process. A path goes through openForMode; openLockedFile then
// records size and identity, tries for a lock and hands out the HANDLE cast to a FileHandle, which
// later calls cast back until closeFile ends it. Identity is the volume's serial number with the
// file's index, so pathNamesFile, outputIsFile and streamIsFileAt recognise a file whatever name
// it was reached by.
HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle fileOf(HANDLE h) { return reinterpret_cast<FileHandle>(h); }

// ReadFile takes its count as a DWORD. Without this cap a length of 4 GiB would be cast to 0, and
// readAt would take the empty read for the end of the file.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;

// Windows wants the offset in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1. The
// handles here are opened without FILE_FLAG_OVERLAPPED, so the structure only gives the position
// and the call still waits for its end.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

bool identify(HANDLE h, std::uint64_t& device, std::uint64_t& inode) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) == 0) {
    return false;
  }
  device = info.dwVolumeSerialNumber;
  // The high half is widened before the shift; shifted as a 32-bit value it would be lost.
  inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it is ruled out first. A
  // missing path thus counts as no directory, and the open that follows reports why it failed.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

OpenProblem problemOfError(DWORD error) {
  if (error == ERROR_SHARING_VIOLATION) {
    return OpenProblem::kLocked;
  }
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? OpenProblem::kAbsent
                                                                        : OpenProblem::kCannotOpen;
}

// Opens path as openLockedFile does, without the lock; INVALID_HANDLE_VALUE
// with file.problem and file.error set when it cannot be opened.
HANDLE openForMode(const char* path, OpenMode mode, OpenedFile& file) {
  file.problem = OpenProblem::kCannotOpen;
  const std::wstring wide = wideText(path);
  // Asked before the open, because CreateFileW refuses a directory with ERROR_ACCESS_DENIED, which
  // would read as a file without permission.
  if (isDirectory(wide)) {
    file.problem = OpenProblem::kNotRegular;
    return INVALID_HANDLE_VALUE;
  }
  // Others may read but not write while the run has the file (deny write).
  HANDLE h = INVALID_HANDLE_VALUE;
  if (mode == OpenMode::kUpdate) {
    h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file.writable = true;
      return h;
    }
    // Only a denied access falls through to the open for reading, with file.writable still false.
    // A sharing violation or a missing file would meet the second open as well and is reported at
    // once.
    if (GetLastError() != ERROR_ACCESS_DENIED) {
      file.error = static_cast<int>(GetLastError());
      file.problem = problemOfError(GetLastError());
      return INVALID_HANDLE_VALUE;
    }
  }
  h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    file.error = static_cast<int>(GetLastError());
    file.problem = problemOfError(GetLastError());
  }
  return h;
}

}  // namespace

bool Host::openLockedFile(const char* path, OpenMode mode, OpenedFile& file) {
  file = OpenedFile{};
  HANDLE h = openForMode(path, mode, file);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  // From here on h is open, so each return of false has to close it first; file.handle is set only
  // on the way to success.
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK || GetFileSizeEx(h, &size) == 0 ||
      !identify(h, file.device, file.inode)) {
    CloseHandle(h);
    // openForMode may have set this already; a refused file must not be left looking writable.
    file.writable = false;
    file.problem = OpenProblem::kNotRegular;
    return false;
  }
  file.size = static_cast<std::uint64_t>(size.QuadPart);

  OVERLAPPED whole = at(0);
  // A file open for reading only gets a shared lock, so several readers can hold it together. The
  // range runs from byte 0 over the largest length, beyond the present end of the file, and a lock
  // held elsewhere fails the call instead of making it wait.
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (file.writable ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &whole) != 0) {
    file.locked = true;
  } else if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) {
    CloseHandle(h);
    file.writable = false;
    file.problem = OpenProblem::kLocked;
    return false;
  }
  // Any other failure means the file system keeps no locks: go on without one.
  file.handle = fileOf(h);
  file.problem = OpenProblem::kNone;
  return true;
}

// Takes no lock and keeps no handle. True can also mean that only the open for reading worked;
// file.writable tells the two apart.
bool Host::probeUpdateOpen(const char* path, OpenedFile& file) {
  file = OpenedFile{};
  HANDLE h = openForMode(path, OpenMode::kUpdate, file);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(h);
  return true;
}

// There is no second kind of lock to ask about here: openLockedFile already meets another holder
// as a sharing or lock violation.
bool Host::otherLockRefuses(const OpenedFile&, bool) { return false; }

std::uint64_t Host::fileSizeLimit() { return UINT64_MAX; }

// Keeps reading until len bytes are in, so a count below len means the end of the file. Ten bytes
// asked at offset 96 of a 100-byte file give 4: the next turn asks for 6 at offset 100 and meets
// the end. An error gives -1 even when earlier turns had read something.
std::int64_t Host::readAt(FileHandle file, std::uint8_t* buf, std::size_t len,
                          std::uint64_t offset) {
  std::int64_t total = 0;
  while (len > 0) {
    const DWORD ask = len > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(len);
    OVERLAPPED ov = at(offset);
    DWORD got = 0;
    if (ReadFile(handleOf(file), buf, ask, &got, &ov) == 0) {
      if (GetLastError() == ERROR_HANDLE_EOF) {
        break;
      }
      return -1;
    }
    if (got == 0) {
      break;
    }
    buf += got;
    len -= got;
    offset += got;
    total += got;
  }
  return total;
}

// The run's open shares the file for reading only: while it is open, no
// other program can write it, cut it or hold it open for writing. Each
// word still holds what was read, and each is written with one call.
Stored Host::storeWords(const OpenedFile& file, const WordChanges& changes) {
  for (WordChange change; changes.next(changes.context, change);) {
    // The first test keeps the subtraction from wrapping below zero. In a file of 100 bytes,
    // offset 98 passes and 99 does not, as a word needs two bytes. Words stored before such a
    // return stay stored.
    if (change.offset > file.size || file.size - change.offset < 2) {
      return Stored::kChanged;
    }
    OVERLAPPED ov = at(change.offset);
    DWORD put = 0;
    if (WriteFile(handleOf(file.handle), change.now.data(), 2, &put, &ov) == 0 || put != 2) {
      return Stored::kFailed;
    }
  }
  return Stored::kAll;
}

// Windows flushes only a handle with write access, so this gives false for a file opened for
// reading only.
bool Host::flushToDisk(FileHandle file) { return FlushFileBuffers(handleOf(file)) != 0; }

bool Host::closeFile(FileHandle file) { return CloseHandle(handleOf(file)) != 0; }

// Asks the system anew, whereas OpenedFile::size stays what it was at the open. size is untouched
// on failure.
bool Host::currentSize(FileHandle file, std::uint64_t& size) {
  LARGE_INTEGER s{};
  if (GetFileSizeEx(handleOf(file), &s) == 0) {
    return false;
  }
  size = static_cast<std::uint64_t>(s.QuadPart);
  return true;
}

bool Host::pathNamesFile(const char* path, const OpenedFile& file) {
  // Asking for no access at all is never refused by the sharing of our own open.
  HANDLE h =
      CreateFileW(wideText(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // False covers both another file at the path and one whose identity cannot be read.
  const bool same = identify(h, device, inode) && device == file.device && inode == file.inode;
  CloseHandle(h);
  return same;
}

TextFile Host::openTextFile(const char* path, FileHandle& file) {
  const std::wstring wide = wideText(path);
  if (isDirectory(wide)) {
    return TextFile::kNotRegular;
  }
  // Unlike openForMode this shares writing too, so a text file that another program is adding to
  // can still be read.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? TextFile::kAbsent
                                                                      : TextFile::kUnreadable;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return TextFile::kNotRegular;
  }
  file = fileOf(h);
  return TextFile::kOpen;
}

// One read from the handle's own position, which moves on with it. It may give fewer than n bytes
// before the end; only 0 means the end.
std::int64_t Host::readSome(FileHandle file, char* buf, std::size_t n) {
  DWORD got = 0;
  const DWORD ask = n > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(n);
  if (ReadFile(handleOf(file), buf, ask, &got, nullptr) == 0) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

bool Host::outputIsFile(const OpenedFile& file) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_DISK &&
         identify(out, device, inode) && device == file.device && inode == file.inode;
}

bool Host::streamIsFileAt(StandardStream stream, const char* path) {
  HANDLE held =
      GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  if (held == nullptr || held == INVALID_HANDLE_VALUE || GetFileType(held) != FILE_TYPE_DISK ||
      !identify(held, device, inode)) {
    return false;
  }
  // pathNamesFile looks at nothing but the identity, so the other fields keep their defaults.
  OpenedFile file;
  file.device = device;
  file.inode = inode;
  return pathNamesFile(path, file);
}

bool Host::syncOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK) {
    // A console or a pipe has nothing to bring to disk, which counts as success.
    return true;
  }
  return FlushFileBuffers(out) != 0;
}

bool Host::writeOutput(const char* text, std::size_t len) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    return true;  // started without standard output: the report goes nowhere
  }
  // Text mode: each line ends in CR LF; every other byte goes out as it is.
  static std::array<char, 1 << 14> chunk{};
  std::size_t used = 0;
  auto drain = [&]() {
    std::size_t done = 0;
    while (done < used) {
      DWORD put = 0;
      if (WriteFile(out, chunk.data() + done, static_cast<DWORD>(used - done), &put, nullptr) ==
              0 ||
          put == 0) {
        return false;
      }
      done += put;
    }
    used = 0;
    return true;
  };
  for (std::size_t i = 0; i < len; ++i) {
    // Room for two bytes is needed since a newline becomes CR LF. With 16382 bytes used both still
    // fit; with 16383 the chunk is drained first.
    if (used + 2 > chunk.size() && !drain()) {
      return false;
    }
    if (text[i] == '\n') {
      chunk[used++] = '\r';
    }
    chunk[used++] = text[i];
  }
  // Sends what is left in the chunk; the buffer is static, so nothing may stay in it between
  // calls, nor may two threads write at once.
  return drain();
}

Platform& host() {
  static Host win32;
  return win32;
}

// True means that the stream took all the bytes; they may still sit in its buffer.
bool writeWhole(std::FILE* stream, const char* data, std::size_t len) {
  return std::fwrite(data, 1, len, stream) == len;
}

bool prepareProcess() {
  // No dialog box may ever wait for a click on an unattended machine.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Loads the time zone that localTimeOf converts with.
  _tzset();
  return true;
}

void ignoreBrokenPipe() {}  // a closed pipe is a failed write here already

bool localTimeOf(std::int64_t t, std::tm& out) {
  const auto time = static_cast<std::time_t>(t);
  // Microsoft's localtime_s takes the result first and returns 0 on success; it refuses times
  // before 1970, which gives false here.
  return localtime_s(&out, &time) == 0;
}

}  // namespace tolvane::platform
