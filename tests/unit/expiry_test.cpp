#include "core/expiry/expiry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "user_gen.h"
#include "zone.h"

namespace tolvane {
namespace {

using gen::packDate;
using gen::User;

constexpr const char* kUtc = "UTC0";
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Runs a test under a fixed time zone and puts the old one back afterwards.
class ZoneTest : public testing::Test {
 protected:
  static void useZone(const char* tz) { test::setZone(tz); }
  static std::int64_t local(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm = test::brokenDown(y, mo, d, h, mi, s);
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
  }

 private:
  test::ScopedZone zone_{kUtc};
};

// A test that changes the zone, inside a ScopedZone, leaves the tests after
// it converting local times as before: under wine they share one process.
TEST(Zone, AZoneChangedInAScopeDoesNotOutliveIt) {
  const auto localNoon = [] {  // in January, when none of these zones saves daylight
    std::tm tm = test::brokenDown(2026, 1, 15, 12, 0, 0);
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
  };
  struct Case {
    const char* before;  // null: no TZ, the system's zone
    const char* scope;   // what the ScopedZone sets
    const char* within;  // what the test in the scope switches to then
  };
  const Case cases[] = {
      {"EST5", kUtc, kUtc},
      {"EST5", kUtc, "NPT-5:45"},
      {kCentralEurope, "EST5", "NPT-5:45"},
      {nullptr, kCentralEurope, "NPT-5:45"},
      {nullptr, "NPT-5:45", "NPT-5:45"},
  };
  const test::ScopedZone restore(std::getenv("TZ"));
  for (const Case& c : cases) {
    const std::string what =
        std::string(c.before == nullptr ? "(none)" : c.before) + ", " + c.scope + ", " + c.within;
    test::setZone(c.before);
    const std::int64_t before = localNoon();
    {
      const test::ScopedZone zone(c.scope);
      test::setZone(c.within);
      ASSERT_NE(localNoon(), before) << what << ": the zone in the scope took no effect";
    }
    EXPECT_EQ(localNoon(), before) << what;
  }
}

struct Image {
  std::vector<std::uint8_t> bytes;
  explicit Image(const User& u) : bytes(gen::makeRecord(u, 12, 1)) {}
  const std::uint8_t* data() const { return bytes.data(); }
};

PrivilegeLimits normalLimit(std::uint32_t days) {
  PrivilegeLimits limits{};
  limits[2] = days;
  return limits;
}

class Decide : public ZoneTest {};

TEST_F(Decide, AgeMustExceedTheLimit) {
  AgeClock clock = makeAgeClock(local(1996, 1, 1, 12, 0, 0));
  const Image at90({"A", 2, 0, packDate(1995, 10, 3)});  // 90 days before
  const Image at91({"B", 2, 0, packDate(1995, 10, 2)});
  const Decision d90 = decideRecord(at90.data(), 1, normalLimit(90), clock);
  EXPECT_EQ(d90.verdict, Verdict::kNotExpired);
  EXPECT_EQ(d90.ageDays, 90);
  const Decision d91 = decideRecord(at91.data(), 1, normalLimit(90), clock);
  EXPECT_EQ(d91.verdict, Verdict::kExpire);
  EXPECT_EQ(d91.ageDays, 91);
  EXPECT_EQ(d91.limit, 90U);
}

TEST_F(Decide, TheExampleOfThreeHundredAndFourDays) {
  AgeClock clock = makeAgeClock(local(1996, 1, 1, 12, 0, 0));
  const Image user({"Road", 2, 0, 0x1E63});  // 3 March 1995
  const Decision d = decideRecord(user.data(), 5, normalLimit(90), clock);
  EXPECT_EQ(d.verdict, Verdict::kExpire);
  EXPECT_EQ(d.ageDays, 304);
}

TEST_F(Decide, WholeDaysFromOneSecondPastMidnight) {
  const Image today({"T", 2, 0, packDate(2026, 12, 16)});
  const Image yesterday({"Y", 2, 0, packDate(2026, 12, 15)});
  const PrivilegeLimits limits = normalLimit(1);
  struct Case {
    int h, mi, s;
    std::int64_t todayAge, yesterdayAge;
  };
  const Case cases[] = {{0, 0, 1, 0, 1}, {0, 0, 0, 0, 0}, {12, 0, 0, 0, 1}, {23, 59, 59, 0, 1}};
  for (const Case& c : cases) {
    AgeClock clock = makeAgeClock(local(2026, 12, 16, c.h, c.mi, c.s));
    EXPECT_EQ(decideRecord(today.data(), 1, limits, clock).ageDays, c.todayAge) << c.h;
    EXPECT_EQ(decideRecord(yesterday.data(), 1, limits, clock).ageDays, c.yesterdayAge)
        << c.h << ":" << c.mi << ":" << c.s;
  }
}

TEST_F(Decide, DaylightSavingDecidedByTheLibrary) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows C runtime applies its own daylight saving rules to TZ";
#endif
  useZone(kCentralEurope);
  // From 00:00:01 summer time on 24 October to midnight winter time on 26
  // October is two days and an hour: the date is converted as summer time.
  AgeClock autumn = makeAgeClock(local(2026, 10, 26, 0, 0, 0));
  const Image summerDate({"S", 2, 0, packDate(2026, 10, 24)});
  EXPECT_EQ(decideRecord(summerDate.data(), 1, normalLimit(1), autumn).ageDays, 2);
  EXPECT_EQ(decideRecord(summerDate.data(), 1, normalLimit(1), autumn).verdict, Verdict::kExpire);

  // Across the spring change a day is an hour short: 28 March to 00:30 on
  // 30 March is one whole day of 86400 seconds, not two.
  AgeClock spring = makeAgeClock(local(2026, 3, 30, 0, 30, 0));
  const Image winterDate({"W", 2, 0, packDate(2026, 3, 28)});
  EXPECT_EQ(decideRecord(winterDate.data(), 1, normalLimit(1), spring).ageDays, 1);
  EXPECT_EQ(decideRecord(winterDate.data(), 1, normalLimit(1), spring).verdict,
            Verdict::kNotExpired);
}

TEST_F(Decide, RulesThatKeepAnExpiredUser) {
  AgeClock clock = makeAgeClock(local(2026, 12, 16, 12, 0, 0));
  const std::uint16_t old = packDate(2020, 1, 1);
  PrivilegeLimits limits = normalLimit(90);
  limits[9] = 7;
  limits[6] = 0xFFFFFFFFU;  // EXTRA -1
  struct Case {
    const char* what;
    User user;
    std::uint64_t index;
    Verdict verdict;
  };
  const Case cases[] = {
      {"expired", {"E", 2, 0, old}, 1, Verdict::kExpire},
      {"already marked is decided again", {"M", 2, kDeleteMark, old}, 1, Verdict::kExpire},
      {"first record", {"F", 2, 0, old}, 0, Verdict::kFirstRecord},
      {"keep mark", {"K", 2, kKeepMark, old}, 1, Verdict::kKept},
      {"keep mark among other bits", {"K", 2, 0xFFFE, old}, 1, Verdict::kKept},
      {"level without limit", {"S", 10, 0, old}, 1, Verdict::kNoLimit},
      {"limit -1 never expires", {"X", 6, 0, packDate(1980, 1, 1)}, 1, Verdict::kNotExpired},
      {"twit", {"T", -2, 0, old}, 1, Verdict::kExpire},
      {"value 9 shares the twit limit", {"N", 9, 0, old}, 1, Verdict::kExpire},
      {"value 11 has no slot", {"U", 11, 0, old}, 1, Verdict::kNoLimit},
      {"value -1 has no slot", {"U", -1, 0, old}, 1, Verdict::kNoLimit},
      {"five days ahead", {"Z", 2, 0, packDate(2026, 12, 21)}, 1, Verdict::kFuture},
      {"year 2043", {"Z", 2, 0, packDate(2043, 3, 3)}, 1, Verdict::kFuture},
  };
  for (const Case& c : cases) {
    const Image image(c.user);
    EXPECT_EQ(decideRecord(image.data(), c.index, limits, clock).verdict, c.verdict) << c.what;
  }
}

TEST_F(Decide, DateWordZeroCountsFromThirtiethOfNovember1979) {
  EXPECT_EQ(packedDateToTime(0), local(1979, 11, 30, 0, 0, 1));
  // Month 13 is January of the next year; day 0 the last of the month before.
  EXPECT_EQ(packedDateToTime(packDate(1995, 13, 5)), local(1996, 1, 5, 0, 0, 1));
  EXPECT_EQ(packedDateToTime(packDate(1995, 3, 0)), local(1995, 2, 28, 0, 0, 1));
}

class Pass : public ZoneTest {};

struct Passed {
  std::string report;
  std::vector<Mark> marks;
  std::uint64_t reported = 0;
};

// Streams the bytes of a user file through the pass, as a run does.
Passed runPass(const std::vector<std::uint8_t>& bytes, const PrivilegeLimits& limits,
               std::int64_t now) {
  MemoryBytes memory{bytes.data(), bytes.size()};
  const ByteSource source = memorySource(memory);
  RecordLayout layout;
  RecordStream stream;
  EXPECT_EQ(sizeUserFile(source, layout), UserFileProblem::kNone);
  EXPECT_EQ(openRecordStream(layout, stream), UserFileProblem::kNone);
  AgeClock clock = makeAgeClock(now);
  ExpiryResult result;
  for (RecordChunk chunk;
       readChunk(source, stream, chunk) == UserFileProblem::kNone && chunk.count > 0;) {
    for (std::size_t i = 0; i < chunk.count; ++i) {
      const DecidedRecord r = decideAt(chunk, i, limits, clock);
      if (r.decision.verdict == Verdict::kExpire) {
        EXPECT_TRUE(keepExpired(r, result));
      }
    }
  }
  Passed p;
  p.report.assign(result.report.items, result.report.size);
  p.marks.assign(result.marks.items, result.marks.items + result.marks.size);
  p.reported = result.reported;
  return p;
}

TEST_F(Pass, MarksAndReportsEachExpiredUser) {
  const std::vector<User> users = {
      {"Sysop", 10, 0, packDate(1990, 1, 1)},          {"Anna", 2, 0, packDate(2026, 1, 1)},
      {"Bernd", 2, kDeleteMark, packDate(2026, 1, 2)},  // marked before: reported, not written
      {"Carla", 2, 0, packDate(2026, 12, 1)},          {"Dora", 2, 0xA504, packDate(2025, 1, 1)},
  };
  const Passed p =
      runPass(gen::makeUserFile(users), normalLimit(90), local(2026, 12, 16, 12, 0, 0));
  EXPECT_EQ(p.reported, 3U);
  EXPECT_EQ(p.report,
            "User Anna (349 Tage) wurde gel\x94scht\n"
            "User Bernd (348 Tage) wurde gel\x94scht\n"
            "User Dora (714 Tage) wurde gel\x94scht\n");
  ASSERT_EQ(p.marks.size(), 2U);
  EXPECT_EQ(p.marks[0].index, 1U);
  EXPECT_EQ(p.marks[0].flags, 0x0001);
  EXPECT_EQ(p.marks[1].index, 4U);
  EXPECT_EQ(p.marks[1].flags, 0xA505);
}

// The mark is set before the name is printed: a name that runs into the flags
// word shows it marked, and one whose NUL was the flags' low byte runs on.
TEST_F(Pass, NameWithoutNulBeforeTheFlagsIsPrintedWithItsMark) {
  for (const std::uint16_t flags :
       {std::uint16_t{0x0104}, std::uint16_t{0x0200}, std::uint16_t{0}}) {
    std::vector<std::uint8_t> bytes =
        gen::makeUserFile({{"Sysop", 10, 0, 0}, {"x", -2, flags, packDate(1990, 1, 1)}});
    for (std::size_t i = 240; i < 240 + kPrivilegeOffset; ++i) {
      bytes[i] = 'n';  // a name that runs into the fields after it
    }
    PrivilegeLimits limits{};
    limits[9] = 90;
    const Passed p = runPass(bytes, limits, local(2026, 12, 16, 12, 0, 0));
    ASSERT_EQ(p.marks.size(), 1U) << flags;
    const auto marked = static_cast<std::uint16_t>(flags | kDeleteMark);
    EXPECT_EQ(p.marks[0].flags, marked);
    std::string image(reinterpret_cast<const char*>(bytes.data() + 240), kImageSize);
    image[kFlagsOffset] = static_cast<char>(marked & 0xFF);
    image[kFlagsOffset + 1] = static_cast<char>(marked >> 8);
    const std::string name = image.substr(0, image.find('\0'));
    ASSERT_GT(name.size(), kFlagsOffset) << flags;
    EXPECT_EQ(p.report, "User " + name + " (13498 Tage) wurde gel\x94scht\n") << flags;
  }
}

}  // namespace
}  // namespace tolvane
