#include "programs/tolvane-report/option_values.h"

#include <charconv>
#include <string>
#include <system_error>

#include "core/expiry/calendar.h"
#include "core/expiry/expiry.h"

namespace tolvane::report {
namespace {

// A whole decimal number that is all of text, as std::from_chars reads it: a
// minus sign only when negative is allowed, then digits; no blank, plus sign,
// fraction, exponent or 0x before, within or after. Values beyond 64 bits are
// kTooLarge, so that a caller may clamp them as the limits file does.
enum class Whole { kNumber, kTooLarge, kNot };
Whole wholeNumber(std::string_view text, bool negative, std::int64_t& value) {
  if (text.empty() || (!negative && text.front() == '-')) return Whole::kNot;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (stop != end) return Whole::kNot;
  if (error == std::errc::result_out_of_range) return Whole::kTooLarge;
  return error == std::errc{} ? Whole::kNumber : Whole::kNot;
}

}  // namespace

std::optional<std::int64_t> numberFrom(std::string_view text, std::int64_t low, std::int64_t high) {
  std::int64_t value = 0;
  if (wholeNumber(text, false, value) != Whole::kNumber || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

namespace {

// The digits of text from pos on, len of them and nothing else, as a number.
bool digitsAt(std::string_view text, std::size_t pos, std::size_t len, int& value) {
  const std::string_view field = text.substr(pos, len);
  if (field.size() != len) return false;
  for (const char c : field) {
    if (c < '0' || c > '9') return false;
  }
  return std::from_chars(field.data(), field.data() + len, value).ec == std::errc{};
}

}  // namespace

Moment parseMoment(std::string_view text, std::int64_t& moment) {
  const std::size_t n = text.size();
  if (n != 10 && n != 16 && n != 19) return Moment::kNotTheForm;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  bool form = digitsAt(text, 0, 4, y) && text[4] == '-' && digitsAt(text, 5, 2, mo) &&
              text[7] == '-' && digitsAt(text, 8, 2, d);
  if (n >= 16) {
    form = form && (text[10] == ' ' || text[10] == 'T') && digitsAt(text, 11, 2, h) &&
           text[13] == ':' && digitsAt(text, 14, 2, mi);
  }
  if (n == 19) form = form && text[16] == ':' && digitsAt(text, 17, 2, s);
  if (!form) return Moment::kNotTheForm;
  if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 ||
      !isRealDate(LocalTime{y, mo, d})) {  // 30 February and the like
    return Moment::kNoSuchTime;
  }
  LocalTime local;
  local.year = y;
  local.month = mo;
  local.day = d;
  local.hour = h;
  local.minute = mi;
  local.second = s;
  const std::optional<std::int64_t> t = localToTime(local);
  if (!t) return Moment::kNoSuchTime;
  moment = *t;
  return Moment::kTaken;
}

bool parseLimit(std::string_view text, std::size_t& slot, std::int32_t& days) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  const std::string_view keyword = text.substr(0, eq);
  const std::string_view number = text.substr(eq + 1);
  std::int64_t value = 0;
  if (keyword.find_first_of(" \t\n\v\f\r") != std::string_view::npos ||
      wholeNumber(number, true, value) == Whole::kNot) {
    return false;
  }
  std::string line(keyword);
  line += ' ';
  line += number;
  const LimitLine scanned = scanLimitLine(line);
  if (scanned.shape != LimitLine::Shape::kSet || !scanned.rest.empty()) return false;
  slot = *scanned.slot;
  days = scanned.days;
  return true;
}

}  // namespace tolvane::report
