/*
 * Turns what the platform tells about file owners and log trouble into sentences for a person to
 * read, with the shell command to type; nothing here runs a command or changes a file. An empty
 * boardUser means the owner is unknown: runAsBoardUser and lockFileMend then stay silent, while
 * logUsable still gives advice. logUsable picks the text for each kind of trouble and leaves the
 * choice between chown and chmod to giveTo and writeAccess. Advice may be empty, which adviceOf
 * allows for when it joins the pieces.
 */
#include "job/board_user.h"

#include <fmt/format.h>

#include "job/session.h"
#include "util/i18n.h"

namespace tolvane::job {

std::string boardUser(platform::Platform& sys, const std::string& boardPath) {
  return sys.ownerOf(boardPath + "/user.bbs");
}

std::string runAsBoardUser(platform::Platform& sys, const std::string& boardUser,
                           const std::string& command) {
  const std::string me = sys.userName();
  // The empty check has to come before the digits test below, which an empty string would pass
  // too.
  if (boardUser.empty() || me.empty() || me == boardUser) return {};
  // A user id without a name: runuser takes names only.
  if (boardUser.find_first_not_of("0123456789") == std::string::npos) {
    // The format string is known only once it is translated, so fmt checks it during the call: a
    // translation with a broken placeholder throws there instead of failing the build.
    return fmt::format(
        fmt::runtime(i18n::tr(
            "Run it as the board's user, user id {}, who owns user.bbs and has no name here")),
        boardUser);
  }
  // TRANSLATORS: {0} the board's user, {1} the same as a shell word, {2} the
  // command; the command line after ": " as it stands.
  return fmt::format(fmt::runtime(i18n::tr(
                         "Run it as the board's user {}, who owns user.bbs: runuser -u {} -- {}")),
                     boardUser, shellWord(boardUser), command);
}

std::string lockFileMend(platform::Platform& sys, const std::string& dir,
                         const std::string& boardUser) {
  const std::string lock = jobLockPath(dir);
  const std::string holder = sys.ownerOf(lock);
  if (boardUser.empty() || holder.empty() || holder == boardUser) return {};
  return fmt::format(fmt::runtime(i18n::tr("Give it to the board's user: chown {} {}")),
                     shellWord(boardUser), shellWord(lock));
}

namespace {

using i18n::say;
using i18n::tr;

// "" when the file is the board's user's already: then only the job's user
// is wrong, which the job says.
std::string giveTo(const std::string& holder, const std::string& owner, bool directory,
                   const std::string& path) {
  if (holder == owner) return {};
  return say(directory ? tr("Give the directory to the board's user: chown {} {}")
                       : tr("Give the log to the board's user: chown {} {}"),
             shellWord(owner), shellWord(path));
}

std::string writeAccess(const std::string& me, const std::string& owner, bool directory,
                        const std::string& path) {
  const std::string word = shellWord(path);
  // Creating a file in a directory takes x as well as w; appending to a log takes w alone.
  const char* mode = directory ? "u+rwx" : "u+w";
  if (me == owner) return say(tr("Give its owner write access: chmod {} {}"), mode, word);
  // The chown goes first because u+ in the chmod applies to whoever owns the path by then; &&
  // skips the chmod when the chown fails.
  return say(directory
                 ? tr("Give the directory to the board's user, with write access: chown {} {} && "
                      "chmod {} {}")
                 : tr("Give the log to the board's user, with write access: chown {} {} && chmod "
                      "{} {}"),
             shellWord(owner), word, mode, word);
}

}  // namespace

// The mends make the files the board's user's, who runs the nightly job (the
// owner of user.bbs); never the user who started this job by mistake.
bool logUsable(platform::Platform& sys, const std::string& dir, const std::string& log,
               const std::string& boardUser, std::string& why, std::string& mend) {
  using platform::LogProblem;
  const platform::LogTrouble t = sys.logTrouble(dir, log);
  // The word USER also takes part in the comparisons of giveTo and writeAccess: a holder bbs
  // differs from it, so the mend is a chown to USER and not an empty string.
  const std::string owner = boardUser.empty() ? "USER" : boardUser;
  switch (t.problem) {
    case LogProblem::kNone:
      return true;
    case LogProblem::kDirMissing:
      why = say(tr("the log directory {} is missing"), dir);
      mend = say(tr("Make it once, owned by the board's user: install -d -o {} -m 750 {}"),
                 shellWord(owner), shellWord(dir));
      break;
    case LogProblem::kDirNotDir:
      why = say(tr("the log directory {} is no directory"), dir);
      mend = say(tr("Move the other thing away, then make the directory once, owned by the board's "
                    "user: install -d -o {} -m 750 {}"),
                 shellWord(owner), shellWord(dir));
      break;
    case LogProblem::kFolderMissing:
      why = say(tr("the log folder {} is missing"), dir);
      mend = say(tr("Make it once: mkdir \"{}\""), dir);
      break;
    case LogProblem::kDirOwner:
      why = say(tr("the log directory {} belongs to {}, not to {} who runs the job"), dir, t.holder,
                t.me);
      mend = giveTo(t.holder, owner, true, dir);
      break;
    case LogProblem::kDirNotWritable:
      why = say(tr("the log directory {} is not writable by {}, its owner"), dir, t.me);
      mend = writeAccess(t.me, owner, true, dir);
      break;
    case LogProblem::kLogLinked:
      why = say(tr("the log {} has another name too (a hard link)"), log);
      // Owner and mode belong to the file, not to one of its names, so a chown or chmod would
      // reach the other name too; the mend gives no command.
      mend = i18n::tr(
          "The log must be a file of its own (it could be user.bbs itself); move it away.");
      break;
    case LogProblem::kLogNotRegular:
      why = say(tr("the log {} is no regular file"), log);
      mend = i18n::tr(
          "The log must be a regular file of the board's user (or absent); move the other thing "
          "away.");
      break;
    case LogProblem::kLogOwner:
      why = say(tr("the log {} belongs to {}, not to {} who runs the job"), log, t.holder, t.me);
      mend = giveTo(t.holder, owner, false, log);
      break;
    case LogProblem::kLogNotWritable:
      why = say(tr("the log {} is not writable by {}"), log, t.me);
      mend = writeAccess(t.me, owner, false, log);
      break;
    case LogProblem::kLogReadOnly:
      why = say(tr("the log {} is no writable regular file"), log);
      mend = say(tr("Move it away, or clear its read-only attribute: attrib -r \"{}\""), log);
      break;
  }
  // The switch has no default: a new LogProblem without its own case would return false with why
  // and mend as the caller left them.
  return false;
}

// Puts a full stop between pieces and at the end unless one is there: "Move it.", "" and "Run it"
// become "Move it. Run it." When all are empty the result is empty, without a lone full stop.
std::string adviceOf(std::initializer_list<std::string> pieces) {
  std::string all;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (!all.empty()) all += all.ends_with('.') ? " " : ". ";
    all += piece;
  }
  return all.empty() || all.ends_with('.') ? all : all + ".";
}

}  // namespace tolvane::job
