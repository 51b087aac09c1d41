// A moment written as the programs write and take one: "YYYY-MM-DD",
// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS", and where an offset may follow,
// that with " +hhmm" or " -hhmm" as the nightly log's date lines end. Digits
// exactly where the form has them; the fields a real date and time of day.
// tolvane-report's --at, tolvane-unmark's --night and the log's date lines
// are all read here.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvane {

struct DateText {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;          // up to 60, a leap second
  std::size_t fields = 0;  // 3 (the date), 5 (and HH:MM), 6 (and :SS)
  bool offset = false;     // " +hhmm" followed the seconds
};

struct DateRules {
  bool offsetAllowed = false;
  bool tForBlank = false;  // "2026-12-16T04:15" as "2026-12-16 04:15"
};

enum class DateRead {
  kRead,
  kNotTheForm,  // not of the form
  kNoSuchDate,  // of the form, but no such day or time of day
};

DateRead readDateText(std::string_view text, DateRules rules, DateText& out);

}  // namespace tolvane
