// The values of tolvane-report's options, read strictly: whole texts of
// exactly their form, by the program's own rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvane::report {

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (a T may stand
// for the blank), with digits exactly where the form has them (date_text.h),
// as local time from 1900 on.
enum class Moment { kTaken, kNotTheForm, kNoSuchTime };
Moment parseMoment(std::string_view text, std::int64_t& moment);

// KEYWORD=DAYS: a level's keyword (any case) and a whole number, which may be
// negative (never expires), read as the line "KEYWORD DAYS" of the limits file
// would be: a number beyond 32 bits is clamped as there.
bool parseLimit(std::string_view text, std::size_t& slot, std::int32_t& days);

}  // namespace tolvane::report
