#include "report/words.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "core/expiry/calendar.h"
#include "platform/platform.h"
#include "util/cp437.h"
#include "util/date_text.h"
#include "util/i18n.h"

namespace tolvane::report {
namespace {

// A broken-down time counted as if it were UTC: the local time's seconds
// since 1970-01-01 00:00:00 of its own clock. Less the calendar time it came
// from, it is the zone's offset then, without tm_gmtoff (which Windows lacks).
std::int64_t localSeconds(const std::tm& tm) {
  // tm counts years from 1900 and months from 0. Widening the parts first keeps the sum in 64
  // bits; 01:00:00 on 1970-01-01 gives 3600.
  return daysFromCivil(std::int64_t{tm.tm_year} + 1900, std::int64_t{tm.tm_mon} + 1, tm.tm_mday) *
             kSecondsPerDay +
         std::int64_t{tm.tm_hour} * 3600 + std::int64_t{tm.tm_min} * 60 + tm.tm_sec;
}

// Folds A to Z alone, so two names that differ in the case of an accented letter do not count as
// alike.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string localTime(std::int64_t t, char separator) {
  std::tm tm{};
  if (!platform::localTimeOf(t, tm)) return "?";
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, separator, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string dayOf(std::int64_t t) { return localTime(t, ' ').substr(0, 10); }

std::optional<std::int64_t> utcOffsetAt(std::int64_t t) {
  std::tm tm{};
  if (!platform::localTimeOf(t, tm)) return std::nullopt;
  return localSeconds(tm) - t;
}

std::string localInstant(std::int64_t t, InstantForm form) {
  std::tm tm{};
  if (!platform::localTimeOf(t, tm)) return "?";
  const std::string zone = offsetText(localSeconds(tm) - t);
  const bool text = form == InstantForm::kText;
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}{}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, text ? ' ' : 'T', tm.tm_hour, tm.tm_min, tm.tm_sec,
                     text ? " " : "", zone);
}

std::string momentText(std::int64_t now, bool atGiven) {
  // TRANSLATORS: the moment a report judges, as in "A run now would ...".
  if (!atGiven) return i18n::tr("now");
  std::string t = localInstant(now, InstantForm::kText);
  if (t.size() > 19 && t.substr(16, 3) == ":00") t.erase(16, 3);
  // TRANSLATORS: the moment a report judges, as in "A run at 2027-01-03
  // 04:00 +01:00 would ...".
  return say(i18n::tr("at {}"), t);
}

std::string userText(std::uint64_t record, std::string_view name) {
  return fmt::format("user no. {} ({})", record + 1, cp437ToVisible(name));
}

std::string userNamed(std::uint64_t record, std::string_view name) {
  // TRANSLATORS: a user by number and name, "user no. 5 (Anna)".
  return say(i18n::tr("user no. {} ({})"), record + 1, cp437ToVisible(name));
}

std::vector<std::string> otherCase(platform::Platform& platform, const std::string& dir,
                                   std::string_view name) {
  std::vector<std::string> found;
  for (std::string& entry : platform.filesStartingWith(dir, "")) {
    if (entry != name && lower(entry) == lower(name)) found.push_back(std::move(entry));
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::string namedUsers(const std::vector<std::string>& named, std::uint64_t count) {
  std::string out = joinNames(named);
  if (count > named.size()) {
    const std::uint64_t rest = count - named.size();
    // TRANSLATORS: after a list of users: "user no. 2 (A), user no. 5 (B)
    // and 3 more".
    out += say(i18n::trn(" and {} more", " and {} more", rest), rest);
  }
  return out;
}

}  // namespace tolvane::report
