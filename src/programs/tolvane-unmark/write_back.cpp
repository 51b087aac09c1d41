// The flags written back into user.bbs (or, with --dry-run, what would be),
// and what the take-back says and logs of it.
#include <fmt/format.h>

#include <array>

#include "core/run/board_files.h"
#include "core/userfile/user_file.h"
#include "core/userfile/user_record.h"
#include "programs/tolvane-unmark/take_back.h"
#include "report/problem_words.h"
#include "report/words.h"
#include "util/no_memory.h"

namespace tolvane::unmark {
namespace {

using nightly::ChangeKind;

// The wording follows what changeKind finds in the flags, so the line tells what happens to this
// user and not which option was given. With now false the same kinds are worded as what would be
// done, for a dry run.
std::string userLine(const Target& t, bool now) {
  const std::string who = userText(t.index, t.name);
  switch (changeKind(t)) {
    case ChangeKind::kKept:
      return say(now ? tr("Set the keep mark of {}\n") : tr("Would set the keep mark of {}\n"),
                 who);
    case ChangeKind::kUnkept:
      return say(
          now ? tr("Took back the keep mark of {}\n") : tr("Would take back the keep mark of {}\n"),
          who);
    case ChangeKind::kCleared:
      break;
  }
  // One write can clear the delete mark and set the keep mark. Old and new flags are compared
  // because a user who carried the keep mark before gets the plain line: nothing was set for that
  // one.
  const bool keepSet = carriesKeepMark(t.newFlags) && !carriesKeepMark(t.flags);
  if (keepSet) {
    return say(now ? tr("Cleared the delete mark of {} and set its keep mark\n")
                   : tr("Would clear the delete mark of {} and set its keep mark\n"),
               who);
  }
  return say(
      now ? tr("Cleared the delete mark of {}\n") : tr("Would clear the delete mark of {}\n"), who);
}

// The changes of each kind: stored, or (for a dry run) all.
struct Counts {
  // Each change is counted in one of the three. A user whose delete mark is cleared and whose keep
  // mark is set by the same write counts here and not in kept.
  std::uint64_t cleared = 0;
  std::uint64_t kept = 0;
  std::uint64_t unkept = 0;
};

// With all false, changes whose stored is not set are passed over. A dry run never reaches
// storeFlags, which sets it, and so has to ask for all. Of 5 targets with 3 stored, the counters
// add up to 3, or to 5 with all.
Counts counted(const std::vector<Target>& targets, bool all) {
  Counts n;
  for (const Target& t : targets) {
    if (!all && !t.stored) continue;
    // The conditional below yields one of the counters itself, not a copy, so the ++ behind it
    // raises the counter of this kind.
    const ChangeKind kind = changeKind(t);
    (kind == ChangeKind::kCleared ? n.cleared : kind == ChangeKind::kKept ? n.kept : n.unkept)++;
  }
  return n;
}

// "1 keep mark", "3 delete marks".
std::string keepMarksText(std::uint64_t n) {
  return say(trn("{} keep mark", "{} keep marks", n), n);
}
std::string deleteMarksText(std::uint64_t n) {
  return say(trn("{} delete mark", "{} delete marks", n), n);
}

// The keep marks taken back: when a run marks the users now.
std::string unkeptText(const std::vector<Target>& targets) {
  // Targets that a run made now would mark, as markedAgain says. One user gets a sentence of their
  // own for yes or no; for more the number stands in the text.
  std::uint64_t again = 0;
  for (const Target& t : targets) again += t.markedAgain ? 1U : 0U;
  if (targets.size() == 1) {
    return again == 0 ? tr("Without the keep mark a run of tolvane marks this user once the limit "
                           "is passed; a run now would not mark this user.\n")
                      : tr("Without the keep mark a run of tolvane marks this user once the limit "
                           "is passed; a run now would mark this user.\n");
  }
  return say(tr("Without the keep mark a run of tolvane marks these users once their limit is "
                "passed; a run now would mark {} of them.\n"),
             again);
}

// What becomes of the users later: the keep mark, or a run that marks them
// again.
std::string afterText(const UnmarkOptions& options, const std::vector<Target>& targets) {
  const std::uint64_t n = targets.size();
  std::uint64_t again = 0;
  std::uint64_t unkept = 0;  // users a run may mark again: no keep mark
  for (const Target& t : targets) {
    again += t.markedAgain ? 1U : 0U;
    unkept += carriesKeepMark(t.newFlags) ? 0U : 1U;
  }
  // The order of the cases matters. The options given decide first; the flags are looked at only
  // when neither --unkeep nor --keep was given.
  if (options.unkeep) return unkeptText(targets);
  if (options.keep) {
    return options.dryRun
               ? trn("The keep mark would be set: no run of tolvane marks this user again while "
                     "that mark stays.\n",
                     "The keep mark would be set: no run of tolvane marks these users again while "
                     "that mark stays.\n",
                     n)
               : trn("The keep mark is set: no run of tolvane marks this user again while that "
                     "mark stays.\n",
                     "The keep mark is set: no run of tolvane marks these users again while that "
                     "mark stays.\n",
                     n);
  }
  // Reached without --keep: the new flags of all these users have the keep mark even so, which
  // means they carried it before. The number a run would mark now is then left out.
  if (unkept == 0) {
    return trn(
        "This user carries the keep mark: no run of tolvane marks this user again while "
        "that mark stays.\n",
        "These users carry the keep mark: no run of tolvane marks them again while that "
        "mark stays.\n",
        n);
  }
  if (n == 1) {
    return again == 0
               ? tr("Without the keep mark a later run of tolvane marks this user again unless "
                    "the limit changes or the user calls; a run now would not mark this user "
                    "again (--keep keeps users).\n")
               : tr("Without the keep mark a later run of tolvane marks this user again unless "
                    "the limit changes or the user calls; a run now would mark this user again "
                    "(--keep keeps users).\n");
  }
  return say(tr("Without the keep mark a later run of tolvane marks these users again unless "
                "their limit changes or they call; a run now would mark {} of them again (--keep "
                "keeps them).\n"),
             again);
}

// Without a date, as when no night was chosen, this is empty, and the summary closes up around it
// because the blank before the bracket is part of this text.
std::string nightHow(const ChosenNight& night) {
  return night.date.empty() ? std::string()
                            : say(tr(" (the night of {})"), shownMoment(night.date));
}

// The summary, the logs read, and what becomes of the users later: n as
// stored (or, for a dry run, as it would be). Keep marks set alone say both
// in one line.
std::string summary(const UnmarkOptions& options, const ChosenNight& night, const Counts& n,
                    const std::vector<Target>& targets) {
  const bool dry = options.dryRun;
  // Empty when fewer than two logs were read, so it can be added to each of the summaries below
  // without a test.
  const std::string logsRead = logsReadLine(night.logsRead);
  if (options.unkeep) {
    return say(dry ? tr("Would take back {}; nothing was changed (--dry-run).\n")
                   : tr("Took back {}.\n"),
               keepMarksText(n.unkept)) +
           logsRead + afterText(options, targets);
  }
  // Keep marks alone, with no delete mark cleared. These texts leave out afterText, since the line
  // for a real run already says that the users are not marked while the mark stays. If both counts
  // are 0, the general message further down is used.
  if (n.cleared == 0 && n.kept > 0) {
    if (dry) {
      return say(tr("Would set {}; nothing was changed (--dry-run).\n"), keepMarksText(n.kept)) +
             logsRead;
    }
    return say(trn("Set {} keep mark: no run of tolvane marks this user while that mark stays.\n",
                   "Set {} keep marks: no run of tolvane marks these users while that mark "
                   "stays.\n",
                   n.kept),
               n.kept) +
           logsRead;
  }
  // TRANSLATORS: {0} "3 delete marks", {1} " (the night of DATE)" or nothing,
  // {2} "2 users".
  const char* message =
      n.kept == 0 ? (dry ? tr("Would clear {}{}; nothing was changed (--dry-run).\n")
                         : tr("Cleared {}{}.\n"))
      : dry ? tr("Would clear {}{}, and set the keep mark of {} not marked; nothing was changed "
                 "(--dry-run).\n")
            : tr("Cleared {}{}, and set the keep mark of {} not marked.\n");
  // The messages for no keep marks have no place for the third argument. With 3 cleared and 2 kept
  // the result reads "Cleared 3 delete marks (the night of DATE), and set the keep mark of 2 users
  // not marked."
  return say(message, deleteMarksText(n.cleared), nightHow(night), usersText(n.kept)) + logsRead +
         afterText(options, targets);
}

// The section of the log that tells of the take-back.
std::string section(Session& s, const UnmarkOptions& options, const Place& place,
                    const ChosenNight& night, const Decision& d, UnmarkStatus status) {
  // Built after the write, because it reads what storeFlags left behind: the stored of each target
  // and the status.
  LoggedNight logged;
  logged.kind = NightKind::kUnmark;
  // The moment of the take-back itself; the night that is taken back goes into tookBack below.
  logged.date = nightly::dateText(s.sys.now());
  logged.board = place.boardPath;
  const bool byName = !options.names.empty();
  const bool byNumber = !options.records.empty();
  logged.tookBack = night.date;
  logged.how = byName && byNumber ? "by name and number" : byNumber ? "by number" : "by name";
  // Changes that were not stored are listed too, with stored false beside them. The record number
  // is counted from 1, so index 0 is logged as 1.
  for (const Target& t : d.change) {
    const ChangeKind kind = changeKind(t);
    logged.changes.push_back(
        {{t.index + 1, t.flags, t.name, std::nullopt}, t.newFlags, t.stored, kind});
  }
  // Stored changes alone, so the numbers in the log agree with user.bbs also after a write that
  // failed halfway.
  const Counts n = counted(d.change, false);
  logged.cleared = n.cleared;
  logged.kept = n.kept;
  logged.keepTakenBack = n.unkept;
  // Set only when some changes were not stored, for a text such as 3 of 5. At this point kPartly
  // can come from storeFlags alone; writeBack sets it for a failed log or output later.
  if (status == UnmarkStatus::kPartly) logged.of = d.change.size();
  // Filled in only when the night named users, so that a night with none skipped (0) is set apart
  // from a take-back that had no such list.
  if (!night.wanted.empty()) {
    std::uint64_t skipped = 0;
    for (const Wanted& w : night.wanted) skipped += w.skipped.empty() ? 0U : 1U;
    logged.skipped = skipped;
  }
  logged.keepSet = options.keep;
  logged.lines = d.asideLog;
  return nightly::sectionText(logged);
}

// Which changes a failed write stored, read back from the file.
void readBack(platform::Platform& sys, const RecordLayout& layout, std::vector<Target>& targets) {
  // A handle of its own, read-only: what counts is what the file holds now, not what the failed
  // write was meant to do.
  UserFileHandle again;
  if (openUserFile(sys, kUserFileName, Access::kReadOnly, again) != UserFileProblem::kNone) {
    return;  // nothing is known to be stored
  }
  for (Target& t : targets) {
    std::array<std::uint8_t, kFlagsWidth> word{};
    // The index counts from 0, so index 2 passes over two whole records and then goes to the flags
    // word within the third.
    const std::uint64_t at = t.index * layout.recordLength + kFlagsOffset;
    // A read that fails or gives fewer than the 2 bytes of the word counts as not stored, and so
    // does a word that differs from the new flags in any bit.
    t.stored = sys.readAt(again.handle, word.data(), word.size(), at) == 2 &&
               decodeU16(word.data()) == t.newFlags;
  }
  (void)closeUserFile(again);
}

// Closes the user file before anything else, as nothing is written on this path. The stored fields
// stay unset, hence now false for the lines and all true for the count.
Status dryRun(Session& s, const UnmarkOptions& options, const ChosenNight& night, const Decision& d,
              UserFileHandle& handle) {
  (void)closeUserFile(handle);
  std::string out;
  for (const Target& t : d.change) out += userLine(t, false);
  for (const std::string& line : d.aside) out += line;
  out += summary(options, night, counted(d.change, true), d.change);
  letGo(s);
  // The output is all a dry run gives, so losing it is kTrouble here; in writeBack the same
  // failure is kPartly, because the file has been changed by then.
  if (!putOut(s, out)) {
    return endWith(code(UnmarkStatus::kTrouble),
                   tr("nothing changed, and what would change could not be written to standard "
                      "output."));
  }
  return endWith(code(UnmarkStatus::kDone));
}

// The new flags written; which were stored. Ends the take-back when none
// was; status kPartly when some were not.
Status storeFlags(Session& s, UserFileHandle& handle, const RecordLayout& layout,
                  std::vector<Target>& targets, UnmarkStatus& status) {
  // The whole list is built before the first write. Memory running out here can thus still end
  // with nothing changed, which would not hold if marks were written one by one.
  MarkList marks;
  for (const Target& t : targets) {
    if (!push(marks, Mark{t.index, t.newFlags, t.flags})) {
      (void)closeUserFile(handle);
      return endWith(code(UnmarkStatus::kTrouble),
                     tr("nothing changed: not enough memory for the list of changes."));
    }
  }
  noteWritingBegun();  // memory running out from here on leaves user.bbs changed
  const UserFileProblem written = writeMarks(handle, layout, marks);
  if (written == UserFileProblem::kNone) {
    for (Target& t : targets) t.stored = true;
    return goOn();
  }
  // The error does not say how far the write came, so the file is asked, and the count below rests
  // on its answer.
  readBack(s.sys, layout, targets);
  std::uint64_t stored = 0;
  for (const Target& t : targets) stored += t.stored ? 1U : 0U;
  // These three problems keep their own words; whatever else went wrong is told as a failed write.
  const std::string why = report::problemText(written == UserFileProblem::kChanged ||
                                                      written == UserFileProblem::kSizeLimit ||
                                                      written == UserFileProblem::kReadOnly
                                                  ? written
                                                  : UserFileProblem::kWriteFailed,
                                              {});
  if (stored == 0)
    return endWith(code(UnmarkStatus::kTrouble), say(tr("nothing changed: {}."), why));
  // TRANSLATORS: {0} what went wrong, {1} of {2} changes made.
  job::tell(s, say(trn("{}: {} of {} change was made, as the lines say; every record holds either "
                       "its old flags or its new ones.",
                       "{}: {} of {} changes were made, as the lines say; every record holds "
                       "either its old flags or its new ones.",
                       targets.size()),
                   why, stored, targets.size()));
  // Going on rather than ending lets writeBack still log the changes that were made and print a
  // line for each target.
  status = UnmarkStatus::kPartly;
  return goOn();
}

// The lines of a take-back carried out.
std::string doneLines(const UnmarkOptions& options, const ChosenNight& night, const Decision& d) {
  std::string out;
  for (const Target& t : d.change) {
    out += t.stored ? userLine(t, true) : say(tr("Not changed: {}\n"), userText(t.index, t.name));
  }
  for (const std::string& line : d.aside) out += line;
  return out + summary(options, night, counted(d.change, false), d.change);
}

}  // namespace

// The delete mark is looked at first, so clearing it decides the kind even if the keep mark is set
// as well. Old flags with the delete mark and new ones with the keep mark alone give kCleared; a
// keep mark set while the delete mark does not change gives kKept. The last case takes a missing
// keep mark as one taken back, so it is meant for targets whose flags do change.
nightly::ChangeKind changeKind(const Target& t) {
  if (carriesDeleteMark(t.flags) && !carriesDeleteMark(t.newFlags)) return ChangeKind::kCleared;
  return carriesKeepMark(t.newFlags) ? ChangeKind::kKept : ChangeKind::kUnkept;
}

// The first entry is the log of the night, the others are the later ones. For logs A, B and C the
// line names A, then "B, C".
std::string logsReadLine(const std::vector<std::string>& logsRead) {
  if (logsRead.size() < 2) return {};  // the log given, alone
  std::string later;
  for (std::size_t i = 1; i < logsRead.size(); ++i) {
    later += fmt::format("{}{}", i == 1 ? "" : ", ", shown(logsRead[i]));
  }
  // TRANSLATORS: {0} the log of the night, {1} the later logs, with commas.
  return say(tr("Read the night from {}, and what came after it from {}.\n"),
             shown(logsRead.front()), later);
}

// The last step, with the targets already decided. The decision is taken by value because
// storeFlags notes in it what was stored, and section and doneLines read that afterwards: the
// write has to come before both.
Status writeBack(Session& s, const UnmarkOptions& options, const Place& place,
                 const LogChoice& logs, const ChosenNight& night, Decision d,
                 UserFileHandle& handle, const RecordLayout& layout) {
  if (options.dryRun) return dryRun(s, options, night, d, handle);
  // The last look at the stop signals in this function. Once the flags are being written it goes
  // on to the log and the lines, so that a change made is also told.
  if (const int signal = job::stopRequest(s); signal != 0) {
    (void)closeUserFile(handle);
    // The signal's number is added to the base, so signal 15 ends with kSignalBase + 15 and the
    // caller can tell which one it was.
    return endWith(code(UnmarkStatus::kSignalBase) + signal,
                   say(tr("{}; nothing was changed."), job::stoppedText(s, signal)));
  }
  UnmarkStatus status = UnmarkStatus::kDone;
  if (Status st = storeFlags(s, handle, layout, d.change, status); st.ends) return st;
  // The log first, under the nightly job's lock; then the lines.
  const bool logged =
      logs.log.empty() ||
      job::appendToLog(s.sys, logs.log, section(s, options, place, night, d, status)) ==
          platform::Appended::kAll;
  // Let go after the log entry but before the output, so that a slow reader of standard output
  // does not hold up a job waiting for the lock.
  letGo(s);
  const bool out = putOut(s, doneLines(options, night, d));
  // No log at all counts as logged above, so this note and the message about a failed entry never
  // come together. With unusable set the note is left out.
  if (logs.log.empty() && !logs.unusable) {
    job::tell(s, tr("note: nothing was added to a log: give the nightly job's log directory with "
                    "--log-dir (or set TOLVANE_LOG_DIR) to keep the story there."));
  }
  if (!logged) {
    job::tell(s, say(tr("user.bbs is changed as said, but this could not be added to {}, so a "
                        "later take-back of a night does not know of it."),
                     shown(logs.log)));
    // The marks are stored, but a later take-back works from the logs, so a missing entry is not
    // reported as a full success.
    status = UnmarkStatus::kPartly;
  }
  // Checked apart from the log: if both failed, both messages are told and the status is kPartly
  // once.
  if (!out) {
    job::tell(s, tr("user.bbs is changed as said, but the lines above could not all be written to "
                    "standard output."));
    status = UnmarkStatus::kPartly;
  }
  return endWith(code(status));
}

}  // namespace tolvane::unmark
