// tolvane-nightly: the board's nightly expiry job (night.h).
#include <cstdio>
#include <string>
#include <vector>

#include "core/run/exit_status.h"
#include "platform/console.h"
#include "programs/tolvane-nightly/night.h"
#include "util/i18n.h"
#include "util/no_memory.h"
#include "util/stream_words.h"

namespace {

using namespace tolvane;
using namespace tolvane::nightly;

int runJob(int argc, char** argv) {
  // On Windows read again from the wide command line: a board's directory
  // such as "wö" reaches the platform as UTF-8, whatever the code page.
  std::vector<std::string> arguments = platform::utf8Arguments(argc, argv);
  std::vector<char*> utf8 = platform::argumentPointers(arguments);
  argv = utf8.data();
  Arguments args;
  std::string error;
  const bool read = parseArguments(argc, argv, args, error);
  platform::Platform& sys = platform::host();
  // Not a word into user.bbs (`tolvane-nightly --help >> user.bbs`): a usage
  // error refused so says nothing and ends with its status; help, the
  // version and a night end with "not run".
  const Streams needs{.output = read, .error = !read || !(args.help || args.version)};
  if (!streamsAreFreeSaying(sys, args.boards, needs, "tolvane-nightly",
                            read && !args.help && !args.version
                                ? i18n::tr("not run; nobody was marked")
                                : i18n::tr("nothing written"))) {
    return code(read ? NightStatus::kNotRun : NightStatus::kUsage);
  }
  if (!read) {
    std::fprintf(stderr, "tolvane-nightly: %s\n%s", error.c_str(),
                 usageText(sys.defaultLogDir("BOARD-DIR")).c_str());
    return code(NightStatus::kUsage);
  }
  if (args.help || args.version) {
    const std::string text = args.help ? usageText(sys.defaultLogDir("BOARD-DIR"))
                                       : std::string("tolvane-nightly ") + TOLVANE_VERSION + "\n";
    return sys.writeOutput(text.data(), text.size()) ? 0 : code(NightStatus::kNotRun);
  }
  platform::catchStopSignals();
  return runNight(sys, args.options);
}

}  // namespace

int main(int argc, char** argv) {
  if (!platform::prepareProcess()) return code(NightStatus::kNotRun);
  // The user's language, for every word from here on; the log's machine-read
  // lines stay the same in every language.
  (void)i18n::useLanguage(i18n::languageFor(i18n::localeAsked(platform::host())));
  // Memory running out before the first mark marks nobody; once the marks
  // are written, the report is kept in its file for the next night's log.
  NoMemory noMemory;
  noMemory.program = "tolvane-nightly";
  noMemory.before = code(ExitStatus::kNoMemory);
  noMemory.beforeWords = i18n::tr("memory ran out; nobody was marked.");
  noMemory.after = code(NightStatus::kNotLogged);
  noMemory.afterWords =
      i18n::tr("memory ran out once the marks were written, before the report reached the log");
  // TRANSLATORS: followed by the path of the file that keeps the report.
  noMemory.keptWords = i18n::tr("the next night adds it to the log from ");
  return runWithinMemory(noMemory, [&] { return runJob(argc, argv); });
}
