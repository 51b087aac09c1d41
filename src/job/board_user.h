// The board's user, who owns user.bbs and runs the nightly job, and the
// advice that leads back to a job of that user: a job started by another
// user (root, by mistake) is told to run as the board's user, never to give
// the job's files to itself, after which the nights of the board's user fail.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/platform.h"
#include "util/shell_word.h"

namespace tolvane::job {

// The owner of user.bbs in the board's directory boardPath; empty when it
// cannot be told (no user.bbs, or Windows).
std::string boardUser(platform::Platform& sys, const std::string& boardPath);

// "Run it as the board's user bbs, who owns user.bbs: runuser -u bbs --
// COMMAND" when this process runs as another user; empty when it is the
// board's user or either cannot be told.
std::string runAsBoardUser(platform::Platform& sys, const std::string& boardUser,
                           const std::string& command);

// What to do about a job's lock file that is not the board's user's: give
// it to that user (empty when it is that user's, or either cannot be told).
std::string lockFileMend(platform::Platform& sys, const std::string& dir,
                         const std::string& boardUser);

// Whether the log directory dir and its log can take a report: false, with
// why and how to mend the files for boardUser, the user who owns user.bbs
// and runs the nightly job (for this process's user when empty), when they
// cannot. mend is empty when the files are as they should be and only the
// job's user is wrong.
bool logUsable(platform::Platform& sys, const std::string& dir, const std::string& log,
               const std::string& boardUser, std::string& why, std::string& mend);

// The pieces of advice that are not empty, one after another.
std::string adviceOf(std::initializer_list<std::string> pieces);

}  // namespace tolvane::job
