/*
 * Turns the texts of a moment and of a level's limit into numbers and refuses whatever departs
 * from the form. Both functions write their results only on success, so a refusal leaves the
 * caller's variables as they were. Neither prints; the return value tells the caller which message
 * to give.
 */
#include "programs/tolvane-report/option_values.h"

#include <string>

#include "core/expiry/calendar.h"
#include "core/expiry/expiry.h"
#include "util/date_text.h"
#include "util/numbers.h"

namespace tolvane::report {

Moment parseMoment(std::string_view text, std::int64_t& moment) {
  DateText d;
  switch (readDateText(text, DateRules{.offsetAllowed = false, .tForBlank = true}, d)) {
    case DateRead::kRead:
      break;
    case DateRead::kNotTheForm:
      return Moment::kNotTheForm;
    case DateRead::kNoSuchDate:
      return Moment::kNoSuchTime;
  }
  // A run's clock starts in 1900 and has no leap second.
  if (d.year < 1900 || d.second > 59) return Moment::kNoSuchTime;
  LocalTime local;
  local.year = d.year;
  local.month = d.month;
  local.day = d.day;
  local.hour = d.hour;
  local.minute = d.minute;
  local.second = d.second;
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
  // A minus for "never expires"; a number beyond 64 bits is clamped below.
  std::uint64_t value = 0;
  // Only the form is tested here, and value is not used again. A blank inside the keyword would
  // split the joined line below into other words.
  if (keyword.find_first_of(" \t\n\v\f\r") != std::string_view::npos ||
      readDigits(number.starts_with('-') ? number.substr(1) : number, value) == Digits::kNot) {
    return false;
  }
  // TWIT=-1 is scanned as "TWIT -1", so keywords and clamping follow the limits file's own
  // scanner.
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
