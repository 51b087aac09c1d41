// tolvane-unmark: takes delete marks back (unmark.h).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "unmark/unmark.h"

int main(int argc, char** argv) {
  using namespace tolvane::unmark;
  if (!tolvane::platform::prepareProcess()) return code(UnmarkStatus::kTrouble);
  tolvane::platform::ignoreBrokenPipe();
  tolvane::platform::useUtf8Console();
  const std::vector<std::string> text = tolvane::platform::utf8Arguments(argc, argv);
  Arguments args;
  std::string error;
  const bool parsed = parseArguments(argc, argv, text, args, error);
  // Nothing is ever written into user.bbs: not a usage, help or version text
  // either (the board's own user.bbs is checked again once it is entered).
  if (streamIsUserFile(".") || streamIsUserFile(args.options.board)) {
    return code(UnmarkStatus::kTrouble);
  }
  if (!parsed) {
    std::fprintf(stderr, "tolvane-unmark: %s\n%s", error.c_str(), usageText().c_str());
    return code(UnmarkStatus::kUsage);
  }
  if (args.help || args.version) {
    const std::string out =
        args.help ? usageText() : std::string("tolvane-unmark ") + TOLVANE_VERSION + "\n";
    return tolvane::platform::writeOutput(out.data(), out.size()) ? 0
                                                                  : code(UnmarkStatus::kTrouble);
  }
  return runUnmark(tolvane::nightly::hostNight(), args.options);
}
