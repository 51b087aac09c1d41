#include "report/limits_lint.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>

#include "core/run/board_files.h"
#include "report/words.h"
#include "util/cp437.h"
#include "util/i18n.h"

namespace tolvane::report {

using i18n::tr;
using i18n::trn;
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool isUnitWord(std::string_view word) {
  const std::string w = lower(word);
  return w == "day" || w == "days" || w == "d" || w == "tag" || w == "tage";
}

bool isComment(std::string_view keyword) {
  return !keyword.empty() && (keyword.front() == ';' || keyword.front() == '#');
}

std::string_view trimmed(std::string_view text) {
  text = text.substr(0, text.find_first_of("\r\n"));
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// How many of the file's first bytes tell whether it is UTF-16.
constexpr std::size_t kUtf16Window = 64;

// UTF-16 text: a byte order mark of its own, or ASCII with a NUL beside
// every character.
bool looksUtf16(std::string_view first) {
  if (first.substr(0, 2) == "\xFF\xFE" || first.substr(0, 2) == "\xFE\xFF") return true;
  if (first.size() < 4) return false;
  std::size_t evenNul = 0, oddNul = 0;
  const std::size_t n = std::min<std::size_t>(first.size(), kUtf16Window) & ~std::size_t{1};
  for (std::size_t i = 0; i < n; ++i) {
    if (first[i] == '\0') ++(i % 2 == 0 ? evenNul : oddNul);
  }
  return (oddNul == n / 2 && evenNul == 0) || (evenNul == n / 2 && oddNul == 0);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// White space as a run's scanner has it: the blank and 0x09 to 0x0D.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view skipBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

// What follows a number that looks like more of it: digits after a blank
// ("1 000"), a group or range mark glued to it ("1'000", "1_000", "90-120"), a
// per cent sign. A comment, a unit word or a fraction is judged elsewhere.
bool looksLikeMoreNumber(std::string_view glued) {
  if (glued.empty()) return false;
  const char c = glued.front();
  if (isBlank(c)) {
    std::string_view after = skipBlanks(glued);
    if (!after.empty() && (after.front() == '-' || after.front() == '/')) after.remove_prefix(1);
    after = skipBlanks(after);
    return !after.empty() && isDigit(after.front());
  }
  if (c == ';' || c == '#' || c == '.' || c == ',' || isLetter(c)) return false;
  return true;
}

// What may follow a number of days without changing what a person reads:
// nothing, punctuation, a comment (";" or "#" on), or a word for days
// ("days", "Tage", "d", "day(s)") and then anything.
bool harmlessAfterNumber(std::string_view rest) {
  rest = skipBlanks(rest);
  while (!rest.empty() && (rest.front() == '.' || rest.front() == ',' || rest.front() == ':' ||
                           rest.front() == '!' || isBlank(rest.front()))) {
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest.front() == ';' || rest.front() == '#') return true;
  std::size_t letters = 0;
  while (letters < rest.size() && isLetter(rest[letters])) ++letters;
  const bool wordEnds =
      letters == rest.size() || (!isLetter(rest[letters]) && !isDigit(rest[letters]) &&
                                 static_cast<unsigned char>(rest[letters]) < 0x80);
  return letters > 0 && wordEnds && isUnitWord(rest.substr(0, letters));
}

// Whether the number written had to be clamped to 32 bits by the run.
bool numberClamped(std::string_view text, const LimitLine& scanned) {
  if (scanned.days != INT32_MAX && scanned.days != INT32_MIN) return false;
  const std::size_t from =
      static_cast<std::size_t>(scanned.keyword.data() - text.data()) + scanned.keyword.size();
  const std::size_t to = static_cast<std::size_t>(scanned.rest.data() - text.data());
  std::string_view digits = text.substr(from, to - from);
  while (!digits.empty() && !isDigit(digits.front())) digits.remove_prefix(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits != (scanned.days == INT32_MAX ? "2147483647" : "2147483648");
}

// One piece of the limits file as the run took it, and where it stands.
struct Piece {
  std::string_view text;
  const LimitLine& scanned;
  std::string_view path;
  std::size_t line = 0;
  bool lineStart = false;  // the piece begins a line
  std::string where() const { return say(tr("{} line {}: "), path, line); }
};

// The long line that the piece before began, a byte order mark, a NUL; and
// what a run sets from the piece, wherever it stands.
void anyPiece(LimitsWatch& w, const Piece& p) {
  WarningList& list = *w.warnings;
  const LimitLine& scanned = p.scanned;
  // The line before filled the run's buffer: it was longer than that unless
  // this piece is only its line end.
  if (!w.longLineStart.empty()) {
    if (p.text != "\n") list.put(WarningKind::kLongLinePiece, std::move(w.longLineStart));
    w.longLineStart.clear();
  }
  if (p.line == 1 && p.lineStart && !w.utf16 && p.text.substr(0, 3) == "\xEF\xBB\xBF") {
    list.put(WarningKind::kByteOrderMark,
             p.where() +
                 tr("the file starts with a UTF-8 byte order mark, which hides the first keyword "
                    "from a run"));
  }
  // The run reads a line as a C string: a NUL ends it.
  if (const std::size_t nul = p.text.find('\0');
      !w.utf16 && nul != std::string_view::npos && list.take(WarningKind::kNulByte)) {
    list.add(WarningKind::kNulByte,
             say(tr("{}a NUL byte: a run reads the line only up to it, as \"{}\", and {}"),
                 p.where(), cp437ToVisible(trimmed(p.text.substr(0, nul))),
                 scanned.shape == LimitLine::Shape::kSet
                     ? say(tr("sets {} {}"), slotKeyword(*scanned.slot), scanned.days)
                     : std::string(tr("ignores it"))));
  }
  if (scanned.shape == LimitLine::Shape::kNoKeyword || isComment(scanned.keyword)) {
    ++w.blankOrComment;
  }
}

// A piece that sets a limit: the slot set, and a line longer than a run's
// buffer, which a run reads as lines of their own.
void settingPiece(LimitsWatch& w, const Piece& p) {
  WarningList& list = *w.warnings;
  const LimitLine& scanned = p.scanned;
  const std::size_t slot = *scanned.slot;
  const std::string_view name = slotKeyword(slot);
  if (p.lineStart && p.text.size() == kLimitLinePiece && p.text.back() != '\n') {
    w.longLineStart =
        say(tr("{}the line is longer than {} characters; a run reads its first {} as a line of "
               "their own, \"{}\", and sets {} {} from them"),
            p.where(), kLimitLinePiece, kLimitLinePiece, cp437ToVisible(trimmed(p.text)), name,
            scanned.days);
  }
  if (!p.lineStart && list.take(WarningKind::kLongLinePiece)) {
    list.add(WarningKind::kLongLinePiece,
             say(tr("{}the line is longer than {} characters; a run reads the rest as a "
                    "line of its own, \"{}\", and sets {} {} from it"),
                 p.where(), kLimitLinePiece, cp437ToVisible(trimmed(p.text)), name, scanned.days));
  }
  w.setAt[slot] = p.line;
  w.setTo[slot] = scanned.days;
}

// What follows the number of a line that sets a limit, as a person may read
// it otherwise: a fraction, a number cut short, a unit a run ignores.
void afterTheNumber(WarningList& list, const Piece& p) {
  const LimitLine& scanned = p.scanned;
  const std::string_view name = slotKeyword(*scanned.slot);
  const std::string_view glued = scanned.rest;
  std::string_view rest = glued;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  const bool clamped = numberClamped(p.text, scanned);
  const std::string shownLine = cp437ToVisible(trimmed(p.text));
  if (!clamped && rest.size() >= 2 && (rest[0] == '.' || rest[0] == ',') && isDigit(rest[1])) {
    if (list.take(WarningKind::kFraction)) {
      list.add(WarningKind::kFraction,
               say(tr("{}\"{}\" is read as {} {}: a run takes whole numbers only"), p.where(),
                   shownLine, name, scanned.days));
    }
  } else if (clamped || scanned.days <= 0) {
    // Too large for a run (the nearest number it holds is beyond any age),
    // no limit, or never: nothing after the number can make it mark.
  } else if (looksLikeMoreNumber(glued)) {
    if (list.take(WarningKind::kNumberCut)) {
      list.add(WarningKind::kNumberCut,
               say(tr("{}\"{}\" is read as {} {}: a run takes the number only up to "
                      "{} and ignores the rest"),
                   p.where(), shownLine, name, scanned.days,
                   isBlank(glued[0]) ? std::string(tr("the blank"))
                                     : fmt::format("\"{}\"", cp437ToVisible(glued.substr(0, 1)))));
    }
  } else if (!harmlessAfterNumber(rest.substr(0, rest.find('\r'))) &&
             list.take(WarningKind::kUnit)) {
    // (What follows a CR alone is another line to the writer: the CR's own
    // warning says what a run makes of it.)
    const std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\n\v\f"));
    list.add(WarningKind::kUnit,
             say(trn("{0}\"{1}\" counts as {2} day: a run ignores \"{3}\" and what follows",
                     "{0}\"{1}\" counts as {2} days: a run ignores \"{3}\" and what follows",
                     static_cast<std::uint64_t>(scanned.days < 0 ? -std::int64_t{scanned.days}
                                                                 : std::int64_t{scanned.days})),
                 p.where(), shownLine, scanned.days, cp437ToVisible(word)));
  }
}

// A whole line of the writer's: line ends of CR alone, a keyword without a
// number or unknown, and what follows a number.
void wholeLine(WarningList& list, const Piece& p) {
  const LimitLine& scanned = p.scanned;
  // A CR followed by more of the line joins two lines for a run; one before
  // the line end (CR CR LF) is white space to it.
  if (const std::size_t cr = p.text.find('\r'); cr != std::string_view::npos &&
                                                !skipBlanks(p.text.substr(cr)).empty() &&
                                                list.take(WarningKind::kCrOnly)) {
    list.add(WarningKind::kCrOnly,
             p.where() + tr("line ends of CR alone: a run reads the lines they join as one"));
  }
  switch (scanned.shape) {
    case LimitLine::Shape::kNoKeyword:
      break;
    case LimitLine::Shape::kNoNumber:
      if (!isComment(scanned.keyword) && list.take(WarningKind::kNoNumber)) {
        list.add(WarningKind::kNoNumber,
                 say(tr("{}\"{}\" is not followed by a number of days: a run ignores the line"),
                     p.where(), cp437ToVisible(scanned.keyword)));
      }
      break;
    case LimitLine::Shape::kUnknownKeyword:
      if (!isComment(scanned.keyword) && list.take(WarningKind::kUnknownKeyword)) {
        list.add(WarningKind::kUnknownKeyword,
                 say(tr("{}unknown keyword \"{}\": a run ignores the line"), p.where(),
                     cp437ToVisible(scanned.keyword)));
      }
      break;
    case LimitLine::Shape::kSet:
      afterTheNumber(list, p);
      break;
  }
}

// One piece as the run took it, once the file's encoding is known.
void takePiece(LimitsWatch& w, std::string_view text, const LimitLine& scanned) {
  const Piece p{text, scanned, w.path, w.line, w.lineStart};
  w.lineStart = !text.empty() && text.back() == '\n';
  if (w.lineStart) ++w.line;
  ++w.pieces;
  anyPiece(w, p);
  if (scanned.shape == LimitLine::Shape::kSet) settingPiece(w, p);
  // What a UTF-16 file or a piece inside a long line holds is no line of its
  // own to the writer: only what a run sets from it is worth a word.
  if (w.utf16 || !p.lineStart) return;
  // The byte order mark's own warning says why the first keyword is unknown.
  if (p.line == 1 && scanned.keyword.substr(0, 3) == "\xEF\xBB\xBF") return;
  wholeLine(*w.warnings, p);
}

// Tells from the first bytes whether the file is UTF-16, then takes the
// pieces held until then.
void decideEncoding(LimitsWatch& w) {
  w.decided = true;
  std::string head;
  for (const std::string& piece : w.held) {
    head += piece.substr(0, kUtf16Window - std::min(kUtf16Window, head.size()));
  }
  if (looksUtf16(head)) {
    w.utf16 = true;
    w.warnings->put(WarningKind::kUtf16,
                    say(tr("{} is saved as UTF-16: a run reads it byte by byte, finds no "
                           "keyword in it and sets no limit; save it as plain ASCII text"),
                        w.path));
  }
  std::vector<std::string> held;
  held.swap(w.held);
  w.heldBytes = 0;
  for (const std::string& piece : held) takePiece(w, piece, scanLimitLine(piece));
}

}  // namespace

void watchLimitLine(void* context, std::string_view text, const LimitLine& scanned) {
  auto& w = *static_cast<LimitsWatch*>(context);
  if (w.decided) {
    takePiece(w, text, scanned);
    return;
  }
  // Not yet known whether the file is UTF-16: a short first line (a blank
  // one, or one letter) shows too few of its bytes.
  w.held.emplace_back(text);
  w.heldBytes += text.size();
  if (w.heldBytes >= kUtf16Window) decideEncoding(w);
}

void flushLimitsWatch(LimitsWatch& w) {
  if (!w.decided) decideEncoding(w);
  // A line that fills the run's buffer and ends with the file is no longer
  // than the buffer.
  w.longLineStart.clear();
}

bool finishLimitsWatch(const LimitsWatch& watch, LimitsFile found, platform::Platform& platform,
                       const std::string& dir, bool limitOptions) {
  WarningList& list = *watch.warnings;
  const std::string& path = watch.path;
  switch (found) {
    case LimitsFile::kRead:
      break;
    case LimitsFile::kAbsent: {
      const auto others =
          dir.empty() ? std::vector<std::string>{} : otherCase(platform, dir, kLimitsFileName);
      list.put(WarningKind::kLimitsAbsent,
               others.empty() ? say(tr("there is no limits file {}: a run marks nobody"), path)
                              : say(tr("there is no limits file {}, only {}: a run reads the exact "
                                       "name only, so it marks nobody"),
                                    path, joinNames(others)));
      return false;
    }
    case LimitsFile::kUnreadable:
      list.put(WarningKind::kLimitsUnreadable,
               say(tr("the limits file {} cannot be read: a run works without it and marks "
                      "nobody"),
                   path));
      return false;
    case LimitsFile::kNotRegular:
      list.put(WarningKind::kLimitsNotRegular,
               say(tr("the limits file {} is not a regular file: a run works without it "
                      "and marks nobody"),
                   path));
      return false;
    case LimitsFile::kReadError:
      list.put(WarningKind::kLimitsReadError,
               say(tr("reading the limits file {} failed part way: only the lines before "
                      "count"),
                   path));
      break;
  }
  const bool setsLimit = std::any_of(watch.setTo.begin(), watch.setTo.end(),
                                     [](std::int32_t days) { return days > 0; });
  if (setsLimit || watch.utf16) return true;
  const bool named = std::any_of(watch.setAt.begin(), watch.setAt.end(),
                                 [](std::size_t line) { return line != 0; });
  const char* what = watch.pieces == 0 ? tr("is empty")
                     : named           ? tr("sets no limit above 0")
                     : watch.blankOrComment == watch.pieces
                         ? tr("holds only comments and blank lines")
                         : tr("holds no line that a run recognises");
  list.put(WarningKind::kNoLimitSet,
           say(tr("the limits file {} {}: a run marks nobody, every night{}"), path, what,
               limitOptions ? tr(" (the limits shown come from --limit alone)") : ""));
  return true;
}

}  // namespace tolvane::report
