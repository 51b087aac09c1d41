/*
 * Collects warnings about the limits file and the users, and decides which of them make a check
 * fail. The limits reader hands each piece of a line to watchLimitLine, which holds the first ones
 * back until the encoding is known; flushLimitsWatch and then finishLimitsWatch must follow the
 * last piece. Each user passes through watchUser, which notes single records at once and gathers
 * the rest in BoardWatch for finishBoardWatch to word at the end. All texts go into the report's
 * WarningList, which limits the lines per kind. checkReasons picks the grave ones by their
 * concern, and runCheck prints them and turns them into an exit status.
 */
#include "report/checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "expiry/calendar.h"
#include "report/board_report.h"
#include "report/render.h"
#include "util/board_files.h"
#include "util/cp437.h"

namespace tolvane::report {
namespace {

// A board where nobody called for longer than this is worth a note.
constexpr std::int64_t kQuietDays = 60;

// The concern decides the outcome of a check: kNote is only told, every other value makes the
// check fail. more completes the line "... and 4 more".
struct KindInfo {
  WarningKind kind;
  Concern concern;
  const char* more;  // what the "and N more" line counts
};

// In the order of WarningKind.
constexpr std::array<KindInfo, kWarningKinds> kKinds{{
    {WarningKind::kLimitsAbsent, Concern::kLimitsFile, "absent limits files"},
    {WarningKind::kLimitsUnreadable, Concern::kLimitsFile, "unreadable limits files"},
    {WarningKind::kLimitsNotRegular, Concern::kLimitsFile, "limits files that are no regular file"},
    {WarningKind::kLimitsReadError, Concern::kLimitsFile, "failed reads"},
    {WarningKind::kNoLimitSet, Concern::kLimitsFile, "limits files that set no limit"},
    {WarningKind::kNulByte, Concern::kLimitsLine, "lines holding a NUL byte"},
    {WarningKind::kByteOrderMark, Concern::kLimitsLine, "byte order marks"},
    {WarningKind::kUtf16, Concern::kLimitsLine, "UTF-16 files"},
    {WarningKind::kCrOnly, Concern::kLimitsLine, "lines with line ends of CR alone"},
    // A line that a run ignores leaves a level without a limit, which never
    // marks anyone; a later line is read as the file says; a negative limit
    // and one beyond a run's numbers both mean "never".
    {WarningKind::kNoNumber, Concern::kNote, "lines with a keyword and no number"},
    {WarningKind::kUnknownKeyword, Concern::kNote, "lines with an unknown keyword"},
    {WarningKind::kSetAgain, Concern::kNote, "levels set again"},
    {WarningKind::kNegative, Concern::kNote, "negative limits"},
    {WarningKind::kFraction, Concern::kLimitsLine, "limits with a fraction"},
    {WarningKind::kUnit, Concern::kLimitsLine, "limits followed by a word"},
    {WarningKind::kNumberCut, Concern::kLimitsLine, "limits read from part of a number"},
    {WarningKind::kNumberClamped, Concern::kNote, "limits too large for a run"},
    {WarningKind::kLongLinePiece, Concern::kLimitsLine, "pieces of long lines that set a limit"},
    // A user whose last call lies ahead never expires until then, and a
    // clock set back marks fewer users; a clock set forward marks many, which
    // the share catches.
    {WarningKind::kFutureCalls, Concern::kNote, "users with a last call after the moment judged"},
    {WarningKind::kQuietBoard, Concern::kNote, "quiet board notes"},
    {WarningKind::kShare, Concern::kShare, "share warnings"},
    // Marks that a run did not set, such as a deletion in the board's user
    // editor: a run leaves them as they are.
    {WarningKind::kMarkFirstRecord, Concern::kNote, "first records carrying the delete mark"},
    {WarningKind::kMarkKept, Concern::kNote, "kept users carrying the delete mark"},
    {WarningKind::kMarkNotExpired, Concern::kNote,
     "users carrying the delete mark who are not expired"},
    {WarningKind::kImpossibleDate, Concern::kNote, "records with an impossible date"},
    {WarningKind::kUnknownLevel, Concern::kNote, "privilege warnings"},
    {WarningKind::kNameWithoutNul, Concern::kNote, "name warnings"},
    {WarningKind::kNameControls, Concern::kNote, "name warnings"},
    {WarningKind::kLongRecords, Concern::kNote, "record length warnings"},
    {WarningKind::kTrailingBytes, Concern::kNote, "trailing byte warnings"},
}};
// The table is read by the number of the kind, so an entry out of place would give a warning the
// wrong concern without any error. The test for a null text catches a missing last entry, which
// the array would fill with zeros.
constexpr bool inOrder() {
  for (std::size_t k = 0; k < kWarningKinds; ++k) {
    if (static_cast<std::size_t>(kKinds[k].kind) != k || kKinds[k].more == nullptr) return false;
  }
  return true;
}
static_assert(inOrder(), "one entry per kind of warning, in order");

std::size_t index(WarningKind kind) { return static_cast<std::size_t>(kind); }

// Changes only the ASCII letters and does not depend on the locale; bytes from 0x80 on stay as
// they are.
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

// Looks only at the first character of the keyword. To the scanner such a line can be one with an
// unknown keyword or without a number; this test is what keeps those notes silent.
bool isComment(std::string_view keyword) {
  return !keyword.empty() && (keyword.front() == ';' || keyword.front() == '#');
}

std::string_view trimmed(std::string_view text) {
  // Without a line end find_first_of gives npos and the whole text stays. Blanks at the end are
  // kept, so a quoted line shows them.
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
  // Fewer than four bytes are too few to judge: one letter and a NUL would already fit the
  // pattern.
  if (first.size() < 4) return false;
  std::size_t evenNul = 0, oddNul = 0;
  // Rounded down to an even number, so that even and odd places are equally many: 63 bytes are
  // judged by their first 62.
  const std::size_t n = std::min<std::size_t>(first.size(), kUtf16Window) & ~std::size_t{1};
  for (std::size_t i = 0; i < n; ++i) {
    if (first[i] == '\0') ++(i % 2 == 0 ? evenNul : oddNul);
  }
  // All the NULs must lie on one side and none on the other. "h", NUL, "i", NUL has n = 4, two
  // NULs at odd places and none at even ones, so it is UTF-16. A text of NULs alone fails both
  // halves.
  return (oddNul == n / 2 && evenNul == 0) || (evenNul == n / 2 && oddNul == 0);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// White space as a run's scanner has it: the blank and 0x09 to 0x0D.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Line ends are white space here, so what is left of a line that holds only its line end becomes
// empty.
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
    // One dash or slash after the blank is passed over, so that a range counts as more of the
    // number: in "30 - 60" the 6 is found behind it. In "30 days" the letter ends the search and
    // the answer is no.
    if (!after.empty() && (after.front() == '-' || after.front() == '/')) after.remove_prefix(1);
    after = skipBlanks(after);
    return !after.empty() && isDigit(after.front());
  }
  // These beginnings are left to the other tests on the line; any other character glued to the
  // number, such as a quote mark or a per cent sign, counts as part of it.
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
  // A digit or a byte from 0x80 on does not end the word, since it may belong to it: "days2" is no
  // word for days. In "day(s)" the bracket ends the word, and "day" is accepted.
  const bool wordEnds =
      letters == rest.size() || (!isLetter(rest[letters]) && !isDigit(rest[letters]) &&
                                 static_cast<unsigned char>(rest[letters]) < 0x80);
  return letters > 0 && wordEnds && isUnitWord(rest.substr(0, letters));
}

// Whether the number written had to be clamped to 32 bits by the run.
bool numberClamped(std::string_view text, const LimitLine& scanned) {
  // Clamping can only end at one of these two values, so any other result was read as written.
  if (scanned.days != INT32_MAX && scanned.days != INT32_MIN) return false;
  // keyword and rest must be views into this very text, since the place of the number is found by
  // subtracting their pointers.
  const std::size_t from =
      static_cast<std::size_t>(scanned.keyword.data() - text.data()) + scanned.keyword.size();
  const std::size_t to = static_cast<std::size_t>(scanned.rest.data() - text.data());
  std::string_view digits = text.substr(from, to - from);
  while (!digits.empty() && !isDigit(digits.front())) digits.remove_prefix(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Sign and leading zeros are gone by now, so only the digits are compared. 2147483647 written
  // out is an exact limit and gives false, 9999999999 read as the same value gives true, and
  // -2147483648 matches the second text.
  return digits != (scanned.days == INT32_MAX ? "2147483647" : "2147483648");
}

std::string dayOf(std::int64_t t) { return localTime(t, ' ').substr(0, 10); }

bool hasControl(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char ch) {
    // The cast matters where char is signed: a byte from 0x80 on would be negative there and pass
    // for a control character.
    const auto u = static_cast<unsigned char>(ch);
    return u < 0x20 || u == 0x7F;
  });
}

// Warnings about many users name the first few of them.
constexpr std::size_t kNamedUsers = 3;

void nameUser(std::vector<std::string>& named, const UserRow& row) {
  // Only the names are limited. The caller counts the users itself, so that namedUsers can tell
  // how many were left out.
  if (named.size() < kNamedUsers) named.push_back(userText(row.record, row.name));
}

// "user no. 2 (A), user no. 5 (B) and 3 more"
std::string namedUsers(const std::vector<std::string>& named, std::uint64_t count) {
  std::string out = joinNames(named);
  // count is the number of all users concerned, named holds the first few: with 5 users and 3
  // names the text ends in "and 2 more".
  if (count > named.size()) out += fmt::format(" and {} more", count - named.size());
  return out;
}

}  // namespace

std::vector<std::string> otherCase(const std::string& dir, std::string_view name) {
  std::vector<std::string> found;
  std::error_code ec;
  // Errors go to ec and not to an exception. A directory that cannot be read gives an empty list,
  // and one that fails part way gives the names found until then.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry != name && lower(entry) == lower(name)) found.push_back(entry);
  }
  // A directory has no promised order; sorting makes the message the same each time.
  std::sort(found.begin(), found.end());
  return found;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

Concern concernOf(WarningKind kind) { return kKinds[index(kind)].concern; }

bool WarningList::take(WarningKind kind) {
  // Counts every warning, shown or not. A caller that gets true must add a text of this kind; one
  // that gets false adds nothing, because the summary line has been brought up to date here.
  const std::uint64_t n = ++counts_[index(kind)];
  if (n <= kShownPerKind) return true;
  // One line stands for all the rest, placed where the first of them came.
  std::size_t& more = more_[index(kind)];
  // more_ holds the place in items_ plus one, so that 0 can mean "no summary line yet". The place
  // stays valid because lines are only ever appended.
  if (more == 0) {
    items_.push_back({kind, {}});
    more = items_.size();
  }
  // Written anew for each further warning, so the line ends with the full number: the first one
  // beyond the limit reads "and 1 more", the next "and 2 more".
  items_[more - 1].text =
      fmt::format("... and {} more {}", n - kShownPerKind, kKinds[index(kind)].more);
  return false;
}

void WarningList::add(WarningKind kind, std::string text) {
  // Does not count or limit by itself, so take must have returned true for this kind just before.
  items_.push_back({kind, std::move(text)});
}

void WarningList::put(WarningKind kind, std::string text) {
  // Here the text is built even if it is then dropped. Warnings that can come once per line or per
  // user ask take first and build the text only if it will be shown.
  if (take(kind)) add(kind, std::move(text));
}

std::string momentText(std::int64_t now, bool atGiven) {
  if (!atGiven) return "now";
  std::string t = localInstant(now, InstantForm::kText);
  // Drops the seconds when they are zero and something follows them: "2024-05-01 12:30:00 +0200"
  // becomes "2024-05-01 12:30 +0200". Any other seconds stay, as the moment would be wrong without
  // them.
  if (t.size() > 19 && t.substr(16, 3) == ":00") t.erase(16, 3);
  return "at " + t;
}

std::string userText(std::uint64_t record, std::string_view name) {
  // Records count from 0, users from 1, so record 0 is user no. 1. The name goes through
  // cp437ToVisible because its raw bytes may hold control characters.
  return fmt::format("user no. {} ({})", record + 1, cp437ToVisible(name));
}

namespace {

// One piece as the run took it, once the file's encoding is known.
void takePiece(LimitsWatch& w, std::string_view text, const LimitLine& scanned) {
  WarningList& list = *w.warnings;
  // lineStart and line are copied before the watch moves on: the notes below speak of this piece,
  // while the watch already describes the next one.
  const bool lineStart = w.lineStart;
  const std::size_t line = w.line;
  w.lineStart = !text.empty() && text.back() == '\n';
  if (w.lineStart) ++w.line;
  ++w.pieces;
  const auto where = [&] { return fmt::format("{} line {}: ", w.path, line); };

  // The line before filled the run's buffer: it was longer than that unless
  // this piece is only its line end.
  if (!w.longLineStart.empty()) {
    // A line exactly as long as the buffer comes as one full piece and then a piece holding only
    // the line feed. That line was read whole, so the prepared warning is dropped.
    if (text != "\n") list.put(WarningKind::kLongLinePiece, std::move(w.longLineStart));
    w.longLineStart.clear();
  }
  if (line == 1 && lineStart && !w.utf16 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    list.put(WarningKind::kByteOrderMark,
             where() +
                 "the file starts with a UTF-8 byte order mark, which hides the first keyword "
                 "from a run");
  }
  // The run reads a line as a C string: a NUL ends it.
  if (const std::size_t nul = text.find('\0');
      !w.utf16 && nul != std::string_view::npos && list.take(WarningKind::kNulByte)) {
    // Quotes what the run saw, the part before the NUL. The slot is read only for kSet, where
    // there is one.
    list.add(WarningKind::kNulByte,
             fmt::format("{}a NUL byte: a run reads the line only up to it, as \"{}\", and {}",
                         where(), cp437ToVisible(trimmed(text.substr(0, nul))),
                         scanned.shape == LimitLine::Shape::kSet
                             ? fmt::format("sets {} {}", slotKeyword(*scanned.slot), scanned.days)
                             : std::string("ignores it")));
  }
  if (scanned.shape == LimitLine::Shape::kNoKeyword || isComment(scanned.keyword)) {
    // finishLimitsWatch compares this with the number of pieces to tell a file of comments from
    // one whose lines a run does not recognise.
    ++w.blankOrComment;
  }
  if (scanned.shape == LimitLine::Shape::kSet) {
    const std::size_t slot = *scanned.slot;
    const std::string_view name = slotKeyword(slot);
    if (lineStart && text.size() == kLimitLinePiece && text.back() != '\n') {
      // Whether the line really goes on is known only with the next piece, so the warning is
      // prepared here and waits. The text is made now because the views it quotes may be gone by
      // then.
      w.longLineStart = fmt::format(
          "{}the line is longer than {} characters; a run reads its first {} as a line of "
          "their own, \"{}\", and sets {} {} from them",
          where(), kLimitLinePiece, kLimitLinePiece, cp437ToVisible(trimmed(text)), name,
          scanned.days);
    }
    if (!lineStart) {
      // This piece begins inside a long line, yet it reads as a keyword and a number, so the run
      // sets a limit that the writer never put on a line of its own.
      if (list.take(WarningKind::kLongLinePiece)) {
        list.add(WarningKind::kLongLinePiece,
                 fmt::format("{}the line is longer than {} characters; a run reads the rest as a "
                             "line of its own, \"{}\", and sets {} {} from it",
                             where(), kLimitLinePiece, cp437ToVisible(trimmed(text)), name,
                             scanned.days));
      }
    }
    // Lines count from 1, so 0 means the level was not set before. The check must stand before the
    // two assignments below, which overwrite the earlier line and value that the note quotes.
    if (w.setAt[slot] != 0 && list.take(WarningKind::kSetAgain)) {
      list.add(WarningKind::kSetAgain,
               fmt::format("{}{} set again (line {} said {}); the later line wins", where(), name,
                           w.setAt[slot], w.setTo[slot]));
    }
    // Kept for every piece that sets a limit, also inside a long line, because the run takes that
    // value too and the summary of the file must agree with it.
    w.setAt[slot] = line;
    w.setTo[slot] = scanned.days;
  }
  // What a UTF-16 file or a piece inside a long line holds is no line of its
  // own to the writer: only what a run sets from it is worth a word.
  if (w.utf16 || !lineStart) return;

  // The byte order mark's own warning says why the first keyword is unknown.
  if (line == 1 && scanned.keyword.substr(0, 3) == "\xEF\xBB\xBF") return;
  // A CR followed by more of the line joins two lines for a run; one before
  // the line end (CR CR LF) is white space to it.
  if (const std::size_t cr = text.find('\r'); cr != std::string_view::npos &&
                                              !skipBlanks(text.substr(cr)).empty() &&
                                              list.take(WarningKind::kCrOnly)) {
    list.add(WarningKind::kCrOnly,
             where() + "line ends of CR alone: a run reads the lines they join as one");
  }
  switch (scanned.shape) {
    case LimitLine::Shape::kNoKeyword:
      break;
    case LimitLine::Shape::kNoNumber:
      if (!isComment(scanned.keyword) && list.take(WarningKind::kNoNumber)) {
        list.add(WarningKind::kNoNumber,
                 fmt::format("{}\"{}\" is not followed by a number of days: a run ignores the line",
                             where(), cp437ToVisible(scanned.keyword)));
      }
      break;
    case LimitLine::Shape::kUnknownKeyword:
      if (!isComment(scanned.keyword) && list.take(WarningKind::kUnknownKeyword)) {
        list.add(WarningKind::kUnknownKeyword,
                 fmt::format("{}unknown keyword \"{}\": a run ignores the line", where(),
                             cp437ToVisible(scanned.keyword)));
      }
      break;
    case LimitLine::Shape::kSet: {
      const std::string_view name = slotKeyword(*scanned.slot);
      // Stands apart from the tests below, so a line can get two notes: "-5.5" is negative and has
      // a fraction.
      if (scanned.days < 0 && list.take(WarningKind::kNegative)) {
        list.add(WarningKind::kNegative, fmt::format("{}{} {}: users of this level never expire",
                                                     where(), name, scanned.days));
      }
      // glued keeps the blanks after the number, which looksLikeMoreNumber needs to tell "1 000"
      // from "1'000". rest drops them, for the tests that ask what comes next.
      const std::string_view glued = scanned.rest;
      std::string_view rest = glued;
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      // From here on at most one warning is given, the first that fits. Clamping comes first
      // because the value itself is then not the one written, whatever follows it.
      if (numberClamped(text, scanned)) {
        if (list.take(WarningKind::kNumberClamped)) {
          list.add(WarningKind::kNumberClamped,
                   fmt::format("{}\"{}\" is read as {} {}: the number is too large for a run, "
                               "which takes the nearest one it can hold",
                               where(), cp437ToVisible(trimmed(text)), name, scanned.days));
        }
      } else if (rest.size() >= 2 && (rest[0] == '.' || rest[0] == ',') && isDigit(rest[1])) {
        // A digit must follow the point or comma, so "30." is no fraction. "1.000" is one: the run
        // reads 1, whether a thousand or a decimal was meant.
        if (list.take(WarningKind::kFraction)) {
          list.add(WarningKind::kFraction,
                   fmt::format("{}\"{}\" is read as {} {}: a run takes whole numbers only", where(),
                               cp437ToVisible(trimmed(text)), name, scanned.days));
        }
      } else if (scanned.days <= 0) {
        // No limit, or never: nothing after the number can make it mark.
      } else if (looksLikeMoreNumber(glued)) {
        if (list.take(WarningKind::kNumberCut)) {
          // "1 000" is read as 1 and the text names the blank; "1'000" names the quote mark. glued
          // cannot be empty here, since looksLikeMoreNumber refuses an empty text.
          list.add(WarningKind::kNumberCut,
                   fmt::format("{}\"{}\" is read as {} {}: a run takes the number only up to "
                               "{} and ignores the rest",
                               where(), cp437ToVisible(trimmed(text)), name, scanned.days,
                               isBlank(glued[0])
                                   ? std::string("the blank")
                                   : fmt::format("\"{}\"", cp437ToVisible(glued.substr(0, 1)))));
        }
      } else if (!harmlessAfterNumber(rest) && list.take(WarningKind::kUnit)) {
        // rest is not empty here, as an empty one counts as harmless. For "30 weeks or so" the
        // word quoted is "weeks", and the text says that what follows is ignored too.
        const std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\n\v\f"));
        list.add(WarningKind::kUnit,
                 fmt::format("{}\"{}\" counts as {} {}: a run ignores \"{}\" and what follows",
                             where(), cp437ToVisible(trimmed(text)), scanned.days,
                             scanned.days == 1 ? "day" : "days", cp437ToVisible(word)));
      }
      break;
    }
  }
}

// Tells from the first bytes whether the file is UTF-16, then takes the
// pieces held until then.
void decideEncoding(LimitsWatch& w) {
  // Set before the held pieces are taken, so the encoding is decided once, and each later piece
  // goes straight to takePiece.
  w.decided = true;
  std::string head;
  for (const std::string& piece : w.held) {
    // Takes from each piece only what the window still lacks: with 40 bytes in head, a piece of
    // 100 gives 24. std::min keeps the subtraction from wrapping below zero.
    head += piece.substr(0, kUtf16Window - std::min(kUtf16Window, head.size()));
  }
  if (looksUtf16(head)) {
    w.utf16 = true;
    // Put before the held pieces are taken, so it stands ahead of whatever they add. With utf16
    // set, takePiece leaves out most of its notes on single lines.
    w.warnings->put(WarningKind::kUtf16,
                    fmt::format("{} is saved as UTF-16: a run reads it byte by byte, finds no "
                                "keyword in it and sets no limit; save it as plain ASCII text",
                                w.path));
  }
  std::vector<std::string> held;
  // Empties the watch's own list while the strings live on in the local one until the loop is
  // done.
  held.swap(w.held);
  w.heldBytes = 0;
  // Scanned again because the first result held views into a text that may be gone. The new views
  // point into this copy, as numberClamped needs.
  for (const std::string& piece : held) takePiece(w, piece, scanLimitLine(piece));
}

}  // namespace

void watchLimitLine(void* context, std::string_view text, const LimitLine& scanned) {
  // context must be the LimitsWatch given to the reader together with this function; nothing
  // checks the cast.
  auto& w = *static_cast<LimitsWatch*>(context);
  if (w.decided) {
    takePiece(w, text, scanned);
    return;
  }
  // Not yet known whether the file is UTF-16: a short first line (a blank
  // one, or one letter) shows too few of its bytes.
  w.held.emplace_back(text);
  w.heldBytes += text.size();
  // The current piece is already held, so it is taken inside decideEncoding along with the earlier
  // ones and must not be taken again here.
  if (w.heldBytes >= kUtf16Window) decideEncoding(w);
}

void flushLimitsWatch(LimitsWatch& w) {
  // A file shorter than the window never filled it, so its lines have given no warning yet. An
  // empty file passes through too and is not UTF-16.
  if (!w.decided) decideEncoding(w);
  // A line that fills the run's buffer and ends with the file is no longer
  // than the buffer.
  w.longLineStart.clear();
}

void finishLimitsWatch(const LimitsWatch& watch, LimitsFile found, const std::string& dir,
                       BoardReport& report) {
  WarningList& list = report.warnings;
  const std::string& path = watch.path;
  switch (found) {
    case LimitsFile::kRead:
      break;
    case LimitsFile::kAbsent: {
      const auto others =
          dir.empty() ? std::vector<std::string>{} : otherCase(dir, kLimitsFileName);
      list.put(WarningKind::kLimitsAbsent,
               others.empty()
                   ? fmt::format("there is no limits file {}: a run marks nobody", path)
                   : fmt::format("there is no limits file {}, only {}: a run reads the exact "
                                 "name only, so it marks nobody",
                                 path, joinNames(others)));
      // Cleared so that the report does not name a file whose limits were not used. The return
      // spares a second warning about missing limits, since this one already says that nobody is
      // marked.
      report.limitsFile.clear();
      return;
    }
    case LimitsFile::kUnreadable:
      list.put(WarningKind::kLimitsUnreadable,
               fmt::format("the limits file {} cannot be read: a run works without it and marks "
                           "nobody",
                           path));
      report.limitsFile.clear();
      return;
    case LimitsFile::kNotRegular:
      list.put(WarningKind::kLimitsNotRegular,
               fmt::format("the limits file {} is not a regular file: a run works without it "
                           "and marks nobody",
                           path));
      report.limitsFile.clear();
      return;
    case LimitsFile::kReadError:
      list.put(WarningKind::kLimitsReadError,
               fmt::format("reading the limits file {} failed part way: only the lines before "
                           "count",
                           path));
      // Goes on to the checks below, as the lines read before the failure do count and may have
      // set no limit.
      break;
  }
  // Looks at the values from the file alone and not at report.limits, where the overrides of this
  // one report have been added.
  const bool setsLimit = std::any_of(watch.setTo.begin(), watch.setTo.end(),
                                     [](std::int32_t days) { return days > 0; });
  // The warning about UTF-16 already says that no limit is set, so a second one is not needed.
  if (setsLimit || watch.utf16) return;
  const bool named = std::any_of(watch.setAt.begin(), watch.setAt.end(),
                                 [](std::size_t line) { return line != 0; });
  // The order matters: with no pieces both counters are 0 and equal, so an empty file must be
  // caught before the test for comments and blank lines.
  const char* what = watch.pieces == 0                      ? "is empty"
                     : named                                ? "sets no limit above 0"
                     : watch.blankOrComment == watch.pieces ? "holds only comments and blank lines"
                                                            : "holds no line that a run recognises";
  list.put(WarningKind::kNoLimitSet,
           fmt::format("the limits file {} {}: a run marks nobody, every night{}", path, what,
                       std::any_of(report.limitOverride.begin(), report.limitOverride.end(),
                                   [](bool b) { return b; })
                           ? " (the limits shown come from --limit alone)"
                           : ""));
}

void watchUser(BoardWatch& watch, const UserRow& row, BoardReport& report) {
  WarningList& list = report.warnings;
  // A last call at the very moment judged is not in the future; it can still become the newest
  // one.
  if (row.lastCallAt > watch.now) {
    ++watch.futureCalls;
    // Does the work of nameUser by hand because each name here also carries the day of the call.
    if (watch.futureNamed.size() < kNamedUsers) {
      watch.futureNamed.push_back(
          fmt::format("{} on {}", userText(row.record, row.name), dayOf(row.lastCallAt)));
    }
  } else if (row.lastCallAt > watch.newestLastCall) {
    // Only a later call replaces the newest, so of several users with the same last call the first
    // in the file is named.
    watch.newestLastCall = row.lastCallAt;
    watch.newestRecord = row.record;
    watch.newestName = row.name;
  }
  const LocalTime p = packedLocalDate(row.lastCall);
  // take stands last in the condition because it counts: asked earlier, it would count records
  // with a real date as well. The same order is kept in the tests below.
  if (!isRealDate(p) && list.take(WarningKind::kImpossibleDate)) {
    const CivilDate read = normalisedDate(p);
    list.add(WarningKind::kImpossibleDate,
             fmt::format("{}: the last call is stored as {:04}-{:02}-{:02} (date word {}), "
                         "which is no date; a run reads it as {:04}-{:02}-{:02}",
                         userText(row.record, row.name), p.year, p.month, p.day, row.lastCall,
                         read.year, read.month, read.day));
  }
  if (row.deleteMark) {
    // At most one note per marked user, the strongest reason first: a first record that also has
    // the keep mark gets only this one. An expired user with the mark, kReported, gets none, as a
    // run would have set the same mark.
    if (row.record == 0) {
      if (list.take(WarningKind::kMarkFirstRecord)) {
        list.add(WarningKind::kMarkFirstRecord,
                 fmt::format("{} carries the delete mark: a run never marks the first record, "
                             "but the board's maintenance removes it",
                             userText(row.record, row.name)));
      }
    } else if (row.keepMark) {
      if (list.take(WarningKind::kMarkKept)) {
        list.add(WarningKind::kMarkKept,
                 fmt::format("{} carries the keep mark and the delete mark: the board's "
                             "maintenance removes the user all the same",
                             userText(row.record, row.name)));
      }
    } else if (row.verdict != RowVerdict::kReported && list.take(WarningKind::kMarkNotExpired)) {
      list.add(WarningKind::kMarkNotExpired,
               fmt::format("{} carries the delete mark but is not expired {} ({}): the board's "
                           "maintenance removes the user; clear the mark to keep the user",
                           userText(row.record, row.name), momentText(watch.now, watch.atGiven),
                           verdictReason(row)));
    }
  }
  if (!privilegeSlot(row.privilege)) {
    // Counts users, while the list below holds different values. Once the list is full a new value
    // is dropped, but its users are still counted.
    ++watch.unknownUsers;
    // The first few values, kept in order.
    std::size_t at = 0;
    while (at < watch.unknownValueCount && watch.unknownValues[at] < row.privilege) ++at;
    const bool known = at < watch.unknownValueCount && watch.unknownValues[at] == row.privilege;
    if (!known && watch.unknownValueCount < watch.unknownValues.size()) {
      // Moves the larger values up from the end, so none is overwritten before it is copied. With
      // 5 and 9 stored and 7 new, at is 1: the 9 goes to place 2 and the 7 to place 1.
      for (std::size_t i = watch.unknownValueCount; i > at; --i) {
        watch.unknownValues[i] = watch.unknownValues[i - 1];
      }
      watch.unknownValues[at] = row.privilege;
      ++watch.unknownValueCount;
    }
  }
  if (!privilegeSlot(row.privilege)) nameUser(watch.unknownNamed, row);
  if (!row.nameHasNul) {
    ++watch.namesWithoutNul;
    nameUser(watch.withoutNulNamed, row);
  }
  if (hasControl(row.name)) {
    ++watch.namesWithControls;
    nameUser(watch.controlsNamed, row);
  }
  // Names with a line feed are also among those with control characters; this count only adds a
  // detail to that warning.
  watch.namesWithLineFeeds += row.name.find('\n') != std::string::npos ? 1U : 0U;
}

void finishBoardWatch(const BoardWatch& watch, BoardReport& report, unsigned maxSharePercent) {
  WarningList& w = report.warnings;
  const std::string moment = momentText(watch.now, watch.atGiven);
  // "now" alone would not show what the clock says, so the time is added where the note is about
  // the clock.
  const std::string judged =
      moment == "now" ? "now, " + localInstant(watch.now, InstantForm::kText) : moment;
  if (watch.futureCalls > 0) {
    w.put(WarningKind::kFutureCalls,
          fmt::format("{} {} a last call after the moment judged ({}): {}; a run leaves "
                      "{} until that day has passed (a wrong date in the record, or a clock "
                      "set back?)",
                      watch.futureCalls, watch.futureCalls == 1 ? "user has" : "users have", judged,
                      namedUsers(watch.futureNamed, watch.futureCalls),
                      watch.futureCalls == 1 ? "the user" : "them"));
  }
  // INT64_MIN means that no user has a last call up to the moment judged. It must be ruled out
  // first, since subtracting it would overflow.
  if (watch.newestLastCall != INT64_MIN &&
      (watch.now - watch.newestLastCall) / kSecondsPerDay > kQuietDays) {
    // The days are whole ones, so 60 days and 23 hours still count as 60 and give no note; it
    // begins at 61 full days.
    w.put(WarningKind::kQuietBoard,
          fmt::format("nobody called in the {} days before the moment judged ({}); the newest "
                      "last call is that of {} on {} (a quiet board, or a clock set forward?)",
                      (watch.now - watch.newestLastCall) / kSecondsPerDay, judged,
                      userText(watch.newestRecord, watch.newestName), dayOf(watch.newestLastCall)));
  }
  // Compared by multiplying, so nothing is lost to rounding: at 25 % of 100 users, 25 new marks
  // give 2500 and pass, 26 give 2600 and warn. A limit of 100 can never be passed and skips the
  // test. Without users there is no share, and the division in the text would be by zero.
  if (report.usersRead > 0 && maxSharePercent < 100 &&
      report.marked * 100 > std::uint64_t{maxSharePercent} * report.usersRead) {
    w.put(WarningKind::kShare,
          fmt::format(
              "a run {} would mark {} of {} users ({:.1f} %), more than {} %: look at them with "
              "tolvane-report, then run tolvane once by hand, or allow more with --max-share",
              moment, report.marked, report.usersRead,
              100.0 * static_cast<double>(report.marked) / static_cast<double>(report.usersRead),
              maxSharePercent));
  }
  if (watch.unknownUsers > 0) {
    std::string list;
    // The values are already in rising order. The list may hold fewer values than the board has,
    // so the number of users comes from its own counter.
    for (std::size_t i = 0; i < watch.unknownValueCount; ++i) {
      list += (list.empty() ? "" : ", ") + std::to_string(watch.unknownValues[i]);
    }
    w.put(WarningKind::kUnknownLevel,
          fmt::format("{} {} privilege values without a level ({}): {}; {} never expire",
                      watch.unknownUsers, watch.unknownUsers == 1 ? "user has" : "users have", list,
                      namedUsers(watch.unknownNamed, watch.unknownUsers),
                      watch.unknownUsers == 1 ? "the user" : "they"));
  }
  if (watch.namesWithoutNul > 0) {
    w.put(WarningKind::kNameWithoutNul,
          fmt::format("{} {} no terminating NUL: {}; a run prints {} to the end of the "
                      "record's first 240 bytes",
                      watch.namesWithoutNul, watch.namesWithoutNul == 1 ? "name has" : "names have",
                      namedUsers(watch.withoutNulNamed, watch.namesWithoutNul),
                      watch.namesWithoutNul == 1 ? "it" : "them"));
  }
  if (watch.namesWithControls > 0) {
    // The part about line feeds appears only if there are such names. Its number is included in
    // the first one and does not add to it.
    w.put(WarningKind::kNameControls,
          fmt::format("{} {} control characters{}: {}", watch.namesWithControls,
                      watch.namesWithControls == 1 ? "name holds" : "names hold",
                      watch.namesWithLineFeeds > 0
                          ? fmt::format(" ({} a line feed, which splits a run's report line)",
                                        watch.namesWithLineFeeds)
                          : "",
                      namedUsers(watch.controlsNamed, watch.namesWithControls)));
  }
}

void watchLayout(BoardReport& report) {
  // The layout and fileSize must both be set before this call. Records longer than the image are
  // noted because nothing past the image takes part in a decision.
  const std::uint32_t length = report.layout.recordLength;
  if (length > kImageSize) {
    report.warnings.put(
        WarningKind::kLongRecords,
        fmt::format("records are {} bytes long, not 240: a run decides on their first 240 bytes",
                    length));
  }
  // A length of 0 is ruled out before it divides. With records of 240 bytes a file of 1000 holds 4
  // of them, and 40 bytes are left over.
  if (report.layout.count > 0 && length > 0 && report.fileSize % length != 0) {
    report.warnings.put(
        WarningKind::kTrailingBytes,
        fmt::format("{} bytes after the last whole record: not a record; a run leaves them",
                    report.fileSize % length));
  }
}

std::vector<std::string> checkReasons(const BoardReport& report) {
  std::vector<std::string> reasons;
  if (const std::string problem = reportProblem(report); !problem.empty()) {
    reasons.push_back(problem);  // the look itself failed: nothing was checked
  }
  // Can stand beside the reasons from the warnings: a run that would fail and a faulty limits file
  // are both told, the run first.
  if (report.runStatus != 0) {
    reasons.push_back(
        fmt::format("a run here would end with status {}: {}", report.runStatus, report.runReason));
  }
  for (const Warning& w : report.warnings) {
    // The one place where the concern of a kind takes effect. A kind changed to or from kNote in
    // the table changes what makes a check fail.
    if (concernOf(w.kind) != Concern::kNote) reasons.push_back(w.text);
  }
  return reasons;
}

int runCheck(const ReportInput& input, std::FILE* err) {
  // A check needs only the totals and the warnings, so the rows are thrown away as they come.
  struct NoRows : RowSink {
    void row(const UserRow&) override {}
  } none;
  const BoardReport report = makeReport(input, none);
  const std::vector<std::string> reasons = checkReasons(report);
  for (const std::string& r : reasons) std::fprintf(err, "tolvane-report: %s\n", r.c_str());
  // Notes alone leave the check passed and are not printed. They appear only below, next to a
  // reason that failed it.
  if (reasons.empty()) return 0;
  // What the clock may have to do with it: a clock set forward marks many,
  // and the advice of the share alone would be to let them go.
  for (const Warning& w : report.warnings) {
    // Both kinds have the concern kNote, so checkReasons has left them out and no line is printed
    // twice.
    if (w.kind == WarningKind::kQuietBoard || w.kind == WarningKind::kFutureCalls) {
      std::fprintf(err, "tolvane-report: note: %s\n", w.text.c_str());
    }
  }
  return kCheckFailed;
}

}  // namespace tolvane::report
