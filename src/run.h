// One run of tolvane in the current directory: limits from Tolvane.cfg, marks
// into user.bbs, the count line and report lines to out. The first failing
// phase decides the exit status.
#pragma once

#include <cstdio>

#include "exit_status.h"

namespace tolvane {

inline constexpr const char* kUserFileName = "user.bbs";
inline constexpr const char* kLimitsFileName = "Tolvane.cfg";

ExitStatus runExpiry(std::FILE* out);

}  // namespace tolvane
