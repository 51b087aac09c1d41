// tolvane-report: shows what a run of tolvane would do on a board, and when
// each user will expire, without writing anything.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "board_files.h"
#include "expiry/calendar.h"
#include "expiry/expiry.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "report/board_report.h"
#include "report/render.h"

#ifndef TOLVANE_VERSION
#define TOLVANE_VERSION "0"
#endif

namespace {

using namespace tolvane;
using namespace tolvane::report;

constexpr int kUsageError = 64;
constexpr int kReportFailed = 4;  // the report itself ran out of memory or failed

struct Options {
  std::string board = ".";
  std::string at;
  std::string limitsPath;
  std::vector<std::string> limits;
  bool all = false;
  bool summary = false;
  std::int64_t within = -1;
  std::string format = "text";
  bool check = false;
  unsigned maxShare = kDefaultMaxShare;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "tolvane-report: %s\nTry 'tolvane-report --help' for more information.\n",
               message.c_str());
  return kUsageError;
}

// "YYYY-MM-DD[ HH:MM[:SS]]" (a T may stand for the blank) as local time.
bool parseMoment(const std::string& text, std::int64_t& moment) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep = ' ';
  int used = 0;
  const std::size_t n = text.size();
  bool ok = false;
  if (n == 10) {
    ok = std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3;
  } else if (n == 16) {
    ok =
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &used) == 6;
  } else if (n == 19) {
    ok = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s,
                     &used) == 7;
  }
  if (!ok || used != static_cast<int>(n) || (sep != ' ' && sep != 'T') || text[4] != '-' ||
      text[7] != '-') {
    return false;
  }
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == ':' || c == ' ' || c == 'T')) return false;
  }
  if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  if (!isRealDate(PackedDate{d, mo, y})) return false;  // 30 February and the like
  LocalTime local;
  local.year = y;
  local.month = mo;
  local.day = d;
  local.hour = h;
  local.minute = mi;
  local.second = s;
  const std::optional<std::int64_t> t = localToTime(local);
  if (!t) return false;
  moment = *t;
  return true;
}

// KEYWORD=DAYS, read as a line of the limits file would be.
bool parseLimit(const std::string& text, std::size_t& slot, std::int32_t& days) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) return false;
  const std::string number = text.substr(eq + 1);
  if (number.find_first_not_of("+-0123456789") != std::string::npos) return false;
  const LimitLine scanned = scanLimitLine(text.substr(0, eq) + " " + number);
  if (scanned.shape != LimitLine::Shape::kSet || !scanned.rest.empty()) return false;
  slot = *scanned.slot;
  days = scanned.days;
  return true;
}

// An option given with an empty value names nothing: -C '' would read /user.bbs.
const CLI::Validator kNotEmpty(
    [](const std::string& value) {
      return value.empty() ? std::string("an empty value names nothing") : std::string();
    },
    "", "not empty");

// A limits file named on the command line must be there to be read: without
// it the report would judge as if no level had a limit.
std::string limitsFileProblem(const std::string& path) {
  platform::FileHandle file = platform::kNoFile;
  switch (platform::openTextFile(path.c_str(), file)) {
    case platform::TextFile::kOpen:
      (void)platform::closeFile(file);
      return {};
    case platform::TextFile::kAbsent:
      return "there is no such file";
    case platform::TextFile::kUnreadable:
      return "it cannot be read";
    case platform::TextFile::kNotRegular:
      return "it is not a regular file";
  }
  return {};
}

std::size_t terminalWidth() {
  const std::size_t terminal = platform::terminalColumns();
  if (terminal >= 40) return terminal;
  if (const char* columns = std::getenv("COLUMNS")) {
    const long c = std::strtol(columns, nullptr, 10);
    if (c >= 40 && c <= 1000) return static_cast<std::size_t>(c);
  }
  return 80;
}

}  // namespace

// Nothing of the report may land in the board's user file: neither its text
// (`tolvane-report >> user.bbs`) nor its warnings (`2>> user.bbs`). Returns
// the status to end with, or 0.
int streamsIntoUserFile(const std::string& board) {
  const std::string userPath = board + "/" + kUserFileName;
  const int refused = static_cast<int>(ReportStatus::kOutputIsUserFile);
  if (platform::streamIsFileAt(platform::StandardStream::kError, userPath.c_str())) {
    return refused;  // not a word: it would land in the file
  }
  if (platform::streamIsFileAt(platform::StandardStream::kOutput, userPath.c_str())) {
    std::fprintf(stderr, "tolvane-report: standard output is %s itself: nothing written\n",
                 userPath.c_str());
    return refused;
  }
  return 0;
}

int runReport(int argc, char** argv) {
  platform::useUtf8Console();  // UTF-8 on a Windows console, restored at exit
  if (const int refused = streamsIntoUserFile(".")) return refused;

  Options o;
  CLI::App app{
      "Shows what a run of tolvane would do on a board: who it would mark and why, and when\n"
      "each user will expire. Reads user.bbs and Tolvane.cfg; never writes anything.",
      "tolvane-report"};
  app.set_version_flag("-V,--version", "tolvane-report " TOLVANE_VERSION);
  app.add_option("-C,--directory", o.board, "the board's directory (default: the current one)")
      ->check(kNotEmpty)
      ->option_text("DIR");
  auto* at =
      app.add_option("--at", o.at, "judge as a run at this local time: \"YYYY-MM-DD[ HH:MM[:SS]]\"")
          ->check(kNotEmpty)
          ->option_text("TIME");
  auto* limitsFile =
      app.add_option("--limits", o.limitsPath, "read the limits from FILE instead of Tolvane.cfg")
          ->check(kNotEmpty)
          ->option_text("FILE");
  auto* limit = app.add_option("--limit", o.limits, "override one level's limit (repeatable)")
                    ->option_text("KEYWORD=DAYS");
  auto* all = app.add_flag("-a,--all", o.all, "every user, with verdict, reason and expiry date");
  auto* within =
      app.add_option("-w,--within", o.within, "users not expired yet who will be within DAYS days")
          ->check(CLI::Range(std::int64_t{0}, std::int64_t{1000000}))
          ->option_text("DAYS");
  auto* summary =
      app.add_flag("-s,--summary", o.summary, "counts per level and a histogram of days away");
  all->excludes(within)->excludes(summary);
  within->excludes(summary);
  auto* format = app.add_option("-f,--format", o.format, "text (default), csv or json")
                     ->check(CLI::IsMember({"text", "csv", "json"}))
                     ->option_text("FORMAT");
  auto* check = app.add_flag("--check", o.check,
                             "print nothing and end with 0 when a run now would complete and "
                             "nothing looks wrong; else end with 3, one reason per line");
  check->excludes(all)->excludes(within)->excludes(summary)->excludes(format);
  // The gate judges the run that tolvane would make here and now: its clock,
  // its Tolvane.cfg, no limit of its own.
  check->excludes(at)->excludes(limitsFile)->excludes(limit);
  app.add_option("--max-share", o.maxShare,
                 "warn when a run would mark more than PERCENT of the users (default 20; "
                 "100: never)")
      ->check(CLI::Range(0U, 100U))
      ->option_text("PERCENT");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::printf("tolvane-report %s\n", TOLVANE_VERSION);
    return 0;
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }

  if (const int refused = streamsIntoUserFile(o.board)) return refused;

  ReportInput input;
  input.board = o.board;
  input.maxSharePercent = o.maxShare;
  input.atGiven = at->count() > 0;
  if (!o.limitsPath.empty()) {
    const std::string problem = limitsFileProblem(o.limitsPath);
    if (!problem.empty()) return usageError(fmt::format("--limits: {}: {}", o.limitsPath, problem));
    input.limitsPath = o.limitsPath;
  }
  input.now = static_cast<std::int64_t>(std::time(nullptr));
  if (!o.at.empty() && !parseMoment(o.at, input.now)) {
    return usageError(
        fmt::format("--at: \"{}\" is no local time of the form "
                    "\"YYYY-MM-DD[ HH:MM[:SS]]\"",
                    o.at));
  }
  for (const std::string& l : o.limits) {
    std::size_t slot = 0;
    std::int32_t days = 0;
    if (!parseLimit(l, slot, days)) {
      return usageError(
          fmt::format("--limit: \"{}\" is not KEYWORD=DAYS with a level keyword "
                      "(TWIT, DISGRACE, LIMITED, NORMAL, WORTHY, PRIVIL, FAVORED, "
                      "EXTRA, CLERK, ASSTSYSOP, SYSOP) and a whole number",
                      l));
    }
    input.overrides.emplace_back(slot, days);
  }

  if (o.check) return runCheck(input, stderr);

  RenderOptions render;
  render.view = o.all           ? View::kAll
                : o.summary     ? View::kSummary
                : o.within >= 0 ? View::kWithin
                                : View::kReported;
  render.withinDays = o.within;
  render.format = o.format == "csv"    ? Format::kCsv
                  : o.format == "json" ? Format::kJson
                                       : Format::kText;
  render.board = o.board;
  render.now = input.now;
  render.atGiven = input.atGiven;
  render.width = terminalWidth();

  // The report is kept whole until user.bbs is closed again: a slow reader
  // (a pager left open) must not hold the lock that a nightly run needs.
  Output out;
  out.holdInBlocks = true;
  const std::unique_ptr<Renderer> renderer = makeRenderer(render, out);
  renderer->head();
  const BoardReport report = makeReport(input, *renderer);
  if (const std::string problem = reportProblem(report); !problem.empty()) {
    std::fprintf(stderr, "tolvane-report: %s\n", problem.c_str());
    return static_cast<int>(report.status);
  }
  out.file = stdout;
  renderer->tail(report);
  out.flush();
  const bool written = !out.failed && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (render.format != Format::kJson) {
    for (const Warning& w : report.warnings) {
      std::fprintf(stderr, "tolvane-report: warning: %s\n", w.text.c_str());
    }
  }
  if (report.status != ReportStatus::kMade) {
    std::fprintf(stderr, "tolvane-report: a run here would end with status %d: %s\n",
                 report.runStatus, report.runReason.c_str());
  }
  if (!written) {
    std::fprintf(stderr, "tolvane-report: the report could not be written whole\n");
    return 2;
  }
  return static_cast<int>(report.status);
}

int main(int argc, char** argv) {
  if (!platform::prepareProcess()) return 1;
  // A reader gone from the pipe is a report not written whole (status 2).
  platform::ignoreBrokenPipe();
  // The report's own failures end it with a message and a status of its own;
  // none of them is a prediction about a run.
  try {
    return runReport(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("tolvane-report: not enough memory for the report\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolvane-report: the report failed: %s\n", e.what());
  }
  return kReportFailed;
}
