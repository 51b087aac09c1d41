// A moment written as the programs write and take one: "YYYY-MM-DD",
// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS", and where an offset may follow,
// that with " +hhmm" or " -hhmm" as the nightly log's date lines end. Digits
// exactly where the form has them; the fields a real date and time of day.
// tolvane-report's --at, tolvane-unmark's --night and the log's date lines
// are all read here.
//
// Views and messages show an offset as "+hh:mm"; only the log's date lines,
// which the programs read back, keep "+hhmm".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// An offset from UTC, in seconds east, as views and messages show it:
// "+01:00", "-05:00"; with its seconds when it has any, "+00:19:32".
std::string offsetText(std::int64_t seconds);

// A moment of the log's form, "YYYY-MM-DD HH:MM:SS +hhmm", as views and
// messages show it: "YYYY-MM-DD HH:MM:SS +hh:mm". Any other text as it is.
std::string shownMoment(std::string_view logged);

// The log's form of a moment shown with "+hh:mm", so that what a message
// shows may be given back (--night); any other text as it is.
std::string loggedMoment(std::string_view shown);

}  // namespace tolvane
