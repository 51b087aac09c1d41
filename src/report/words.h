// Pieces of the report's sentences: instants with their offset, the moment
// judged, a user by number and name, lists of names.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/i18n.h"

namespace tolvane::platform {
struct Platform;
}

namespace tolvane::report {

using i18n::say;

// "YYYY-MM-DD HH:MM:SS" (or with a T between) in local time.
std::string localTime(std::int64_t t, char separator);

// "YYYY-MM-DD" of an instant, in local time.
std::string dayOf(std::int64_t t);

// Seconds east of UTC of the local time at t, from the platform's own
// conversion; none when the time zone cannot be consulted.
std::optional<std::int64_t> utcOffsetAt(std::int64_t t);

// An instant as local time with its UTC offset, so that a local time that
// occurs twice (clocks turned back) still names one instant:
// kText "2026-12-17 00:00:01 +01:00", kIso "2026-12-17T00:00:01+01:00"
// (ISO 8601). An offset of seconds (a zone's local mean time of old) is
// given with them, "+00:19:32".
enum class InstantForm { kText, kIso };
std::string localInstant(std::int64_t t, InstantForm form);

// "now" for the moment a report judges when no --at was given, otherwise
// "at YYYY-MM-DD HH:MM" (":SS" when the seconds are not 0).
std::string momentText(std::int64_t now, bool atGiven);

// "user no. 5 (Anna)": users counted from 1, as a board's user editor does.
std::string userText(std::uint64_t record, std::string_view name);
// The same in the language in use, for the report's words.
std::string userNamed(std::uint64_t record, std::string_view name);

// Names in dir on platform that differ from name only in case, and a list
// of them.
std::vector<std::string> otherCase(platform::Platform& platform, const std::string& dir,
                                   std::string_view name);
std::string joinNames(const std::vector<std::string>& names);

// "user no. 2 (A), user no. 5 (B) and 3 more": the users named, then a count
// of the rest, in the language in use.
std::string namedUsers(const std::vector<std::string>& named, std::uint64_t count);

}  // namespace tolvane::report
