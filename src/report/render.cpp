#include "report/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "expiry/calendar.h"
#include "platform/platform.h"
#include "util/cp437.h"

namespace tolvane::report {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kFlushAt = 1 << 16;

// A broken-down time counted as if it were UTC: the local time's seconds
// since 1970-01-01 00:00:00 of its own clock. Less the calendar time it came
// from, it is the zone's offset then, without tm_gmtoff (which Windows lacks).
std::int64_t localSeconds(const std::tm& tm) {
  return daysFromCivil(std::int64_t{tm.tm_year} + 1900, std::int64_t{tm.tm_mon} + 1, tm.tm_mday) *
             kSecondsPerDay +
         std::int64_t{tm.tm_hour} * 3600 + std::int64_t{tm.tm_min} * 60 + tm.tm_sec;
}

// The last call as the run counts it: a day 0 or a month 13 to 15 stands for
// the day or month it normalises to.
std::string lastCall(std::uint16_t word) {
  const CivilDate d = normalisedDate(packedLocalDate(word));
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string limitText(std::uint32_t limit) {
  if (limit == 0) return "-";
  if (limit > INT32_MAX) return "never";
  return std::to_string(limit);
}

Json limitJson(std::uint32_t limit) { return static_cast<std::int32_t>(limit); }

bool reportedNow(const UserRow& row) {
  return row.verdict == RowVerdict::kMarked || row.verdict == RowVerdict::kReported;
}

// The marks a user carries now, in a few letters.
const char* marksText(const UserRow& row) {
  return row.deleteMark ? (row.keepMark ? "delete+keep" : "delete") : (row.keepMark ? "keep" : "-");
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }

bool overridden(const BoardReport& report) {
  return std::any_of(report.limitOverride.begin(), report.limitOverride.end(),
                     [](bool b) { return b; });
}

std::uint32_t levelLimit(const BoardReport& report, std::size_t row) {
  return row < kPrivilegeSlots ? report.limits[row] : 0;
}

// A limit of so many days: not none, nor a negative number (never).
bool limitInDays(std::uint32_t limit) { return limit > 0 && limit <= INT32_MAX; }

std::string levelLabel(std::size_t row) {
  if (row == kPrivilegeSlots) return "other";
  if (row == kTwitSlot) return fmt::format("{}, {}", slotKeyword(kTwitSlot), kTwitSlot);
  return std::string(slotKeyword(row));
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

std::string dayCount(std::int64_t days) {
  return fmt::format("{} day{}", days, days == 1 ? "" : "s");
}

// Aligned columns for a terminal, no line of a user wider than kTextColumns:
// a long name is cut with an ellipsis. --all puts the reason and the day a
// user expires on a line of its own under each user; CSV and JSON keep every
// field whole.
class TextRenderer : public Renderer {
 public:
  TextRenderer(const RenderOptions& options, Output& out) : o_(options), out_(out) {}

  void head() override {
    out_.text += wrapped(fmt::format("Board {}, judged as a run at {}", o_.board,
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
                                 : report.limitsFile;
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
                         fitted(name, nameWidth), levelName(r.privilege), lastCall(r.lastCall),
                         r.expires ? localInstant(*r.expires, InstantForm::kText) : "-",
                         r.expires ? std::to_string(r.daysLeft) : "-");
    }
    // Users counted from 1, as a board's user editor counts them.
    return fmt::format("{:>7}  {}  {:<9}  {:>5}  {:<10}  {:>9}  {:<11}  {}", r.record + 1,
                       fitted(name, nameWidth), levelName(r.privilege), limitText(r.limit),
                       lastCall(r.lastCall), r.daysAway, marksText(r), verdictName(r.verdict));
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
                       levelLabel(i), limitText(levelLimit(report, i)), c.users, c.reported,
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
      t += fmt::format("{:<10}  {:>6}  {:>10}  {:>11}  {:>10}  {:>6}\n", levelLabel(i),
                       limitText(levelLimit(report, i)), c.awayToHalf, c.awayToLimit,
                       c.awayOverLimit, c.future);
    }
  }

  const RenderOptions& o_;
  Output& out_;
  std::uint64_t shown_ = 0;
};

bool plainInteger(const std::string& s) {
  std::size_t i = s.size() > 1 && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// A cell quoted where RFC 4180 needs it. A text that a spreadsheet would take
// as a formula (it starts with = + - @, a tab or a CR) gets a leading
// apostrophe, which makes it plain text; whole numbers stay as they are.
std::string csvField(const std::string& text) {
  std::string s = text;
  if (!s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos &&
      !plainInteger(s)) {
    s.insert(0, 1, '\'');
  }
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (const char c : s) {
    q += c;
    if (c == '"') q += '"';
  }
  return q + "\"";
}

// RFC 4180: a header row, CR LF line ends, quoted where needed.
class CsvRenderer : public Renderer {
 public:
  CsvRenderer(const RenderOptions& options, Output& out) : o_(options), out_(out) {}
  void head() override {
    if (o_.view == View::kSummary) {
      out_.text +=
          "level,limit,users,reported,within_7,within_30,kept,delete_mark,removed,away_to_half,"
          "away_to_limit,away_over_limit,future\r\n";
    } else {
      out_.text +=
          "record,name,privilege,level,limit,last_call,days_away,verdict,reason,expires,"
          "days_left,delete_mark,keep_mark,removed\r\n";
    }
  }
  void row(const UserRow& r) override {
    if (o_.view == View::kSummary || !viewShows(o_, r)) return;
    out_.text +=
        fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{}\r\n", r.record + 1,
                    csvField(cp437ToVisible(r.name)), r.privilege, csvField(levelName(r.privilege)),
                    static_cast<std::int32_t>(r.limit), lastCall(r.lastCall), r.daysAway,
                    verdictName(r.verdict), csvField(verdictReason(r)),
                    r.expires ? localInstant(*r.expires, InstantForm::kIso) : "",
                    r.expires ? std::to_string(r.daysLeft) : "", yesNo(r.deleteMark),
                    yesNo(r.keepMark), yesNo(r.removed));
    out_.flushIfLarge();
  }
  void tail(const BoardReport& report) override {
    if (o_.view != View::kSummary) return;
    for (std::size_t i = 0; i < kLevelRows; ++i) {
      const LevelCounts& c = report.levels[i];
      if (c.users == 0) continue;
      const std::uint32_t limit = levelLimit(report, i);
      // The days away against the limit: empty for a level without a limit in days.
      const std::string away =
          limitInDays(limit) ? fmt::format("{},{},{}", c.awayToHalf, c.awayToLimit, c.awayOverLimit)
                             : ",,";
      out_.text += fmt::format("{},{},{},{},{},{},{},{},{},{},{}\r\n", csvField(levelLabel(i)),
                               static_cast<std::int32_t>(limit), c.users, c.reported, c.within7,
                               c.within30, c.kept, c.deleteMarked, c.removed, away, c.future);
    }
  }

 private:
  const RenderOptions& o_;
  Output& out_;
};

// One document; the users are written one object at a time as they arrive.
class JsonRenderer : public Renderer {
 public:
  JsonRenderer(const RenderOptions& options, Output& out) : o_(options), out_(out) {}
  void head() override {
    out_.text +=
        "{\"board\":" + Json(o_.board).dump(-1, ' ', false, Json::error_handler_t::replace) +
        ",\"at\":" + Json(localInstant(o_.now, InstantForm::kIso)).dump() +
        ",\"view\":" + Json(viewName()).dump() + ",\"users\":[";
  }
  // Written member by member: the JSON library escapes the name, the one
  // member that comes from the file; every other member is a number or text
  // of the program's own.
  void row(const UserRow& r) override {
    if (o_.view == View::kSummary || !viewShows(o_, r)) return;
    std::string& t = out_.text;
    t += first_ ? "\n{\"record\":" : ",\n{\"record\":";
    first_ = false;
    t += std::to_string(r.record + 1);  // counted from 1, as in the text view
    t += ",\"name\":";
    t += Json(cp437ToUtf8(r.name)).dump(-1, ' ', false, Json::error_handler_t::replace);
    t += fmt::format(
        ",\"privilege\":{},\"level\":\"{}\",\"limit\":{},\"last_call\":\"{}\","
        "\"days_away\":{},\"verdict\":\"{}\",\"reason\":\"{}\",",
        r.privilege, levelName(r.privilege), static_cast<std::int32_t>(r.limit),
        lastCall(r.lastCall), r.daysAway, verdictName(r.verdict), verdictReason(r));
    if (r.expires) {
      t += fmt::format("\"expires\":\"{}\",\"days_left\":{},",
                       localInstant(*r.expires, InstantForm::kIso), r.daysLeft);
    } else {
      t += "\"expires\":null,\"days_left\":null,";
    }
    t += fmt::format("\"delete_mark\":{},\"keep_mark\":{},\"removed\":{}}}", r.deleteMark,
                     r.keepMark, r.removed);
    out_.flushIfLarge();
  }
  void tail(const BoardReport& report) override {
    Json limits = Json::object();
    for (std::size_t slot = 0; slot < kPrivilegeSlots; ++slot) {
      limits[std::string(slotKeyword(slot))] = limitJson(report.limits[slot]);
    }
    Json levels = Json::array();
    for (std::size_t i = 0; i < kLevelRows; ++i) {
      const LevelCounts& c = report.levels[i];
      if (c.users == 0) continue;
      const bool inDays = limitInDays(levelLimit(report, i));
      levels.push_back({{"level", levelLabel(i)},
                        {"limit", limitJson(levelLimit(report, i))},
                        {"users", c.users},
                        {"reported", c.reported},
                        {"within_7", c.within7},
                        {"within_30", c.within30},
                        {"kept", c.kept},
                        {"delete_mark", c.deleteMarked},
                        {"removed", c.removed},
                        {"away_to_half", inDays ? Json(c.awayToHalf) : Json(nullptr)},
                        {"away_to_limit", inDays ? Json(c.awayToLimit) : Json(nullptr)},
                        {"away_over_limit", inDays ? Json(c.awayOverLimit) : Json(nullptr)},
                        {"future", c.future}});
    }
    Json rest;
    rest["limits_file"] = report.limitsFile.empty() ? Json(nullptr) : Json(report.limitsFile);
    rest["limits"] = limits;
    Json options = Json::object();
    for (std::size_t slot = 0; slot < kPrivilegeSlots; ++slot) {
      if (report.limitOverride[slot]) {
        options[std::string(slotKeyword(slot))] = limitJson(report.limits[slot]);
      }
    }
    rest["limit_options"] = options;
    rest["run"] = {{"status", report.runStatus},
                   {"reason", report.runReason.empty() ? Json(nullptr) : Json(report.runReason)}};
    rest["summary"] = {{"users", report.usersRead}, {"reported", report.reported},
                       {"marked", report.marked},   {"delete_mark", report.deleteMarked},
                       {"removed", report.removed}, {"levels", levels}};
    Json warnings = Json::array();
    for (const Warning& w : report.warnings) warnings.push_back(w.text);
    rest["warnings"] = warnings;
    std::string restText = rest.dump(-1, ' ', false, Json::error_handler_t::replace);
    restText.front() = ',';  // the object continues the document
    out_.text += "\n]" + restText + "\n";
  }

 private:
  const char* viewName() const {
    switch (o_.view) {
      case View::kReported:
        return "reported";
      case View::kAll:
        return "all";
      case View::kWithin:
        return "within";
      case View::kSummary:
        return "summary";
    }
    return "";
  }
  const RenderOptions& o_;
  Output& out_;
  bool first_ = true;
};

}  // namespace

void Output::flushIfLarge() {
  if (text.size() < kFlushAt) return;
  if (file != nullptr) {
    flush();
  } else if (holdInBlocks) {
    held.push_back(std::move(text));
    text = std::string();
  }
}

void Output::flush() {
  if (file == nullptr) return;
  for (std::string& block : held) {
    failed = !platform::writeWhole(file, block.data(), block.size()) || failed;
    std::string().swap(block);
  }
  held.clear();
  if (!text.empty()) {
    failed = !platform::writeWhole(file, text.data(), text.size()) || failed;
    text.clear();
  }
}

bool viewShows(const RenderOptions& options, const UserRow& row) {
  switch (options.view) {
    case View::kReported:
      return reportedNow(row) || row.removed;
    case View::kAll:
      return true;
    case View::kWithin:
      // Not expired yet, last call after now included: a user dated in the
      // future expires too once the date has passed.
      return (row.verdict == RowVerdict::kActive || row.verdict == RowVerdict::kFuture) &&
             row.expires && row.daysLeft <= options.withinDays;
    case View::kSummary:
      return false;
  }
  return false;
}

std::unique_ptr<Renderer> makeRenderer(const RenderOptions& options, Output& out) {
  switch (options.format) {
    case Format::kText:
      return std::make_unique<TextRenderer>(options, out);
    case Format::kCsv:
      return std::make_unique<CsvRenderer>(options, out);
    case Format::kJson:
      return std::make_unique<JsonRenderer>(options, out);
  }
  return nullptr;
}

std::optional<std::int64_t> utcOffsetAt(std::int64_t t) {
  std::tm tm{};
  if (!platform::localTimeOf(t, tm)) return std::nullopt;
  return localSeconds(tm) - t;
}

std::string localInstant(std::int64_t t, InstantForm form) {
  std::tm tm{};
  if (!platform::localTimeOf(t, tm)) return "?";
  const std::int64_t offset = localSeconds(tm) - t;
  const std::int64_t size = offset < 0 ? -offset : offset;
  std::string zone =
      fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', size / 3600, size / 60 % 60);
  if (size % 60 != 0) zone += fmt::format(":{:02}", size % 60);
  const bool text = form == InstantForm::kText;
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}{}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, text ? ' ' : 'T', tm.tm_hour, tm.tm_min, tm.tm_sec,
                     text ? " " : "", zone);
}

std::string localTime(std::int64_t t, char separator) {
  std::tm tm{};
  if (!platform::localTimeOf(t, tm)) return "?";
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, separator, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace tolvane::report
