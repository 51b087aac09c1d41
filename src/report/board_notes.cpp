#include "report/board_notes.h"

#include <fmt/format.h>

#include "core/expiry/calendar.h"
#include "core/expiry/expiry.h"
#include "report/board.h"
#include "report/words.h"

namespace tolvane::report {
namespace {

// A board where nobody called for longer than this is worth a note.
constexpr std::int64_t kQuietDays = 60;

// Notes about many users name the first few of them.
constexpr std::size_t kNamedUsers = 3;

std::string shownName(const CalledUser& user) {
  ImageBytes scratch{};
  return std::string(reportedName(user.image, user.shownFlags, scratch));
}

}  // namespace

bool shareTooLarge(std::uint64_t marked, std::uint64_t users, unsigned maxSharePercent) {
  if (maxSharePercent == 0) return marked > 0;
  return maxSharePercent < 100 && marked > kShareFloor &&
         marked * 100 > std::uint64_t{maxSharePercent} * users;
}

std::string shareRule(unsigned maxSharePercent) {
  if (maxSharePercent == 0) return "and --max-share 0 allows no new mark";
  return fmt::format("more than {} % and more than {} users", maxSharePercent, kShareFloor);
}

void watchClock(BoardWatch& watch, const CalledUser& user) {
  if (user.lastCallAt > watch.now) {
    ++watch.futureCalls;
    if (watch.futureNamed.size() < kNamedUsers) {
      watch.futureNamed.push_back(
          fmt::format("{} on {}", userText(user.record, shownName(user)), dayOf(user.lastCallAt)));
    }
  } else if (user.lastCallAt > watch.newestLastCall) {
    watch.newestLastCall = user.lastCallAt;
    watch.newestRecord = user.record;
    ImageBytes scratch{};
    watch.newestName.assign(reportedName(user.image, user.shownFlags, scratch));
  }
}

void watchRecord(BoardWatch& watch, const UserRow& row, WarningList& list) {
  const LocalTime p = packedLocalDate(row.lastCall);
  if (!isRealDate(p) && list.take(WarningKind::kImpossibleDate)) {
    const CivilDate read = normalisedDate(p);
    list.add(WarningKind::kImpossibleDate,
             fmt::format("{}: the last call is stored as {:04}-{:02}-{:02} (date word {}), "
                         "which is no date; a run reads it as {:04}-{:02}-{:02}",
                         userText(row.record, row.name), p.year, p.month, p.day, row.lastCall,
                         read.year, read.month, read.day));
  }
  if (row.deleteMark) {
    if (row.record == 0) {
      if (list.take(WarningKind::kMarkFirstRecord)) {
        list.add(WarningKind::kMarkFirstRecord,
                 fmt::format("{} carries the delete mark: a run never marks the first record, "
                             "but the board's maintenance removes it",
                             userText(row.record, row.name)));
      }
    } else if (row.keepMark) {
      if (list.take(WarningKind::kMarkKept)) {
        list.add(WarningKind::kMarkKept,
                 fmt::format("{} carries the keep mark and the delete mark: the board's "
                             "maintenance removes the user all the same",
                             userText(row.record, row.name)));
      }
    } else if (row.verdict != RowVerdict::kReported && list.take(WarningKind::kMarkNotExpired)) {
      list.add(WarningKind::kMarkNotExpired,
               fmt::format("{} carries the delete mark but is not expired {} ({}): the board's "
                           "maintenance removes the user; clear the mark to keep the user",
                           userText(row.record, row.name), momentText(watch.now, watch.atGiven),
                           verdictReason(row)));
    }
  }
  if (!privilegeSlot(row.privilege)) {
    ++watch.unknownUsers;
    // The first few values, kept in order.
    std::size_t at = 0;
    while (at < watch.unknownValueCount && watch.unknownValues[at] < row.privilege) ++at;
    const bool known = at < watch.unknownValueCount && watch.unknownValues[at] == row.privilege;
    if (!known && watch.unknownValueCount < watch.unknownValues.size()) {
      for (std::size_t i = watch.unknownValueCount; i > at; --i) {
        watch.unknownValues[i] = watch.unknownValues[i - 1];
      }
      watch.unknownValues[at] = row.privilege;
      ++watch.unknownValueCount;
    }
    if (watch.unknownNamed.size() < kNamedUsers) {
      watch.unknownNamed.push_back(userText(row.record, row.name));
    }
  }
}

void finishBoardWatch(const BoardWatch& watch, std::uint64_t users, std::uint64_t marked,
                      unsigned maxSharePercent, WarningList& warnings) {
  const std::string moment = momentText(watch.now, watch.atGiven);
  const std::string judged =
      moment == "now" ? "now, " + localInstant(watch.now, InstantForm::kText) : moment;
  if (watch.futureCalls > 0) {
    warnings.put(WarningKind::kFutureCalls,
                 fmt::format("{} {} a last call after the moment judged ({}): {}; a run leaves "
                             "{} until that day has passed (a wrong date in the record, or a clock "
                             "set back?)",
                             watch.futureCalls, watch.futureCalls == 1 ? "user has" : "users have",
                             judged, namedUsers(watch.futureNamed, watch.futureCalls),
                             watch.futureCalls == 1 ? "the user" : "them"));
  }
  if (watch.newestLastCall != INT64_MIN &&
      (watch.now - watch.newestLastCall) / kSecondsPerDay > kQuietDays) {
    warnings.put(
        WarningKind::kQuietBoard,
        fmt::format("nobody called in the {} days before the moment judged ({}); the newest "
                    "last call is that of {} on {} (a quiet board, or a clock set forward?)",
                    (watch.now - watch.newestLastCall) / kSecondsPerDay, judged,
                    userText(watch.newestRecord, watch.newestName), dayOf(watch.newestLastCall)));
  }
  if (shareTooLarge(marked, users, maxSharePercent)) {
    warnings.put(
        WarningKind::kShare,
        fmt::format("a run {} would newly mark {} of {} users ({:.1f} %), {}: look at them with "
                    "tolvane-report, then let them go once with tolvane-nightly --max-share 100 "
                    "(logged, so that tolvane-unmark can take the night back), or allow more "
                    "with --max-share",
                    moment, marked, users,
                    100.0 * static_cast<double>(marked) / static_cast<double>(users),
                    shareRule(maxSharePercent)));
  }
  if (watch.unknownUsers > 0) {
    std::string list;
    for (std::size_t i = 0; i < watch.unknownValueCount; ++i) {
      list += (list.empty() ? "" : ", ") + std::to_string(watch.unknownValues[i]);
    }
    warnings.put(
        WarningKind::kUnknownLevel,
        fmt::format("{} {} privilege values without a level ({}): {}; {} never expire",
                    watch.unknownUsers, watch.unknownUsers == 1 ? "user has" : "users have", list,
                    namedUsers(watch.unknownNamed, watch.unknownUsers),
                    watch.unknownUsers == 1 ? "the user" : "they"));
  }
}

}  // namespace tolvane::report
