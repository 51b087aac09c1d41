// tolvane-unmark's arguments and usage.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

#include "job/night_log.h"
#include "programs/tolvane-unmark/unmark.h"
#include "util/i18n.h"
#include "util/numbers.h"
#include "util/options.h"

namespace tolvane::unmark {
namespace {

using i18n::tr;
using nightly::shown;

using i18n::say;

enum Option : std::size_t {
  kHelp,
  kVersion,
  kKeep,
  kUnkeep,
  kDryRun,
  kDirectory,
  kRecord,
  kFromLog,
  kNight,
  kLogDir,
  kWait,
};

// Given twice, the last one counts (--record: each one).
constexpr std::array<options::Rule, 11> kRules = {{
    {"--help", 'h', false, true},
    {"--version", 'V', false, true},
    {"--keep", 0, false, true},
    {"--unkeep", 0, false, true},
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
  out = g.value;
  if (out.empty()) {
    error = g.rule == kDirectory ? tr("-C needs a directory")
            : g.rule == kFromLog ? tr("--from-log needs a file")
                                 : tr("--log-dir needs a directory");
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
    case kUnkeep:
      o.unkeep = true;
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
      if (const std::optional<std::uint64_t> n = wholeNumber(g.value, 1, UINT64_MAX)) {
        o.records.push_back(*n);
        return true;
      }
      error = say(tr("--record takes a user's number from 1, not {}"), shown(g.value));
      return false;
    case kNight:
      o.night = g.value;
      // 2026-12-16T04:15, as tolvane-report's --at takes it, is the same.
      if (o.night.size() > 10 && o.night[10] == 'T') o.night[10] = ' ';
      if (nightly::validNightText(o.night)) return true;
      error = say(tr("--night takes YYYY-MM-DD, YYYY-MM-DD HH:MM, YYYY-MM-DD HH:MM:SS or that with "
                     "its offset, +hh:mm (or the date line's +hhmm), not {}"),
                  shown(g.value));
      return false;
    case kWait:
      if (const std::optional<std::uint64_t> n = wholeNumber(g.value, 0, std::uint64_t{24} * 60)) {
        o.waitMinutes = static_cast<unsigned>(*n);
        return true;
      }
      error = say(tr("--wait takes whole minutes from 0 to 1440, not {}"), shown(g.value));
      return false;
    default:
      return true;
  }
}

// What to take back: a night, or users by name or number; a keep mark is
// taken back only from users named or numbered, and never set at once.
bool oneWay(const UnmarkOptions& o, std::string& error) {
  const bool byName = !o.names.empty() || !o.records.empty();
  if (o.unkeep && o.keep) {
    error = tr("--keep sets the keep mark and --unkeep takes it back: give one of them");
  } else if (o.unkeep && !o.fromLog.empty()) {
    error =
        tr("--unkeep takes keep marks back from users named or numbered, not from a night "
           "(--from-log): a night sets no keep mark");
  } else if (!o.fromLog.empty() && byName) {
    error =
        tr("take back either a night (--from-log) or users by name or number, not both at once");
  } else if (!o.night.empty() && o.fromLog.empty()) {
    error = tr("--night needs --from-log, the log that holds the night");
  } else if (o.fromLog.empty() && !byName) {
    error = tr("name the users (NAME or --record N), or the night (--from-log FILE)");
  }
  return error.empty();
}

}  // namespace

// Within 80 columns in every language; the exit statuses in the words of
// tolvane-unmark(1) and in the order of unmark_status.h.
std::string usageText(const std::string& defaultLogDir) {
  // TRANSLATORS: the usage of tolvane-unmark --help; every line within 80
  // columns, the option names, NAME, N, FILE, WHEN, DIR, MINUTES and the
  // numbers as they stand; {} is the nightly job's default log directory.
  return say(tr("Usage: tolvane-unmark [options] NAME...\n"
                "       tolvane-unmark [options] --record N...\n"
                "       tolvane-unmark [options] --from-log FILE [--night WHEN]\n"
                "Takes delete marks back before the board's maintenance removes the users: of\n"
                "the users named (exactly as tolvane-report shows them) or numbered, or of\n"
                "everyone one night's run newly marked, as tolvane-nightly's log names them.\n"
                "  -C DIR           the board's directory (default: the current directory)\n"
                "  --keep           set the keep mark too, so that no run marks them again;\n"
                "                   a user named who carries no delete mark gets it alone\n"
                "  --unkeep         take the keep mark back from the users named or numbered,\n"
                "                   their delete marks left as they are\n"
                "  --dry-run        say what would change, change nothing\n"
                "  --record N       the user no. N (from 1), as the report numbers them\n"
                "  --from-log FILE  take back a night of this board from this nightly log\n"
                "  --night WHEN     that night: YYYY-MM-DD[ HH:MM[:SS]] (default: the latest)\n"
                "  --log-dir DIR    add what was done to DIR/tolvane.log (default:\n"
                "                   $TOLVANE_LOG_DIR, else the --from-log log's directory\n"
                "                   when its name begins with tolvane.log, else the nightly\n"
                "                   job's default when a tolvane.log is there:\n"
                "                   {})\n"
                "  --wait MINUTES   wait so long for a busy user.bbs or nightly job (default 5)\n"
                "Exit status:\n"
                "  0      done (with --dry-run: would be)\n"
                "  1      nothing to do: nobody named needs a change, or the night marked\n"
                "         nobody or all its users were skipped\n"
                "  2      a name, record or night unknown or ambiguous; nothing changed\n"
                "  3      lock or file trouble; nothing changed\n"
                "  4      changed only in part, or not added to the log\n"
                "  64     wrong arguments\n"
                "  128+n  stopped by signal n before anything was changed\n"
                "See tolvane-unmark(1).\n"),
             defaultLogDir);
}

bool parseArguments(int argc, char** argv, const std::vector<std::string>& text, Arguments& args,
                    std::string& error) {
  const options::Reading r = options::readOptions(argc, argv, kRules);
  for (const options::Given& g : r.given) {
    if (g.rule == kDirectory) args.boards.push_back(g.value);
  }
  error = options::problemWords(
      r, kRules, say(tr("{} (a name that begins with '-' goes after --)"), shown(r.about)));
  if (!error.empty()) return false;
  args.help = options::given(r, kHelp);
  args.version = options::given(r, kVersion);
  if (args.help || args.version) return true;
  UnmarkOptions& o = args.options;
  for (const int i : r.operands) {
    // The name as UTF-8: on Windows read again as wide text.
    const auto at = static_cast<std::size_t>(i);
    o.names.push_back(at < text.size() ? text[at] : std::string(argv[i]));
  }
  for (const options::Given& g : r.given) {
    if (!take(g, o, error)) return false;
  }
  return oneWay(o, error);
}

}  // namespace tolvane::unmark
