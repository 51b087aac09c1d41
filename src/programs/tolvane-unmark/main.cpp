// tolvane-unmark: takes delete marks back (unmark.h).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "programs/tolvane-unmark/unmark.h"
#include "util/i18n.h"
#include "util/no_memory.h"
#include "util/stream_words.h"

namespace {

using namespace tolvane;
using namespace tolvane::unmark;

int takeBack(int argc, char** argv) {
  platform::ignoreBrokenPipe();
  platform::useUtf8Console();
  // Every argument as UTF-8 (on Windows read again as wide text): the names,
  // and the board's directory and the logs' paths, which the platform takes so.
  std::vector<std::string> text = platform::utf8Arguments(argc, argv);
  std::vector<char*> utf8 = platform::argumentPointers(text);
  argv = utf8.data();
  Arguments args;
  std::string error;
  platform::Platform& sys = platform::host();
  if (!parseArguments(argc, argv, text, args, error)) {
    // Not a word into user.bbs: the status says it.
    if (!streamsAreFree(sys, args.boards, Streams{.output = false, .error = true})) {
      return code(UnmarkStatus::kUsage);
    }
    std::fprintf(stderr, "tolvane-unmark: %s\n%s", error.c_str(),
                 usageText(sys.defaultLogDir("BOARD-DIR")).c_str());
    return code(UnmarkStatus::kUsage);
  }
  if (args.help || args.version) {
    // Help and the version neither (tolvane-unmark --help >> user.bbs).
    if (!streamsAreFreeSaying(sys, args.boards, Streams{.output = true, .error = false},
                              "tolvane-unmark", i18n::tr("nothing written"))) {
      return code(UnmarkStatus::kTrouble);
    }
    const std::string out = args.help ? usageText(sys.defaultLogDir("BOARD-DIR"))
                                      : std::string("tolvane-unmark ") + TOLVANE_VERSION + "\n";
    return sys.writeOutput(out.data(), out.size()) ? 0 : code(UnmarkStatus::kTrouble);
  }
  platform::catchStopSignals();
  return runUnmark(sys, args.options);
}

}  // namespace

int main(int argc, char** argv) {
  if (!platform::prepareProcess()) return code(UnmarkStatus::kTrouble);
  // The user's language, for every word from here on; the log's machine-read
  // lines stay the same in every language.
  (void)i18n::useLanguage(i18n::languageFor(i18n::localeAsked(platform::host())));
  // Memory running out before the first change changes nothing; after it,
  // user.bbs holds some of the changes, and the log may lack them.
  NoMemory noMemory;
  noMemory.program = "tolvane-unmark";
  noMemory.before = code(UnmarkStatus::kTrouble);
  noMemory.beforeWords = i18n::tr("nothing changed: memory ran out.");
  noMemory.after = code(UnmarkStatus::kPartly);
  noMemory.afterWords = i18n::tr(
      "memory ran out once the marks were being taken back: tolvane-report shows who "
      "holds a mark now, and the log may lack this take-back.");
  return runWithinMemory(noMemory, [&] { return takeBack(argc, argv); });
}
