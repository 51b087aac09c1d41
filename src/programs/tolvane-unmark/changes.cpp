// The records a take-back reads, through the core's walk of user.bbs, and
// what it decides to do with them.
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <unordered_map>

#include "core/expiry/expiry.h"
#include "core/run/board_files.h"
#include "core/userfile/user_file.h"
#include "core/userfile/user_record.h"
#include "programs/tolvane-unmark/take_back.h"
#include "report/problem_words.h"
#include "report/words.h"
#include "util/cp437.h"

namespace tolvane::unmark {
namespace {

// Whether a record the night marked is still as the night left it; why not
// in w.skipped.
bool checkWanted(Wanted& w, const std::uint8_t* image, std::uint32_t recordLength,
                 const std::string& name, const std::string& boardPath) {
  const std::uint16_t flags = recordFlags(image);
  const std::string again = byNumberCommand(boardPath, w.index);
  ImageBytes scratch{};
  const std::string before(reportedName(image, unmarkedFlags(flags), scratch));
  if (w.mark.fingerprint) {
    if (nightly::recordFingerprint(image, recordLength) != *w.mark.fingerprint) {
      w.moved = before != w.mark.name;
      w.skipped =
          w.moved ? say(tr("the record holds another name now ({})"), report::cp437ToVisible(name))
                  : say(tr("the record has changed since that night (the user called, or "
                           "it was edited); if it is the same user: {}"),
                        again);
      return false;
    }
  } else if (before != w.mark.name) {
    // Logged by 1.2.0, without a fingerprint: the name tells.
    const std::string_view stored = recordName(image);
    const bool throughFlags =
        w.mark.name.size() >= kFlagsOffset && stored.size() >= kFlagsOffset &&
        stored.substr(0, kFlagsOffset) == std::string_view(w.mark.name).substr(0, kFlagsOffset);
    w.skipped = throughFlags ? say(tr("its name runs on into the flags word, which changed since "
                                      "beyond the mark; if it is the same user: {}"),
                                   again)
                             : say(tr("the record holds another name now ({})"),
                                   report::cp437ToVisible(name));
    w.moved = !throughFlags;
    return false;
  }
  if (!carriesDeleteMark(flags)) {
    w.skipped = tr("the user no longer carries the delete mark (taken back or cleared since)");
  } else if (flags != markedFlags(w.mark.flags)) {
    // TRANSLATORS: {0} and {1} the flags word then and now, as they stand.
    w.skipped = say(tr("its flags word changed since that night (0x{:04X} then, 0x{:04X} now); if "
                       "it is the same user: {}"),
                    markedFlags(w.mark.flags), flags, again);
  } else if (!w.later.empty()) {
    w.skipped = w.later;  // the mark it carries is a later one
  }
  return w.skipped.empty();
}

// Sees the records: matches the names and numbers asked for, checks the
// night's users, and keeps a target for each user that one of them names.
struct Reader : RecordVisitor {
  Reader(const UnmarkOptions& o, const std::string& board, std::vector<Asked>& a,
         std::vector<Wanted>& w, Found& f, platform::Platform& sys)
      : options(o), boardPath(board), asked(a), wanted(w), found(f), platform(sys) {
    for (std::size_t i = 0; i < asked.size(); ++i) {
      if (!asked[i].byRecord && !asked[i].cut && asked[i].bad.empty()) {
        byName[asked[i].bytes].push_back(i);
      }
    }
  }
  const UnmarkOptions& options;
  const std::string& boardPath;
  std::vector<Asked>& asked;
  std::vector<Wanted>& wanted;
  Found& found;
  platform::Platform& platform;
  PrivilegeLimits limits{};
  AgeClock clock;
  std::unordered_map<std::string, std::vector<std::size_t>> byName;
  std::size_t nextWanted = 0;
  std::uint32_t recordLength = 0;

  // What a run would do to a user once the take-back has changed it: by
  // the limits and the clock of now, read once the file is sized.
  void sized(const RecordLayout& layout) override {
    recordLength = layout.recordLength;
    (void)loadLimitsFile(platform, kLimitsFileName, limits, nullptr, nullptr);
    clock = makeAgeClock(platform.now());
  }
  void record(std::uint64_t index, const std::uint8_t* image) override;
  bool lookAtAsked(std::uint64_t index, const std::string& name);
  void keep(std::uint64_t index, const std::uint8_t* image, const std::string& name);
};

void Reader::record(std::uint64_t index, const std::uint8_t* image) {
  while (nextWanted < wanted.size() && wanted[nextWanted].index < index) ++nextWanted;
  const bool wantedHere = nextWanted < wanted.size() && wanted[nextWanted].index == index;
  if (!wantedHere && asked.empty()) return;  // a night's users: only theirs are read
  ImageBytes scratch{};
  const std::string name(reportedName(image, recordFlags(image), scratch));
  bool look = false;
  // By night: the record must still be the one the run read, flags word
  // aside, and carry the flags it left.
  for (; nextWanted < wanted.size() && wanted[nextWanted].index == index; ++nextWanted) {
    look = checkWanted(wanted[nextWanted], image, recordLength, name, boardPath) || look;
  }
  look = lookAtAsked(index, name) || look;
  if (!look || (!found.targets.empty() && found.targets.back().index == index)) return;
  keep(index, image, name);
}

// Whether a name or number asked for picks the record; notes the names
// alike.
bool Reader::lookAtAsked(std::uint64_t index, const std::string& name) {
  bool look = false;
  if (auto it = byName.find(name); it != byName.end()) {
    for (const std::size_t a : it->second) asked[a].matches.push_back(index);
    look = true;
  }
  std::string mine;  // folded, when a name asked for needs it
  for (Asked& a : asked) {
    if (a.byRecord) {
      if (a.index == index) {
        a.matches.push_back(index);
        look = true;
      }
      continue;
    }
    if (a.cut ? a.near.empty() : !a.bad.empty() || a.bytes == name) continue;
    if (mine.empty()) mine = folded(name);
    const bool alike = a.cut ? mine.starts_with(a.near) : mine == a.near;
    if (!alike) continue;
    if (a.sameBut.size() < 5) {
      a.sameBut.push_back(userText(index, name));
    } else {
      ++a.moreAlike;
    }
  }
  return look;
}

void Reader::keep(std::uint64_t index, const std::uint8_t* image, const std::string& name) {
  Target t;
  t.index = index;
  t.name = name;
  t.flags = recordFlags(image);
  t.newFlags = options.unkeep ? unkeptFlags(t.flags) : unmarkedFlags(t.flags);
  if (options.keep) t.newFlags = keptFlags(t.newFlags);
  std::array<std::uint8_t, kImageSize> after{};
  std::memcpy(after.data(), image, kImageSize);
  encodeU16(after.data() + kFlagsOffset, t.newFlags);
  t.markedAgain = decideRecord(after.data(), index, limits, clock).verdict == Verdict::kExpire;
  found.targets.push_back(std::move(t));
}

// What is told of one name or number asked for; unknown when it picks no
// one user.
std::string namedText(const Asked& a, std::uint64_t users, bool& unknown) {
  std::string alike;
  for (const std::string& u : a.sameBut) alike += fmt::format("\n  {}", u);
  if (a.moreAlike > 0) {
    alike += "\n  " + say(trn("and {} more", "and {} more", a.moreAlike), a.moreAlike);
  }
  unknown = true;
  if (a.cut) {
    return say(tr("no user is named {}: tolvane-report's text view cuts long names and ends them "
                  "with \u2026. Give the whole name (tolvane-report --format csv shows it), or "
                  "the user's number with --record N.{}"),
               givenText(a.text),
               alike.empty() ? std::string() : say(tr(" The names that begin so:{}"), alike));
  }
  if (!a.bad.empty()) {
    return a.bad == "a byte that is not UTF-8"
               ? std::string(tr("a name given is not UTF-8 text: give names as tolvane-report "
                                "shows them, in the terminal's UTF-8."))
               // TRANSLATORS: {1} tells what the name holds ("no character", "a tab").
               : say(tr("no user can be named {}: it holds {}, which no name in user.bbs can "
                        "hold."),
                     givenText(a.text), a.bad == "nothing" ? tr("no character") : a.bad);
  }
  if (a.matches.empty() && a.byRecord) {
    return say(tr("there is no user no. {}: user.bbs holds {}."), a.index + 1, usersText(users));
  }
  if (a.matches.empty()) {
    return say(tr("no user is named {} (names must match exactly, as the report shows them){}"),
               givenText(a.text),
               alike.empty() ? std::string(".")
                             : say(tr("; alike but for case or blanks around it:{}"), alike));
  }
  if (a.matches.size() > 1) {
    std::string which;
    for (const std::uint64_t m : a.matches) which += fmt::format(" {}", m + 1);
    // TRANSLATORS: {0} the name given, {1} how many users it names, {2} their
    // numbers, each after a blank.
    return say(trn("{} names {} user, number{}; pick one with --record N.",
                   "{} names {} users, numbers{}; pick one with --record N.", a.matches.size()),
               givenText(a.text), a.matches.size(), which);
  }
  unknown = false;
  if (!a.byRecord && !alike.empty()) {
    return say(tr("note: {} is user no. {}; alike but for case or blanks around it:{}"),
               givenText(a.text), a.matches.front() + 1, alike);
  }
  return {};
}

}  // namespace

Status readBoard(Session& s, const UnmarkOptions& options, UserFileHandle& handle, bool writableNow,
                 const std::string& boardPath, std::vector<Asked>& asked, ChosenNight& night,
                 Found& found) {
  if (options.dryRun ? !writableNow : !handle.writable) {
    return endWith(code(UnmarkStatus::kTrouble),
                   tr("nothing changed: user.bbs can be read but not written by this user."));
  }
  Reader reader(options, boardPath, asked, night.wanted, found, s.sys);
  std::uint64_t failedAt = 0;
  const UserFileProblem p = walkRecords(fileSource(handle), reader, found.layout, failedAt);
  if (p != UserFileProblem::kNone) {
    report::ProblemFacts facts;
    facts.recordLength = found.layout.recordLength;
    facts.record = failedAt + 1;
    return endWith(code(UnmarkStatus::kTrouble),
                   say(tr("nothing changed: {}."), report::problemText(p, facts)));
  }
  for (Wanted& w : night.wanted) {
    if (w.index >= found.layout.count && w.skipped.empty()) {
      w.skipped = say(tr("user.bbs holds only {} now"), usersText(found.layout.count));
    }
  }
  return goOn();
}

Decision decide(const UnmarkOptions& options, const std::vector<Asked>& asked,
                const ChosenNight& night, Found found) {
  Decision d;
  // Names and numbers: each must pick exactly one user.
  for (const Asked& a : asked) {
    bool unknown = false;
    std::string text = namedText(a, found.layout.count, unknown);
    if (!text.empty()) d.named.push_back(std::move(text));
    d.unknown = d.unknown || unknown;
  }
  // Users that need no change are named and left alone. (A night's users
  // are targets only when they still hold the name and the mark; the others
  // are skipped below.)
  for (Target& t : found.targets) {
    if (t.newFlags == t.flags) {
      d.aside.push_back(say(
          options.unkeep ? tr("Left alone: {} carries no keep mark\n")
          : options.keep ? tr("Left alone: {} is not marked and carries the keep mark already\n")
                         : tr("Left alone: {} is not marked\n"),
          userText(t.index, t.name)));
      continue;
    }
    d.change.push_back(std::move(t));
  }
  bool moved = false;
  for (const Wanted& w : night.wanted) {
    moved = moved || w.moved;
    if (w.skipped.empty()) continue;
    d.aside.push_back(say(tr("Skipped: {}: {}\n"), userText(w.index, w.mark.name), w.skipped));
    // The log's line: "skipped: record N name "..."" as it stands in every
    // language, the reason after it in the user's.
    d.asideLog.push_back(fmt::format("skipped: record {} name \"{}\": {}", w.index + 1,
                                     nightly::escapedName(w.mark.name), w.skipped));
  }
  if (moved) {
    d.notes.emplace_back(
        tr("note: where a record holds another name now, the users may have moved (the board's "
           "maintenance packs user.bbs when it removes users): take them back by name."));
  }
  return d;
}

}  // namespace tolvane::unmark
