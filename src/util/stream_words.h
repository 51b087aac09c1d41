// The standard streams' guard of the programs around tolvane, which say why
// they write nothing when standard output is a board's user.bbs, in the
// language in use: "tolvane-report: standard output is ./user.bbs itself:
// nothing written".
#pragma once

#include <string>
#include <vector>

#include "core/run/stream_guard.h"

namespace tolvane {

// As streamsAreFree, and when it refuses for standard output, says so on
// standard error after "program: ", with outcome (a marked message) after
// the reason.
bool streamsAreFreeSaying(platform::Platform& platform, const std::vector<std::string>& boards,
                          Streams needs, const char* program, const char* outcome);

}  // namespace tolvane
