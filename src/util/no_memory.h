// Memory running out, as a documented exit status. Our code throws nothing,
// but the standard library's containers and fmt throw std::bad_alloc when
// memory runs out, and nothing between catches it: each main catches it once,
// at the top, and ends with the status its page gives. Which status depends on
// how far the program had come: the nightly job and the take-back note here
// when their first change reaches a file, before they write it.
#pragma once

#include <new>
#include <string>

namespace tolvane {

// What a program ends with when memory runs out: the status and the words
// before its first change and after (program null: not a word).
struct NoMemory {
  const char* program = nullptr;
  int before = 0;
  const char* beforeWords = "";
  int after = 0;
  const char* afterWords = "";
  const char* keptWords = "";  // then the name of a file kept, and "."
};

// The first change is on its way to a file; kept: a file that stays when
// the program ends here (the night's report), or empty.
void noteWritingBegun(const std::string& kept = {});

// The status, after the words on standard error.
int ranOutOfMemory(const NoMemory& how);

// From now on the runtime's last resort (std::terminate, when not even a
// std::bad_alloc can be made) ends the process with how's status too; how
// must live as long as the process runs.
void watchMemory(const NoMemory& how);

// run(), or how's status when memory runs out during it.
template <typename Run>
int runWithinMemory(const NoMemory& how, Run&& run) {
  watchMemory(how);
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return ranOutOfMemory(how);
  }
}

}  // namespace tolvane
