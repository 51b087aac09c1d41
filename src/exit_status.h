// The exit statuses of a run. Batch files test these numbers: never renumber.
#pragma once

namespace tolvane {

enum class [[nodiscard]] ExitStatus : int{
    kOk = 0,           // the run completed
    kCannotOpen = 1,   // user.bbs cannot be opened, is no regular file, or is locked
    kShortRead = 2,    // fewer records read than counted, or records shorter than an image
    kCannotWrite = 3,  // user.bbs is read-only to us, or writing a mark failed
    kNoMemory = 4,     // no records, or no memory for their images
};

}  // namespace tolvane
