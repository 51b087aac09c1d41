// The records a take-back reads, the flags it writes back, and what it says
// and logs of them.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "core/expiry/expiry.h"
#include "core/run/board_files.h"
#include "core/userfile/user_file.h"
#include "core/userfile/user_record.h"
#include "job/night_log.h"
#include "programs/tolvane-unmark/take_back.h"
#include "report/words.h"
#include "util/cp437.h"
#include "util/no_memory.h"

namespace tolvane::unmark {

int Unmark::readRecords(UserFileHandle& handle, RecordLayout& layout) {
  if (options.dryRun ? !writableNow : !handle.writable) {
    tell("nothing changed: user.bbs can be read but not written by this user.");
    return code(UnmarkStatus::kTrouble);
  }
  const ByteSource source = fileSource(handle);
  if (sizeUserFile(source, layout) != UserFileProblem::kNone) {
    tell("nothing changed: user.bbs holds no whole record.");
    return code(UnmarkStatus::kTrouble);
  }
  RecordStream stream;
  if (openRecordStream(layout, stream) != UserFileProblem::kNone) {
    tell("nothing changed: not enough memory to read user.bbs.");
    return code(UnmarkStatus::kTrouble);
  }
  PrivilegeLimits limits{};
  (void)loadLimitsFile(sys, kLimitsFileName, limits, nullptr, nullptr);
  AgeClock clock = makeAgeClock(sys.now());

  std::unordered_map<std::string, std::vector<std::size_t>> byName;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (!asked[i].byRecord && !asked[i].cut && asked[i].bad.empty()) {
      byName[asked[i].bytes].push_back(i);
    }
  }
  std::size_t nextWanted = 0;
  for (;;) {
    RecordChunk chunk;
    const UserFileProblem p = readChunk(source, stream, chunk);
    if (p != UserFileProblem::kNone) {
      tell(p == UserFileProblem::kRecordsTooShort
               ? fmt::format("nothing changed: the records of user.bbs are {} bytes long, "
                             "shorter than 240.",
                             layout.recordLength)
               : fmt::format("nothing changed: record {} of user.bbs cannot be read whole.",
                             stream.next + 1));
      return code(UnmarkStatus::kTrouble);
    }
    if (chunk.count == 0) break;
    for (std::size_t i = 0; i < chunk.count; ++i) {
      const std::uint64_t index = chunk.first + i;
      const std::uint8_t* image = chunkImage(chunk, i);
      while (nextWanted < wanted.size() && wanted[nextWanted].index < index) ++nextWanted;
      const bool wantedHere = nextWanted < wanted.size() && wanted[nextWanted].index == index;
      if (!wantedHere && asked.empty()) continue;  // a night's users: only theirs are read
      const std::uint16_t flags = recordFlags(image);
      ImageBytes scratch{};
      const std::string name(reportedName(image, flags, scratch));
      bool look = false;
      // By night: the record must still be the one the run read, flags
      // word aside, and carry the flags it left.
      for (; nextWanted < wanted.size() && wanted[nextWanted].index == index; ++nextWanted) {
        look = checkWanted(wanted[nextWanted], image, layout.recordLength, name) || look;
      }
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
          a.sameBut.push_back(report::userText(index, name));
        } else {
          ++a.moreAlike;
        }
      }
      if (!look || (!targets.empty() && targets.back().index == index)) continue;
      Target t;
      t.index = index;
      t.name = name;
      t.flags = flags;
      t.newFlags = unmarkedFlags(flags);
      if (options.keep) t.newFlags = keptFlags(t.newFlags);
      std::array<std::uint8_t, kImageSize> after{};
      std::memcpy(after.data(), image, kImageSize);
      encodeU16(after.data() + kFlagsOffset, t.newFlags);
      t.markedAgain = decideRecord(after.data(), index, limits, clock).verdict == Verdict::kExpire;
      targets.push_back(std::move(t));
    }
  }
  for (Wanted& w : wanted) {
    if (w.index >= layout.count && w.skipped.empty()) {
      w.skipped = fmt::format("user.bbs holds only {} now", usersText(layout.count));
    }
  }
  return 0;
}

bool Unmark::checkWanted(Wanted& w, const std::uint8_t* image, std::uint32_t recordLength,
                         const std::string& name) const {
  const std::uint16_t flags = recordFlags(image);
  const std::string again = byNumberCommand(boardPath, w.index);
  ImageBytes scratch{};
  const std::string before(
      reportedName(image, unmarkedFlags(flags), scratch));
  if (w.mark.fingerprint) {
    if (nightly::recordFingerprint(image, recordLength) != *w.mark.fingerprint) {
      w.moved = before != w.mark.name;
      w.skipped = w.moved ? fmt::format("the record holds another name now ({})",
                                        report::cp437ToVisible(name))
                          : fmt::format(
                                "the record has changed since that night (the user called, or "
                                "it was edited); if it is the same user: {}",
                                again);
      return false;
    }
  } else if (before != w.mark.name) {
    // Logged by 1.2.0, without a fingerprint: the name tells.
    const std::string_view stored = recordName(image);
    const bool throughFlags =
        w.mark.name.size() >= kFlagsOffset && stored.size() >= kFlagsOffset &&
        stored.substr(0, kFlagsOffset) == std::string_view(w.mark.name).substr(0, kFlagsOffset);
    w.skipped = throughFlags ? fmt::format(
                                   "its name runs on into the flags word, which changed since "
                                   "beyond the mark; if it is the same user: {}",
                                   again)
                             : fmt::format("the record holds another name now ({})",
                                           report::cp437ToVisible(name));
    w.moved = !throughFlags;
    return false;
  }
  if (!carriesDeleteMark(flags)) {
    w.skipped = "it is no longer marked";
  } else if (flags != markedFlags(w.mark.flags)) {
    w.skipped = fmt::format(
        "its flags word changed since that night (0x{:04X} then, 0x{:04X} now); if it is the "
        "same user: {}",
        markedFlags(w.mark.flags), flags, again);
  } else if (!w.later.empty()) {
    w.skipped = w.later;  // the mark it carries is a later one
  }
  return w.skipped.empty();
}

std::string Unmark::logsReadLine() const {
  if (logsRead.size() < 2) return {};  // the log given, alone
  std::string out = fmt::format("Read the night from {}", shown(logsRead.front()));
  if (logsRead.size() > 1) {
    out += ", and what came after it from";
    for (std::size_t i = 1; i < logsRead.size(); ++i) {
      out += fmt::format("{} {}", i == 1 ? "" : ",", shown(logsRead[i]));
    }
  }
  return out + ".\n";
}

std::string Unmark::userLine(const Target& t, bool now) const {
  const std::string who = report::userText(t.index, t.name);
  const bool keepSet = carriesKeepMark(t.newFlags) && !carriesKeepMark(t.flags);
  if (!now) {
    return fmt::format("Would clear the delete mark of {}{}\n", who,
                       keepSet ? " and set its keep mark" : "");
  }
  return fmt::format("Cleared the delete mark of {}{}\n", who,
                     keepSet ? " and set its keep mark" : "");
}

std::string Unmark::section(UnmarkStatus status) const {
  nightly::LoggedNight night;
  night.kind = NightKind::kUnmark;
  night.date = nightly::dateText(sys.now());
  night.board = boardPath;
  bool byName = false;
  bool byNumber = false;
  for (const Asked& a : asked) (a.byRecord ? byNumber : byName) = true;
  night.tookBack = nightDate;
  night.how = byName && byNumber ? "by name and number" : byNumber ? "by number" : "by name";
  for (const Target& t : targets) {
    night.cleared += t.stored ? 1U : 0U;
    night.changes.push_back({{t.index + 1, t.flags, t.name, std::nullopt}, t.newFlags, t.stored});
  }
  if (status == UnmarkStatus::kPartly) night.of = targets.size();
  if (!wanted.empty()) {
    std::uint64_t skipped = 0;
    for (const Wanted& w : wanted) skipped += w.skipped.empty() ? 0U : 1U;
    night.skipped = skipped;
  }
  night.keepSet = options.keep;
  night.lines = asideLog;
  return nightly::sectionText(night);
}

void Unmark::readBack(const RecordLayout& layout) {
  UserFileHandle again;
  if (openUserFile(sys, kUserFileName, Access::kReadOnly, again) != UserFileProblem::kNone) {
    return;  // nothing is known to be stored
  }
  for (Target& t : targets) {
    std::array<std::uint8_t, kFlagsWidth> word{};
    const std::uint64_t at = t.index * layout.recordLength + kFlagsOffset;
    t.stored = sys.readAt(again.handle, word.data(), word.size(), at) == 2 &&
               decodeU16(word.data()) == t.newFlags;
  }
  (void)closeUserFile(again);
}

int Unmark::finish(UserFileHandle& handle, const RecordLayout& layout) {
  std::uint64_t again = 0;
  for (const Target& t : targets) again += t.markedAgain ? 1U : 0U;
  const std::uint64_t n = targets.size();
  const std::string how =
      nightDate.empty() ? std::string() : fmt::format(" (the night of {})", nightDate);
  std::uint64_t unkept = 0;  // users a run may mark again: no keep mark
  for (const Target& t : targets) unkept += carriesKeepMark(t.newFlags) ? 0U : 1U;
  std::string after;
  if (options.keep) {
    after = fmt::format("The keep mark {}: no run of tolvane marks {} again while it stays.\n",
                        options.dryRun ? "would be set" : "is set",
                        n == 1 ? "this user" : "these users");
  } else if (unkept == 0) {
    after = fmt::format("{} the keep mark: no run of tolvane marks {} again while it stays.\n",
                        n == 1 ? "This user carries" : "These users carry",
                        n == 1 ? "this user" : "them");
  } else if (n == 1) {
    after = fmt::format(
        "Without the keep mark a later run of tolvane marks this user again unless the limit "
        "changes or the user calls; a run now would {}mark this user again (--keep keeps "
        "users).\n",
        again == 0 ? "not " : "");
  } else {
    after = fmt::format(
        "Without the keep mark a later run of tolvane marks these users again unless their "
        "limit changes or they call; a run now would mark {} of them again (--keep keeps "
        "them).\n",
        again);
  }
  if (options.dryRun) {
    (void)closeUserFile(handle);
    std::string out;
    for (const Target& t : targets) out += userLine(t, false);
    for (const std::string& line : aside) out += line;
    out += fmt::format("Would clear {} delete mark{}{}; nothing was changed (--dry-run).\n", n,
                       n == 1 ? "" : "s", how);
    out += logsReadLine();
    say(out + after);
    if (outputFailed) {
      tell("nothing changed, and what would change could not be written to standard output.");
      return code(UnmarkStatus::kTrouble);
    }
    return code(UnmarkStatus::kDone);
  }
  if (const int s = sys.stopRequest(); s != 0) {
    (void)closeUserFile(handle);
    return stopped(s);
  }
  MarkList marks;
  for (const Target& t : targets) {
    if (!push(marks, Mark{t.index, t.newFlags, t.flags})) {
      (void)closeUserFile(handle);
      tell("nothing changed: not enough memory for the list of changes.");
      return code(UnmarkStatus::kTrouble);
    }
  }
  noteWritingBegun();  // memory running out from here on leaves user.bbs changed
  const UserFileProblem written = writeMarks(handle, layout, marks);
  UnmarkStatus status = UnmarkStatus::kDone;
  if (written == UserFileProblem::kNone) {
    for (Target& t : targets) t.stored = true;
  } else {
    readBack(layout);
    std::uint64_t stored = 0;
    for (const Target& t : targets) stored += t.stored ? 1U : 0U;
    const char* why = written == UserFileProblem::kChanged
                          ? "another program changed or replaced user.bbs meanwhile"
                      : written == UserFileProblem::kSizeLimit
                          ? "a change lies beyond this process's file-size limit"
                      : written == UserFileProblem::kReadOnly ? "user.bbs cannot be written"
                                                              : "a write to user.bbs failed";
    if (stored == 0) {
      tell(fmt::format("nothing changed: {}.", why));
      return code(UnmarkStatus::kTrouble);
    }
    tell(
        fmt::format("{}: {} of {} changes were made, as the lines say; every record holds "
                    "either its old flags or its new ones.",
                    why, stored, n));
    status = UnmarkStatus::kPartly;
  }
  std::string out;
  std::uint64_t stored = 0;
  for (const Target& t : targets) {
    if (t.stored) {
      out += userLine(t, true);
      ++stored;
    } else {
      out += fmt::format("Not changed: {}\n", report::userText(t.index, t.name));
    }
  }
  for (const std::string& line : aside) out += line;
  out += fmt::format("Cleared {} delete mark{}{}.\n", stored, stored == 1 ? "" : "s", how);
  out += logsReadLine();
  // The log first, under the nightly job's lock; then the lines.
  bool logged = true;
  if (!log.empty()) logged = sys.appendLog(log, section(status)) == nightly::Appended::kAll;
  say(out + after);
  if (log.empty() && !logUnusable) {
    tell(
        "note: nothing was added to a log: give the nightly job's log directory with --log-dir "
        "(or set TOLVANE_LOG_DIR) to keep the story there.");
  }
  if (!logged) {
    tell(fmt::format("the marks were taken back, but this could not be added to {}.", shown(log)));
    status = UnmarkStatus::kPartly;
  }
  if (outputFailed) {
    tell(
        "the marks were taken back, but the lines above could not all be written to standard "
        "output.");
    status = UnmarkStatus::kPartly;
  }
  return code(status);
}

}  // namespace tolvane::unmark
