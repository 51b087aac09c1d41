#include "job/night_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "util/cp437.h"
#include "util/date_text.h"

namespace tolvane::nightly {
namespace {

constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxStatus = 255;
constexpr std::size_t kFullDate = 25;  // "YYYY-MM-DD HH:MM:SS +hhmm"
constexpr std::size_t kFlagsAt = 164;  // the flags word, left out of a fingerprint
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kFound =
    "tolvane-nightly found the report of an earlier job that did not log it, ";
constexpr std::string_view kMay = "; the users in it may be marked";
constexpr std::string_view kReportLineEnd = ") wurde gel\x94scht";
constexpr char kHex[] = "0123456789abcdef";

// Takes text off the front of s when s begins with it.
bool take(std::string_view& s, std::string_view text) {
  if (!s.starts_with(text)) return false;
  s.remove_prefix(text.size());
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void appendHexByte(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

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

// "0x" and exactly digits uppercase hexadecimal digits off the front of s.
bool takeHex(std::string_view& s, std::size_t digits, std::uint64_t& value) {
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

// A prefix of "YYYY-MM-DD HH:MM:SS +hhmm" that ends after a field of the
// date, the time's minutes or seconds, or the offset; a real date and time.
bool validMoment(std::string_view s) {
  DateText fields;
  return readDateText(s, DateRules{.offsetAllowed = true, .tForBlank = false}, fields) ==
         DateRead::kRead;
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
  name = std::string(from.substr(0, from.size() - s.size()));
  return true;
}

// "status N, newly marked [at most ]M, reported R[, records K]", all of s.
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
  night.kind = NightKind::kRun;
  night.status = static_cast<int>(status);
  night.newlyMarked = newly;
  night.reported = reported;
  night.maybe = atMost;
  if (counted) night.records = records;
  // "at most" with status 3 alone; only status 0 and 3 newly mark anyone.
  night.whole = atMost == (status == 3) && (status == 0 || status == 3 || newly == 0);
  return true;
}

// What follows "tolvane in BOARD: ".
bool ranTail(std::string_view s, LoggedNight& night) {
  if (take(s, "stopped by ")) {
    if (!takeSignal(s, night.signal)) return false;
    if (s.empty()) {
      night.kind = NightKind::kOldRun;  // what it marked is not known
      return true;
    }
    night.kind = NightKind::kNotRun;
    night.whole = true;
    if (s == " before the run; nobody was marked") {
      night.stop = Stop::kBeforeRun;
      return true;
    }
    if (s == " before the marks; nobody was marked") {
      night.stop = Stop::kBeforeMarks;
      return true;
    }
    night.stop = Stop::kWhileMarking;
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
  if (s == "the check refused it. Nobody was marked.") {
    night.checkStatus = -1;
  } else if (take(s, "tolvane-report --check ended with status ") &&
             takeNumber(s, kMaxStatus, status) && s == ". Nobody was marked.") {
    night.checkStatus = static_cast<int>(status);
  } else {
    return false;
  }
  night.kind = NightKind::kRefused;
  night.whole = true;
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
    night.tookBack = std::string(date);
    s.remove_prefix(colon + 2);
  } else {
    for (const std::string_view how : {"by name and number", "by name", "by number"}) {
      std::string_view rest = s;
      if (take(rest, how) && take(rest, ": ")) {
        night.how = std::string(how);
        s = rest;
        break;
      }
    }
    if (night.how.empty()) return false;
  }
  std::uint64_t n = 0;
  if (!take(s, "cleared ") || !takeNumber(s, kAny, night.cleared)) return false;
  if (take(s, " of ")) {
    if (!takeNumber(s, kAny, n)) return false;
    night.of = n;
  }
  if (take(s, ", skipped ")) {
    if (!takeNumber(s, kAny, n)) return false;
    night.skipped = n;
  }
  night.keepSet = take(s, ", keep mark set");
  if (!s.empty()) return false;
  night.kind = NightKind::kUnmark;
  night.whole = true;
  return true;
}

// A board's path as 1.2.0 showed it: control characters as \xNN, every other
// byte as it is.
std::string legacyShown(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      appendHexByte(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

// A run's date line of the board whose date was edited or cut: a night that
// cannot be known, as one whose tail was.
bool unreadableDate(std::string_view s, const std::vector<std::string>& boards,
                    LoggedNight& night) {
  for (const std::string& board : boards) {
    const std::string key = fmt::format(" tolvane in {}: ", board);
    const std::size_t at = s.find(key);
    if (at == std::string_view::npos) continue;
    night = LoggedNight{};
    night.date = std::string(s.substr(0, at));
    return true;
  }
  return false;
}

// What follows "tolvane in ", for one of the forms of the board's name.
bool runLine(std::string_view tail, std::string_view date, std::string_view board,
             LoggedNight& night) {
  if (!take(tail, board) || !take(tail, ": ")) return false;
  if (ranTail(tail, night)) return true;
  // Another board whose name begins with this one's and goes on with ": ";
  // else a date line of this board that was edited or cut, which stands as a
  // night of it that cannot be known.
  for (std::size_t at = tail.find(": "); at != std::string_view::npos;
       at = tail.find(": ", at + 1)) {
    LoggedNight other;
    if (ranTail(tail.substr(at + 2), other)) return false;
  }
  night = LoggedNight{};
  night.date = std::string(date);
  return true;
}

// A date line of the board (or a leftover's), read into night.
bool dateLine(std::string_view s, const std::vector<std::string>& boards, LoggedNight& night) {
  std::string_view date;
  if (!take(s, "== ")) return false;
  if (!takeDate(s, date)) return unreadableDate(s, boards, night);
  night.date = std::string(date);
  for (const std::string& board : boards) {
    std::string_view tail = s;
    // The name as 1.2.0 showed it may be another board's as shown now: it
    // stands for this board only in a run's line of 1.2.0's form.
    const bool legacy = &board != &boards.front();
    if (take(tail, "tolvane in ") && runLine(tail, date, board, night) &&
        !(legacy && night.records)) {
      return true;
    }
    night = LoggedNight{};
    night.date = std::string(date);
    tail = s;
    if (take(tail, "tolvane-unmark in ") && take(tail, board) && take(tail, ": ")) {
      return unmarkTail(tail, night);
    }
    tail = s;
    if (take(tail, "tolvane was not run in ") && take(tail, board) && take(tail, ": ")) {
      return refusedTail(tail, night);
    }
  }
  std::string_view tail = s;
  if (take(tail, kFound) && tail.starts_with("tolvane-run.") && tail.ends_with(kMay)) {
    night.kind = NightKind::kLeftover;
    night.file = std::string(tail.substr(0, tail.size() - kMay.size()));
    night.whole = true;
    return true;
  }
  return false;
}

// What follows "marked: " or "maybe marked: ": record, flags, the
// fingerprint where the line has one, the name.
bool markFields(std::string_view s, LoggedMark& mark) {
  std::uint64_t flags = 0;
  std::uint64_t print = 0;
  if (!take(s, "record ") || !takeNumber(s, kAny, mark.record) || mark.record == 0 ||
      !take(s, " flags ") || !takeHex(s, 4, flags)) {
    return false;
  }
  mark.flags = static_cast<std::uint16_t>(flags);
  mark.fingerprint.reset();
  if (take(s, " fingerprint ")) {
    if (!takeHex(s, 16, print)) return false;
    mark.fingerprint = print;
  }
  if (!take(s, " name \"") || !s.ends_with('"')) return false;
  s.remove_suffix(1);
  return unescapedName(s, mark.name);
}

// A line of tolvane-unmark's section: its "cleared:" and "not cleared:"
// lines; sound stays true while every line is one it writes.
void unmarkLine(std::string_view line, LoggedNight& night, bool& sound) {
  LoggedChange change;
  std::string_view rest = line;
  if (take(rest, "  not cleared: ")) {
    change.stored = false;
    if (!markFields(rest, change.before) || change.before.fingerprint) sound = false;
    if (sound) change.after = change.before.flags;
  } else if (take(rest, "  cleared: ")) {
    // "record N flags 0xAAAA to 0xBBBB name ..." read as a marked line's
    // fields once " to 0xBBBB" is taken out.
    const std::size_t to = rest.find(" to 0x");
    std::string_view after =
        to == std::string_view::npos ? std::string_view() : rest.substr(to + 4);
    std::uint64_t flags = 0;
    if (to == std::string_view::npos || !takeHex(after, 4, flags)) {
      sound = false;
      return;
    }
    std::string fields(rest.substr(0, to));
    fields += after;
    if (!markFields(fields, change.before) || change.before.fingerprint) {
      sound = false;
      return;
    }
    change.after = static_cast<std::uint16_t>(flags);
    night.marks.push_back(change.before);
  } else {
    if (line.starts_with("  ")) {
      night.lines.emplace_back(line.substr(2));
    } else {
      sound = false;
    }
    return;
  }
  night.changes.push_back(std::move(change));
}

// A line of a run's section; sound stays true while every line is one that
// tolvane-nightly writes there.
void sectionLine(std::string_view line, LoggedNight& night, bool& sound) {
  const bool maybeLine = line.starts_with("  maybe marked: ");
  if (!maybeLine && !line.starts_with("  marked: ")) {
    if (!line.starts_with("  ")) {
      sound = false;  // report lines and notes are indented
      return;
    }
    std::string_view text = line.substr(2);
    night.lines.emplace_back(text);
    std::uint64_t count = 0;
    if (night.lines.size() == 1 && takeNumber(text, kAny, count) && text == " User") {
      night.countLine = count;
    }
    return;
  }
  // "marked:" lines for status 0, "maybe marked:" lines for status 3.
  if ((night.status != 0 && night.status != 3) || maybeLine != (night.status == 3)) sound = false;
  line.remove_prefix(maybeLine ? 16 : 10);
  LoggedMark mark;
  if (!markFields(line, mark)) {
    sound = false;
    return;
  }
  // The lines of 1.2.0 carry no fingerprint, those of later nights always.
  if (mark.fingerprint.has_value() != night.records.has_value()) sound = false;
  night.marks.push_back(std::move(mark));
}

void endSection(LoggedNight& night, bool sound) {
  if (night.kind != NightKind::kRun) {
    night.whole = night.whole && sound;
    return;
  }
  const std::size_t count = night.marks.size();
  const bool marking = night.status == 0 || night.status == 3;
  const bool counted = marking ? count == night.newlyMarked : count == 0;
  std::vector<std::uint64_t> records;
  records.reserve(count);
  for (const LoggedMark& m : night.marks) records.push_back(m.record);
  std::sort(records.begin(), records.end());
  const bool distinct = std::adjacent_find(records.begin(), records.end()) == records.end();
  night.whole = night.whole && sound && counted && distinct;
}

std::string markLine(const LoggedMark& mark, bool maybe) {
  std::string out = fmt::format("  {}: record {} flags 0x{:04X}", maybe ? "maybe marked" : "marked",
                                mark.record, mark.flags);
  if (mark.fingerprint) out += fmt::format(" fingerprint 0x{:016X}", *mark.fingerprint);
  out += fmt::format(" name \"{}\"\n", escapedName(mark.name));
  return out;
}

std::string changeLine(const LoggedChange& c) {
  const LoggedMark& m = c.before;
  if (!c.stored) {
    return fmt::format("  not cleared: record {} flags 0x{:04X} name \"{}\"\n", m.record, m.flags,
                       escapedName(m.name));
  }
  return fmt::format("  cleared: record {} flags 0x{:04X} to 0x{:04X} name \"{}\"\n", m.record,
                     m.flags, c.after, escapedName(m.name));
}

// The date line's words after "== DATE ".
std::string dateLineTail(const LoggedNight& n) {
  const std::string board = shown(n.board);
  switch (n.kind) {
    case NightKind::kRun:
    case NightKind::kOldRun: {
      std::string out = fmt::format("tolvane in {}: ", board);
      if (n.stop == Stop::kWhileMarking)
        out += fmt::format("stopped by {} while it marked; ", n.signal);
      const bool marking = n.status == 0 || n.status == 3;
      out += fmt::format("status {}, newly marked {}{}, reported {}", n.status,
                         n.status == 3 ? "at most " : "", marking ? n.marks.size() : 0, n.reported);
      // A night of 1.2.0's form (no records) is written as it was read.
      if (n.records) out += fmt::format(", records {}", *n.records);
      return out;
    }
    case NightKind::kNotRun:
      return fmt::format("tolvane in {}: stopped by {} {}; nobody was marked", board, n.signal,
                         n.stop == Stop::kBeforeMarks ? "before the marks" : "before the run");
    case NightKind::kRefused:
      return fmt::format("tolvane was not run in {}: the check refused it. Nobody was marked.",
                         board);
    case NightKind::kLeftover:
      return fmt::format("{}{}{}", kFound, shown(n.file), kMay);
    case NightKind::kUnmark: {
      std::string out = fmt::format(
          "tolvane-unmark in {}: {}: cleared {}", board,
          n.tookBack.empty() ? n.how : "took back the night of " + n.tookBack, n.cleared);
      if (n.of) out += fmt::format(" of {}", *n.of);
      if (n.skipped) out += fmt::format(", skipped {}", *n.skipped);
      if (n.keepSet) out += ", keep mark set";
      return out;
    }
  }
  return {};
}

}  // namespace

std::string shown(std::string_view text) {
  // Each character (or byte that is none) as it is shown, then backslashes
  // doubled where what follows could make them read as an escape.
  std::vector<std::string> units;
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t used = 0;
    const char32_t cp = report::decodeUtf8(text.substr(i), used);
    std::string unit;
    if (used == 0) {
      appendHexByte(unit, static_cast<unsigned char>(text[i]));
      used = 1;
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      for (std::size_t k = 0; k < used; ++k)
        appendHexByte(unit, static_cast<unsigned char>(text[i + k]));
    } else {
      unit = std::string(text.substr(i, used));
    }
    units.push_back(std::move(unit));
    i += used;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    out += units[i];
    if (units[i] == "\\" && i + 1 < units.size() &&
        (units[i + 1].front() == '\\' || units[i + 1].front() == 'x')) {
      out += '\\';
    }
  }
  return out;
}

std::string escapedName(std::string_view bytes) {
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
      appendHexByte(out, c);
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

std::uint64_t recordFingerprint(const std::uint8_t* record, std::size_t length) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a, 64 bits
  for (std::size_t i = 0; i < length; ++i) {
    if (i == kFlagsAt || i == kFlagsAt + 1) continue;
    hash ^= record[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string sectionText(const LoggedNight& night) {
  std::string out = fmt::format("== {} {}\n", night.date, dateLineTail(night));
  for (const std::string& line : night.lines) out += fmt::format("  {}\n", line);
  if (night.kind == NightKind::kRun && (night.status == 0 || night.status == 3)) {
    for (const LoggedMark& m : night.marks) out += markLine(m, night.status == 3);
  }
  if (night.kind == NightKind::kUnmark) {
    for (const LoggedChange& c : night.changes) out += changeLine(c);
  }
  return out;
}

std::vector<LoggedNight> nightsOfBoard(std::string_view log, std::string_view path) {
  std::vector<std::string> boards{shown(path)};
  if (std::string old = legacyShown(path); old != boards.front()) boards.push_back(std::move(old));
  if (log.starts_with(kBom)) log.remove_prefix(kBom.size());
  std::vector<LoggedNight> nights;
  bool inSection = false;  // the lines read belong to nights.back()
  bool sound = true;
  std::uint64_t number = 0;
  auto end = [&] {
    if (inSection) endSection(nights.back(), sound);
    inSection = false;
  };
  for (std::size_t from = 0; from < log.size();) {
    std::size_t stop = log.find('\n', from);
    const bool ended = stop != std::string_view::npos;
    if (!ended) stop = log.size();
    std::string_view line = log.substr(from, stop - from);
    from = stop + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("== ")) {
      if (!inSection) continue;
      if (!ended) sound = false;  // cut inside its last line
      LoggedNight& night = nights.back();
      if (night.kind == NightKind::kRun) {
        sectionLine(line, night, sound);
      } else if (night.kind == NightKind::kUnmark) {
        unmarkLine(line, night, sound);
      } else if (line.starts_with("  ")) {
        night.lines.emplace_back(line.substr(2));
      } else {
        sound = false;
      }
      continue;
    }
    end();
    LoggedNight night;
    if (!dateLine(line, boards, night)) continue;
    night.board = std::string(path);
    night.line = number;
    inSection = true;
    sound = ended;
    nights.push_back(std::move(night));
  }
  end();
  return nights;
}

std::vector<std::string> reportLines(std::string_view report) {
  std::vector<std::string> lines;
  auto add = [&](std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(report::cp437ToVisible(line));
  };
  std::size_t from = 0;
  if (const std::size_t first = report.find('\n'); first != std::string_view::npos) {
    add(report.substr(0, first + 1));
    from = first + 1;
  }
  while (from < report.size()) {
    std::size_t to = report.size();
    for (std::size_t at = report.find(kReportLineEnd, from); at != std::string_view::npos;
         at = report.find(kReportLineEnd, at + 1)) {
      std::size_t after = at + kReportLineEnd.size();
      if (after < report.size() && report[after] == '\r') ++after;
      if (after < report.size() && report[after] == '\n') {
        to = after + 1;
        break;
      }
    }
    add(report.substr(from, to - from));
    from = to;
  }
  return lines;
}

bool validNightText(std::string_view when) { return validMoment(when); }

bool nightMatches(const LoggedNight& night, std::string_view when) {
  return validMoment(when) && night.date.size() == kFullDate && validMoment(night.date) &&
         night.date.starts_with(when);
}

std::optional<std::int64_t> nightInstant(std::string_view date) {
  if (date.starts_with('@')) {
    std::int64_t t = 0;
    const auto read = std::from_chars(date.data() + 1, date.data() + date.size(), t);
    if (read.ec != std::errc{} || read.ptr != date.data() + date.size()) return std::nullopt;
    return t;
  }
  if (date.size() != kFullDate || !validMoment(date)) return std::nullopt;
  auto field = [&](std::size_t at, std::size_t width) {
    std::int64_t v = 0;
    for (std::size_t i = at; i < at + width; ++i) v = v * 10 + (date[i] - '0');
    return v;
  };
  // Days from 1970-01-01 of the civil date (proleptic Gregorian).
  std::int64_t y = field(0, 4);
  const std::int64_t m = field(5, 2);
  const std::int64_t d = field(8, 2);
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  const std::int64_t offset = (field(21, 2) * 60 + field(23, 2)) * 60 * (date[20] == '-' ? -1 : 1);
  return days * 86400 + field(11, 2) * 3600 + field(14, 2) * 60 + field(17, 2) - offset;
}

}  // namespace tolvane::nightly
