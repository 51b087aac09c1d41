#include "util/no_memory.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace tolvane {
namespace {

// How far the program has come. One per process: a program does one thing.
struct Progress {
  bool begun = false;
  std::string kept;
};

Progress& progress() {
  static Progress p;
  return p;
}

const NoMemory* watched = nullptr;

// When not even the exception can be had, the runtime ends the process
// through here instead of by abort().
[[noreturn]] void endWithoutMemory() { std::_Exit(ranOutOfMemory(*watched)); }

}  // namespace

void watchMemory(const NoMemory& how) {
  watched = &how;
  std::set_terminate(endWithoutMemory);
}

void noteWritingBegun(const std::string& kept) {
  Progress& p = progress();
  p.kept = kept;  // may throw: then nothing is written yet
  p.begun = true;
}

int ranOutOfMemory(const NoMemory& how) {
  const Progress& p = progress();
  // Straight to the unbuffered stream: nothing here asks for memory.
  if (how.program != nullptr) {
    std::fputs(how.program, stderr);
    std::fputs(": ", stderr);
    std::fputs(p.begun ? how.afterWords : how.beforeWords, stderr);
    if (p.begun && !p.kept.empty()) {
      std::fputs("; ", stderr);
      std::fputs(how.keptWords, stderr);
      std::fputs(p.kept.c_str(), stderr);
      std::fputs(".", stderr);
    }
    std::fputs("\n", stderr);
  }
  return p.begun ? how.after : how.before;
}

}  // namespace tolvane
