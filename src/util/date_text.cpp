/*
 * Reads moments of fixed width and converts their offsets between the logged and the shown form.
 * The length of the text picks the form; readDateText then checks separators, digits and ranges in
 * that order, so each step may rely on the one before. shownMoment accepts a text through
 * readDateText before it inserts the colon, while loggedMoment checks just the length and the
 * offset's punctuation before it takes the colon out.
 */
#include "util/date_text.h"

namespace tolvane {
namespace {

constexpr std::size_t kDate = 10;         // YYYY-MM-DD
constexpr std::size_t kMinutes = 16;      // YYYY-MM-DD HH:MM
constexpr std::size_t kSeconds = 19;      // YYYY-MM-DD HH:MM:SS
constexpr std::size_t kWithOffset = 25;   // YYYY-MM-DD HH:MM:SS +hhmm
constexpr std::size_t kShownOffset = 26;  // YYYY-MM-DD HH:MM:SS +hh:mm

// The width digits of text at pos, as a number; -1 when one is no digit.
int digitsAt(std::string_view text, std::size_t pos, std::size_t width) {
  // Does no bounds check: pos + width must lie within text, which readDateText ensures by testing
  // the length first.
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must be 1 to 12, as it indexes the table. 2000 and 2024 are leap years, 1900 is not.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The separators of the form, where text reaches them.
bool separatorsFit(std::string_view text, DateRules rules) {
  static constexpr struct {
    std::size_t at;
    char c;
  } kSeparators[] = {{4, '-'}, {7, '-'}, {10, ' '}, {13, ':'}, {16, ':'}, {19, ' '}};
  // The table ascends, so the first position past the end ends the check: a ten-character date is
  // tested at 4 and 7 alone.
  for (const auto& sep : kSeparators) {
    if (sep.at >= text.size()) break;
    const char c = text[sep.at];
    if (c != sep.c && !(sep.at == kDate && rules.tForBlank && c == 'T')) return false;
  }
  return text.size() < kWithOffset || text[20] == '+' || text[20] == '-';
}

void appendTwoDigits(std::string& out, std::int64_t value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

bool isSign(char c) { return c == '+' || c == '-'; }

}  // namespace

DateRead readDateText(std::string_view text, DateRules rules, DateText& out) {
  const std::size_t n = text.size();
  if (n != kDate && n != kMinutes && n != kSeconds && !(rules.offsetAllowed && n == kWithOffset)) {
    return DateRead::kNotTheForm;
  }
  if (!separatorsFit(text, rules)) return DateRead::kNotTheForm;
  DateText d;
  d.fields = n == kDate ? 3 : n == kMinutes ? 5 : 6;
  d.offset = n == kWithOffset;
  d.year = digitsAt(text, 0, 4);
  d.month = digitsAt(text, 5, 2);
  d.day = digitsAt(text, 8, 2);
  if (n >= kMinutes) {
    d.hour = digitsAt(text, 11, 2);
    d.minute = digitsAt(text, 14, 2);
  }
  if (n >= kSeconds) d.second = digitsAt(text, 17, 2);
  const int offsetHours = d.offset ? digitsAt(text, 21, 2) : 0;
  const int offsetMinutes = d.offset ? digitsAt(text, 23, 2) : 0;
  // Fields the form lacks are still 0 and pass. A non-digit is told apart from a bad value:
  // "2026-1x-01" is kNotTheForm, "2026-13-01" is kNoSuchDate.
  if (d.year < 0 || d.month < 0 || d.day < 0 || d.hour < 0 || d.minute < 0 || d.second < 0 ||
      offsetHours < 0 || offsetMinutes < 0) {
    return DateRead::kNotTheForm;
  }
  // The month is tested before daysIn is called, which keeps its table index in range.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > daysIn(d.year, d.month) || d.hour > 23 ||
      d.minute > 59 || d.second > 60 || offsetHours > 14 || offsetMinutes > 59) {
    return DateRead::kNoSuchDate;
  }
  // out is assigned on success alone; after a failure the caller's value is unchanged.
  out = d;
  return DateRead::kRead;
}

std::string offsetText(std::int64_t seconds) {
  // The sign is split off first, so that the divisions work on a size: -12600 gives 12600, then 3
  // hours and 210 % 60 = 30 minutes, "-03:30".
  const std::int64_t size = seconds < 0 ? -seconds : seconds;
  std::string out(1, seconds < 0 ? '-' : '+');
  appendTwoDigits(out, size / 3600);
  out += ':';
  appendTwoDigits(out, size / 60 % 60);
  if (size % 60 != 0) {
    out += ':';
    appendTwoDigits(out, size % 60);
  }
  return out;
}

std::string shownMoment(std::string_view logged) {
  DateText d;
  // The length is tested here too, because readDateText also accepts the shorter forms, which have
  // no offset to rewrite.
  if (logged.size() != kWithOffset ||
      readDateText(logged, DateRules{.offsetAllowed = true, .tForBlank = false}, d) !=
          DateRead::kRead) {
    return std::string(logged);
  }
  std::string out(logged.substr(0, kWithOffset - 2));
  out += ':';
  out += logged.substr(kWithOffset - 2);
  return out;
}

std::string loggedMoment(std::string_view shown) {
  if (shown.size() != kShownOffset || shown[19] != ' ' || !isSign(shown[20]) || shown[23] != ':') {
    return std::string(shown);
  }
  // Skips the colon at 23, so 26 characters become 25.
  std::string out(shown.substr(0, 23));
  out += shown.substr(24);
  return out;
}

}  // namespace tolvane
