// The exit statuses of tolvane-unmark, in one table: the man page
// tolvane-unmark.1 and the README list the same. Batch files test these
// numbers: never renumber.
#pragma once

#include "util/exit_code.h"

namespace tolvane::unmark {

enum class UnmarkStatus : int {
  kDone = 0,     // every mark asked for was taken back, every keep mark asked
                 // for set or taken back (--dry-run: would be)
  kNothing = 1,  // nothing to do: nobody named needs a change (is marked;
                 // --keep: or lacks the keep mark; --unkeep: carries it), the
                 // night marked nobody, or all of its users were skipped
  kUnknown = 2,  // a name or record matches no user or more than one, or the
                 // night is not in the log or cannot be known from it;
                 // nothing was changed
  kTrouble = 3,  // user.bbs, the log or a lock could not be had or used
                 // (busy for --wait minutes, unreadable, read-only);
                 // nothing was changed
  kPartly = 4,   // user.bbs was changed, but not wholly as asked: a write
                 // failed or another program changed the file meanwhile
                 // (the lines say which users hold which flags), or the
                 // log's section could not be added
  kUsage = 64,   // wrong arguments
  // 128 + n: stopped by signal n before anything was changed (on Windows
  // Ctrl+C and Ctrl+Break give 130, a closed console 129).
  kSignalBase = 128,
};

}  // namespace tolvane::unmark
