// Fuzzes the reader of tolvane-nightly's log: any bytes read as a log of one
// board give nights that hold together. A whole night's marks are records
// from 1, each once, as many as its date line says, and written out again
// they read back the same; the log with CR LF line ends reads the same; the
// dates match themselves. And names: any bytes escaped read back as they
// were, and any text that reads back as a name is what escaping it writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "nightly/night_log.h"

using namespace tolvane::nightly;

namespace {

constexpr std::string_view kBoard = "/srv/bbs";

void check(bool ok) {
  if (!ok) std::abort();
}

bool sameMarks(const std::vector<LoggedMark>& a, const std::vector<LoggedMark>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].record != b[i].record || a[i].flags != b[i].flags || a[i].name != b[i].name) {
      return false;
    }
  }
  return true;
}

bool sameNights(const std::vector<LoggedNight>& a, const std::vector<LoggedNight>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const LoggedNight& x = a[i];
    const LoggedNight& y = b[i];
    if (x.date != y.date || x.line != y.line || x.kind != y.kind || x.status != y.status ||
        x.newlyMarked != y.newlyMarked || x.maybe != y.maybe || x.whole != y.whole ||
        !sameMarks(x.marks, y.marks)) {
      return false;
    }
  }
  return true;
}

// A whole run written out again as tolvane-nightly writes it.
std::string rewritten(const LoggedNight& night) {
  std::string log = "== " + night.date + " tolvane in " + std::string(kBoard) + ": status " +
                    std::to_string(night.status) + ", newly marked " +
                    (night.maybe ? "at most " : "") + std::to_string(night.newlyMarked) +
                    ", reported 0\n";
  for (const LoggedMark& m : night.marks) log += markedLine(m, night.maybe);
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<LoggedNight> nights = nightsOfBoard(text, kBoard);
  std::uint64_t line = 0;
  for (const LoggedNight& night : nights) {
    check(night.line > line);
    line = night.line;
    // A run's date line of the board that does not read: a night that
    // cannot be known, its date as it stands.
    const bool unreadable = night.kind == NightKind::kRun && night.status == -1;
    check(!unreadable || !night.whole);
    // A date of an unknown UTC offset ("@seconds") never matches.
    const bool dated = !night.date.starts_with('@');
    if (!unreadable) {
      check(!dated || validNightText(night.date));
      check(nightMatches(night, night.date) == dated);
    }
    check(!nightMatches(night, night.date.substr(0, 9)));
    if (night.kind == NightKind::kUnmark) {
      for (const LoggedMark& m : night.marks) check(m.record >= 1);
      continue;
    }
    if (night.kind != NightKind::kRun) {
      check(night.marks.empty() && !night.whole);
      continue;
    }
    if (!night.whole) continue;
    std::set<std::uint64_t> records;
    for (const LoggedMark& m : night.marks) {
      check(m.record >= 1);
      check(records.insert(m.record).second);
    }
    check(night.maybe == (night.status == 3));
    check(night.maybe ? night.marks.size() <= night.newlyMarked
                      : night.marks.size() == night.newlyMarked);
    const std::vector<LoggedNight> again = nightsOfBoard(rewritten(night), kBoard);
    check(again.size() == 1 && again[0].whole && sameMarks(again[0].marks, night.marks));
  }

  // CR LF line ends read as LF.
  if (text.find('\r') == std::string_view::npos && text.find('\n') != std::string_view::npos) {
    std::string crlf;
    crlf.reserve(size * 2);
    for (const char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    check(sameNights(nightsOfBoard(crlf, kBoard), nights));
  }

  std::string bytes;
  check(unescapedName(escapedName(text), bytes) && bytes == text);
  if (unescapedName(text, bytes)) check(escapedName(bytes) == text);
  if (validNightText(text) && size == 25) {
    LoggedNight night;
    night.date = std::string(text);
    check(nightMatches(night, text) && nightMatches(night, text.substr(0, 10)));
  }
  return 0;
}
