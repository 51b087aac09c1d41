// tolvane-unmark's arguments and usage.
#include <fmt/format.h>

#include <charconv>
#include <string_view>

#include "job/night_log.h"
#include "programs/tolvane-nightly/night.h"
#include "programs/tolvane-unmark/unmark.h"

namespace tolvane::unmark {
namespace {

using nightly::shown;

bool recordNumber(std::string_view text, std::uint64_t& out) {
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty() || value == 0) {
    return false;
  }
  out = value;
  return true;
}

bool minutes(std::string_view text, unsigned& out) {
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty() || value > 1440) {
    return false;
  }
  out = value;
  return true;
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

bool parseArguments(int argc, char** argv, const std::vector<std::string>& text, Arguments& args,
                    std::string& error) {
  UnmarkOptions& o = args.options;
  bool optionsEnded = false;
  const auto utf8 = [&](int i) -> std::string {
    return static_cast<std::size_t>(i) < text.size() ? text[static_cast<std::size_t>(i)]
                                                     : std::string(argv[i]);
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      o.names.push_back(utf8(i));
      continue;
    }
    const nightly::OptionArg option = nightly::splitOption(argv[i]);
    arg = option.name;
    const char* inlineValue = option.inlineValue;
    auto value = [&](const char*& out) {
      return nightly::optionValue(option, argc, argv, i, out, error);
    };
    const bool flag = arg == "--help" || arg == "-h" || arg == "--version" || arg == "-V" ||
                      arg == "--keep" || arg == "--dry-run";
    if (flag && inlineValue != nullptr) {
      error = fmt::format("{} takes no value", arg);
      return false;
    }
    const char* v = nullptr;
    if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (arg == "--version" || arg == "-V") {
      args.version = true;
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--dry-run") {
      o.dryRun = true;
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-C" || arg == "--board") {
      if (!value(v)) return false;
      o.board = v;
      if (o.board.empty()) {
        error = "-C needs a directory";
        return false;
      }
    } else if (arg == "--record") {
      if (!value(v)) return false;
      std::uint64_t n = 0;
      if (!recordNumber(v, n)) {
        error = fmt::format("--record takes a user's number from 1, not {}", shown(v));
        return false;
      }
      o.records.push_back(n);
    } else if (arg == "--from-log") {
      if (!value(v)) return false;
      o.fromLog = v;
      if (o.fromLog.empty()) {
        error = "--from-log needs a file";
        return false;
      }
    } else if (arg == "--night") {
      if (!value(v)) return false;
      o.night = v;
      // 2026-12-16T04:15, as tolvane-report's --at takes it, is the same.
      if (o.night.size() > 10 && o.night[10] == 'T') o.night[10] = ' ';
      if (!nightly::validNightText(o.night)) {
        error = fmt::format(
            "--night takes YYYY-MM-DD, YYYY-MM-DD HH:MM, YYYY-MM-DD HH:MM:SS or that with the "
            "date line's +hhmm, not {}",
            shown(v));
        return false;
      }
    } else if (arg == "--log-dir") {
      if (!value(v)) return false;
      o.logDir = v;
      if (o.logDir.empty()) {
        error = "--log-dir needs a directory";
        return false;
      }
    } else if (arg == "--wait") {
      if (!value(v)) return false;
      if (!minutes(v, o.waitMinutes)) {
        error = fmt::format("--wait takes whole minutes from 0 to 1440, not {}", shown(v));
        return false;
      }
    } else {
      error =
          fmt::format("unknown option {} (a name that begins with '-' goes after --)", shown(arg));
      return false;
    }
  }
  if (args.help || args.version) return true;
  const bool byName = !o.names.empty() || !o.records.empty();
  if (!o.fromLog.empty() && byName) {
    error = "take back either a night (--from-log) or users by name or number, not both at once";
    return false;
  }
  if (!o.night.empty() && o.fromLog.empty()) {
    error = "--night needs --from-log, the log that holds the night";
    return false;
  }
  if (o.fromLog.empty() && !byName) {
    error = "name the users (NAME or --record N), or the night (--from-log FILE)";
    return false;
  }
  return true;
}

}  // namespace tolvane::unmark
