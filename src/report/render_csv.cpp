// The CSV views: RFC 4180, cells that no spreadsheet takes as a formula.
#include <fmt/format.h>

#include "report/render_base.h"
#include "util/cp437.h"

namespace tolvane::report {
namespace {

const char* yesNo(bool b) { return b ? "yes" : "no"; }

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
class CsvRenderer : public RendererBase {
 public:
  CsvRenderer(const RenderOptions& options, Output& out) : RendererBase(options, out) {}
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
                    static_cast<std::int32_t>(r.limit), lastCallText(r.lastCall), r.daysAway,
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
};

}  // namespace

std::unique_ptr<Renderer> makeCsvRenderer(const RenderOptions& options, Output& out) {
  return std::make_unique<CsvRenderer>(options, out);
}

}  // namespace tolvane::report
