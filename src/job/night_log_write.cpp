// Writing tolvane-nightly's log: a section's text, and what goes into it
// (paths shown, names escaped, a report's lines, a record's fingerprint).
#include <fmt/format.h>

#include <optional>
#include <vector>

#include "job/night_log.h"
#include "job/night_log_parts.h"
#include "report/words.h"
#include "util/cp437.h"

namespace tolvane::nightly {
namespace {

using namespace logparts;

// The flags word takes two bytes, 164 and 165, and recordFingerprint passes over both.
constexpr std::size_t kFlagsAt = 164;  // the flags word, left out of a fingerprint
// Compared with the report's raw bytes, before cp437ToVisible has changed them: 0x94 is the o with
// two dots in code page 437.
constexpr std::string_view kReportLineEnd = ") wurde gel\x94scht";

std::string markLine(const LoggedMark& mark, bool maybe) {
  std::string out = fmt::format("  {}: record {} flags 0x{:04X}", maybe ? "maybe marked" : "marked",
                                mark.record, mark.flags);
  if (mark.fingerprint) out += fmt::format(" fingerprint 0x{:016X}", *mark.fingerprint);
  out += fmt::format(" name \"{}\"\n", escapedName(mark.name));
  return out;
}

std::string changeLine(const LoggedChange& c) {
  const LoggedMark& m = c.before;
  const ChangeWords& words = changeWords(c.kind);
  // A change that was not stored has no new flags to show, so c.after is left out and only the
  // flags from before stand in the line.
  if (!c.stored) {
    return fmt::format("  {}: record {} flags 0x{:04X} name \"{}\"\n", words.notDone, m.record,
                       m.flags, escapedName(m.name));
  }
  return fmt::format("  {}: record {} flags 0x{:04X} to 0x{:04X} name \"{}\"\n", words.done,
                     m.record, m.flags, c.after, escapedName(m.name));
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
      // Any other status is written with a count of 0, whatever marks holds. sectionText tests the
      // same two statuses before it lists marks, so change both together. Four marks with status 3
      // give "newly marked at most 4".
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
      // The optional counts are written whenever they are set, even as 0; kept and keepTakenBack
      // have no unset state and are written only above 0.
      if (n.of) out += fmt::format(" of {}", *n.of);
      if (n.kept > 0) out += fmt::format(", kept {}", n.kept);
      if (n.keepTakenBack > 0) out += fmt::format(", keep taken back {}", n.keepTakenBack);
      if (n.skipped) out += fmt::format(", skipped {}", *n.skipped);
      if (n.keepSet) out += ", keep mark set";
      return out;
    }
  }
  return {};
}

}  // namespace

// Works in two passes because a backslash needs doubling only in view of what follows it, and that
// is known once the next character has its shown form. A byte's escape is one longer unit, so its
// own backslash is not doubled.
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
      // A byte that decodes to nothing still counts as one used; otherwise the loop would stay at
      // the same place for good.
      used = 1;
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      // Escapes the character's bytes, not its code point: U+0085 is stored as C2 85 and gives two
      // escapes.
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
    // C:\dir keeps its single backslash, while C:\x41 becomes C:\\x41, so that it is not read as
    // an escaped byte. A backslash at the very end stays single.
    if (units[i] == "\\" && i + 1 < units.size() &&
        (units[i + 1].front() == '\\' || units[i + 1].front() == 'x')) {
      out += '\\';
    }
  }
  return out;
}

// Goes byte by byte without decoding, unlike shown, so names in any character set come out
// reversible. Escaping the quote keeps it apart from the one that closes the name field.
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

// Leaving the flags out gives a record the same fingerprint before and after a mark is set or
// cleared. The other bytes all count, in order, so the same length must be used whenever two
// fingerprints are compared. The product wraps at 64 bits, as the hash expects.
std::uint64_t recordFingerprint(const std::uint8_t* record, std::size_t length) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a, 64 bits
  for (std::size_t i = 0; i < length; ++i) {
    if (i == kFlagsAt || i == kFlagsAt + 1) continue;
    hash ^= record[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string dateText(std::int64_t t) {
  // The date line keeps the form of the shell job's: "+hhmm", no colon.
  const std::optional<std::int64_t> offset = report::utcOffsetAt(t);
  if (!offset) return fmt::format("@{}", t);
  // The sign is taken off before dividing, so that hours and minutes both come out positive:
  // -12600 seconds give 210 minutes, written as -0330.
  const std::int64_t minutes = (*offset < 0 ? -*offset : *offset) / 60;
  return fmt::format("{} {}{:02}{:02}", report::localTime(t, ' '), *offset < 0 ? '-' : '+',
                     minutes / 60, minutes % 60);
}

// Line ends are plain LF here; inLogForm turns them into the log's own.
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

std::string inLogForm(std::string_view head, platform::TextForm fresh, std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  platform::TextForm form = fresh;
  if (!head.empty()) {
    form.byteOrderMark = false;  // only ever at the start
    const std::size_t feed = head.find('\n');
    // The first line decides for the whole log. Without a line feed in head, a byte order mark
    // stands for CRLF and its absence for LF. The test for feed > 0 keeps a head that begins with
    // a line feed from being read before its start.
    form.crlf = feed == std::string_view::npos ? head.starts_with(kBom)
                                               : feed > 0 && head[feed - 1] == '\r';
  }
  std::string out(form.byteOrderMark ? kBom : "");
  out.reserve(out.size() + text.size() + (form.crlf ? text.size() / 32 : 0));
  // The text must come with LF alone: a CR already there would be doubled.
  for (const char c : text) {
    if (c == '\n' && form.crlf) out += '\r';
    out += c;
  }
  return out;
}

// The first line ends at its first line feed, but later ones end only where kReportLineEnd stands
// right before the line end. A line feed anywhere else stays inside its line and goes through
// cp437ToVisible with it.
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
    // Without a proper ending, the rest of the report becomes one last line, so a report cut short
    // loses nothing.
    std::size_t to = report.size();
    for (std::size_t at = report.find(kReportLineEnd, from); at != std::string_view::npos;
         at = report.find(kReportLineEnd, at + 1)) {
      // With the 16-byte ending found at 30, after is 46; a CR there and a line feed at 47 make
      // the next line start at 48.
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

}  // namespace tolvane::nightly
