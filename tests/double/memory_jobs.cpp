// The jobs' side of the platform in memory: the log directory's files, the
// job's lock, the clock and the stop requests.
#include <csignal>

#include "memory_platform.h"

namespace tolvane::test {

// Gives what programs read, flushed or not. A missing file and an empty one look alike here; has()
// tells them apart.
std::string MemoryPlatform::text(const std::string& name) const {
  const auto file = named(name);
  return file ? std::string(file->bytes.begin(), file->bytes.end()) : std::string();
}

platform::LogTrouble MemoryPlatform::logTrouble(const std::string&, const std::string&) {
  platform::LogTrouble t;
  t.me = user;
  if (!logDirUsable) t.problem = platform::LogProblem::kDirMissing;
  return t;
}

std::string MemoryPlatform::ownerOf(const std::string& path) {
  const auto it = owners.find(path);
  return it == owners.end() ? std::string() : it->second;
}

// The lock knob decides, whatever the path; an answer other than kTaken also clears lockHeld.
platform::LockTaken MemoryPlatform::takeLock(const std::string&) {
  lockHeld = lock == platform::LockTaken::kTaken;
  return lock;
}

bool MemoryPlatform::enterBoard(const std::string&, std::string& shown) {
  shown = boardShown;
  return true;
}

bool MemoryPlatform::writeNewFile(const std::string& path, std::string_view bytes) {
  // An existing name is refused before powered() counts the write, so it uses up no event. put()
  // makes the new file durable at once.
  if (has(path) || !powered("write file")) return false;
  put(path, std::string(bytes));
  return true;
}

// Written and flushed at once, as the real append does; a power cut before
// it leaves the log as it was.
platform::Appended MemoryPlatform::appendLog(const std::string& path, std::string_view text) {
  if (diskFull || !powered("append log")) return platform::Appended::kNone;
  auto file = named(path);
  if (!file) {
    put(path, std::string());
    file = named(path);
  }
  // An unfinished last line is ended first, so that text starts a line of its own. With "x\r\n" to
  // append, a log ending in "abc" gets "\r\n", and one ending in "abc\r" only the "\n".
  if (!file->bytes.empty() && file->bytes.back() != '\n') {
    if (file->bytes.back() != '\r' && text.ends_with("\r\n")) file->bytes.push_back('\r');
    file->bytes.push_back('\n');
  }
  file->bytes.insert(file->bytes.end(), text.begin(), text.end());
  file->durable = file->bytes;
  return platform::Appended::kAll;
}

bool MemoryPlatform::readFile(const std::string& path, std::string& bytes) {
  if (!has(path)) return false;
  bytes = text(path);
  return true;
}

bool MemoryPlatform::readHead(const std::string& path, std::size_t n, std::string& bytes) {
  if (!has(path)) return false;
  // A file shorter than n is given whole.
  bytes = text(path).substr(0, n);
  return true;
}

std::vector<std::string> MemoryPlatform::filesStartingWith(const std::string& dir,
                                                           const std::string& prefix) {
  std::vector<std::string> names;
  const std::string start = dir + "/" + prefix;
  // The map keeps its paths sorted, so the names come in that order: "/log/n1" before "/log/n2",
  // given as "n1" and "n2".
  for (const auto& [path, file] : names_) {
    if (path.rfind(start, 0) == 0) names.push_back(path.substr(dir.size() + 1));
  }
  return names;
}

void MemoryPlatform::sleepSeconds(unsigned seconds) {
  slept += seconds;
  // The clock moves before the hook runs, so onSleep sees the time at the end of the sleep.
  clock += seconds;
  if (onSleep) onSleep();
}

int MemoryPlatform::stopRequest() {
  ++stopCalls;
  // With stopAtCall 3 the first two calls give 0, and the third and later ones SIGTERM.
  return stopAtCall != 0 && stopCalls >= stopAtCall ? SIGTERM : 0;
}

std::string MemoryPlatform::signalName(int signal) {
  return signal == SIGTERM ? "SIGTERM" : "signal " + std::to_string(signal);
}

std::string MemoryPlatform::envValue(const char* name) {
  // An unset variable and an empty one give the same answer.
  const auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

}  // namespace tolvane::test
