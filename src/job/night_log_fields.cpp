// The fields of the log's lines, read off the front of a text; and the
// moments of its date lines.
#include <fmt/format.h>

#include <charconv>

#include "job/night_log.h"
#include "job/night_log_parts.h"
#include "util/date_text.h"

namespace tolvane::nightly {
namespace logparts {

// Reads the log's lines piece by piece: each take function matches one field at the front of a
// view and, on success, shortens the view so that the next field starts it. runCounts and
// markFields chain these calls and succeed only when the whole text is used up. After a false the
// view may already be shortened, so another form has to be tried from a copy. The date functions
// work on the same fixed-width moments, by prefix or by position.
bool takeNumber(std::string_view& s, std::uint64_t max, std::uint64_t& value) {
  std::size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  if (n == 0 || (n > 1 && s[0] == '0')) return false;
  std::uint64_t v = 0;
  // from_chars reports a number past 64 bits as an error, so 18446744073709551616 is refused even
  // when max is kAny.
  if (std::from_chars(s.data(), s.data() + n, v).ec != std::errc{} || v > max) return false;
  value = v;
  s.remove_prefix(n);
  return true;
}

bool takeHex(std::string_view& s, std::size_t digits, std::uint64_t& value) {
  // Without the length check substr would quietly return fewer characters, and "0x12" would pass
  // as four digits. Digits beyond the count stay in s, where the caller's next field fails on
  // them.
  if (!take(s, "0x") || s.size() < digits) return false;
  std::uint64_t v = 0;
  for (const char c : s.substr(0, digits)) {
    int digit = 0;
    if (isDigit(c)) {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    v = v << 4 | static_cast<std::uint64_t>(digit);
  }
  value = v;
  s.remove_prefix(digits);
  return true;
}

bool validMoment(std::string_view s) {
  DateText fields;
  return readDateText(s, DateRules{.offsetAllowed = true, .tForBlank = false}, fields) ==
         DateRead::kRead;
}

bool takeDate(std::string_view& s, std::string_view& date) {
  // A full date holds blanks itself, at 10 and 19, so the search starts at its end; the "@" form
  // has none.
  const std::size_t space = s.find(' ', s.starts_with('@') ? 0 : kFullDate);
  if (space == std::string_view::npos) return false;
  const std::string_view text = s.substr(0, space);
  if (text.starts_with('@')) {
    // Seconds since 1970 when the UTC offset was unknown, as fmt writes them.
    const std::string_view digits = text.substr(1);
    std::int64_t t = 0;
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), t);
    // The round trip through fmt refuses spellings from_chars accepts, such as "007" or "-0".
    if (read.ec != std::errc{} || read.ptr != digits.data() + digits.size() ||
        fmt::format("{}", t) != digits) {
      return false;
    }
  } else if (text.size() != kFullDate || !validMoment(text)) {
    return false;
  }
  date = text;
  s.remove_prefix(space + 1);
  return true;
}

bool takeSignal(std::string_view& s, std::string& name) {
  const std::string_view from = s;
  std::uint64_t number = 0;
  if (take(s, "Ctrl+C") || take(s, "Ctrl+Break") || take(s, "a closed console")) {
    // named as it stands
  } else if (take(s, "signal ")) {
    if (!takeNumber(s, kMaxStatus, number)) return false;
  } else if (take(s, "SIG")) {
    std::size_t n = 0;
    while (n < s.size() && ((s[n] >= 'A' && s[n] <= 'Z') || isDigit(s[n]))) ++n;
    if (n == 0) return false;
    s.remove_prefix(n);
  } else {
    return false;
  }
  // What was taken is the start less what is left: "signal 34 before the run" has 24 characters,
  // 15 remain, and the first 9 are the name.
  name = std::string(from.substr(0, from.size() - s.size()));
  return true;
}

bool runCounts(std::string_view s, LoggedNight& night) {
  std::uint64_t status = 0;
  std::uint64_t reported = 0;
  std::uint64_t newly = 0;
  if (!take(s, "status ") || !takeNumber(s, kMaxStatus, status) || !take(s, ", newly marked ")) {
    return false;
  }
  const bool atMost = take(s, "at most ");
  if (!takeNumber(s, kAny, newly) || !take(s, ", reported ") || !takeNumber(s, kAny, reported)) {
    return false;
  }
  std::uint64_t records = 0;
  const bool counted = take(s, ", records ");
  if ((counted && !takeNumber(s, kAny, records)) || !s.empty()) return false;
  // The night is changed only from here on, once the whole tail has read.
  night.kind = NightKind::kRun;
  night.status = static_cast<int>(status);
  night.newlyMarked = newly;
  night.reported = reported;
  night.maybe = atMost;
  if (counted) night.records = records;
  // "at most" with status 3 alone; only status 0 and 3 newly mark anyone.
  night.whole = atMost == (status == 3) && (status == 0 || status == 3 || newly == 0);
  // Counts that contradict the status still read as a run: "status 0, newly marked at most 3"
  // gives true with whole false.
  return true;
}

bool markFields(std::string_view s, LoggedMark& mark) {
  std::uint64_t flags = 0;
  std::uint64_t print = 0;
  if (!take(s, "record ") || !takeNumber(s, kAny, mark.record) || mark.record == 0 ||
      !take(s, " flags ") || !takeHex(s, 4, flags)) {
    return false;
  }
  mark.flags = static_cast<std::uint16_t>(flags);
  // An absent fingerprint has meaning to the callers, so one left from earlier use of mark must
  // not survive.
  mark.fingerprint.reset();
  if (take(s, " fingerprint ")) {
    if (!takeHex(s, 16, print)) return false;
    mark.fingerprint = print;
  }
  // The opening quote is taken first, so it cannot pass for the closing one. A name ending in \"
  // without a further quote loses that quote here, and unescapedName then refuses the lone
  // backslash.
  if (!take(s, " name \"") || !s.ends_with('"')) return false;
  s.remove_suffix(1);
  return unescapedName(s, mark.name);
}

}  // namespace logparts

using namespace logparts;

bool validNightText(std::string_view when) { return validMoment(loggedMoment(when)); }

bool nightMatches(const LoggedNight& night, std::string_view when) {
  const std::string logged = loggedMoment(when);
  // The prefix comparison relies on validMoment refusing a cut field: a day of "1" would otherwise
  // match the 10th to the 19th.
  return validMoment(logged) && night.date.size() == kFullDate && validMoment(night.date) &&
         night.date.starts_with(logged);
}

std::optional<std::int64_t> nightInstant(std::string_view date) {
  if (date.starts_with('@')) {
    std::int64_t t = 0;
    const auto read = std::from_chars(date.data() + 1, date.data() + date.size(), t);
    if (read.ec != std::errc{} || read.ptr != date.data() + date.size()) return std::nullopt;
    return t;
  }
  if (date.size() != kFullDate || !validMoment(date)) return std::nullopt;
  // Does no checking of its own: the length and validMoment tests above ensure digits at these
  // positions.
  auto field = [&](std::size_t at, std::size_t width) {
    std::int64_t v = 0;
    for (std::size_t i = at; i < at + width; ++i) v = v * 10 + (date[i] - '0');
    return v;
  };
  // Days from 1970-01-01 of the civil date (proleptic Gregorian).
  std::int64_t y = field(0, 4);
  const std::int64_t m = field(5, 2);
  const std::int64_t d = field(8, 2);
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of that year from 0: month 12, day 17 gives (153 * 9 + 2) / 5 + 16 = 291.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  const std::int64_t offset = (field(21, 2) * 60 + field(23, 2)) * 60 * (date[20] == '-' ? -1 : 1);
  // Local time is ahead of UTC for a positive offset, hence the subtraction: 03:00:01 +0100 is
  // 02:00:01 UTC.
  return days * 86400 + field(11, 2) * 3600 + field(14, 2) * 60 + field(17, 2) - offset;
}

}  // namespace tolvane::nightly
