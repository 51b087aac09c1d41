// tolvane-unmark's arguments and usage.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

#include "job/night_log.h"
#include "programs/tolvane-unmark/unmark.h"
#include "util/numbers.h"
#include "util/options.h"

namespace tolvane::unmark {
namespace {

using nightly::shown;

// These values index kRules and are what g.rule is compared with, so both lists must keep one
// order: an entry added to only one of them shifts the meaning of all that follow.
enum Option : std::size_t {
  kHelp,
  kVersion,
  kKeep,
  kDryRun,
  kDirectory,
  kRecord,
  kFromLog,
  kNight,
  kLogDir,
  kWait,
};

// Given twice, the last one counts (--record: each one).
constexpr std::array<options::Rule, 10> kRules = {{
    {"--help", 'h', false, true},
    {"--version", 'V', false, true},
    {"--keep", 0, false, true},
    {"--dry-run", 0, false, true},
    {"--directory", 'C', true, false, "--board"},
    {"--record", 0, true, true},
    {"--from-log", 0, true, false},
    {"--night", 0, true, false},
    {"--log-dir", 0, true, false},
    {"--wait", 0, true, false},
}};

// A value that names a file or directory: none when empty.
bool path(const options::Given& g, std::string& out, std::string& error) {
  // The value is stored even when it is empty; the refusal shows only in error. The result is read
  // from error too, so error must be empty on entry, as parseArguments ensures.
  out = g.value;
  if (out.empty()) {
    error = g.rule == kDirectory ? "-C needs a directory"
            : g.rule == kFromLog ? "--from-log needs a file"
                                 : "--log-dir needs a directory";
  }
  return error.empty();
}

// One option's value into the options; false with the message in error when
// it is not one.
bool take(const options::Given& g, UnmarkOptions& o, std::string& error) {
  switch (g.rule) {
    case kKeep:
      o.keep = true;
      return true;
    case kDryRun:
      o.dryRun = true;
      return true;
    case kDirectory:
      return path(g, o.board, error);
    case kFromLog:
      return path(g, o.fromLog, error);
    case kLogDir:
      return path(g, o.logDir, error);
    case kRecord:
      // Zero is refused because the numbering starts at 1. Accepted numbers gather in records, so
      // several --record options name several users.
      if (const std::optional<std::uint64_t> n = wholeNumber(g.value, 1, UINT64_MAX)) {
        o.records.push_back(*n);
        return true;
      }
      error = fmt::format("--record takes a user's number from 1, not {}", shown(g.value));
      return false;
    case kNight:
      // Only a T at index 10, right after the ten characters of YYYY-MM-DD, becomes a blank. A
      // bare date has no index 10, hence the size test before it.
      o.night = g.value;
      // 2026-12-16T04:15, as tolvane-report's --at takes it, is the same.
      if (o.night.size() > 10 && o.night[10] == 'T') o.night[10] = ' ';
      // This judges the text alone; that --night also needs --from-log is left to oneWay, as the
      // two may come in either order.
      if (nightly::validNightText(o.night)) return true;
      error = fmt::format(
          "--night takes YYYY-MM-DD, YYYY-MM-DD HH:MM, YYYY-MM-DD HH:MM:SS or that with the "
          "date line's +hhmm, not {}",
          shown(g.value));
      return false;
    case kWait:
      // The upper bound of 24 * 60 = 1440 minutes also keeps the cast to unsigned from losing
      // anything. Zero is accepted.
      if (const std::optional<std::uint64_t> n = wholeNumber(g.value, 0, std::uint64_t{24} * 60)) {
        o.waitMinutes = static_cast<unsigned>(*n);
        return true;
      }
      error = fmt::format("--wait takes whole minutes from 0 to 1440, not {}", shown(g.value));
      return false;
    // Left for --help and --version, which carry no value; parseArguments returns before this loop
    // when either is given.
    default:
      return true;
  }
}

// What to take back: a night, or users by name or number.
bool oneWay(const UnmarkOptions& o, std::string& error) {
  // Names and --record numbers count as one way and may be mixed; only --from-log excludes them.
  const bool byName = !o.names.empty() || !o.records.empty();
  if (!o.fromLog.empty() && byName) {
    error = "take back either a night (--from-log) or users by name or number, not both at once";
  } else if (!o.night.empty() && o.fromLog.empty()) {
    // Tested before the next branch, so that --night alone, or beside names, is told about the
    // missing log instead of getting the general message.
    error = "--night needs --from-log, the log that holds the night";
  } else if (o.fromLog.empty() && !byName) {
    error = "name the users (NAME or --record N), or the night (--from-log FILE)";
  }
  // As in path, success is an error that is still empty, so it must come in empty.
  return error.empty();
}

}  // namespace

std::string usageText() {
  return "Usage: tolvane-unmark [-C DIR] [--keep] [--dry-run] NAME...\n"
         "       tolvane-unmark [-C DIR] [--keep] [--dry-run] --record N...\n"
         "       tolvane-unmark [-C DIR] [--keep] [--dry-run] --from-log FILE [--night WHEN]\n"
         "Takes delete marks back before the board's maintenance removes the users: of the\n"
         "users named (exactly as tolvane-report shows them) or numbered, or of everyone one\n"
         "night's run newly marked, as tolvane-nightly's log names them.\n"
         "  -C DIR           the board's directory (default: the current directory)\n"
         "  --keep           set the keep mark too, so that no run marks them again\n"
         "  --dry-run        say what would change, change nothing\n"
         "  --record N       the user no. N (from 1), as the report numbers them\n"
         "  --from-log FILE  take back a night of this board from this nightly log\n"
         "  --night WHEN     that night: YYYY-MM-DD[ HH:MM[:SS]] (default: the latest)\n"
         "  --log-dir DIR    add what was taken back to DIR/tolvane.log (default:\n"
         "                   $TOLVANE_LOG_DIR, else the --from-log log's directory)\n"
         "  --wait MINUTES   wait so long for a busy user.bbs or nightly job (default 5)\n"
         "Exit status: 0 done, 1 nothing to do, 2 a name, record or night unknown or\n"
         "ambiguous, 3 lock or file trouble (nothing changed), 4 changed only in part or\n"
         "not logged, 64 wrong arguments. See tolvane-unmark(1).\n";
}

// Works in stages: boards first, then the form of the command line, then help and version, then
// each value, and last the combination. The first failure ends it with its message in error, and
// args may then be partly filled.
bool parseArguments(int argc, char** argv, const std::vector<std::string>& text, Arguments& args,
                    std::string& error) {
  const options::Reading r = options::readOptions(argc, argv, kRules);
  // Gathered before the first return, so the caller has every -C directory even when the arguments
  // turn out wrong or only help is asked for.
  for (const options::Given& g : r.given) {
    if (g.rule == kDirectory) args.boards.push_back(g.value);
  }
  error = options::problemWords(r, kRules,
                                shown(r.about) + " (a name that begins with '-' goes after --)");
  // This comes before help, so --help beside a malformed option is still an error.
  if (!error.empty()) return false;
  args.help = options::given(r, kHelp);
  args.version = options::given(r, kVersion);
  // Values and combinations are not looked at in this case: --help --wait x succeeds, and no user
  // or night need be named.
  if (args.help || args.version) return true;
  UnmarkOptions& o = args.options;
  for (const int i : r.operands) {
    // The name as UTF-8: on Windows read again as wide text.
    const auto at = static_cast<std::size_t>(i);
    // text is indexed like argv, so operand i is the same argument in both; when text is shorter,
    // the bytes of argv serve instead.
    o.names.push_back(at < text.size() ? text[at] : std::string(argv[i]));
  }
  for (const options::Given& g : r.given) {
    if (!take(g, o, error)) return false;
  }
  // Has to follow the loops above, since it weighs names, records, log and night against each
  // other.
  return oneWay(o, error);
}

}  // namespace tolvane::unmark
