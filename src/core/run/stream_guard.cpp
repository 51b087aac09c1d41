#include "core/run/stream_guard.h"

#include "core/run/board_files.h"

namespace tolvane {
namespace {

// The user.bbs of the current directory or of one of boards that stream is;
// empty when it is none of them.
std::string userFileBehind(platform::Platform& platform, platform::StandardStream stream,
                           const std::vector<std::string>& boards) {
  std::vector<std::string> dirs = {"."};
  for (const std::string& board : boards) {
    if (!board.empty()) dirs.push_back(board);
  }
  for (const std::string& dir : dirs) {
    std::string path = dir + "/" + kUserFileName;
    if (platform.streamIsFileAt(stream, path.c_str())) return path;
  }
  return {};
}

}  // namespace

bool streamsAreFree(platform::Platform& platform, const std::vector<std::string>& boards,
                    Streams needs, std::string* outputFile) {
  // Standard error first: when it is the file, not a word can be said.
  const bool errorInFile =
      !userFileBehind(platform, platform::StandardStream::kError, boards).empty();
  if (needs.error && errorInFile) return false;
  if (!needs.output) return true;
  const std::string output = userFileBehind(platform, platform::StandardStream::kOutput, boards);
  if (output.empty()) return true;
  if (outputFile != nullptr && !errorInFile) *outputFile = output;
  return false;
}

}  // namespace tolvane
