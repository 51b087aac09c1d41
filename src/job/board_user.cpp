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
  if (boardUser.empty() || me.empty() || me == boardUser) return {};
  // A user id without a name: runuser takes names only.
  if (boardUser.find_first_not_of("0123456789") == std::string::npos) {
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
