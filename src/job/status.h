// What a phase of a job comes to, in one type for tolvane-nightly and
// tolvane-unmark: go on to the next phase, or end the job with an exit status
// and a message for standard error (none when the lines said it already).
#pragma once

#include <string>
#include <utility>

namespace tolvane::job {

struct Status {
  bool ends = false;
  int code = 0;         // the exit status, when it ends
  std::string message;  // told after the program's name; empty: nothing
};

inline Status goOn() { return {}; }
inline Status endWith(int code, std::string message = {}) {
  return {true, code, std::move(message)};
}

}  // namespace tolvane::job
