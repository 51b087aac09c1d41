#include "report/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "expiry/calendar.h"
#include "platform/platform.h"
#include "report/cp437.h"

namespace tolvane::report {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kFlushAt = 1 << 16;

// The last call as the run counts it: a day 0 or a month 13 to 15 stands for
// the day or month it normalises to.
std::string lastCall(std::uint16_t word) {
  const CivilDate d = normalisedDate(decodePackedDate(word));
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

std::string levelLabel(std::size_t row) {
  if (row == kPrivilegeSlots) return "other";
  if (row == kTwitSlot) return fmt::format("{}, {}", slotKeyword(kTwitSlot), kTwitSlot);
  return std::string(slotKeyword(row));
}

// Aligned columns for a terminal; names are padded to a common width.
class TextRenderer : public Renderer {
 public:
  TextRenderer(const RenderOptions& options, Output& out) : o_(options), out_(out) {}

  void head() override {
    out_.text += fmt::format("Board {}, judged as a run at {}\n", o_.board, localTime(o_.now, ' '));
    if (o_.view == View::kSummary) return;
    out_.text += "\n";
    std::string line = fmt::format("{:>7}  {:<24}  {:<9}  {:>6}  {:<10}  {:>9}  {:<11}", "No.",
                                   "Name", "Level", "Limit", "Last call", "Days away", "Marks");
    if (o_.view == View::kReported) line += "  Verdict";
    if (o_.view == View::kAll)
      line += fmt::format("  {:<13}  {:<19}  {:>9}  Reason", "Verdict", "Expires", "Days left");
    if (o_.view == View::kWithin) line += fmt::format("  {:<19}  {:>9}", "Expires", "Days left");
    out_.text += line + "\n";
  }

  void row(const UserRow& r) override {
    if (!viewShows(o_, r)) return;
    ++shown_;
    const std::string name = cp437ToVisible(r.name);
    const std::size_t pad = 24 - std::min<std::size_t>(24, displayWidth(name));
    // Users counted from 1, as a board's user editor counts them.
    std::string line =
        fmt::format("{:>7}  {}{}  {:<9}  {:>6}  {:<10}  {:>9}  {:<11}", r.record + 1, name,
                    std::string(pad, ' '), levelName(r.privilege), limitText(r.limit),
                    lastCall(r.lastCall), r.daysAway, marksText(r));
    const std::string expires = r.expires ? localTime(*r.expires, ' ') : "-";
    const std::string left = r.expires ? std::to_string(r.daysLeft) : "-";
    if (o_.view == View::kReported) line += fmt::format("  {}", verdictName(r.verdict));
    if (o_.view == View::kAll) {
      line += fmt::format("  {:<13}  {:<19}  {:>9}  {}", verdictName(r.verdict), expires, left,
                          verdictReason(r));
    }
    if (o_.view == View::kWithin) line += fmt::format("  {:<19}  {:>9}", expires, left);
    out_.text += line + "\n";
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
    t += fmt::format("Limits ({}{}): {}\n", from, overridden(report) ? ", and --limit" : "",
                     limitsLine(report));
    const std::string moment = momentText(o_.now, o_.atGiven);
    if (report.status != ReportStatus::kCannotOpen) {
      // A run that would not end with 0 writes no mark.
      const bool runMarks = report.runStatus == 0;
      if (runMarks) {
        t += fmt::format(
            "A run {} would report {} of {} users: {} newly marked, {} marked before.\n", moment,
            report.reported, report.usersRead, report.marked, report.reported - report.marked);
      } else if (report.runStatus == static_cast<int>(ExitStatus::kCannotWrite)) {
        t += fmt::format(
            "A run {} would report {} of {} users but end with status {} and write no mark: it "
            "marks nobody.\n",
            moment, report.reported, report.usersRead, report.runStatus);
      } else {
        t += fmt::format("A run {} would end with status {} and mark nobody.\n", moment,
                         report.runStatus);
      }
      t += fmt::format(
          "The board's maintenance then removes {}: {} the run marks, {} already "
          "marked.\n",
          report.removed == 1 ? "1 user" : fmt::format("{} users", report.removed),
          runMarks ? report.marked : 0, report.deleteMarked);
    }
    if (report.runStatus != 0) {
      t += fmt::format("A run here would end with status {}: {}.\n", report.runStatus,
                       report.runReason);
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

  void summary(const BoardReport& report) {
    std::string& t = out_.text;
    t += fmt::format("\n{:<10}  {:>6}  {:>7}  {:>8}  {:>6}  {:>7}  {:>5}  {:>8}  {:>7}\n", "Level",
                     "Limit", "Users", "Reported", "In 7 d", "In 30 d", "Kept", "Del.mark",
                     "Removed");
    for (std::size_t i = 0; i < kLevelRows; ++i) {
      const LevelCounts& c = report.levels[i];
      if (c.users == 0) continue;
      const std::uint32_t limit = i < kPrivilegeSlots ? report.limits[i] : 0;
      t += fmt::format("{:<10}  {:>6}  {:>7}  {:>8}  {:>6}  {:>7}  {:>5}  {:>8}  {:>7}\n",
                       levelLabel(i), limitText(limit), c.users, c.reported, c.within7, c.within30,
                       c.kept, c.deleteMarked, c.removed);
    }
    for (std::size_t i = 0; i < kLevelRows; ++i) {
      const LevelCounts& c = report.levels[i];
      if (c.daysAway.empty()) continue;
      histogram(levelLabel(i), i < kPrivilegeSlots ? report.limits[i] : 0, c.daysAway);
    }
  }

  // Days away of one level in up to 12 bars, the bar holding the limit marked.
  void histogram(const std::string& label, std::uint32_t limit,
                 const std::vector<std::uint32_t>& days) {
    std::size_t last = 0;
    for (std::size_t d = 0; d < days.size(); ++d) {
      if (days[d] != 0) last = d;
    }
    const bool limited = limit > 0 && limit <= INT32_MAX;
    const std::size_t top = std::min<std::size_t>(
        days.size() - 1, std::max<std::size_t>(last, limited ? limit + limit / 5 : 0));
    // At most 12 bars of step days each; no bar begins after top.
    const std::size_t step = (top + 12) / 12;
    const std::size_t bins = (top + step) / step;
    std::vector<std::uint64_t> counts(bins);
    for (std::size_t d = 0; d <= top; ++d) counts[std::min(bins - 1, d / step)] += days[d];
    const std::uint64_t most =
        std::max<std::uint64_t>(1, *std::max_element(counts.begin(), counts.end()));
    const std::size_t barWidth = o_.width > 48 ? o_.width - 40 : 8;
    std::string& t = out_.text;
    t += fmt::format("\nDays away, {} (limit {}):\n", label, limitText(limit));
    for (std::size_t b = 0; b < bins; ++b) {
      const std::size_t from = b * step;
      const std::size_t to = b + 1 == bins ? top : from + step - 1;
      const auto bar = static_cast<std::size_t>(counts[b] * barWidth / most);
      const bool cut = limited && limit >= from && limit <= to;
      const std::string range = b + 1 == bins && top == days.size() - 1
                                    ? fmt::format("{:>5}+", from)
                                    : fmt::format("{:>5}-{:<5}", from, to);
      t += fmt::format("  {:<11} |{}{} {}{}\n", range, std::string(bar, '#'),
                       std::string(barWidth - bar, ' '), counts[b], cut ? "  <- limit" : "");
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
      out_.text += "level,limit,users,reported,within_7,within_30,kept,delete_mark,removed\r\n";
    } else {
      out_.text +=
          "record,name,privilege,level,limit,last_call,days_away,verdict,reason,expires,"
          "days_left,delete_mark,keep_mark,removed\r\n";
    }
  }
  void row(const UserRow& r) override {
    if (o_.view == View::kSummary || !viewShows(o_, r)) return;
    out_.text += fmt::format(
        "{},{},{},{},{},{},{},{},{},{},{},{},{},{}\r\n", r.record, csvField(cp437ToVisible(r.name)),
        r.privilege, csvField(levelName(r.privilege)), static_cast<std::int32_t>(r.limit),
        lastCall(r.lastCall), r.daysAway, verdictName(r.verdict), csvField(verdictReason(r)),
        r.expires ? localTime(*r.expires, 'T') : "", r.expires ? std::to_string(r.daysLeft) : "",
        yesNo(r.deleteMark), yesNo(r.keepMark), yesNo(r.removed));
    out_.flushIfLarge();
  }
  void tail(const BoardReport& report) override {
    if (o_.view != View::kSummary) return;
    for (std::size_t i = 0; i < kLevelRows; ++i) {
      const LevelCounts& c = report.levels[i];
      if (c.users == 0) continue;
      const std::int32_t limit =
          i < kPrivilegeSlots ? static_cast<std::int32_t>(report.limits[i]) : 0;
      out_.text +=
          fmt::format("{},{},{},{},{},{},{},{},{}\r\n", csvField(levelLabel(i)), limit, c.users,
                      c.reported, c.within7, c.within30, c.kept, c.deleteMarked, c.removed);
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
        ",\"at\":" + Json(localTime(o_.now, 'T')).dump() + ",\"view\":" + Json(viewName()).dump() +
        ",\"users\":[";
  }
  // Written member by member: the JSON library escapes the name, the one
  // member that comes from the file; every other member is a number or text
  // of the program's own.
  void row(const UserRow& r) override {
    if (o_.view == View::kSummary || !viewShows(o_, r)) return;
    std::string& t = out_.text;
    t += first_ ? "\n{\"record\":" : ",\n{\"record\":";
    first_ = false;
    t += std::to_string(r.record);
    t += ",\"name\":";
    t += Json(cp437ToUtf8(r.name)).dump(-1, ' ', false, Json::error_handler_t::replace);
    t += fmt::format(
        ",\"privilege\":{},\"level\":\"{}\",\"limit\":{},\"last_call\":\"{}\","
        "\"days_away\":{},\"verdict\":\"{}\",\"reason\":\"{}\",",
        r.privilege, levelName(r.privilege), static_cast<std::int32_t>(r.limit),
        lastCall(r.lastCall), r.daysAway, verdictName(r.verdict), verdictReason(r));
    if (r.expires) {
      t += fmt::format("\"expires\":\"{}\",\"days_left\":{},", localTime(*r.expires, 'T'),
                       r.daysLeft);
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
      levels.push_back({{"level", levelLabel(i)},
                        {"limit", i < kPrivilegeSlots ? limitJson(report.limits[i]) : Json(0)},
                        {"users", c.users},
                        {"reported", c.reported},
                        {"within_7", c.within7},
                        {"within_30", c.within30},
                        {"kept", c.kept},
                        {"delete_mark", c.deleteMarked},
                        {"removed", c.removed}});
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

std::string localTime(std::int64_t t, char separator) {
  std::tm tm{};
  if (!platform::localTimeOf(t, tm)) return "?";
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, separator, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace tolvane::report
