// The notice of a job set up before 1.2.0, whose TOLVANE_MAILTO no longer
// does anything: it names the line to change, so that trouble goes to the
// sysop again and not to the board's user's mailbox.
#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "job/night_log.h"
#include "programs/tolvane-nightly/night.h"
#include "util/i18n.h"

namespace tolvane::nightly {
namespace {

// Where cron's system-wide jobs are; the user crontabs are cron's own files,
// changed with crontab -e.
constexpr const char* kSystemCrontab = "/etc/crontab";
constexpr const char* kCronDirectory = "/etc/cron.d";
constexpr std::string_view kOldName = "TOLVANE_MAILTO";

// cron reads only the files of /etc/cron.d whose names hold nothing else
// (not "tolvane.dpkg-old", say).
bool readByCron(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string_view trimmed(std::string_view text) {
  const std::size_t from = text.find_first_not_of(" \t");
  if (from == std::string_view::npos) return {};
  const std::size_t to = text.find_last_not_of(" \t\r");
  return text.substr(from, to - from + 1);
}

// The value a line sets TOLVANE_MAILTO to, or nothing when it sets no such
// thing ("TOLVANE_MAILTO=root", "TOLVANE_MAILTO = root").
bool setsOldName(std::string_view line, std::string_view& value) {
  line = trimmed(line);
  if (!line.starts_with(kOldName)) return false;
  line = trimmed(line.substr(kOldName.size()));
  if (!line.starts_with('=')) return false;
  value = trimmed(line.substr(1));
  return true;
}

// "FILE line N: replace TOLVANE_MAILTO=root with MAILTO=root" for each line
// of file that sets it.
void findIn(platform::Platform& sys, const std::string& file, std::vector<std::string>& found) {
  std::string bytes;
  if (!sys.readFile(file, bytes)) return;
  std::size_t number = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    ++number;
    std::string_view value;
    if (setsOldName(std::string_view(bytes).substr(at, end - at), value)) {
      // TRANSLATORS: a file of cron's, a line of it, then TOLVANE_MAILTO=VALUE and
      // MAILTO=VALUE twice.
      found.push_back(
          fmt::format(fmt::runtime(i18n::tr("{} line {}: replace {}={} with MAILTO={}")),
                      shown(file), number, kOldName, shown(value), shown(value)));
    }
    at = end + 1;
  }
}

}  // namespace

std::string oldMailtoNotice(platform::Platform& sys) {
  const std::string value = sys.envValue(std::string(kOldName).c_str());
  if (value.empty()) return {};
  std::vector<std::string> found;
  findIn(sys, kSystemCrontab, found);
  std::vector<std::string> names = sys.filesStartingWith(kCronDirectory, "");
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (readByCron(name)) findIn(sys, std::string(kCronDirectory) + "/" + name, found);
  }
  std::string where;
  for (const std::string& line : found) where += (where.empty() ? "" : "; ") + line;
  if (where.empty()) {
    std::string user = sys.userName();
    if (user.empty()) user = "USER";
    where = fmt::format(
        fmt::runtime(
            i18n::tr("in the crontab of {} (crontab -e -u {}), replace {}={} with MAILTO={}")),
        user, user, kOldName, shown(value), shown(value));
  }
  return fmt::format(
      fmt::runtime(i18n::tr("TOLVANE_MAILTO no longer does anything since 1.2.0: cron's MAILTO or "
                            "systemd's OnFailure= tell of trouble, which now goes to the board's "
                            "user's mail. To have it mailed to you again, {}.")),
      where);
}

}  // namespace tolvane::nightly
