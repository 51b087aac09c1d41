// The text views: aligned columns for a terminal.
#include <fmt/format.h>

#include "core/run/exit_status.h"
#include "report/render_base.h"
#include "util/cp437.h"

namespace tolvane::report {
namespace {

// The marks a user carries now, in a few letters.
const char* marksText(const UserRow& row) {
  return row.deleteMark ? (row.keepMark ? "delete+keep" : "delete") : (row.keepMark ? "keep" : "-");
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
  return levelLabel(row);
}

std::string dayCount(std::int64_t days) {
  return fmt::format("{} day{}", days, days == 1 ? "" : "s");
}

// Aligned columns for a terminal, no line of a user wider than kTextColumns:
// a long name is cut with an ellipsis. --all puts the reason and the day a
// user expires on a line of its own under each user; CSV and JSON keep every
// field whole.
class TextRenderer : public RendererBase {
 public:
  TextRenderer(const RenderOptions& options, Output& out) : RendererBase(options, out) {}

  void head() override {
    out_.text += wrapped(fmt::format("Board {}, judged as a run at {}",
                                     o_.shownBoard.empty() ? o_.board : o_.shownBoard,
                                     localInstant(o_.now, InstantForm::kText)));
    if (o_.view == View::kSummary) return;
    out_.text += "\n";
    const std::string name = fitted("Name", kNameColumns);
    if (o_.view == View::kWithin) {
      out_.text += fmt::format("{:>7}  {}  {:<9}  {:<10}  {:<26}  {:>9}\n", "No.", name, "Level",
                               "Last call", "Expires", "Days left");
      return;
    }
    out_.text += fmt::format("{:>7}  {}  {:<9}  {:>5}  {:<10}  {:>9}  {:<11}  Verdict\n", "No.",
                             name, "Level", "Limit", "Last call", "Days away", "Marks");
    if (o_.view == View::kAll) {
      out_.text += std::string(kIndent, ' ') + "Reason; when the user expires\n";
    }
  }

  void row(const UserRow& r) override {
    if (!viewShows(o_, r)) return;
    ++shown_;
    const std::string name = cp437ToVisible(r.name);
    std::string line = userLine(r, name, kNameColumns);
    // A number wider than its column (a limit of millions of days) takes
    // its room from the name.
    const std::size_t wide = displayWidth(line);
    if (wide > kTextColumns) {
      const std::size_t over = wide - kTextColumns;
      line = userLine(r, name,
                      std::max(kFewestNameColumns, kNameColumns - std::min(over, kNameColumns)));
    }
    out_.text += line;
    out_.text += '\n';
    if (o_.view == View::kAll) {
      // The reason, then when the user expires; on two lines if one would be
      // too wide.
      const std::string reason = verdictReason(r);
      const std::string expires =
          r.expires ? fmt::format("expires {}, in {}", localInstant(*r.expires, InstantForm::kText),
                                  dayCount(r.daysLeft))
                    : std::string();
      const std::string indent(kIndent, ' ');
      if (expires.empty()) {
        out_.text += indent + reason + "\n";
      } else if (kIndent + displayWidth(reason) + 2 + expires.size() <= kTextColumns) {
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
      t += o_.view == View::kWithin ? "(nobody expires within that time)\n"
                                    : "(nobody in this view)\n";
    }
    t += "\n";
    const std::string from = report.limitsFile.empty()
                                 ? fmt::format("no limits file {}", report.limitsPath)
                                 : report.limitsPath;
    t += wrapped(fmt::format("Limits ({}{}): {}", from, overridden(report) ? ", and --limit" : "",
                             limitsLine(report)));
    const std::string moment = momentText(o_.now, o_.atGiven);
    if (report.status != ReportStatus::kCannotOpen) {
      // A run that would not end with 0 writes no mark.
      const bool runMarks = report.runStatus == 0;
      if (runMarks) {
        t += wrapped(fmt::format(
            "A run {} would report {} of {} users: {} newly marked, {} marked before.", moment,
            report.reported, report.usersRead, report.marked, report.reported - report.marked));
      } else if (report.runStatus == static_cast<int>(ExitStatus::kCannotWrite)) {
        t += wrapped(fmt::format(
            "A run {} would report {} of {} users but end with status {} and write no mark: it "
            "marks nobody.",
            moment, report.reported, report.usersRead, report.runStatus));
      } else {
        t += wrapped(fmt::format("A run {} would end with status {} and mark nobody.", moment,
                                 report.runStatus));
      }
      t += wrapped(fmt::format(
          "The board's maintenance then removes {}: {} the run marks, {} already marked.",
          report.removed == 1 ? "1 user" : fmt::format("{} users", report.removed),
          runMarks ? report.marked : 0, report.deleteMarked));
    }
    if (report.runStatus != 0) {
      t += wrapped(fmt::format("A run here would end with status {}: {}.", report.runStatus,
                               report.runReason));
    }
  }

 private:
  static std::string limitsLine(const BoardReport& report) {
    std::string s;
    for (std::size_t slot = 0; slot < kPrivilegeSlots; ++slot) {
      if (report.limits[slot] == 0) continue;
      s += fmt::format("{}{} {}{}", s.empty() ? "" : ", ", slotKeyword(slot),
                       limitText(report.limits[slot]),
                       report.limitOverride[slot] ? " (--limit)" : "");
    }
    return s.empty() ? "none: nobody expires" : s + "; other levels none";
  }

  // The columns of one user, the name in nameWidth characters.
  std::string userLine(const UserRow& r, const std::string& name, std::size_t nameWidth) const {
    if (o_.view == View::kWithin) {
      return fmt::format("{:>7}  {}  {:<9}  {:<10}  {:<26}  {:>9}", r.record + 1,
                         fitted(name, nameWidth), levelName(r.privilege), lastCallText(r.lastCall),
                         r.expires ? localInstant(*r.expires, InstantForm::kText) : "-",
                         r.expires ? std::to_string(r.daysLeft) : "-");
    }
    // Users counted from 1, as a board's user editor counts them.
    return fmt::format("{:>7}  {}  {:<9}  {:>5}  {:<10}  {:>9}  {:<11}  {}", r.record + 1,
                       fitted(name, nameWidth), levelName(r.privilege), limitText(r.limit),
                       lastCallText(r.lastCall), r.daysAway, marksText(r), verdictName(r.verdict));
  }

  // One line per level with users, then, per level with a limit in days, how
  // far its users are from it: a few lines whatever the board's size.
  void summary(const BoardReport& report) {
    std::string& t = out_.text;
    t += fmt::format("\n{:<10}  {:>6}  {:>7}  {:>8}  {:>6}  {:>7}  {:>5}  {:>8}  {:>7}\n", "Level",
                     "Limit", "Users", "Reported", "In 7 d", "In 30 d", "Kept", "Del.mark",
                     "Removed");
    for (std::size_t i = 0; i < kLevelRows; ++i) {
      const LevelCounts& c = report.levels[i];
      if (c.users == 0) continue;
      t += fmt::format("{:<10}  {:>6}  {:>7}  {:>8}  {:>6}  {:>7}  {:>5}  {:>8}  {:>7}\n",
                       levelShown(i), limitText(levelLimit(report, i)), c.users, c.reported,
                       c.within7, c.within30, c.kept, c.deleteMarked, c.removed);
    }
    bool headed = false;
    for (std::size_t i = 0; i < kLevelRows; ++i) {
      const LevelCounts& c = report.levels[i];
      if (c.users == 0 || !limitInDays(levelLimit(report, i))) continue;
      if (!headed) {
        t += fmt::format("\n{:<10}  {:>6}  {:>10}  {:>11}  {:>10}  {:>6}\n", "Days away", "Limit",
                         "Up to half", "Up to limit", "Over limit", "Future");
        headed = true;
      }
      t += fmt::format("{:<10}  {:>6}  {:>10}  {:>11}  {:>10}  {:>6}\n", levelShown(i),
                       limitText(levelLimit(report, i)), c.awayToHalf, c.awayToLimit,
                       c.awayOverLimit, c.future);
    }
  }

  std::uint64_t shown_ = 0;
};
}  // namespace

std::unique_ptr<Renderer> makeTextRenderer(const RenderOptions& options, Output& out) {
  return std::make_unique<TextRenderer>(options, out);
}

}  // namespace tolvane::report
