// Expiry policy: the day limits per privilege level from Tolvane.cfg, and the
// decision whether a user record expires.
//
// The decision for one record stands on its own (decideRecord), so that a
// front end can show who would expire and why without touching the file;
// keepExpired keeps the mark and report line of an expiring one for a run.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "core/expiry/calendar.h"
#include "core/userfile/user_file.h"
#include "core/userfile/user_record.h"

namespace tolvane {

// Days of inactivity allowed per privilege slot. 0 means no limit; a negative
// number from the file is kept as its unsigned bit pattern, far beyond any age.
using PrivilegeLimits = std::array<std::uint32_t, kPrivilegeSlots>;

// What the scanner makes of one line of the limits file: a keyword (the first
// run of non-blanks) and a signed decimal number after it, clamped to 32 bits.
struct LimitLine {
  enum class Shape {
    kNoKeyword,       // an empty or blank line
    kNoNumber,        // no number after the keyword
    kUnknownKeyword,  // a number, but the keyword names no level
    kSet,             // sets the limit of slot
  };
  Shape shape = Shape::kNoKeyword;
  std::string_view keyword;  // as written, within the line
  std::int32_t days = 0;
  std::optional<std::size_t> slot;
  std::string_view rest;  // what follows the number, ignored by the run
};
LimitLine scanLimitLine(std::string_view line);

// The keyword of the privilege table for a slot, or for a privilege value
// (empty for values without a keyword of their own, such as 9).
std::string_view slotKeyword(std::size_t slot);
std::string_view privilegeKeyword(std::int16_t privilege);

// Reads limits from the bytes of a whole file, with the same text rules as
// loadLimitsFile: CR LF is a line end, a Ctrl-Z as the last byte ends the data, and
// lines are taken in pieces of at most kLimitLinePiece characters.
inline constexpr std::size_t kLimitLinePiece = 255;
void parseLimits(std::string_view bytes, PrivilegeLimits& limits);

// Feeds bytes to the line reader as they arrive; finishLimits ends the data.
// An observer, when set, sees every line (or piece of a long line) as the
// run takes it, with what the scanner made of it.
using LimitLineObserver = void (*)(void* context, std::string_view line, const LimitLine& scanned);
struct LimitsReader {
  std::array<char, kLimitLinePiece> piece{};
  std::size_t length = 0;
  bool pendingCr = false;
  bool pendingCtrlZ = false;
  LimitLineObserver observer = nullptr;
  void* observerContext = nullptr;
};
void feedLimits(LimitsReader& reader, const char* data, std::size_t n, PrivilegeLimits& limits);
void finishLimits(LimitsReader& reader, PrivilegeLimits& limits);

// Reads the limits file at path on the given platform, telling what it
// found, and showing each line to an observer (when set). Fills the slots
// that the file names and leaves the others as they are: an absent or
// unreadable file leaves every slot; a read error keeps what was read so far.
enum class LimitsFile {
  kRead,        // read to its end
  kAbsent,      // no such file
  kUnreadable,  // there, but it cannot be opened
  kNotRegular,  // a directory, FIFO or device: taken as no file
  kReadError,   // reading failed part way; the lines before stay
};
LimitsFile loadLimitsFile(platform::Platform& platform, const char* path, PrivilegeLimits& limits,
                          LimitLineObserver observer, void* observerContext);

// A packed date as a local date (midnight), its fields as they stand.
LocalTime packedLocalDate(std::uint16_t ageDate);

// Calendar time of 00:00:01 local time on a packed date (localToTime: days and
// months out of range normalised, skipped and repeated times read one way
// whatever was converted before).
std::int64_t packedDateToTime(std::uint16_t ageDate);

// A date's age at the clock's now: whole days of 86400 seconds since 00:00:01
// local time on it (rounded toward zero), and whether it lies after now.
struct DateAge {
  std::int64_t since;  // the date as calendar time (packedDateToTime)
  std::int64_t days;
  bool future;
};

// The clock of one run: now, and the age of each packed date worked out at
// most once. Only the entries of dates that occur are ever touched. The table
// is only a cache: without memory for it each age is worked out where needed.
inline constexpr std::size_t kPackedDates = std::size_t{1} << 16;
struct AgeClock {
  std::int64_t now = 0;
  std::unique_ptr<DateAge, FreeDeleter> ages;            // by date word
  std::array<std::uint64_t, kPackedDates / 64> known{};  // which entries are set
};
AgeClock makeAgeClock(std::int64_t now);

enum class Verdict {
  kNoLimit,      // the level has no limit, or the privilege value has no slot
  kNotExpired,   // age does not exceed the limit
  kFuture,       // ageDate lies after now: never expires
  kKept,         // expired, but the keep mark protects it
  kFirstRecord,  // expired, but the first record is never marked
  kExpire,       // mark it
};

struct Decision {
  Verdict verdict = Verdict::kNoLimit;
  std::uint32_t limit = 0;
  std::int64_t ageDays = 0;  // whole days of 86400 seconds since ageDate
};

// Works out the age of a date not seen before and keeps it in the table.
DateAge learnDateAge(AgeClock& clock, std::uint16_t ageDate);

inline DateAge dateAge(AgeClock& clock, std::uint16_t ageDate) {
  const bool known = clock.ages && (clock.known[ageDate / 64] >> (ageDate % 64) & 1U) != 0;
  return known ? clock.ages.get()[ageDate] : learnDateAge(clock, ageDate);
}

// A limit from a negative number in the limits file, kept as its unsigned
// bit pattern: beyond any age a packed date can give, so no user of the
// level ever expires.
inline constexpr bool limitNeverReached(std::uint32_t limit) { return limit > 0x7FFFFFFF; }

// The limit of a record's level: 0 (none) for a privilege value without a
// slot, or a slot that the limits leave at 0.
inline std::uint32_t recordLimit(const std::uint8_t* image, const PrivilegeLimits& limits) {
  const auto slot = privilegeSlot(recordPrivilege(image));
  return slot ? limits[*slot] : 0;
}

// Whether an expired record is kept: it carries the keep mark, or it is the
// first record of the file.
inline bool keptWhenExpired(const std::uint8_t* image, std::uint64_t index) {
  return carriesKeepMark(recordFlags(image)) || index == 0;
}

// The verdict on one record. Inline: a run asks it of every record.
inline Decision decideRecord(const std::uint8_t* image, std::uint64_t index,
                             const PrivilegeLimits& limits, AgeClock& clock) {
  // Rules, in the order they apply:
  //   no slot for the privilege value, or a limit of 0: no limit, never marked;
  //   an ageDate after now: never marked, however large the limit;
  //   an age of no more than the limit: not expired;
  //   the keep mark, then the first record of the file: expired but kept.
  Decision d;
  d.limit = recordLimit(image, limits);
  if (d.limit == 0) {
    return d;
  }
  const DateAge age = dateAge(clock, recordAgeDate(image));
  d.ageDays = age.days;
  if (age.future) {
    d.verdict = Verdict::kFuture;
  } else if (d.ageDays <= static_cast<std::int64_t>(d.limit)) {
    d.verdict = Verdict::kNotExpired;
  } else if (carriesKeepMark(recordFlags(image))) {
    d.verdict = Verdict::kKept;
  } else if (index == 0) {
    d.verdict = Verdict::kFirstRecord;
  } else {
    d.verdict = Verdict::kExpire;
  }
  return d;
}

// The first moment at which a run would mark the record, by the rules of
// decideRecord: the moment more than its limit of whole days have passed
// since its date. None when no run ever marks it: no limit, a limit that no
// age reaches (a negative number in the limits file), the keep mark, or the
// first record.
std::optional<std::int64_t> firstMarkingMoment(const std::uint8_t* image, std::uint64_t index,
                                               const PrivilegeLimits& limits, AgeClock& clock);

// One record as decided, with the flags a run leaves in it: the delete mark
// added when it expires.
struct DecidedRecord {
  std::uint64_t index = 0;
  const std::uint8_t* image = nullptr;  // valid as long as its chunk
  Decision decision;
  std::uint16_t flags = 0;
  std::uint16_t newFlags = 0;
};

inline DecidedRecord decideAt(const RecordChunk& chunk, std::size_t i,
                              const PrivilegeLimits& limits, AgeClock& clock) {
  DecidedRecord r;
  r.index = chunk.first + i;
  r.image = chunkImage(chunk, i);
  r.decision = decideRecord(r.image, r.index, limits, clock);
  r.flags = recordFlags(r.image);
  r.newFlags = r.decision.verdict == Verdict::kExpire ? markedFlags(r.flags) : r.flags;
  return r;
}

// Whether a run sets the delete mark on the user: it expires and did not
// carry the mark (a user marked before is reported again, with nothing to
// write).
inline bool newlyMarked(const DecidedRecord& r) { return newlyMarked(r.flags, r.newFlags); }

// What a run keeps of the users it expires: their marks, and the text of their
// report lines, printed once every record has been read.
struct ExpiryResult {
  MarkList marks;
  GrowArray<char> report;
  std::uint64_t reported = 0;
};

// Keeps an expiring record: its report line, and a mark when its flags change
// (a record marked by an earlier run is reported again, with nothing to
// write). false when the lists cannot grow.
[[nodiscard]] bool keepExpired(const DecidedRecord& record, ExpiryResult& result);

// The name as a report line shows it once the record's flags word is flags.
// A name without its NUL before the flags word runs on through it, so the
// line shows the mark that the run sets; the bytes are then put together in
// scratch.
using ImageBytes = std::array<std::uint8_t, kImageSize>;
std::string_view reportedName(const std::uint8_t* image, std::uint16_t flags, ImageBytes& scratch);

// "User <name> (<days> Tage) wurde gel\x94scht\n", the name bytes as they stand.
[[nodiscard]] bool appendReportLine(GrowArray<char>& text, std::string_view name,
                                    std::uint64_t days);

}  // namespace tolvane
