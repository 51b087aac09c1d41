// Why a run on the board ends as the plan says, in a person's words.
#pragma once

#include <string>

namespace tolvane {
struct RunPlan;
namespace platform {
struct Platform;
}
}  // namespace tolvane

namespace tolvane::report {

// The reason behind plan.problem (not kNone), dir the board's directory as
// given, board its name in the words: other cases of user.bbs are looked for
// in dir on platform, and the file-size limit that a run would meet is
// platform's.
std::string runReason(platform::Platform& platform, const RunPlan& plan, const std::string& dir,
                      const std::string& board);

}  // namespace tolvane::report
