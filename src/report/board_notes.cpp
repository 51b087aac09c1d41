/*
 * Gathers what the users of a board tell and turns it into warnings. Both watch functions are
 * called once per user: watchClock gathers calls and names in the BoardWatch, while watchRecord
 * puts notes about one record into the list at once and gathers only the privilege values without
 * a level. finishBoardWatch then makes the board-wide notes from those totals, so it must come
 * after the last user. The moment judged, now and atGiven, has to be in the BoardWatch before the
 * first user, since every comparison of dates rests on it.
 */
#include "report/board_notes.h"

#include <fmt/format.h>

#include "core/expiry/calendar.h"
#include "core/expiry/expiry.h"
#include "report/board.h"
#include "report/words.h"
#include "util/i18n.h"

namespace tolvane::report {

using i18n::tr;
using i18n::trn;
namespace {

// A board where nobody called for longer than this is worth a note.
constexpr std::int64_t kQuietDays = 60;

// Notes about many users name the first few of them.
constexpr std::size_t kNamedUsers = 3;

// The name is copied into a string before scratch goes out of scope, so that a name put together
// in scratch does not outlive it.
std::string shownName(const CalledUser& user) {
  ImageBytes scratch{};
  return std::string(reportedName(user.image, user.shownFlags, scratch));
}

}  // namespace

// Both bounds are strict and both must be passed. At 20 %, 6 of 30 users is allowed (600 is not
// above 600), 6 of 29 is too many (600 > 580), and 5 of 5 is allowed because of the floor.
bool shareTooLarge(std::uint64_t marked, std::uint64_t users, unsigned maxSharePercent) {
  if (maxSharePercent == 0) return marked > 0;
  return maxSharePercent < 100 && marked > kShareFloor &&
         marked * 100 > std::uint64_t{maxSharePercent} * users;
}

// Completes the sentence of the share warning, hence the leading "and" for 0, where neither the
// percentage nor the floor plays a part.
std::string shareRule(unsigned maxSharePercent) {
  if (maxSharePercent == 0) return tr("and --max-share 0 allows no new mark");
  // xgettext:no-c-format
  return say(trn("more than {} % and more than {} user", "more than {} % and more than {} users",
                 kShareFloor),
             maxSharePercent, kShareFloor);
}

// Each user goes to one side only: a call after now counts as future and never becomes the newest
// call, or one wrong date ahead would hide a quiet board. A call exactly at now is not future.
void watchClock(BoardWatch& watch, const CalledUser& user) {
  if (user.lastCallAt > watch.now) {
    ++watch.futureCalls;
    if (watch.futureNamed.size() < kNamedUsers) {
      watch.futureNamed.push_back(
          say(tr("{} on {}"), userNamed(user.record, shownName(user)), dayOf(user.lastCallAt)));
    }
  } else if (user.lastCallAt > watch.newestLastCall) {
    // Date, record and name change together, since the quiet note quotes all three. Among equal
    // dates the first user read stays.
    watch.newestLastCall = user.lastCallAt;
    watch.newestRecord = user.record;
    ImageBytes scratch{};
    watch.newestName.assign(reportedName(user.image, user.shownFlags, scratch));
  }
}

void watchRecord(BoardWatch& watch, const UserRow& row, WarningList& list) {
  const LocalTime p = packedLocalDate(row.lastCall);
  // take counts the warning, so it must come after the date test; its answer keeps the text from
  // being made once enough are kept.
  if (!isRealDate(p) && list.take(WarningKind::kImpossibleDate)) {
    const CivilDate read = normalisedDate(p);
    list.add(WarningKind::kImpossibleDate,
             say(tr("{}: the last call is stored as {:04}-{:02}-{:02} (date word {}), "
                    "which is no date; a run reads it as {:04}-{:02}-{:02}"),
                 userNamed(row.record, row.name), p.year, p.month, p.day, row.lastCall, read.year,
                 read.month, read.day));
  }
  if (row.deleteMark) {
    // The branches exclude each other, so a delete mark gives at most one note. The first record
    // comes before the keep mark: a first record with both marks gets only the first-record note.
    if (row.record == 0) {
      if (list.take(WarningKind::kMarkFirstRecord)) {
        list.add(WarningKind::kMarkFirstRecord,
                 say(tr("{} carries the delete mark: a run never marks the first record, "
                        "but the board's maintenance removes it"),
                     userNamed(row.record, row.name)));
      }
    } else if (row.keepMark) {
      if (list.take(WarningKind::kMarkKept)) {
        list.add(WarningKind::kMarkKept,
                 say(tr("{} carries the keep mark and the delete mark: the board's "
                        "maintenance removes the user all the same"),
                     userNamed(row.record, row.name)));
      }
    } else if (row.verdict != RowVerdict::kReported && list.take(WarningKind::kMarkNotExpired)) {
      // A row with verdict kReported is left out because its mark agrees with its expiry; the
      // reason in brackets comes from the verdict that disagrees with the mark.
      list.add(WarningKind::kMarkNotExpired,
               say(tr("{} carries the delete mark but is not expired {} ({}): the board's "
                      "maintenance removes the user; clear the mark to keep the user"),
                   userNamed(row.record, row.name), momentText(watch.now, watch.atGiven),
                   verdictReason(row)));
    }
  }
  if (!privilegeSlot(row.privilege)) {
    ++watch.unknownUsers;
    // The first few values, kept in order.
    std::size_t at = 0;
    while (at < watch.unknownValueCount && watch.unknownValues[at] < row.privilege) ++at;
    // The values are sorted, so the scan stops at the first one not below this privilege, and that
    // slot alone tells whether it is known.
    const bool known = at < watch.unknownValueCount && watch.unknownValues[at] == row.privilege;
    if (!known && watch.unknownValueCount < watch.unknownValues.size()) {
      // Shifts from the end, so that no value is overwritten before it has moved. Putting 30 into
      // {20, 55} gives at = 1: 55 moves to slot 2 and 30 takes slot 1. Once the array is full,
      // further new values are only counted through their users.
      for (std::size_t i = watch.unknownValueCount; i > at; --i) {
        watch.unknownValues[i] = watch.unknownValues[i - 1];
      }
      watch.unknownValues[at] = row.privilege;
      ++watch.unknownValueCount;
    }
    // Names go by user, not by value: three users sharing one value fill the list.
    if (watch.unknownNamed.size() < kNamedUsers) {
      watch.unknownNamed.push_back(userNamed(row.record, row.name));
    }
  }
}

void finishBoardWatch(const BoardWatch& watch, std::uint64_t users, std::uint64_t marked,
                      unsigned maxSharePercent, WarningList& warnings) {
  const std::string moment = momentText(watch.now, watch.atGiven);
  // The clock notes spell out the time even when it is simply now, because a reader can only spot
  // a wrong clock by seeing what it says.
  const std::string judged = watch.atGiven
                                 ? moment
                                 // TRANSLATORS: the moment judged when no --at was given.
                                 : say(tr("now, {}"), localInstant(watch.now, InstantForm::kText));
  if (watch.futureCalls > 0) {
    // TRANSLATORS: {0} users, {1} the moment judged, {2} the users named
    // ("user no. 5 (Anna) on 2027-02-02, ... and 3 more").
    warnings.put(WarningKind::kFutureCalls,
                 say(trn("{0} user has a last call after the moment judged ({1}): {2}; a run "
                         "leaves the user until that day has passed (a wrong date in the record, "
                         "or a clock set back?)",
                         "{0} users have a last call after the moment judged ({1}): {2}; a run "
                         "leaves them until that day has passed (a wrong date in the record, or a "
                         "clock set back?)",
                         watch.futureCalls),
                     watch.futureCalls, judged, namedUsers(watch.futureNamed, watch.futureCalls)));
  }
  // INT64_MIN means that no call up to now was seen; testing it first also keeps the subtraction
  // from overflowing. The division drops part days, so 60 days and 23 hours give no note and 61
  // full days do.
  if (watch.newestLastCall != INT64_MIN &&
      (watch.now - watch.newestLastCall) / kSecondsPerDay > kQuietDays) {
    warnings.put(WarningKind::kQuietBoard,
                 say(tr("nobody called in the {} days before the moment judged ({}); the newest "
                        "last call is that of {} on {} (a quiet board, or a clock set forward?)"),
                     (watch.now - watch.newestLastCall) / kSecondsPerDay, judged,
                     userNamed(watch.newestRecord, watch.newestName), dayOf(watch.newestLastCall)));
  }
  // A share that is too large implies marked > 0, and the marked are among the users, so the
  // percentage below does not divide by zero.
  if (shareTooLarge(marked, users, maxSharePercent)) {
    warnings.put(
        WarningKind::kShare,
        // TRANSLATORS: {0} the moment, {1} of {2} users, {3} their share,
        // {4} the rule of --max-share.
        say(trn("a run {0} would newly mark {1} of {2} user ({3:.1f} %), {4}: look at them with "
                "tolvane-report, then let them go once with tolvane-nightly --max-share 100 "
                "(logged, so that tolvane-unmark can take the night back), or allow more with "
                "--max-share",
                "a run {0} would newly mark {1} of {2} users ({3:.1f} %), {4}: look at them with "
                "tolvane-report, then let them go once with tolvane-nightly --max-share 100 "
                "(logged, so that tolvane-unmark can take the night back), or allow more with "
                "--max-share",
                users),
            moment, marked, users, 100.0 * static_cast<double>(marked) / static_cast<double>(users),
            shareRule(maxSharePercent)));
  }
  if (watch.unknownUsers > 0) {
    std::string list;
    // Lists the distinct values kept, which can be fewer than those met, while the count in the
    // note covers every such user.
    for (std::size_t i = 0; i < watch.unknownValueCount; ++i) {
      list += (list.empty() ? "" : ", ") + std::to_string(watch.unknownValues[i]);
    }
    // TRANSLATORS: {0} users, {1} the privilege values, {2} the users named.
    warnings.put(WarningKind::kUnknownLevel,
                 say(trn("{0} user has privilege values without a level ({1}): {2}; the user "
                         "never expires",
                         "{0} users have privilege values without a level ({1}): {2}; they never "
                         "expire",
                         watch.unknownUsers),
                     watch.unknownUsers, list, namedUsers(watch.unknownNamed, watch.unknownUsers)));
  }
}

}  // namespace tolvane::report
