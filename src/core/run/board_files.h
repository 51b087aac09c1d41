// The names of a board's files, relative to the board's directory. Every
// program looks for exactly these names.
#pragma once

namespace tolvane {

inline constexpr const char* kUserFileName = "user.bbs";
inline constexpr const char* kLimitsFileName = "Tolvane.cfg";

}  // namespace tolvane
