#include "programs/tolvane-report/options.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "programs/tolvane-report/option_values.h"
#include "util/i18n.h"
#include "util/numbers.h"
#include "util/options.h"
#include "util/stream_words.h"

#ifndef TOLVANE_VERSION
#define TOLVANE_VERSION "0"
#endif

namespace tolvane::report {
namespace {

using i18n::tr;

using i18n::say;

constexpr std::uint64_t kMaxWithinDays = 1000000;

// The options, in the order of kRules.
enum Option : std::size_t {
  kHelp,
  kVersion,
  kDirectory,
  kAt,
  kLimits,
  kLimit,
  kAll,
  kWithin,
  kSummary,
  kFormat,
  kCheck,
  kMaxShare,
};

// A value given twice is refused; a flag given twice is given.
constexpr std::array<options::Rule, 12> kRules = {{
    {"--help", 'h', false, true},
    {"--version", 'V', false, true},
    {"--directory", 'C', true, false},
    {"--at", 0, true, false},
    {"--limits", 0, true, false},
    {"--limit", 0, true, true},
    {"--all", 'a', false, true},
    {"--within", 'w', true, false},
    {"--summary", 's', false, true},
    {"--format", 'f', true, false},
    {"--check", 0, false, true},
    {"--max-share", 0, true, false},
}};

// What each option's value is, for the message when it is given none.
const char* wants(std::size_t rule) {
  switch (rule) {
    case kDirectory:
      return tr("DIR, the board's directory");
    case kAt:
      return tr("TIME, a local time \"YYYY-MM-DD[ HH:MM[:SS]]\"");
    case kLimits:
      return tr("FILE, the limits file to read");
    case kLimit:
      return tr("KEYWORD=DAYS, a level's keyword and a whole number");
    case kWithin:
      return tr("DAYS, a whole number of days from 0 to 1000000");
    case kFormat:
      return tr("FORMAT, one of text, csv and json");
    case kMaxShare:
      return tr("PERCENT, a whole number from 0 to 100");
    default:
      return "";
  }
}

// The gate judges the run that tolvane would make here and now: its clock,
// its Tolvane.cfg, no limit of its own.
const char* gateWhy() {
  // TRANSLATORS: follows "--check and --at cannot be given together".
  return tr(
      ": the check judges the run that tolvane would make here and now, with its own clock "
      "and Tolvane.cfg");
}

// Two options that cannot be given together, and whether to say why (the
// gate's own judgement).
struct Exclusion {
  Option one;
  Option other;
  bool gate;
};
constexpr Exclusion kExclusions[] = {
    {kAll, kWithin, false},   {kAll, kSummary, false},  {kWithin, kSummary, false},
    {kCheck, kAll, false},    {kCheck, kWithin, false}, {kCheck, kSummary, false},
    {kCheck, kFormat, false}, {kCheck, kAt, true},      {kCheck, kLimits, true},
    {kCheck, kLimit, true},
};

// The usage of --help.
const char* helpText() {
  // TRANSLATORS: the usage of tolvane-report --help; every line within 80
  // columns, the option names, the metavariables (DIR, TIME ...), the form of
  // TIME and the numbers as they stand.
  return tr(
      "Usage: tolvane-report [-C DIR] [--at TIME] [--limits FILE]\n"
      "                      [--limit KEYWORD=DAYS]... [--max-share PERCENT]\n"
      "                      [-a | -w DAYS | -s] [-f FORMAT]\n"
      "       tolvane-report --check [-C DIR] [--max-share PERCENT]\n"
      "Shows what a run of tolvane would do on a board: who it would mark and why,\n"
      "and when each user will expire. Reads user.bbs and Tolvane.cfg; never writes\n"
      "anything.\n"
      "  -C, --directory DIR   the board's directory (default: the current one)\n"
      "  --at TIME             judge as a run at this local time:\n"
      "                        \"YYYY-MM-DD[ HH:MM[:SS]]\"\n"
      "  --limits FILE         read the limits from FILE instead of Tolvane.cfg\n"
      "  --limit KEYWORD=DAYS  override one level's limit (repeatable)\n"
      "  -a, --all             every user, with verdict, reason and expiry date\n"
      "  -w, --within DAYS     users not expired yet who will be within DAYS days\n"
      "                        (0 to 1000000)\n"
      "  -s, --summary         counts per level, and how far each level's users are\n"
      "                        from its limit\n"
      "  -f, --format FORMAT   text (default), csv or json\n"
      "  --check               print nothing and end with 0 when a run now would\n"
      "                        complete and nothing looks wrong; else end with 3,\n"
      "                        one reason per line\n"
      "  --max-share PERCENT   warn when a run would newly mark more than PERCENT of\n"
      "                        the users and more than 5 (0 to 100, default 20;\n"
      "                        0: any new mark; 100: never)\n"
      "  -h, --help            this text\n"
      "  -V, --version         the version\n"
      "--all, --within and --summary exclude each other; --check takes only -C and\n"
      "--max-share.\n"
      "Exit status:\n"
      "  0   the report was made (a run here may still fail; the report says so)\n"
      "  1   user.bbs cannot be opened, is not a regular file, or another program\n"
      "      holds a lock on it\n"
      "  2   user.bbs cannot be used: it holds no whole record, its records are\n"
      "      shorter than 240 bytes, or a record cannot be read\n"
      "  3   with --check: the check refused the run; one line per reason on\n"
      "      standard error\n"
      "  4   the report itself ran out of memory (or failed otherwise)\n"
      "  5   standard output or standard error is user.bbs itself: nothing written\n"
      "  6   the report could not be written whole (a full disk, a reader gone)\n"
      "  64  usage error: the message names the option and what is wrong\n"
      "See tolvane-report(1).\n");
}

// The command line is done with: end with status.
Invocation ended(int status) {
  Invocation call;
  call.action = Invocation::Action::kEnd;
  call.status = status;
  return call;
}

Invocation usageError(const std::string& message) {
  std::fprintf(stderr, "tolvane-report: %s\n%s\n", message.c_str(),
               tr("Try 'tolvane-report --help' for more information."));
  return ended(code(ReportStatus::kUsageError));
}

// Help or the version on standard output; 6 when it cannot be written whole.
Invocation answer(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return ended(code(written ? ReportStatus::kMade : ReportStatus::kNotWritten));
}

// What is wrong with the command line as a whole, in the program's words;
// empty when nothing is.
std::string readingProblem(const options::Reading& r, char** argv) {
  switch (r.problem) {
    case options::Problem::kNone:
      break;
    case options::Problem::kUnknown:
      return say(tr("there is no option {}"), r.about);
    case options::Problem::kNeedsValue:
      return say(tr("{} needs a value: {}"), kRules[r.rule].name, wants(r.rule));
    case options::Problem::kTakesNoValue:
      return say(tr("{} takes no value"), kRules[r.rule].name);
    case options::Problem::kRepeated:
      return say(tr("{} is given more than once"), kRules[r.rule].name);
  }
  if (!r.operands.empty()) {
    return say(tr("\"{}\" is no option, and tolvane-report takes no other arguments"),
               argv[r.operands.front()]);
  }
  return {};
}

// Two options that exclude each other, or an empty value, in the program's
// words; empty when there is none.
std::string combinationProblem(const options::Reading& r) {
  // An option given with an empty value names nothing: -C '' would read /user.bbs.
  for (const options::Given& g : r.given) {
    if (g.value.empty() && (g.rule == kDirectory || g.rule == kAt || g.rule == kLimits)) {
      return say(tr("{}: an empty value names nothing"), kRules[g.rule].name);
    }
  }
  for (const Exclusion& e : kExclusions) {
    if (options::given(r, e.one) && options::given(r, e.other)) {
      return say(tr("{} and {} cannot be given together{}"), kRules[e.one].name,
                 kRules[e.other].name, e.gate ? gateWhy() : "");
    }
  }
  return {};
}

}  // namespace

namespace {

// A limits file named on the command line must be there to be read: without
// it the report would judge as if no level had a limit.
std::string limitsFileProblem(platform::Platform& platform, const std::string& path) {
  platform::FileHandle file = platform::kNoFile;
  switch (platform.openTextFile(path.c_str(), file)) {
    case platform::TextFile::kOpen:
      (void)platform.closeFile(file);
      return {};
    case platform::TextFile::kAbsent:
      return tr("there is no such file");
    case platform::TextFile::kUnreadable:
      return tr("it cannot be read");
    case platform::TextFile::kNotRegular:
      return tr("it is not a regular file");
  }
  return {};
}

// The view and its form: --all, --summary, --within, --format, --max-share.
std::string readView(const options::Reading& r, Invocation& call) {
  if (options::given(r, kMaxShare)) {
    const std::string v = options::lastValue(r, kMaxShare);
    const std::optional<std::uint64_t> percent = wholeNumber(v, 0, 100);
    if (!percent) {
      return say(tr("--max-share: \"{}\" is not a whole number of percent from 0 to 100"), v);
    }
    call.input.maxSharePercent = static_cast<unsigned>(*percent);
  }
  RenderOptions& render = call.render;
  render.view = options::given(r, kAll)       ? View::kAll
                : options::given(r, kSummary) ? View::kSummary
                                              : View::kReported;
  if (options::given(r, kWithin)) {
    const std::string v = options::lastValue(r, kWithin);
    const std::optional<std::uint64_t> days = wholeNumber(v, 0, kMaxWithinDays);
    if (!days) {
      return say(tr("--within: \"{}\" is not a whole number of days from 0 to {}"), v,
                 kMaxWithinDays);
    }
    render.view = View::kWithin;
    render.withinDays = static_cast<std::int64_t>(*days);
  }
  const std::string format = options::given(r, kFormat) ? options::lastValue(r, kFormat) : "text";
  if (format != "text" && format != "csv" && format != "json") {
    return say(tr("--format: \"{}\" is none of text, csv and json"), format);
  }
  render.format = format == "csv" ? Format::kCsv : format == "json" ? Format::kJson : Format::kText;
  return {};
}

// What is judged: --limits, --at, --limit.
std::string readJudgement(platform::Platform& platform, const options::Reading& r,
                          Invocation& call) {
  ReportInput& input = call.input;
  if (options::given(r, kLimits)) {
    const std::string path = options::lastValue(r, kLimits);
    const std::string problem = limitsFileProblem(platform, path);
    if (!problem.empty()) return say(tr("--limits: {}: {}"), path, problem);
    input.limitsPath = path;
  }
  input.atGiven = options::given(r, kAt);
  if (input.atGiven) {
    const std::string at = options::lastValue(r, kAt);
    switch (parseMoment(at, input.now)) {
      case Moment::kTaken:
        break;
      case Moment::kNotTheForm:
        return say(tr("--at: \"{}\" is no local time of the form \"YYYY-MM-DD[ HH:MM[:SS]]\""), at);
      case Moment::kNoSuchTime:
        return say(tr("--at: \"{}\" has the form, but there is no such local time (from 1900 on)"),
                   at);
    }
  }
  for (const options::Given& g : r.given) {
    if (g.rule != kLimit) continue;
    std::size_t slot = 0;
    std::int32_t days = 0;
    if (!parseLimit(g.value, slot, days)) {
      return say(
          tr("--limit: \"{}\" is not KEYWORD=DAYS with a level keyword (TWIT, DISGRACE, LIMITED, "
             "NORMAL, WORTHY, PRIVIL, FAVORED, EXTRA, CLERK, ASSTSYSOP, SYSOP) and a whole number"),
          g.value);
    }
    input.overrides.emplace_back(slot, days);
  }
  return {};
}

}  // namespace

Invocation parseCommandLine(platform::Platform& platform, int argc, char** argv, std::int64_t now) {
  const options::Reading r = options::readOptions(argc, argv, kRules);
  std::vector<std::string> boards;
  for (const options::Given& g : r.given) {
    if (g.rule == kDirectory) boards.push_back(g.value);
  }
  // Nothing of the report may land in the board's user file: neither its text
  // (`tolvane-report >> user.bbs`) nor its warnings (`2>> user.bbs`).
  if (!streamsAreFreeSaying(platform, boards, Streams{.output = true, .error = true},
                            "tolvane-report", tr("nothing written"))) {
    return ended(code(ReportStatus::kOutputIsUserFile));
  }
  // "/?" (or "-?") alone asks for help, as on Windows it does of most programs.
  if (argc == 2 && (std::string_view(argv[1]) == "/?" || std::string_view(argv[1]) == "-?")) {
    return answer(helpText());
  }
  if (const std::string problem = readingProblem(r, argv); !problem.empty()) {
    return usageError(problem);
  }
  if (options::given(r, kHelp)) return answer(helpText());
  if (options::given(r, kVersion)) return answer("tolvane-report " TOLVANE_VERSION "\n");
  if (const std::string problem = combinationProblem(r); !problem.empty()) {
    return usageError(problem);
  }
  Invocation call;
  call.input.board = options::given(r, kDirectory) ? options::lastValue(r, kDirectory) : ".";
  // Headings and messages name the board by its full path; JSON's board and
  // the paths read stay as given.
  call.input.shownBoard = platform.absolutePath(call.input.board);
  call.input.now = now;
  std::string problem = readView(r, call);
  if (problem.empty()) problem = readJudgement(platform, r, call);
  if (!problem.empty()) return usageError(problem);
  call.action =
      options::given(r, kCheck) ? Invocation::Action::kCheck : Invocation::Action::kReport;
  call.render.board = call.input.board;
  call.render.shownBoard = call.input.shownBoard;
  call.render.now = call.input.now;
  call.render.atGiven = call.input.atGiven;
  return call;
}

}  // namespace tolvane::report
