// Reading tolvane-nightly's log back: its sections of one board, as
// LoggedNight values.
#include <fmt/format.h>

#include <algorithm>

#include "job/night_log.h"
#include "job/night_log_parts.h"

namespace tolvane::nightly {
namespace {

using namespace logparts;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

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

// What follows "tolvane-unmark in BOARD: ": how, then ": cleared N[ of M]
// [, kept K][, keep taken back T][, skipped S][, keep mark set]", all of s
// (K and T from 1: a job writes none of 0).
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
  if (take(s, ", kept ") && (!takeNumber(s, kAny, night.kept) || night.kept == 0)) return false;
  if (take(s, ", keep taken back ") &&
      (!takeNumber(s, kAny, night.keepTakenBack) || night.keepTakenBack == 0)) {
    return false;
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

// What follows "cleared: ", "kept: " or "keep taken back: ": "record N
// flags 0xAAAA to 0xBBBB name ...", read as a marked line's fields once
// " to 0xBBBB" is taken out.
bool changedFields(std::string_view s, LoggedChange& change) {
  const std::size_t to = s.find(" to 0x");
  if (to == std::string_view::npos) return false;
  std::string_view after = s.substr(to + 4);
  std::uint64_t flags = 0;
  if (!takeHex(after, 4, flags)) return false;
  std::string fields(s.substr(0, to));
  fields += after;
  if (!markFields(fields, change.before) || change.before.fingerprint) return false;
  change.after = static_cast<std::uint16_t>(flags);
  return true;
}

// A line of tolvane-unmark's section: a change of each kind, stored or not;
// sound stays true while every line is one it writes. Only a delete mark
// cleared goes to the night's marks.
void unmarkLine(std::string_view line, LoggedNight& night, bool& sound) {
  std::string_view rest = line;
  if (!take(rest, "  ")) {
    sound = false;
    return;
  }
  for (const ChangeWords& words : kChangeWords) {
    LoggedChange change;
    change.kind = words.kind;
    std::string_view fields = rest;
    if (take(fields, words.notDone) && take(fields, ": ")) {
      change.stored = false;
      if (!markFields(fields, change.before) || change.before.fingerprint) {
        sound = false;
        return;
      }
      change.after = change.before.flags;
    } else if (fields = rest; take(fields, words.done) && take(fields, ": ")) {
      if (!changedFields(fields, change)) {
        sound = false;
        return;
      }
      if (change.kind == ChangeKind::kCleared) night.marks.push_back(change.before);
    } else {
      continue;
    }
    night.changes.push_back(std::move(change));
    return;
  }
  night.lines.emplace_back(rest);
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

}  // namespace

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

}  // namespace tolvane::nightly
