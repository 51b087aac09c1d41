// The JSON views: one document, written by the JSON library an object at a
// time: the head's members, each user as it arrives, then the tail's members.
// No tree of the whole document is ever built, so that a board of millions
// of users costs no more memory in JSON than in text.
#include <nlohmann/json.hpp>

#include "report/render_base.h"
#include "util/cp437.h"

namespace tolvane::report {
namespace {

using Json = nlohmann::ordered_json;

// Compact, and bytes that are no UTF-8 (a board's path may hold them) as
// U+FFFD rather than an exception.
std::string dumped(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json limitJson(std::uint32_t limit) { return static_cast<std::int32_t>(limit); }

// An object's members without its braces, spliced into the document.
void appendMembers(std::string& out, const Json& object) {
  const std::string text = dumped(object);
  out.append(text, 1, text.size() - 2);
}

class JsonRenderer : public RendererBase {
 public:
  JsonRenderer(const RenderOptions& options, Output& out) : RendererBase(options, out) {}

  void head() override {
    Json head = Json::object();
    head["board"] = o_.board;
    head["at"] = localInstant(o_.now, InstantForm::kIso);
    head["view"] = viewName();
    out_.text += '{';
    appendMembers(out_.text, head);
    out_.text += ",\"users\":[";
  }

  // One object per user, its members always in the same order: the object
  // is made once and its values replaced for each user.
  void row(const UserRow& r) override {
    if (o_.view == View::kSummary || !viewShows(o_, r)) return;
    Json& user = user_;
    user["record"] = r.record + 1;  // counted from 1, as in the text view
    user["name"] = cp437ToUtf8(r.name);
    user["privilege"] = r.privilege;
    user["level"] = levelName(r.privilege);
    user["limit"] = limitJson(r.limit);
    user["last_call"] = lastCallText(r.lastCall);
    user["days_away"] = r.daysAway;
    user["verdict"] = verdictName(r.verdict);
    user["reason"] = verdictReason(r);
    user["expires"] = r.expires ? Json(localInstant(*r.expires, InstantForm::kIso)) : Json();
    user["days_left"] = r.expires ? Json(r.daysLeft) : Json();
    user["delete_mark"] = r.deleteMark;
    user["keep_mark"] = r.keepMark;
    user["removed"] = r.removed;
    out_.text += first_ ? "\n" : ",\n";
    first_ = false;
    out_.text += dumped(user);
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
    Json tail = Json::object();
    tail["limits_file"] = report.limitsFile.empty() ? Json(nullptr) : Json(report.limitsFile);
    tail["limits"] = limits;
    Json options = Json::object();
    for (std::size_t slot = 0; slot < kPrivilegeSlots; ++slot) {
      if (report.limitOverride[slot]) {
        options[std::string(slotKeyword(slot))] = limitJson(report.limits[slot]);
      }
    }
    tail["limit_options"] = options;
    tail["run"] = {{"status", report.runStatus},
                   {"reason", report.runReason.empty() ? Json(nullptr) : Json(report.runReason)}};
    tail["summary"] = {{"users", report.usersRead}, {"reported", report.reported},
                       {"marked", report.marked},   {"delete_mark", report.deleteMarked},
                       {"removed", report.removed}, {"levels", levels}};
    Json warnings = Json::array();
    for (const Warning& w : report.warnings) warnings.push_back(w.text);
    tail["warnings"] = warnings;
    out_.text += "\n],";
    appendMembers(out_.text, tail);
    out_.text += "}\n";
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
  Json user_ = Json::object();
  bool first_ = true;
};

}  // namespace

std::unique_ptr<Renderer> makeJsonRenderer(const RenderOptions& options, Output& out) {
  return std::make_unique<JsonRenderer>(options, out);
}

}  // namespace tolvane::report
