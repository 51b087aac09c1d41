#include "nightly/night_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace tolvane::nightly {
namespace {

constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxStatus = 255;
constexpr std::size_t kFullDate = 25;  // "YYYY-MM-DD HH:MM:SS +hhmm"

// Takes text off the front of s when s begins with it.
bool take(std::string_view& s, std::string_view text) {
  if (!s.starts_with(text)) return false;
  s.remove_prefix(text.size());
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A whole number off the front of s as the log writes one: decimal digits,
// no sign, no leading zero but in "0", at most max.
bool takeNumber(std::string_view& s, std::uint64_t max, std::uint64_t& value) {
  std::size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  if (n == 0 || (n > 1 && s[0] == '0')) return false;
  std::uint64_t v = 0;
  if (std::from_chars(s.data(), s.data() + n, v).ec != std::errc{} || v > max) return false;
  value = v;
  s.remove_prefix(n);
  return true;
}

// A prefix of "YYYY-MM-DD HH:MM:SS +hhmm" that ends after a field of the
// date, the time's minutes or seconds, or the offset; fields in range.
bool validMoment(std::string_view s) {
  if (s.size() != 10 && s.size() != 16 && s.size() != 19 && s.size() != kFullDate) return false;
  struct Field {
    std::size_t at;
    std::size_t width;
    unsigned low;
    unsigned high;
  };
  static constexpr Field kFields[] = {{0, 4, 0, 9999}, {5, 2, 1, 12},  {8, 2, 1, 31},
                                      {11, 2, 0, 23},  {14, 2, 0, 59}, {17, 2, 0, 60},
                                      {21, 2, 0, 14},  {23, 2, 0, 59}};
  for (const Field& f : kFields) {
    if (f.at + f.width > s.size()) break;
    unsigned value = 0;
    for (std::size_t i = f.at; i < f.at + f.width; ++i) {
      if (!isDigit(s[i])) return false;
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
    }
    if (value < f.low || value > f.high) return false;
  }
  static constexpr struct {
    std::size_t at;
    char c;
  } kSeparators[] = {{4, '-'}, {7, '-'}, {10, ' '}, {13, ':'}, {16, ':'}, {19, ' '}};
  for (const auto& sep : kSeparators) {
    if (sep.at < s.size() && s[sep.at] != sep.c) return false;
  }
  return s.size() < kFullDate || s[20] == '+' || s[20] == '-';
}

// The date of a date line off the front of s, and the space after it.
bool takeDate(std::string_view& s, std::string_view& date) {
  const std::size_t space = s.find(' ', s.starts_with('@') ? 0 : kFullDate);
  if (space == std::string_view::npos) return false;
  const std::string_view text = s.substr(0, space);
  if (text.starts_with('@')) {
    // Seconds since 1970 when the UTC offset was unknown, as fmt writes them.
    const std::string_view digits = text.substr(1);
    std::int64_t t = 0;
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), t);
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

// The name of the signal that stopped a night, as either job writes it.
bool takeSignal(std::string_view& s) {
  if (take(s, "Ctrl+C") || take(s, "a closed console")) return true;
  std::uint64_t number = 0;
  if (take(s, "signal ")) return takeNumber(s, kMaxStatus, number);
  if (!take(s, "SIG")) return false;
  std::size_t n = 0;
  while (n < s.size() && ((s[n] >= 'A' && s[n] <= 'Z') || isDigit(s[n]))) ++n;
  s.remove_prefix(n);
  return n != 0;
}

// "status N, newly marked [at most ]M, reported R", all of s.
bool runCounts(std::string_view s, LoggedNight& night) {
  std::uint64_t status = 0;
  std::uint64_t reported = 0;
  if (!take(s, "status ") || !takeNumber(s, kMaxStatus, status) || !take(s, ", newly marked ")) {
    return false;
  }
  const bool atMost = take(s, "at most ");
  if (!takeNumber(s, kAny, night.newlyMarked) || !take(s, ", reported ") ||
      !takeNumber(s, kAny, reported) || !s.empty()) {
    return false;
  }
  night.reported = reported;
  night.kind = NightKind::kRun;
  night.status = static_cast<int>(status);
  night.maybe = atMost;
  // "at most" with status 3 alone; only status 0 and 3 newly mark anyone.
  night.whole = atMost == (status == 3) && (status == 0 || status == 3 || night.newlyMarked == 0);
  return true;
}

// What follows "tolvane in BOARD: ".
bool ranTail(std::string_view s, LoggedNight& night) {
  if (take(s, "stopped by ")) {
    if (!takeSignal(s)) return false;
    if (s.empty()) {
      night.kind = NightKind::kOldRun;  // what it marked is not known
      return true;
    }
    if (s == " before the run; nobody was marked" || s == " before the marks; nobody was marked") {
      night.kind = NightKind::kNotRun;
      return true;
    }
    return take(s, " while it marked; ") && runCounts(s, night);
  }
  std::string_view old = s;
  std::uint64_t status = 0;
  if (take(old, "status ") && takeNumber(old, kMaxStatus, status) && old.empty()) {
    night.kind = NightKind::kOldRun;
    night.status = static_cast<int>(status);
    return true;
  }
  return runCounts(s, night);
}

// What follows "tolvane was not run in BOARD: ".
bool refusedTail(std::string_view s, LoggedNight& night) {
  std::uint64_t status = 0;
  if (s != "the check refused it. Nobody was marked." &&
      !(take(s, "tolvane-report --check ended with status ") && takeNumber(s, kMaxStatus, status) &&
        s == ". Nobody was marked.")) {
    return false;
  }
  night.kind = NightKind::kRefused;
  return true;
}

// What follows "tolvane-unmark in BOARD: ": how, then
// ": cleared N[ of M][, skipped S][, keep mark set]", all of s.
bool unmarkTail(std::string_view s, LoggedNight& night) {
  if (take(s, "took back the night of ")) {
    // The night's date as its date line has it, then ": ".
    const std::size_t colon = s.find(": ");
    if (colon == std::string_view::npos) return false;
    const std::string spaced = fmt::format("{} ", s.substr(0, colon));
    std::string_view rest = spaced;
    std::string_view date;
    if (!takeDate(rest, date) || !rest.empty()) return false;
    s.remove_prefix(colon + 2);
  } else if (!take(s, "by name and number: ") && !take(s, "by name: ") && !take(s, "by number: ")) {
    return false;
  }
  std::uint64_t n = 0;
  if (!take(s, "cleared ") || !takeNumber(s, kAny, n)) return false;
  if (take(s, " of ") && !takeNumber(s, kAny, n)) return false;
  if (take(s, ", skipped ") && !takeNumber(s, kAny, n)) return false;
  (void)take(s, ", keep mark set");
  if (!s.empty()) return false;
  night.kind = NightKind::kUnmark;
  return true;
}

// A date line of the board (or a leftover's), read into night.
bool dateLine(std::string_view s, std::string_view board, LoggedNight& night) {
  std::string_view date;
  if (!take(s, "== ")) return false;
  if (!takeDate(s, date)) {
    // A run's date line of the board whose date was edited or cut: a night
    // that cannot be known, as one whose tail was.
    const std::string key = fmt::format(" tolvane in {}: ", board);
    const std::size_t at = s.find(key);
    if (at == std::string_view::npos) return false;
    night.date = std::string(s.substr(0, at));
    night.kind = NightKind::kRun;
    night.whole = false;
    return true;
  }
  night.date = std::string(date);
  std::string_view tail = s;
  if (take(tail, "tolvane in ") && take(tail, board) && take(tail, ": ")) {
    if (ranTail(tail, night)) return true;
    // Another board whose name begins with this one's and goes on with
    // ": "; else a date line of this board that was edited or cut, which
    // stands as a night of it that cannot be known.
    for (std::size_t at = tail.find(": "); at != std::string_view::npos;
         at = tail.find(": ", at + 1)) {
      LoggedNight other;
      if (ranTail(tail.substr(at + 2), other)) return false;
    }
    night = LoggedNight{};
    night.date = std::string(date);
    night.kind = NightKind::kRun;
    night.whole = false;
    return true;
  }
  tail = s;
  if (take(tail, "tolvane-unmark in ") && take(tail, board) && take(tail, ": ")) {
    return unmarkTail(tail, night);
  }
  tail = s;
  if (take(tail, "tolvane was not run in ") && take(tail, board) && take(tail, ": ")) {
    return refusedTail(tail, night);
  }
  tail = s;
  constexpr std::string_view kFound =
      "tolvane-nightly found the report of an earlier job that did not log it, ";
  constexpr std::string_view kMay = "; the users in it may be marked";
  if (take(tail, kFound) && tail.starts_with("tolvane-run.") && tail.ends_with(kMay)) {
    night.kind = NightKind::kLeftover;
    return true;
  }
  return false;
}

// What follows "marked: " or "maybe marked: ".
bool markFields(std::string_view s, LoggedMark& mark) {
  if (!take(s, "record ") || !takeNumber(s, kAny, mark.record) || mark.record == 0 ||
      !take(s, " flags 0x") || s.size() < 4) {
    return false;
  }
  std::uint16_t flags = 0;
  for (const char c : s.substr(0, 4)) {
    int digit = 0;
    if (isDigit(c)) {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    flags = static_cast<std::uint16_t>(flags << 4 | digit);
  }
  mark.flags = flags;
  s.remove_prefix(4);
  if (!take(s, " name \"") || !s.ends_with('"')) return false;
  s.remove_suffix(1);
  return unescapedName(s, mark.name);
}

// A line of tolvane-unmark's section: its "cleared:" lines.
void unmarkLine(std::string_view line, LoggedNight& night) {
  LoggedMark mark;
  std::string_view rest = line;
  if (!take(rest, "  cleared: ")) return;
  // "record N flags 0xAAAA to 0xBBBB name ..." read as a marked line's
  // fields once " to 0xBBBB" is taken out.
  const std::size_t to = rest.find(" to 0x");
  if (to == std::string_view::npos || rest.size() - to < 10) return;
  std::string fields(rest.substr(0, to));
  fields += rest.substr(to + 10);
  if (markFields(fields, mark)) night.marks.push_back(std::move(mark));
}

// A line of a run's section; sound stays true while every line is one that
// tolvane-nightly writes there.
void sectionLine(std::string_view line, LoggedNight& night, bool& sound) {
  const bool maybeLine = line.starts_with("  maybe marked:");
  if (!maybeLine && !line.starts_with("  marked:")) {
    if (!line.starts_with("  ")) sound = false;  // report lines and notes are indented
    return;
  }
  // "marked:" lines for status 0, "maybe marked:" lines for status 3.
  if ((night.status != 0 && night.status != 3) || maybeLine != (night.status == 3)) sound = false;
  line.remove_prefix(maybeLine ? 15 : 9);
  LoggedMark mark;
  if (!take(line, " ") || !markFields(line, mark)) {
    sound = false;
    return;
  }
  night.marks.push_back(std::move(mark));
}

void endSection(LoggedNight& night, bool sound) {
  const std::size_t count = night.marks.size();
  bool counted = true;
  if (night.status == 0) counted = count == night.newlyMarked;
  if (night.status == 3) counted = count <= night.newlyMarked;
  std::vector<std::uint64_t> records;
  records.reserve(count);
  for (const LoggedMark& m : night.marks) records.push_back(m.record);
  std::sort(records.begin(), records.end());
  const bool distinct = std::adjacent_find(records.begin(), records.end()) == records.end();
  night.whole = night.whole && sound && counted && distinct;
}

}  // namespace

std::string escapedName(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool unescapedName(std::string_view text, std::string& bytes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c < 0x20 || c >= 0x7F) return false;
    if (c != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '\\' || text[i] == '"') {
      out += text[i];
      continue;
    }
    if (text[i] != 'x' || text.size() - i < 3) return false;
    unsigned value = 0;
    for (const char h : text.substr(i + 1, 2)) {
      if (isDigit(h)) {
        value = value * 16 + static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        value = value * 16 + static_cast<unsigned>(h - 'a' + 10);
      } else {
        return false;
      }
    }
    // Printable ASCII is never written as \xNN.
    if (value >= 0x20 && value < 0x7F) return false;
    out += static_cast<char>(value);
    i += 2;
  }
  bytes = std::move(out);
  return true;
}

std::string clearedLine(const LoggedMark& before, std::uint16_t after, bool stored) {
  if (!stored) {
    return fmt::format("  not cleared: record {} flags 0x{:04X} name \"{}\"\n", before.record,
                       before.flags, escapedName(before.name));
  }
  return fmt::format("  cleared: record {} flags 0x{:04X} to 0x{:04X} name \"{}\"\n", before.record,
                     before.flags, after, escapedName(before.name));
}

std::string markedLine(const LoggedMark& mark, bool maybe) {
  return fmt::format("  {}: record {} flags 0x{:04X} name \"{}\"\n",
                     maybe ? "maybe marked" : "marked", mark.record, mark.flags,
                     escapedName(mark.name));
}

std::vector<LoggedNight> nightsOfBoard(std::string_view log, std::string_view board) {
  std::vector<LoggedNight> nights;
  bool inRun = false;     // the lines read belong to nights.back(), a run
  bool inUnmark = false;  // or tolvane-unmark's section
  bool sound = true;
  std::uint64_t number = 0;
  for (std::size_t from = 0; from < log.size();) {
    std::size_t end = log.find('\n', from);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(from, end - from);
    from = end + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("== ")) {
      if (inRun) sectionLine(line, nights.back(), sound);
      if (inUnmark) unmarkLine(line, nights.back());
      continue;
    }
    if (inRun) endSection(nights.back(), sound);
    inRun = false;
    inUnmark = false;
    LoggedNight night;
    if (!dateLine(line, board, night)) continue;
    night.line = number;
    inRun = night.kind == NightKind::kRun;
    inUnmark = night.kind == NightKind::kUnmark;
    sound = true;
    nights.push_back(std::move(night));
  }
  if (inRun) endSection(nights.back(), sound);
  return nights;
}

bool validNightText(std::string_view when) { return validMoment(when); }

bool nightMatches(const LoggedNight& night, std::string_view when) {
  return validMoment(when) && night.date.size() == kFullDate && validMoment(night.date) &&
         night.date.starts_with(when);
}

}  // namespace tolvane::nightly
