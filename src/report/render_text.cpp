// The text views: aligned columns for a terminal.
#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/run/exit_status.h"
#include "report/render_base.h"
#include "util/cp437.h"
#include "util/i18n.h"

namespace tolvane::report {
namespace {

using i18n::tr;
using i18n::trn;

// The marks a user carries now, in a few letters.
const char* marksText(bool deleteMark, bool keepMark) {
  // TRANSLATORS: the marks a user carries, in the column "Marks" of
  // tolvane-report's text views: keep them short.
  return deleteMark ? (keepMark ? tr("delete+keep") : tr("delete")) : (keepMark ? tr("keep") : "-");
}

// A verdict in the text views; CSV and JSON keep verdictName's word.
const char* verdictShown(RowVerdict v) {
  // TRANSLATORS: the verdicts of the column "Verdict" of tolvane-report's text
  // views, one word each (hyphens for blanks), at most 13 characters.
  switch (v) {
    case RowVerdict::kMarked:
      return tr("marked");
    case RowVerdict::kReported:
      return tr("reported");
    case RowVerdict::kActive:
      return tr("active");
    case RowVerdict::kNoLimit:
      return tr("no-limit");
    case RowVerdict::kUnknownLevel:
      return tr("unknown-level");
    case RowVerdict::kFuture:
      return tr("future");
    case RowVerdict::kKept:
      return tr("kept");
    case RowVerdict::kFirstRecord:
      return tr("first-record");
  }
  return "";
}
constexpr RowVerdict kVerdicts[] = {RowVerdict::kMarked,       RowVerdict::kReported,
                                    RowVerdict::kActive,       RowVerdict::kNoLimit,
                                    RowVerdict::kUnknownLevel, RowVerdict::kFuture,
                                    RowVerdict::kKept,         RowVerdict::kFirstRecord};

// A cell of a column: text padded with blanks to width characters (as
// displayWidth counts them), on the left for a right-aligned column.
std::string cell(const std::string& text, std::size_t width, bool right = false) {
  const std::size_t shown = displayWidth(text);
  const std::string pad(width > shown ? width - shown : 0, ' ');
  return right ? pad + text : text + pad;
}

// A column's width: at least fewest, and as wide as its title or its widest
// word.
std::size_t widthOf(std::size_t fewest, std::initializer_list<std::string_view> words) {
  std::size_t width = fewest;
  for (const std::string_view w : words) width = std::max(width, displayWidth(w));
  return width;
}

constexpr std::size_t kNameColumns = 22;
constexpr std::size_t kFewestNameColumns = 4;
constexpr std::size_t kIndent = 9;  // continuation lines start under the name

// A name in exactly width characters: padded with blanks, or cut and ended
// with an ellipsis. Characters are counted as displayWidth counts them, one
// per code point.
std::string fitted(const std::string& visible, std::size_t width) {
  const std::size_t shown = displayWidth(visible);
  if (shown <= width) return visible + std::string(width - shown, ' ');
  std::size_t points = 0;
  std::size_t cut = 0;
  for (; cut < visible.size(); ++cut) {
    if ((static_cast<unsigned char>(visible[cut]) & 0xC0) == 0x80) continue;
    if (points + 1 == width) break;
    ++points;
  }
  return visible.substr(0, cut) + "\xE2\x80\xA6";  // U+2026 HORIZONTAL ELLIPSIS
}

// A line of text, broken at blanks into lines of at most kTextColumns
// characters, each after the first indented by two; a word longer than that
// stays whole.
std::string wrapped(std::string_view line) {
  std::string out;
  std::size_t indent = 0;
  for (;;) {
    // The byte after as many characters as fit, and the last blank before it.
    std::size_t end = 0;
    std::size_t blank = std::string_view::npos;
    for (std::size_t chars = 0; end < line.size(); ++end) {
      if ((static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) continue;
      if (chars == kTextColumns - indent) break;
      if (line[end] == ' ' && end > 0) blank = end;
      ++chars;
    }
    if (end == line.size()) break;  // the rest fits
    if (line[end] == ' ') blank = end;
    if (blank == std::string_view::npos) blank = line.find(' ', end);
    if (blank == std::string_view::npos) break;
    std::size_t cut = blank;
    while (cut > 0 && line[cut - 1] == ' ') --cut;
    out.append(indent, ' ');
    out.append(line.substr(0, cut));
    out += '\n';
    line.remove_prefix(std::min(line.find_first_not_of(' ', blank), line.size()));
    if (line.empty()) return out;
    indent = 2;
  }
  out.append(indent, ' ');
  out.append(line);
  out += '\n';
  return out;
}

// A level's row as the summary shows it: TWIT's row holds the users of the
// value 9 too, "TWIT (9)". CSV and JSON keep their own label.
std::string levelShown(std::size_t row) {
  if (row == kTwitSlot) return fmt::format("{} ({})", slotKeyword(kTwitSlot), kTwitSlot);
  // TRANSLATORS: the row of the summary for privilege values without a level.
  if (row == kPrivilegeSlots) return tr("other");
  return levelLabel(row);
}

std::string dayCount(std::int64_t days) {
  return say(trn("{} day", "{} days", static_cast<std::uint64_t>(days < 0 ? -days : days)), days);
}

// A column of a table: its width in characters, and its alignment. A last
// column of width 0 is not padded.
struct Column {
  std::size_t width;
  bool right;
};

// Cells in their columns, two blanks apart, and a line end.
std::string tableLine(const std::vector<Column>& columns, const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
    if (i > 0) line += "  ";
    line += columns[i].width == 0 ? cells[i] : cell(cells[i], columns[i].width, columns[i].right);
  }
  return line;
}

// The width of a table's columns, separators included, less the one at skip.
std::size_t tableWidth(const std::vector<Column>& columns, std::size_t skip) {
  std::size_t width = 2 * (columns.size() - 1);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != skip) width += columns[i].width;
  }
  return width;
}

// The widest verdict of the text views.
std::size_t widestVerdict() {
  std::size_t width = displayWidth(tr("Verdict"));
  for (const RowVerdict v : kVerdicts) width = std::max(width, displayWidth(verdictShown(v)));
  return width;
}

// Aligned columns for a terminal, no line of a user wider than kTextColumns:
// a long name is cut with an ellipsis. The columns are as wide as their
// titles and words in the language in use, the name's narrower if they need
// its room. --all puts the reason and the day a user expires on a line of its
// own under each user; CSV and JSON keep every field whole.
class TextRenderer : public RendererBase {
 public:
  TextRenderer(const RenderOptions& options, Output& out) : RendererBase(options, out) {
    const std::size_t number = widthOf(7, {tr("No.")});
    const std::size_t level = widthOf(9, {tr("Level")});
    const std::size_t lastCall = widthOf(10, {tr("Last call")});
    if (o_.view == View::kWithin) {
      columns_ = {{number, true},
                  {kNameColumns, false},
                  {level, false},
                  {lastCall, false},
                  {widthOf(26, {tr("Expires")}), false},
                  {widthOf(9, {tr("Days left")}), true}};
    } else {
      columns_ = {{number, true},
                  {kNameColumns, false},
                  {level, false},
                  {widthOf(5, {tr("Limit"), tr("never")}), true},
                  {lastCall, false},
                  {widthOf(9, {tr("Days away")}), true},
                  {widthOf(11, {tr("Marks"), marksText(true, true), marksText(true, false),
                                marksText(false, true)}),
                   false},
                  {0, false}};
    }
    // The widest line of a user within kTextColumns: the name gives up room.
    std::size_t rest = tableWidth(columns_, 1);
    if (o_.view != View::kWithin) rest += widestVerdict();
    const std::size_t room = rest < kTextColumns ? kTextColumns - rest : 0;
    columns_[1].width = std::max(kFewestNameColumns, std::min(kNameColumns, room));
  }

  void head() override {
    out_.text += wrapped(say(tr("Board {0}, judged as a run at {1}"),
                             o_.shownBoard.empty() ? o_.board : o_.shownBoard,
                             localInstant(o_.now, InstantForm::kText)));
    if (o_.view == View::kSummary) return;
    out_.text += "\n";
    const std::string name = fitted(tr("Name"), columns_[1].width);
    if (o_.view == View::kWithin) {
      out_.text += tableLine(columns_, {tr("No."), name, tr("Level"), tr("Last call"),
                                        tr("Expires"), tr("Days left")}) +
                   "\n";
      return;
    }
    out_.text += tableLine(columns_, {tr("No."), name, tr("Level"), tr("Limit"), tr("Last call"),
                                      tr("Days away"), tr("Marks"), tr("Verdict")}) +
                 "\n";
    if (o_.view == View::kAll) {
      out_.text += std::string(kIndent, ' ') + tr("Reason; when the user expires") + "\n";
    }
  }

  void row(const UserRow& r) override {
    if (!viewShows(o_, r)) return;
    ++shown_;
    const std::string name = cp437ToVisible(r.name);
    const std::size_t nameWidth = columns_[1].width;
    std::string line = userLine(r, name, nameWidth);
    // A number wider than its column (a limit of millions of days) takes
    // its room from the name.
    const std::size_t wide = displayWidth(line);
    if (wide > kTextColumns) {
      const std::size_t over = wide - kTextColumns;
      line = userLine(r, name, std::max(kFewestNameColumns, nameWidth - std::min(over, nameWidth)));
    }
    out_.text += line;
    out_.text += '\n';
    if (o_.view == View::kAll) {
      // The reason, then when the user expires; on two lines if one would be
      // too wide.
      const std::string reason = verdictReason(r);
      const std::string expires =
          r.expires ? say(tr("expires {0}, in {1}"), localInstant(*r.expires, InstantForm::kText),
                          dayCount(r.daysLeft))
                    : std::string();
      const std::string indent(kIndent, ' ');
      if (expires.empty()) {
        out_.text += indent + reason + "\n";
      } else if (kIndent + displayWidth(reason) + 2 + displayWidth(expires) <= kTextColumns) {
        out_.text += indent + reason + "; " + expires + "\n";
      } else {
        out_.text += indent + reason + ";\n" + indent + expires + "\n";
      }
    }
    out_.flushIfLarge();
  }

  void tail(const BoardReport& report) override {
    std::string& t = out_.text;
    if (o_.view == View::kSummary) {
      summary(report);
    } else if (shown_ == 0) {
      t += o_.view == View::kWithin ? tr("(nobody expires within that time)\n")
                                    : tr("(nobody in this view)\n");
    }
    t += "\n";
    const std::string from = report.limitsFile.empty()
                                 ? say(tr("no limits file {}"), report.limitsPath)
                                 : report.limitsPath;
    t += wrapped(overridden(report)
                     ? say(tr("Limits ({}, and --limit): {}"), from, limitsLine(report))
                     : say(tr("Limits ({}): {}"), from, limitsLine(report)));
    const std::string moment = momentText(o_.now, o_.atGiven);
    if (report.status != ReportStatus::kCannotOpen) {
      // A run that would not end with 0 writes no mark.
      const bool runMarks = report.runStatus == 0;
      if (runMarks) {
        // TRANSLATORS: {0} is "now" or "at TIME"; {1} of {2} users reported,
        // {3} of them newly marked, {4} marked before.
        t += wrapped(say(trn("A run {0} would report {1} of {2} user: {3} newly marked, {4} "
                             "marked before.",
                             "A run {0} would report {1} of {2} users: {3} newly marked, {4} "
                             "marked before.",
                             report.usersRead),
                         moment, report.reported, report.usersRead, report.marked,
                         report.reported - report.marked));
      } else if (report.runStatus == static_cast<int>(ExitStatus::kCannotWrite)) {
        t += wrapped(say(trn("A run {0} would report {1} of {2} user but end with status {3} and "
                             "write no mark: it marks nobody.",
                             "A run {0} would report {1} of {2} users but end with status {3} and "
                             "write no mark: it marks nobody.",
                             report.usersRead),
                         moment, report.reported, report.usersRead, report.runStatus));
      } else {
        t += wrapped(say(tr("A run {0} would end with status {1} and mark nobody."), moment,
                         report.runStatus));
      }
      // TRANSLATORS: {0} users removed, {1} of them marked by the run, {2}
      // marked already.
      t += wrapped(say(trn("The board's maintenance then removes {0} user: {1} the run marks, {2} "
                           "already marked.",
                           "The board's maintenance then removes {0} users: {1} the run marks, "
                           "{2} already marked.",
                           report.removed),
                       report.removed, runMarks ? report.marked : 0, report.deleteMarked));
    }
    if (report.runStatus != 0) {
      t += wrapped(say(tr("A run here would end with status {0}: {1}."), report.runStatus,
                       report.runReason));
    }
  }

 private:
  static std::string limitsLine(const BoardReport& report) {
    std::string s;
    for (std::size_t slot = 0; slot < kPrivilegeSlots; ++slot) {
      if (report.limits[slot] == 0) continue;
      s += fmt::format("{}{} {}{}", s.empty() ? "" : ", ", slotKeyword(slot),
                       limitShown(report.limits[slot]),
                       report.limitOverride[slot] ? " (--limit)" : "");
    }
    return s.empty() ? tr("none: nobody expires") : say(tr("{}; other levels none"), s);
  }

  // A limit in the text views: "never" in the language in use.
  static std::string limitShown(std::uint32_t limit) {
    return limitNeverReached(limit) && limit != 0 ? tr("never") : limitText(limit);
  }

  // The columns of one user, the name in nameWidth characters.
  std::string userLine(const UserRow& r, const std::string& name, std::size_t nameWidth) const {
    std::vector<Column> columns = columns_;
    columns[1].width = nameWidth;
    if (o_.view == View::kWithin) {
      return tableLine(columns, {std::to_string(r.record + 1), fitted(name, nameWidth),
                                 levelName(r.privilege), lastCallText(r.lastCall),
                                 r.expires ? localInstant(*r.expires, InstantForm::kText) : "-",
                                 r.expires ? std::to_string(r.daysLeft) : "-"});
    }
    // Users counted from 1, as a board's user editor counts them.
    return tableLine(columns,
                     {std::to_string(r.record + 1), fitted(name, nameWidth), levelName(r.privilege),
                      limitShown(r.limit), lastCallText(r.lastCall), std::to_string(r.daysAway),
                      marksText(r.deleteMark, r.keepMark), verdictShown(r.verdict)});
  }

  // One line per level with users, then, per level with a limit in days, how
  // far its users are from it: a few lines whatever the board's size.
  void summary(const BoardReport& report) {
    std::string& t = out_.text;
    const std::vector<std::string> titles = {tr("Level"),    tr("Limit"),    tr("Users"),
                                             tr("Reported"), tr("In 7 d"),   tr("In 30 d"),
                                             tr("Kept"),     tr("Del.mark"), tr("Removed")};
    constexpr std::size_t kFewest[] = {10, 6, 7, 8, 6, 7, 5, 8, 7};
    std::vector<Column> counts;
    for (std::size_t i = 0; i < titles.size(); ++i) {
      counts.push_back({widthOf(kFewest[i], {titles[i]}), i > 0});
    }
    counts[0].width = widthOf(counts[0].width, {tr("other")});
    counts[1].width = widthOf(counts[1].width, {tr("never")});
    t += '\n';
    t += tableLine(counts, titles);
    t += '\n';
    for (std::size_t i = 0; i < kLevelRows; ++i) {
      const LevelCounts& c = report.levels[i];
      if (c.users == 0) continue;
      t += tableLine(counts,
                     {levelShown(i), limitShown(levelLimit(report, i)), std::to_string(c.users),
                      std::to_string(c.reported), std::to_string(c.within7),
                      std::to_string(c.within30), std::to_string(c.kept),
                      std::to_string(c.deleteMarked), std::to_string(c.removed)}) +
           "\n";
    }
    const std::vector<std::string> awayTitles = {tr("Days away"),  tr("Limit"),
                                                 tr("Up to half"), tr("Up to limit"),
                                                 tr("Over limit"), tr("Future")};
    constexpr std::size_t kFewestAway[] = {10, 6, 10, 11, 10, 6};
    std::vector<Column> away;
    for (std::size_t i = 0; i < awayTitles.size(); ++i) {
      away.push_back({widthOf(kFewestAway[i], {awayTitles[i]}), i > 0});
    }
    away[0].width = widthOf(away[0].width, {tr("other")});
    bool headed = false;
    for (std::size_t i = 0; i < kLevelRows; ++i) {
      const LevelCounts& c = report.levels[i];
      if (c.users == 0 || !limitInDays(levelLimit(report, i))) continue;
      if (!headed) {
        t += '\n';
        t += tableLine(away, awayTitles);
        t += '\n';
        headed = true;
      }
      t += tableLine(away, {levelShown(i), limitShown(levelLimit(report, i)),
                            std::to_string(c.awayToHalf), std::to_string(c.awayToLimit),
                            std::to_string(c.awayOverLimit), std::to_string(c.future)}) +
           "\n";
    }
  }

  std::vector<Column> columns_;
  std::uint64_t shown_ = 0;
};
}  // namespace

std::unique_ptr<Renderer> makeTextRenderer(const RenderOptions& options, Output& out) {
  return std::make_unique<TextRenderer>(options, out);
}

}  // namespace tolvane::report
