// What a person is told of a user-file problem, in one table for every
// program: the words of the problem itself. Each program says around them
// what came of it ("nothing changed: ...", "a run would ...").
#pragma once

#include <cstdint>
#include <string>

#include "core/userfile/user_file.h"

namespace tolvane::report {

// What the words of a problem name.
struct ProblemFacts {
  std::string board;               // kAbsent: where user.bbs was looked for
  int error = 0;                   // kCannotOpen: the system's error number
  std::uint32_t recordLength = 0;  // kRecordsTooShort
  std::uint64_t record = 0;        // kReadError: the record, counted from 1
};

// "user.bbs holds no whole record", "record 7 of user.bbs cannot be read
// whole", ...; empty for kNone.
std::string problemText(UserFileProblem problem, const ProblemFacts& facts);

}  // namespace tolvane::report
