// tolvane-report: shows what a run of tolvane would do on a board, and when
// each user will expire, without writing anything.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "expiry/expiry.h"
#include "report/board_report.h"
#include "report/render.h"
#include "run.h"

#ifndef TOLVANE_VERSION
#define TOLVANE_VERSION "0"
#endif

namespace {

using namespace tolvane;
using namespace tolvane::report;

constexpr int kUsageError = 64;

struct Options {
  std::string board = ".";
  std::string at;
  std::string limitsPath;
  std::vector<std::string> limits;
  bool all = false;
  bool summary = false;
  std::int64_t within = -1;
  std::string format = "text";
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
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != d || tm.tm_mon != mo - 1) {
    return false;  // 30 February and the like
  }
  moment = static_cast<std::int64_t>(t);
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

int main(int argc, char** argv) {
  if (!prepareProcess()) return 1;

  Options o;
  CLI::App app{
      "Shows what a run of tolvane would do on a board: who it would mark and why, and when\n"
      "each user will expire. Reads user.bbs and Tolvane.cfg; never writes anything.",
      "tolvane-report"};
  app.set_version_flag("-V,--version", "tolvane-report " TOLVANE_VERSION);
  app.add_option("-C,--directory", o.board, "the board's directory (default: the current one)")
      ->option_text("DIR");
  app.add_option("--at", o.at, "judge as a run at this local time: \"YYYY-MM-DD[ HH:MM[:SS]]\"")
      ->option_text("TIME");
  app.add_option("--limits", o.limitsPath, "read the limits from FILE instead of Tolvane.cfg")
      ->option_text("FILE");
  app.add_option("--limit", o.limits, "override one level's limit (repeatable)")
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
  app.add_option("-f,--format", o.format, "text (default), csv or json")
      ->check(CLI::IsMember({"text", "csv", "json"}))
      ->option_text("FORMAT");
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

  ReportInput input;
  input.board = o.board;
  if (!o.limitsPath.empty()) input.limitsPath = o.limitsPath;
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
  render.width = terminalWidth();

  Output out;
  out.file = stdout;
  const std::unique_ptr<Renderer> renderer = makeRenderer(render, out);
  renderer->head();
  const BoardReport report = makeReport(input, *renderer);
  renderer->tail(report);
  out.flush();
  const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (render.format != Format::kJson) {
    for (const std::string& w : report.warnings) {
      std::fprintf(stderr, "tolvane-report: warning: %s\n", w.c_str());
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
