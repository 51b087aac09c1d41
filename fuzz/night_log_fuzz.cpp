// Fuzzes tolvane-nightly's log module both ways.
//
// Any bytes read as a log of one board give nights that hold together: a
// whole night's marks are records from 1, each once, exactly as many as its
// date line says, and written out again they read back the same; the log with
// CR LF line ends or a byte order mark reads the same.
//
// And sections made from the input (a run with hostile names, a board path
// of any bytes) read back as they were written; cut anywhere or with one byte
// damaged, the night is no longer whole, or reads back to what a program
// reads of it, or its marks differ in the one mark the damage is in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "job/night_log.h"

using namespace tolvane::nightly;

namespace {

constexpr std::string_view kBoard = "/srv/bbs";

void check(bool ok) {
  if (!ok) std::abort();
}

bool sameMarks(const std::vector<LoggedMark>& a, const std::vector<LoggedMark>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].record != b[i].record || a[i].flags != b[i].flags || a[i].name != b[i].name ||
        a[i].fingerprint != b[i].fingerprint) {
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
        x.records != y.records || x.lines != y.lines || !sameMarks(x.marks, y.marks)) {
      return false;
    }
  }
  return true;
}

// The log read as bytes: every night it holds together.
void readAny(std::string_view text) {
  const std::vector<LoggedNight> nights = nightsOfBoard(text, kBoard);
  std::uint64_t line = 0;
  for (const LoggedNight& night : nights) {
    check(night.line > line);
    line = night.line;
    const bool unreadable = night.kind == NightKind::kRun && night.status == -1;
    check(!unreadable || !night.whole);
    const bool dated = !night.date.starts_with('@');
    if (!unreadable) {
      check(!dated || validNightText(night.date));
      check(nightMatches(night, night.date) == dated);
    }
    if (night.kind != NightKind::kRun || !night.whole) continue;
    std::set<std::uint64_t> records;
    for (const LoggedMark& m : night.marks) {
      check(m.record >= 1);
      check(records.insert(m.record).second);
      check(m.fingerprint.has_value() == night.records.has_value());
    }
    check(night.maybe == (night.status == 3));
    check(night.marks.size() == night.newlyMarked);
    LoggedNight again = night;
    again.board = std::string(kBoard);
    const std::vector<LoggedNight> back = nightsOfBoard(sectionText(again), kBoard);
    check(back.size() == 1 && back[0].whole && sameMarks(back[0].marks, night.marks) &&
          back[0].records == night.records);
  }
  // CR LF line ends, and a byte order mark, read as they were.
  if (text.find('\r') == std::string_view::npos && text.find('\n') != std::string_view::npos &&
      !text.starts_with("\xEF\xBB\xBF")) {
    std::string crlf = "\xEF\xBB\xBF";
    for (const char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    check(sameNights(nightsOfBoard(crlf, kBoard), nights));
  }
}

// A run made from the input: the board's path, then names of the users it
// marked, each ended by a zero byte.
LoggedNight runFrom(std::string_view text, std::string& path) {
  const std::size_t end = std::min(text.find('\0'), text.size());
  path = std::string(text.substr(0, end));
  if (path.empty()) path = "/";
  text.remove_prefix(std::min(end + 1, text.size()));
  LoggedNight night;
  night.date = "2026-12-17 03:00:01 +0100";
  night.board = path;
  night.status = text.size() % 2 == 0 ? 0 : 3;
  night.records = text.size() * 7;
  night.lines = {"300 User", "note: " + shown(text.substr(0, 40))};
  std::uint64_t record = 1;
  while (!text.empty() && night.marks.size() < 16) {
    const std::size_t stop = std::min(text.find('\0'), text.size());
    night.marks.push_back({record, static_cast<std::uint16_t>(record * 0x0101),
                           std::string(text.substr(0, stop)), record * 0x9E3779B97F4A7C15ULL});
    record += 1 + stop % 3;
    text.remove_prefix(std::min(stop + 1, text.size()));
  }
  night.newlyMarked = night.marks.size();
  night.maybe = night.status == 3;
  return night;
}

void writeAndDamage(std::string_view data) {
  if (data.size() < 2) return;
  const std::size_t at =
      static_cast<unsigned char>(data[0]) * 256U + static_cast<unsigned char>(data[1]);
  std::string path;
  const LoggedNight night = runFrom(data.substr(2), path);
  const std::string text = sectionText(night);
  const std::vector<LoggedNight> read = nightsOfBoard(text, path);
  check(read.size() == 1 && read[0].whole && sameMarks(read[0].marks, night.marks) &&
        read[0].records == night.records && read[0].lines == night.lines);
  // Cut: whole only when nothing a program reads was lost (the lines for
  // people after the date line may go).
  const std::size_t cut = at % text.size();
  for (const LoggedNight& n : nightsOfBoard(text.substr(0, cut), path)) {
    check(!n.whole || (sameMarks(n.marks, night.marks) && n.records == night.records &&
                       n.status == night.status));
  }
  // One byte damaged: no longer whole, or at most one mark differs (in its
  // number, flags word or fingerprint, which a take-back checks against the
  // record itself, or in its name, which it only shows).
  std::string damaged = text;
  const std::size_t where = at % damaged.size();
  const auto flip = static_cast<unsigned>(1 + at % 255);
  damaged[where] = static_cast<char>(static_cast<unsigned char>(damaged[where]) ^ flip);
  for (const LoggedNight& n : nightsOfBoard(damaged, path)) {
    if (!n.whole || n.kind != NightKind::kRun || n.marks.size() != night.marks.size()) continue;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n.marks.size(); ++i) {
      differ += sameMarks({n.marks[i]}, {night.marks[i]}) ? 0U : 1U;
    }
    check(differ <= 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  readAny(text);
  writeAndDamage(text);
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
