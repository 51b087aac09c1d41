// The pieces of tolvane-nightly's log that its writer and its reader share:
// the fixed words of its lines, and the fields of its lines read one at a
// time off the front of a text (night_log_fields.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "job/night_log.h"

namespace tolvane::nightly::logparts {

inline constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kMaxStatus = 255;
inline constexpr std::size_t kFullDate = 25;  // "YYYY-MM-DD HH:MM:SS +hhmm"
inline constexpr std::string_view kFound =
    "tolvane-nightly found the report of an earlier job that did not log it, ";
inline constexpr std::string_view kMay = "; the users in it may be marked";

// The words of tolvane-unmark's lines for each kind of change: stored, and
// not found stored.
struct ChangeWords {
  ChangeKind kind;
  std::string_view done;
  std::string_view notDone;
};
inline constexpr std::array<ChangeWords, 3> kChangeWords = {{
    {ChangeKind::kCleared, "cleared", "not cleared"},
    {ChangeKind::kKept, "kept", "not kept"},
    {ChangeKind::kUnkept, "keep taken back", "keep not taken back"},
}};

inline const ChangeWords& changeWords(ChangeKind kind) {
  for (const ChangeWords& w : kChangeWords) {
    if (w.kind == kind) return w;
  }
  return kChangeWords.front();
}

// Takes text off the front of s when s begins with it.
inline bool take(std::string_view& s, std::string_view text) {
  if (!s.starts_with(text)) return false;
  s.remove_prefix(text.size());
  return true;
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline void appendHexByte(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// A whole number off the front of s as the log writes one: decimal digits,
// no sign, no leading zero but in "0", at most max.
bool takeNumber(std::string_view& s, std::uint64_t max, std::uint64_t& value);

// "0x" and exactly digits uppercase hexadecimal digits off the front of s.
bool takeHex(std::string_view& s, std::size_t digits, std::uint64_t& value);

// A prefix of "YYYY-MM-DD HH:MM:SS +hhmm" that ends after a field of the
// date, the time's minutes or seconds, or the offset; a real date and time.
bool validMoment(std::string_view s);

// The date of a date line off the front of s, and the space after it.
bool takeDate(std::string_view& s, std::string_view& date);

// The name of the signal that stopped a night, as either job writes it.
bool takeSignal(std::string_view& s, std::string& name);

// "status N, newly marked [at most ]M, reported R[, records K]", all of s.
bool runCounts(std::string_view s, LoggedNight& night);

// What follows "marked: " or "maybe marked: ": record, flags, the
// fingerprint where the line has one, the name.
bool markFields(std::string_view s, LoggedMark& mark);

}  // namespace tolvane::nightly::logparts
