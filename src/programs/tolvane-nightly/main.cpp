// tolvane-nightly: the board's nightly expiry job (night.h).
#include <cstdio>
#include <string>

#include "programs/tolvane-nightly/night.h"

int main(int argc, char** argv) {
  using namespace tolvane::nightly;
  if (!tolvane::platform::prepareProcess()) return code(NightStatus::kNotRun);
  Arguments args;
  std::string error;
  if (!parseArguments(argc, argv, args, error)) {
    std::fprintf(stderr, "tolvane-nightly: %s\n%s", error.c_str(),
                 usageText(tolvane::platform::host().defaultLogDir("BOARD-DIR")).c_str());
    return code(NightStatus::kUsage);
  }
  if (args.help || args.version) {
    const std::string text = args.help
                                 ? usageText(tolvane::platform::host().defaultLogDir("BOARD-DIR"))
                                 : std::string("tolvane-nightly ") + TOLVANE_VERSION + "\n";
    return tolvane::platform::writeOutput(text.data(), text.size()) ? 0
                                                                    : code(NightStatus::kNotRun);
  }
  tolvane::platform::catchStopSignals();
  return runNight(tolvane::platform::host(), args.options);
}
