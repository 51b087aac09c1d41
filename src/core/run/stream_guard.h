// Nothing a program prints lands behind the records of a board's user file:
// not its help (`tolvane-nightly --help >> user.bbs`), not a usage error or
// another message (`2>> user.bbs`), not a report. Every program asks here
// before it writes a word, about the streams it is going to write to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tolvane {

// The standard streams a program is about to write to.
struct Streams {
  bool output = false;
  bool error = false;
};

// Whether the program may write to the streams it needs: false when one of
// them is the user.bbs of the current directory or of one of boards (the
// board directories its command line names; empty ones are left out). When
// standard output is one and standard error is none, outputFile (if given)
// is set to that user.bbs, for the program to say so (util/stream_words.h);
// else it is left empty.
bool streamsAreFree(platform::Platform& platform, const std::vector<std::string>& boards,
                    Streams needs, std::string* outputFile = nullptr);

}  // namespace tolvane
