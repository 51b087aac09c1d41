#include "programs/tolvane-report/options.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run/board_files.h"
#include "platform/platform.h"
#include "programs/tolvane-report/option_values.h"

#ifndef TOLVANE_VERSION
#define TOLVANE_VERSION "0"
#endif

namespace tolvane::report {
namespace {

constexpr int kUsageError = statusCode(ReportStatus::kUsageError);

constexpr std::int64_t kMaxWithinDays = 1000000;

struct Options {
  std::string board = ".";
  std::string at;
  std::string limitsPath;
  std::vector<std::string> limits;
  bool all = false;
  bool summary = false;
  std::string within;
  std::string format = "text";
  bool check = false;
  std::string maxShare;
};

// The command line is done with: end with status.
Invocation ended(int status) {
  Invocation call;
  call.action = Invocation::Action::kEnd;
  call.status = status;
  return call;
}

Invocation usageError(const std::string& message) {
  std::fprintf(stderr, "tolvane-report: %s\nTry 'tolvane-report --help' for more information.\n",
               message.c_str());
  return ended(kUsageError);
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

// An option that takes a value, and what the value is, for the message when
// it is given none.
struct ValueOption {
  const CLI::Option* option;
  const char* wants;
};

// Two options that cannot be given together, and why, when that is not plain.
struct Exclusion {
  CLI::Option* one;
  CLI::Option* other;
  const char* why;
};

// The program's own words for what CLI11 refused: an unknown option or an
// argument that is none, an option without its value or given twice, a flag
// given a value, two options that exclude each other. Its own text for the
// rest (an empty value, checked above, reads "--at: an empty value names
// nothing").
std::string parseErrorText(const CLI::ParseError& error, const CLI::App& app,
                           const std::vector<ValueOption>& values,
                           const std::vector<const CLI::Option*>& flags,
                           const std::vector<Exclusion>& exclusions) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::vector<std::string> extras = app.remaining();
    const std::string first = extras.empty() ? std::string() : extras.front();
    if (first.size() > 1 && first.front() == '-') {
      return fmt::format("there is no option {}", first.substr(0, first.find('=', 2)));
    }
    return fmt::format("\"{}\" is no option, and tolvane-report takes no other arguments", first);
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    for (const Exclusion& e : exclusions) {
      if (e.one->count() > 0 && e.other->count() > 0) {
        return fmt::format("{} and {} cannot be given together{}", e.one->get_name(),
                           e.other->get_name(), e.why);
      }
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // CLI11 begins the text with the option's name.
    const std::string_view text = error.what();
    // "check was given a disallowed flag override": --check=0 and the like.
    if (const std::size_t at = text.find(" was given a disallowed flag override");
        at != std::string_view::npos) {
      return fmt::format("--{} takes no value", text.substr(0, at));
    }
    const std::string_view name = text.substr(0, text.find(':'));
    for (const ValueOption& v : values) {
      if (v.option->get_name() != name) continue;
      if (v.option->count() > 1) return fmt::format("{} is given more than once", name);
      return fmt::format("{} needs a value: {}", name, v.wants);
    }
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    // "Could not convert: --all = x"
    const std::string_view text = error.what();
    for (const CLI::Option* flag : flags) {
      const std::string name = flag->get_name();
      if (text.find(name + " =") != std::string_view::npos) {
        return fmt::format("{} takes no value", name);
      }
    }
  }
  return error.what();
}

// Nothing of the report may land in the board's user file: neither its text
// (`tolvane-report >> user.bbs`) nor its warnings (`2>> user.bbs`). Returns
// the status to end with, or 0.
int streamsIntoUserFile(const std::string& board) {
  const std::string userPath = board + "/" + kUserFileName;
  const int refused = statusCode(ReportStatus::kOutputIsUserFile);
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

// The board's directory as given with -C or --directory, before the options
// are parsed: help, version and usage errors must not land in its user.bbs.
const char* boardArgument(int argc, char** argv) {
  const char* board = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if ((arg == "-C" || arg == "--directory") && i + 1 < argc) {
      board = argv[++i];
    } else if (arg.starts_with("--directory=")) {
      board = argv[i] + std::strlen("--directory=");
    } else if (arg.starts_with("-C") && arg.size() > 2) {
      board = argv[i] + 2;
    }
  }
  return board;
}

// Help or the version on standard output; 6 when it cannot be written whole.
int answer(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return statusCode(written ? ReportStatus::kMade : ReportStatus::kNotWritten);
}

}  // namespace

Invocation parseCommandLine(int argc, char** argv, std::int64_t now) {
  if (const int refused = streamsIntoUserFile(".")) return ended(refused);
  if (const char* board = boardArgument(argc, argv); board != nullptr && *board != '\0') {
    if (const int refused = streamsIntoUserFile(board)) return ended(refused);
  }

  Options o;
  CLI::App app{
      "Shows what a run of tolvane would do on a board: who it would mark and why, and when\n"
      "each user will expire. Reads user.bbs and Tolvane.cfg; never writes anything.",
      "tolvane-report"};
  app.set_version_flag("-V,--version", "tolvane-report " TOLVANE_VERSION);
  // Values are taken as text and read below, so that every message about
  // them is the program's own.
  auto* directory =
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
  auto* within = app.add_option("-w,--within", o.within,
                                "users not expired yet who will be within DAYS days (0 to 1000000)")
                     ->option_text("DAYS");
  auto* summary =
      app.add_flag("-s,--summary", o.summary,
                   "counts per level, and how far each level's users are from its limit");
  auto* format =
      app.add_option("-f,--format", o.format, "text (default), csv or json")->option_text("FORMAT");
  auto* check = app.add_flag("--check", o.check,
                             "print nothing and end with 0 when a run now would complete and "
                             "nothing looks wrong; else end with 3, one reason per line");
  auto* maxShare = app.add_option("--max-share", o.maxShare,
                                  "warn when a run would mark more than PERCENT of the users "
                                  "(0 to 100, default 20; 100: never)")
                       ->option_text("PERCENT");
  const std::vector<ValueOption> values = {
      {directory, "DIR, the board's directory"},
      {at, "TIME, a local time \"YYYY-MM-DD[ HH:MM[:SS]]\""},
      {limitsFile, "FILE, the limits file to read"},
      {limit, "KEYWORD=DAYS, a level's keyword and a whole number"},
      {within, "DAYS, a whole number of days from 0 to 1000000"},
      {format, "FORMAT, one of text, csv and json"},
      {maxShare, "PERCENT, a whole number from 0 to 100"},
  };
  // The gate judges the run that tolvane would make here and now: its clock,
  // its Tolvane.cfg, no limit of its own.
  const char* const gate =
      ": the check judges the run that tolvane would make here and now, with its own clock "
      "and Tolvane.cfg";
  const std::vector<Exclusion> exclusions = {
      {all, within, ""},         {all, summary, ""},   {within, summary, ""}, {check, all, ""},
      {check, within, ""},       {check, summary, ""}, {check, format, ""},   {check, at, gate},
      {check, limitsFile, gate}, {check, limit, gate},
  };
  for (const Exclusion& e : exclusions) e.one->excludes(e.other);

  const std::vector<const CLI::Option*> flags = {all, summary, check};
  // A flag is given or not: "--check=0" must not turn the gate off.
  for (CLI::Option* flag : {all, summary, check}) flag->disable_flag_override();
  // CLI11 takes "--check=" (an empty value) for the flag itself.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    for (const CLI::Option* flag : flags) {
      if (arg == flag->get_name() + "=") {
        return usageError(fmt::format("{} takes no value", flag->get_name()));
      }
    }
  }
  // "/?" (or "-?") alone asks for help, as on Windows it does of most programs.
  if (argc == 2 && (std::string_view(argv[1]) == "/?" || std::string_view(argv[1]) == "-?")) {
    return ended(answer(app.help()));
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return ended(answer(app.help()));
  } catch (const CLI::CallForVersion&) {
    return ended(answer(fmt::format("tolvane-report {}\n", TOLVANE_VERSION)));
  } catch (const CLI::ParseError& e) {
    return usageError(parseErrorText(e, app, values, flags, exclusions));
  }

  if (const int refused = streamsIntoUserFile(o.board)) return ended(refused);

  Invocation call;
  ReportInput& input = call.input;
  input.board = o.board;
  if (maxShare->count() > 0) {
    const std::optional<std::int64_t> percent = numberFrom(o.maxShare, 0, 100);
    if (!percent) {
      return usageError(fmt::format(
          "--max-share: \"{}\" is not a whole number of percent from 0 to 100", o.maxShare));
    }
    input.maxSharePercent = static_cast<unsigned>(*percent);
  }
  std::int64_t withinDays = -1;
  if (within->count() > 0) {
    const std::optional<std::int64_t> days = numberFrom(o.within, 0, kMaxWithinDays);
    if (!days) {
      return usageError(fmt::format("--within: \"{}\" is not a whole number of days from 0 to {}",
                                    o.within, kMaxWithinDays));
    }
    withinDays = *days;
  }
  if (o.format != "text" && o.format != "csv" && o.format != "json") {
    return usageError(fmt::format("--format: \"{}\" is none of text, csv and json", o.format));
  }
  input.atGiven = at->count() > 0;
  if (!o.limitsPath.empty()) {
    const std::string problem = limitsFileProblem(o.limitsPath);
    if (!problem.empty()) return usageError(fmt::format("--limits: {}: {}", o.limitsPath, problem));
    input.limitsPath = o.limitsPath;
  }
  input.now = now;
  if (input.atGiven) {
    switch (parseMoment(o.at, input.now)) {
      case Moment::kTaken:
        break;
      case Moment::kNotTheForm:
        return usageError(fmt::format(
            "--at: \"{}\" is no local time of the form \"YYYY-MM-DD[ HH:MM[:SS]]\"", o.at));
      case Moment::kNoSuchTime:
        return usageError(fmt::format(
            "--at: \"{}\" has the form, but there is no such local time (from 1900 on)", o.at));
    }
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

  call.action = o.check ? Invocation::Action::kCheck : Invocation::Action::kReport;

  RenderOptions& render = call.render;
  render.view = o.all             ? View::kAll
                : o.summary       ? View::kSummary
                : withinDays >= 0 ? View::kWithin
                                  : View::kReported;
  render.withinDays = withinDays;
  render.format = o.format == "csv"    ? Format::kCsv
                  : o.format == "json" ? Format::kJson
                                       : Format::kText;
  render.board = o.board;
  render.now = input.now;
  render.atGiven = input.atGiven;
  return call;
}

}  // namespace tolvane::report
