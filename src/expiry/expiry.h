// Expiry policy: the day limits per privilege level from Tolvane.cfg, and the
// decision whether a user record expires.
//
// The decision for one record stands on its own (decideRecord), so that a
// front end can show who would expire and why without touching the file;
// expiryPass applies it to a whole loaded UserFile and reports each mark.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace tolvane {

// Days of inactivity allowed per privilege slot. 0 means no limit; a negative
// number from the file is kept as its unsigned bit pattern, far beyond any age.
using PrivilegeLimits = std::array<std::uint32_t, kPrivilegeSlots>;

// Fills the slots that the file names; leaves the others as they are. An absent
// or unreadable file leaves every slot; a read error keeps what was read so far.
void loadLimits(const char* path, PrivilegeLimits& limits);

// Applies one line: a keyword of the privilege table (any case) and a decimal
// number, clamped to 32 bits signed. Lines of any other shape change nothing.
// Returns true when the line set a slot.
bool applyLimitLine(std::string_view line, PrivilegeLimits& limits);

// Reads limits from the bytes of a whole file, with the same text rules as
// loadLimits: CR LF is a line end, a Ctrl-Z as the last byte ends the data, and
// lines are taken in pieces of at most kLimitLinePiece characters.
inline constexpr std::size_t kLimitLinePiece = 255;
void parseLimits(std::string_view bytes, PrivilegeLimits& limits);

// Feeds bytes to the line reader as they arrive; finishLimits ends the data.
struct LimitsReader {
  std::array<char, kLimitLinePiece> piece{};
  std::size_t length = 0;
  bool pendingCr = false;
  bool pendingCtrlZ = false;
};
void feedLimits(LimitsReader& reader, const char* data, std::size_t n, PrivilegeLimits& limits);
void finishLimits(LimitsReader& reader, PrivilegeLimits& limits);

// Local calendar time of 00:00:01 on a packed date, as the C library converts
// it under the current time zone (TZ), daylight saving time decided by the
// library; days and months out of range are normalised by it.
std::int64_t packedDateToTime(std::uint16_t ageDate);

// The clock of one run: now, and each packed date converted at most once.
// Only the entries of dates that occur are ever touched. The table is only a
// cache: without memory for it every date is converted where it occurs.
inline constexpr std::size_t kPackedDates = std::size_t{1} << 16;
struct AgeClock {
  std::int64_t now = 0;
  std::unique_ptr<std::int64_t, void (*)(void*)> dateTimes{nullptr, std::free};  // by date word
  std::array<std::uint64_t, kPackedDates / 64> converted{};  // which entries are set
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

Decision decideRecord(const std::uint8_t* image, std::uint64_t index, const PrivilegeLimits& limits,
                      AgeClock& clock);

// What a run keeps of the users it expires: their marks, and the text of their
// report lines, printed once every record has been read.
struct ExpiryResult {
  MarkList marks;
  GrowArray<char> report;
  std::uint64_t reported = 0;
};

// Decides every record of the chunk. For each expiring one it appends the
// report line, and a mark when its flags change (a record marked by an earlier
// run is reported again, with nothing to write). kNoMemory when the lists
// cannot grow.
ExitStatus expireChunk(const RecordChunk& chunk, const PrivilegeLimits& limits, AgeClock& clock,
                       ExpiryResult& result);

// "User <name> (<days> Tage) wurde gel\x94scht\n", the name bytes as they stand.
[[nodiscard]] bool appendReportLine(GrowArray<char>& text, std::string_view name,
                                    std::uint64_t days);

}  // namespace tolvane
