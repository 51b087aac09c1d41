/*
 * Works out how old packed dates are, and turns expired records into the marks and report lines a
 * run keeps. A date word becomes local time, then calendar time, then an age against the clock's
 * now, which learnDateAge stores so that dateAge can answer the next record with the same date
 * from the table. keepExpired takes a record already decided as expiring and builds its line with
 * reportedName and appendReportLine.
 */
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>

#include "core/expiry/calendar.h"
#include "core/expiry/expiry.h"

namespace tolvane {
namespace {

// Dates up to 2043 must convert to their true times, not to -1.
static_assert(sizeof(std::time_t) >= 8, "tolvane needs a 64-bit time_t");

}  // namespace

LocalTime packedLocalDate(std::uint16_t ageDate) {
  const PackedDate date = decodePackedDate(ageDate);
  LocalTime local;
  local.year = date.year;
  local.month = date.month;
  local.day = date.day;
  return local;
}

std::int64_t packedDateToTime(std::uint16_t ageDate) {
  LocalTime local = packedLocalDate(ageDate);
  local.second = 1;                        // one second past local midnight
  return localToTime(local).value_or(-1);  // -1, as the C library's conversion fails
}

AgeClock makeAgeClock(std::int64_t now) {
  AgeClock clock;
  clock.now = now;
  // malloc leaves the entries unset, so none may be read until its bit in known, which starts
  // clear, has been set. A null result just leaves the clock without a table.
  clock.ages.reset(static_cast<DateAge*>(std::malloc(kPackedDates * sizeof(DateAge))));
  return clock;
}

namespace {

DateAge ageOf(std::int64_t now, std::uint16_t ageDate) {
  const std::int64_t since = packedDateToTime(ageDate);
  const std::int64_t elapsed = now - since;
  // The sign needs its own field because division rounds toward zero: a date one hour ahead gives
  // elapsed -3600 and 0 days, the same as today.
  return DateAge{since, elapsed / kSecondsPerDay, elapsed < 0};
}

}  // namespace

DateAge learnDateAge(AgeClock& clock, std::uint16_t ageDate) {
  const DateAge age = ageOf(clock.now, ageDate);
  if (clock.ages) {
    clock.ages.get()[ageDate] = age;
    clock.known[ageDate / 64] |= std::uint64_t{1} << (ageDate % 64);
  }
  return age;
}

std::optional<std::int64_t> firstMarkingMoment(const std::uint8_t* image, std::uint64_t index,
                                               const PrivilegeLimits& limits, AgeClock& clock) {
  const std::uint32_t limit = recordLimit(image, limits);
  if (limit == 0 || limitNeverReached(limit) || keptWhenExpired(image, index)) {
    return std::nullopt;
  }
  // The age must exceed the limit, hence the + 1: with a limit of 37, day 37 is still allowed and
  // the mark comes 38 * 86400 seconds after the date.
  return dateAge(clock, recordAgeDate(image)).since + (std::int64_t{limit} + 1) * kSecondsPerDay;
}

std::string_view reportedName(const std::uint8_t* image, std::uint16_t flags, ImageBytes& scratch) {
  const std::string_view name = recordName(image);
  if (name.size() < kFlagsOffset) {
    return name;  // ends before the flags word
  }
  std::memcpy(scratch.data(), image, kImageSize);
  encodeU16(scratch.data() + kFlagsOffset, flags);
  return recordName(scratch.data());
}

bool appendReportLine(GrowArray<char>& text, std::string_view name, std::uint64_t days) {
  constexpr std::string_view kHead = "User ";
  constexpr std::string_view kOpen = " (";
  constexpr std::string_view kTail = " Tage) wurde gel\x94scht\n";
  std::array<char, 24> number{};
  const auto digits = std::to_chars(number.data(), number.data() + number.size(), days).ptr;
  const std::size_t numberLength = static_cast<std::size_t>(digits - number.data());
  // Room for the whole line is reserved first, so a failure returns before any part of it is
  // appended.
  if (!reserveMore(text, kHead.size() + name.size() + kOpen.size() + numberLength + kTail.size())) {
    return false;
  }
  for (const std::string_view part :
       {kHead, name, kOpen, std::string_view(number.data(), numberLength), kTail}) {
    (void)append(text, part.data(), part.size());  // room was made above
  }
  return true;
}

bool keepExpired(const DecidedRecord& record, ExpiryResult& result) {
  // The mark goes in before the line, so a false return can leave a mark without its line; the
  // caller must then treat the result as incomplete, as runPass does.
  if (newlyMarked(record) &&
      !push(result.marks, Mark{record.index, record.newFlags, record.flags})) {
    return false;
  }
  ImageBytes scratch{};
  const std::string_view name = reportedName(record.image, record.newFlags, scratch);
  if (!appendReportLine(result.report, name, static_cast<std::uint64_t>(record.decision.ageDays))) {
    return false;
  }
  ++result.reported;
  return true;
}

}  // namespace tolvane
