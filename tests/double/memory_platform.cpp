/*
 * Plays a file system with shared file objects: a name, an open handle and standard output can all
 * point at one file, so a change made through one shows through the others. Calls that can be
 * disturbed ask meet() whether a fault is due, and writes and flushes also ask powered(), which
 * counts them and may cut the power. Writes change only a file's bytes; flushing copies them to
 * durable, and a power cut copies durable back. Faults and the cut must be set before the call
 * they are meant for, since both go by running counts.
 */
#include "memory_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/run/board_files.h"

namespace tolvane::test {

// Standard output starts as a file without a name, so no path leads to it until outputTo.
MemoryPlatform::MemoryPlatform() { output_ = make({}); }

std::shared_ptr<MemoryFile> MemoryPlatform::make(const Bytes& bytes) {
  auto file = std::make_shared<MemoryFile>();
  file->bytes = bytes;
  // A new file counts as already on disk, so a power cut does not empty it.
  file->durable = bytes;
  file->inode = nextInode_++;
  // Keeps the file within reach of cutPower even when its name has gone to another file.
  all_.push_back(file);
  return file;
}

std::shared_ptr<MemoryFile> MemoryPlatform::named(const std::string& name) const {
  const auto it = names_.find(name);
  return it == names_.end() ? nullptr : it->second;
}

void MemoryPlatform::put(const std::string& name, const Bytes& bytes) {
  // An existing name gets a new file with a new inode; handles opened earlier stay with the old
  // one.
  names_[name] = make(bytes);
}

void MemoryPlatform::put(const std::string& name, const std::string& text) {
  put(name, Bytes(text.begin(), text.end()));
}

Bytes MemoryPlatform::bytes(const std::string& name) const {
  const auto file = named(name);
  return file ? file->bytes : Bytes{};
}

Bytes MemoryPlatform::durable(const std::string& name) const {
  const auto file = named(name);
  return file ? file->durable : Bytes{};
}

std::string MemoryPlatform::output() const {
  return std::string(output_->bytes.begin(), output_->bytes.end());
}

std::string MemoryPlatform::durableOutput() const {
  return std::string(output_->durable.begin(), output_->durable.end());
}

// Shares the named file, so output written later shows up under that name. The file must have been
// put before, and a later put of the name leaves output on the old one.
void MemoryPlatform::outputTo(const std::string& name) { output_ = named(name); }

const Fault* MemoryPlatform::meet(Op op) {
  // Every call counts, faulty or not. A fault with n 2 for kRead passes the first readAt, meets
  // the second and leaves the third alone.
  const unsigned long n = ++calls_[static_cast<std::size_t>(op)];
  for (const Fault& f : faults_) {
    if (f.op == op && f.n == n) {
      ++fired_;
      return &f;
    }
  }
  return nullptr;
}

void MemoryPlatform::cutPower() {
  poweredOff_ = true;
  for (const auto& file : all_) file->bytes = file->durable;
  history_.push_back("power cut");
}

bool MemoryPlatform::powered(const char* what) {
  if (poweredOff_) return false;
  // Events count from 1, so a cutAt_ of 0 matches none. With 3, two events are carried out and the
  // third becomes "power cut" in the history, without its write.
  if (++events_ == cutAt_) {
    cutPower();
    return false;
  }
  history_.push_back(what);
  return true;
}

void MemoryPlatform::disturb(Action action, MemoryFile* file, std::uint64_t offset) {
  const auto board = named(kUserFileName);
  if (action == Action::kCut && board) {
    // Only the volatile bytes shrink, 10 to 5 for example; durable keeps the full length.
    board->bytes.resize(board->bytes.size() / 2);
  } else if (action == Action::kReplace && board) {
    // The copy has a new inode, so pathNamesFile no longer matches a handle opened before.
    names_[kUserFileName] = make(board->bytes);
  } else if (action == Action::kKeepMark && file != nullptr && offset < file->bytes.size()) {
    file->bytes[static_cast<std::size_t>(offset)] |= 0x02;  // the low byte of the flags word
  }
}

bool MemoryPlatform::openLockedFile(const char* path, platform::OpenMode mode,
                                    platform::OpenedFile& file) {
  file = platform::OpenedFile{};
  const auto found = named(path);
  const auto refuse = [&](platform::OpenProblem problem, int error) {
    file.writable = false;
    file.problem = problem;
    file.error = error;
    return false;
  };
  if (poweredOff_) return refuse(platform::OpenProblem::kCannotOpen, EIO);
  bool readOnly = mode == platform::OpenMode::kRead;
  if (!readOnly) {
    // Faults are met before the name is looked up, so opening an absent file still counts as a
    // call.
    if (const Fault* f = meet(Op::kOpenWrite)) {
      if (f->error != EACCES) return refuse(platform::OpenProblem::kCannotOpen, f->error);
      readOnly = true;  // write access refused: read only, as a run falls back to
    }
  }
  if (readOnly) {
    // An update that fell back to reading counts here too, so a second fault can refuse the
    // fallback.
    if (const Fault* f = meet(Op::kOpenRead)) {
      return refuse(platform::OpenProblem::kCannotOpen, f->error);
    }
  }
  if (!found) return refuse(platform::OpenProblem::kAbsent, ENOENT);
  file.writable = !readOnly;
  if (const Fault* f = meet(Op::kLock)) {
    if (f->error == EAGAIN || f->error == EACCES) {
      return refuse(platform::OpenProblem::kLocked, 0);
    }
    // Any other failure: a file system without locks, used unlocked.
  } else {
    file.locked = true;
  }
  file.size = found->bytes.size();
  file.inode = found->inode;
  // Handle numbers are not used again, so a closed handle is not mistaken for a later file.
  file.handle = nextHandle_++;
  open_[file.handle] = Open{found, path, 0, true};
  return true;
}

bool MemoryPlatform::probeUpdateOpen(const char* path, platform::OpenedFile& file) {
  file = platform::OpenedFile{};
  // Looks at the name alone: it makes no handle, counts no call and meets no fault.
  if (!named(path)) {
    file.problem = platform::OpenProblem::kAbsent;
    file.error = ENOENT;
    return false;
  }
  file.writable = true;
  return true;
}

bool MemoryPlatform::otherLockRefuses(const platform::OpenedFile&, bool) { return false; }

std::int64_t MemoryPlatform::readAt(platform::FileHandle file, std::uint8_t* buf, std::size_t len,
                                    std::uint64_t offset) {
  const auto it = open_.find(file);
  if (poweredOff_ || it == open_.end()) return -1;
  const Fault* f = meet(Op::kRead);
  if (f != nullptr && f->action == Action::kFail) return -1;
  // At least one byte stays, as a result of 0 would read as the end of the file: 8 becomes 4, 1
  // stays 1.
  if (f != nullptr && f->action == Action::kShort) len = std::max<std::size_t>(1, len / 2);
  const Bytes& bytes = it->second.file->bytes;
  // Also keeps the subtraction below from wrapping.
  if (offset >= bytes.size()) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(len, bytes.size() - offset));
  std::memcpy(buf, bytes.data() + offset, n);
  return static_cast<std::int64_t>(n);
}

platform::Stored MemoryPlatform::storeWords(const platform::OpenedFile& file,
                                            const platform::WordChanges& changes) {
  const auto it = open_.find(file.handle);
  if (it == open_.end() || !file.writable) return platform::Stored::kFailed;
  MemoryFile& target = *it->second.file;
  platform::Stored result = platform::Stored::kAll;
  for (platform::WordChange change; changes.next(changes.context, change);) {
    const Fault* f = meet(Op::kStore);
    // The other program acts before the checks below, so they see its change: a keep mark newly
    // set makes the word differ from change.was, and the word is left alone.
    if (f != nullptr && f->action != Action::kFail && f->action != Action::kShort) {
      disturb(f->action, &target, change.offset);
    }
    if (f != nullptr && f->action == Action::kFail) return platform::Stored::kFailed;
    // Never beyond the end: the host's stores stop at the end of a cut file.
    if (change.offset > target.bytes.size() || target.bytes.size() - change.offset < 2) {
      return platform::Stored::kChanged;
    }
    // Taken anew for each word, after any disturbance.
    std::uint8_t* at = target.bytes.data() + change.offset;
    if (std::memcmp(at, change.was.data(), 2) != 0) {
      result = platform::Stored::kChanged;  // another program's word stays
      continue;
    }
    // Asked only when a word is really about to be written, so words passed over are no events for
    // cutPowerAt.
    if (!powered("store")) return platform::Stored::kFailed;
    if (f != nullptr && f->action == Action::kShort) {
      at[0] = change.now[0];  // half a word, then the write fails
      return platform::Stored::kFailed;
    }
    std::memcpy(at, change.now.data(), 2);
  }
  return result;
}

bool MemoryPlatform::flushToDisk(platform::FileHandle file) {
  const auto it = open_.find(file);
  if (it == open_.end()) return false;
  // A fault of any action fails the flush, and it does so before the flush counts as an event.
  if (const Fault* f = meet(Op::kFlush); f != nullptr) return false;
  if (!powered("flush")) return false;
  it->second.file->durable = it->second.file->bytes;
  return true;
}

bool MemoryPlatform::closeFile(platform::FileHandle file) {
  const auto it = open_.find(file);
  if (it == open_.end()) return false;
  // Read before the erase, which ends the iterator. Only files from openLockedFile count as kClose
  // calls.
  const bool board = it->second.board;
  open_.erase(it);
  const Fault* f = board ? meet(Op::kClose) : nullptr;
  // A failing close has still released the file, as on Linux.
  return f == nullptr && !poweredOff_;
}

bool MemoryPlatform::currentSize(platform::FileHandle file, std::uint64_t& size) {
  const auto it = open_.find(file);
  if (poweredOff_ || it == open_.end()) return false;
  if (const Fault* f = meet(Op::kSize)) {
    if (f->action == Action::kFail) return false;
    // Done before the size is read, so a cut of the open file shows in the answer.
    disturb(f->action, it->second.file.get(), 0);
  }
  size = it->second.file->bytes.size();
  return true;
}

bool MemoryPlatform::pathNamesFile(const char* path, const platform::OpenedFile& file) {
  // Compares inodes, not names: a file renamed over the path no longer matches.
  const auto found = named(path);
  return !poweredOff_ && found && found->inode == file.inode;
}

platform::TextFile MemoryPlatform::openTextFile(const char* path, platform::FileHandle& file) {
  if (poweredOff_) return platform::TextFile::kUnreadable;
  if (meet(Op::kOpenText) != nullptr) return platform::TextFile::kUnreadable;
  const auto found = named(path);
  if (!found) return platform::TextFile::kAbsent;
  file = nextHandle_++;
  // Marked as no board file, so that closing it leaves the kClose count alone.
  open_[file] = Open{found, path, 0, false};
  return platform::TextFile::kOpen;
}

std::int64_t MemoryPlatform::readSome(platform::FileHandle file, char* buf, std::size_t n) {
  const auto it = open_.find(file);
  if (poweredOff_ || it == open_.end()) return -1;
  const Fault* f = meet(Op::kReadText);
  if (f != nullptr && f->action == Action::kFail) return -1;
  if (f != nullptr && f->action == Action::kShort) n = std::max<std::size_t>(1, n / 2);
  Open& o = it->second;
  const Bytes& bytes = o.file->bytes;
  // The file may have shrunk since the last read: at position 8 of a file now 5 bytes long, 5 - 5
  // gives 0, the end.
  const auto got = static_cast<std::size_t>(
      std::min<std::uint64_t>(n, bytes.size() - std::min<std::uint64_t>(o.position, bytes.size())));
  if (got > 0) std::memcpy(buf, bytes.data() + o.position, got);
  o.position += got;
  return static_cast<std::int64_t>(got);
}

bool MemoryPlatform::outputIsFile(const platform::OpenedFile& file) {
  return output_->inode == file.inode;
}

bool MemoryPlatform::writeOutput(const char* text, std::size_t len) {
  const Fault* f = meet(Op::kWriteOutput);
  if (f != nullptr && f->action == Action::kFail) return false;
  if (!powered("write output")) return false;
  // A short write of 7 bytes appends 3 and returns false; those 3 stay in the output.
  const std::size_t n = f != nullptr && f->action == Action::kShort ? len / 2 : len;
  output_->bytes.insert(output_->bytes.end(), text, text + n);
  return n == len;
}

bool MemoryPlatform::syncOutput() {
  // Any fault fails the sync, and durable keeps what the last successful one left.
  if (meet(Op::kSyncOutput) != nullptr) return false;
  if (!powered("sync output")) return false;
  output_->durable = output_->bytes;
  return true;
}

bool MemoryPlatform::streamIsFileAt(platform::StandardStream stream, const char* path) {
  const auto found = named(path);
  // Only standard output can be a file here; the other streams get false for every path.
  return stream == platform::StandardStream::kOutput && found && found->inode == output_->inode;
}

}  // namespace tolvane::test
