// tolvane-report: shows what a run of tolvane would do on a board, and when
// each user will expire, without writing anything.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "programs/tolvane-report/options.h"
#include "report/gate.h"
#include "report/render.h"
#include "util/i18n.h"
#include "util/no_memory.h"

namespace {

using namespace tolvane;
using namespace tolvane::report;

int runReport(int argc, char** argv) {
  platform::useUtf8Console();  // UTF-8 on a Windows console, restored at exit
  // On Windows read again from the wide command line: -C "wö" names the
  // board's directory in UTF-8, as every path the platform takes.
  std::vector<std::string> arguments = platform::utf8Arguments(argc, argv);
  std::vector<char*> utf8 = platform::argumentPointers(arguments);
  argv = utf8.data();
  platform::Platform& host = platform::host();
  const Invocation call = parseCommandLine(host, argc, argv, host.now());
  switch (call.action) {
    case Invocation::Action::kCheck:
      return runCheck(host, call.input, stderr);
    case Invocation::Action::kReport:
      return printReport(host, call.input, call.render, stdout, stderr);
    case Invocation::Action::kEnd:
      break;
  }
  return call.status;
}

}  // namespace

int main(int argc, char** argv) {
  // Without its standard streams the process could open user.bbs as one of
  // them: as good as a file it cannot open.
  if (!platform::prepareProcess()) return code(ReportStatus::kCannotOpen);
  // A reader gone from the pipe is a report not written whole (status 6).
  platform::ignoreBrokenPipe();
  // The user's language, for every word for people from here on; CSV, JSON,
  // exit statuses and option names stay the same in every language.
  (void)i18n::useLanguage(i18n::languageFor(i18n::localeAsked(platform::host())));
  // The report's own failures end it with a message and a status of its own;
  // none of them is a prediction about a run.
  NoMemory noMemory;
  noMemory.program = "tolvane-report";
  noMemory.before = noMemory.after = code(ReportStatus::kNoMemory);
  noMemory.beforeWords = noMemory.afterWords = i18n::tr("not enough memory for the report");
  try {
    return runWithinMemory(noMemory, [&] { return runReport(argc, argv); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolvane-report: %s %s\n", i18n::tr("the report failed:"), e.what());
  }
  return code(ReportStatus::kNoMemory);
}
