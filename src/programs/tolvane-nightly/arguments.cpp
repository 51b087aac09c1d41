// tolvane-nightly's arguments and usage.
#include <fmt/format.h>

#include <array>
#include <optional>

#include "job/board_user.h"
#include "job/night_log.h"
#include "programs/tolvane-nightly/night.h"
#include "util/i18n.h"
#include "util/numbers.h"
#include "util/options.h"
#include "util/shell_word.h"

namespace tolvane::nightly {
namespace {

using i18n::tr;

// Each value is the position of its row in kRules, since a reading's rule number is compared with
// these names. Add or move an option in both places alike, or take() will handle one option's
// value as another's.
enum Option : std::size_t { kHelp, kVersion, kDirectory, kLogDir, kMaxShare, kWait };

// An option with a value given twice is refused: which one was meant?
constexpr std::array<options::Rule, 6> kRules = {{
    {"--help", 'h', false, true},
    {"--version", 'V', false, true},
    {"--directory", 'C', true, false},
    {"--log-dir", 0, true, false},
    {"--max-share", 0, true, false},
    {"--wait", 0, true, false},
}};

// One option's value into the night's options; false with the message in
// error when it is not one.
bool take(const options::Given& g, NightOptions& o, std::string& error) {
  // Success is judged at the end by error alone, so error must be empty on entry. parseArguments
  // sees to that by returning as soon as a message is set.
  switch (g.rule) {
    // The directory itself is not stored here: parseArguments has already put it among the boards.
    // Only an empty value, as in -C "", is left to refuse.
    case kDirectory:
      if (g.value.empty()) error = tr("--directory needs a directory");
      break;
    case kLogDir:
      o.logDir = g.value;
      if (o.logDir.empty()) error = tr("--log-dir needs a directory");
      break;
    case kMaxShare:
      // The condition asks whether there is a number, not whether it is nonzero, so 0 is taken as
      // a value. The upper bound of 100 keeps the narrowing cast lossless.
      if (const std::optional<std::uint64_t> n = wholeNumber(g.value, 0, 100)) {
        o.maxShare = static_cast<unsigned>(*n);
      } else {
        error =
            fmt::format(fmt::runtime(tr("--max-share takes a whole number from 0 to 100, not {}")),
                        shown(g.value));
      }
      break;
    case kWait:
      // 24 * 60 is the 1440 of the message below; change both together.
      if (const std::optional<std::uint64_t> n = wholeNumber(g.value, 0, std::uint64_t{24} * 60)) {
        o.waitMinutes = static_cast<unsigned>(*n);
      } else {
        error = fmt::format(fmt::runtime(tr("--wait takes whole minutes from 0 to 1440, not {}")),
                            shown(g.value));
      }
      break;
    default:
      break;
  }
  return error.empty();
}

}  // namespace

// Builds the command that adviceFor offers for running the job by hand. Settings equal to the
// defaults are left out: with a share of 35 and the default wait, only --max-share 35 stands
// before the board.
std::string commandLine(const NightOptions& options, const std::string& logDir,
                        const std::string& board) {
  const NightOptions defaults;
  std::string line = "tolvane-nightly";
  // The option decides whether the directory is named, but the argument supplies its text:
  // findPlace has made that path absolute by then. A directory from the environment or the default
  // is not written out.
  if (!options.logDir.empty()) line += " --log-dir " + shellWord(logDir);
  if (options.maxShare != defaults.maxShare)
    line += fmt::format(" --max-share {}", options.maxShare);
  if (options.waitMinutes != defaults.waitMinutes) {
    line += fmt::format(" --wait {}", options.waitMinutes);
  }
  return line + " " + shellWord(board);
}

// Within 80 columns; the exit statuses in the words of tolvane-nightly(8)
// and in the order of night_status.h.
std::string usageText(const std::string& defaultLogDir) {
  // TRANSLATORS: the usage of tolvane-nightly --help; every line within 80
  // columns, the option names, BOARD-DIR and the numbers as they stand; {}
  // is the default log directory.
  return fmt::format(
      fmt::runtime(
          tr("Usage: tolvane-nightly [--log-dir DIR] [--max-share PERCENT] [--wait MINUTES]\n"
             "                       [BOARD-DIR | -C BOARD-DIR]\n"
             "The board's nightly expiry job, for cron or a systemd timer. In BOARD-DIR\n"
             "(default: the current directory) it takes the job's lock, asks the gate of\n"
             "tolvane-report --check whether a run may go ahead, runs tolvane's expiry in\n"
             "process and adds its report to tolvane.log in the log directory.\n"
             "  -C, --directory DIR  the board's directory, as BOARD-DIR\n"
             "  --log-dir DIR        the log directory (default: $TOLVANE_LOG_DIR, else\n"
             "                       {})\n"
             "  --max-share PERCENT  refuse a run that newly marks more than PERCENT of the\n"
             "                       users and more than 5 users (default 20; 0 refuses any\n"
             "                       new mark, 100 sets no limit)\n"
             "  --wait MINUTES       wait so long for another program's lock on user.bbs\n"
             "                       (default 5)\n"
             "  --help, --version    print the usage or the version, and end\n"
             "Exit status:\n"
             "  0 to 4  tolvane's own status; 1 also when another program held user.bbs for\n"
             "          --wait minutes\n"
             "  10      the gate refused the run; nobody was marked\n"
             "  11      not run: no usable log directory, log, lock file or board directory,\n"
             "          or another job holds the lock, or standard output or standard error\n"
             "          is user.bbs; nobody was marked\n"
             "  12      tolvane ended with 0, but its report could not be added to the log\n"
             "  64      wrong arguments\n"
             "  128+n   stopped by signal n: SIGHUP 129, SIGINT 130, SIGTERM 143\n"
             "See tolvane-nightly(8).\n")),
      defaultLogDir);
}

// Fills args.boards before anything can fail, because runJob checks the output streams against
// those boards even after a usage error. On false, error holds the message and args may be partly
// filled.
bool parseArguments(int argc, char** argv, Arguments& args, std::string& error) {
  const options::Reading r = options::readOptions(argc, argv, kRules);
  for (const int i : r.operands) args.boards.emplace_back(argv[i]);
  // Directories given with -C join the operands, so "a -C b" counts as two boards and is refused
  // below, as "a -C a" would be.
  for (const options::Given& g : r.given) {
    if (g.rule == kDirectory) args.boards.emplace_back(g.value);
  }
  error = options::problemWords(r, kRules, shown(r.about));
  if (!error.empty()) return false;
  if (args.boards.size() > 1) {
    error = tr("one board directory only");
    return false;
  }
  args.help = options::given(r, kHelp);
  args.version = options::given(r, kVersion);
  // Help and version end the reading before values are checked: --help --wait abc still succeeds,
  // with the night's options untouched.
  if (args.help || args.version) return true;
  if (!args.boards.empty()) args.options.board = args.boards.front();
  // The first bad value ends the loop; values taken before it stay in args.options.
  for (const options::Given& g : r.given) {
    if (!take(g, args.options, error)) return false;
  }
  return true;
}

}  // namespace tolvane::nightly
