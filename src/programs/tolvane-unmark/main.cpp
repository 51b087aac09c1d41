// tolvane-unmark: takes delete marks back (unmark.h).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "programs/tolvane-unmark/unmark.h"

namespace {

// Whether a stream is the user.bbs of the current directory or of a board
// that -C names: help, the version and usage errors must not land behind its
// records (tolvane-unmark --help >> user.bbs), whichever arguments are wrong.
bool intoUserFile(tolvane::platform::StandardStream stream, int argc, char** argv) {
  std::vector<std::string> boards = {"."};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if ((arg == "-C" || arg == "--board") && i + 1 < argc) {
      boards.emplace_back(argv[++i]);
    } else if (arg.starts_with("--board=")) {
      boards.emplace_back(arg.substr(8));
    }
  }
  for (const std::string& board : boards) {
    if (tolvane::platform::streamIsFileAt(stream, (board + "/user.bbs").c_str())) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolvane::unmark;
  using tolvane::platform::StandardStream;
  if (!tolvane::platform::prepareProcess()) return code(UnmarkStatus::kTrouble);
  tolvane::platform::ignoreBrokenPipe();
  tolvane::platform::useUtf8Console();
  const std::vector<std::string> text = tolvane::platform::utf8Arguments(argc, argv);
  Arguments args;
  std::string error;
  if (!parseArguments(argc, argv, text, args, error)) {
    // Not a word into user.bbs: the status says it.
    if (intoUserFile(StandardStream::kError, argc, argv)) return code(UnmarkStatus::kUsage);
    std::fprintf(stderr, "tolvane-unmark: %s\n%s", error.c_str(), usageText().c_str());
    return code(UnmarkStatus::kUsage);
  }
  if (args.help || args.version) {
    if (intoUserFile(StandardStream::kOutput, argc, argv)) {
      if (!intoUserFile(StandardStream::kError, argc, argv)) {
        std::fprintf(stderr, "tolvane-unmark: standard output is user.bbs itself.\n");
      }
      return code(UnmarkStatus::kTrouble);
    }
    const std::string out =
        args.help ? usageText() : std::string("tolvane-unmark ") + TOLVANE_VERSION + "\n";
    return tolvane::platform::writeOutput(out.data(), out.size()) ? 0
                                                                  : code(UnmarkStatus::kTrouble);
  }
  tolvane::platform::catchStopSignals();
  return runUnmark(tolvane::platform::host(), args.options);
}
