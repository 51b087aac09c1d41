#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/expiry/expiry.h"

namespace tolvane {
namespace {

using namespace std::string_view_literals;

constexpr std::size_t kNormal = 2;

PrivilegeLimits parsed(const std::string& text) {
  PrivilegeLimits limits{};
  parseLimits(text, limits);
  return limits;
}

struct SlotCase {
  const char* what;
  std::string text;
  std::size_t slot;
  std::uint32_t value;
};

class LimitsSlot : public testing::TestWithParam<SlotCase> {};

TEST_P(LimitsSlot, SetsOnlyThatSlot) {
  const SlotCase& c = GetParam();
  PrivilegeLimits expected{};
  expected[c.slot] = c.value;
  EXPECT_EQ(parsed(c.text), expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LimitsSlot,
    testing::Values(
        SlotCase{"lower case keyword", "sysop 365\n", 10, 365},
        SlotCase{"blanks, tab, trailing words", "   NORMAL\t30 days\n", kNormal, 30},
        SlotCase{"mixed case", "NoRmAl 5\n", kNormal, 5},
        SlotCase{"later line wins", "NORMAL 30\nNORMAL 60\n", kNormal, 60},
        SlotCase{"twit owns slot 9", "TWIT 7\n", 9, 7},
        SlotCase{"disgrace owns slot 0", "DISGRACE 3\n", 0, 3},
        SlotCase{"assistant sysop", "ASSTSYSOP 1000\n", 8, 1000},
        SlotCase{"negative kept as bit pattern", "EXTRA -1\n", 6, 0xFFFFFFFFU},
        SlotCase{"plus sign", "CLERK +12\n", 7, 12},
        SlotCase{"zero means no limit", "NORMAL 0\n", kNormal, 0},
        SlotCase{"last line without newline", "LIMITED x\nNORMAL 30", kNormal, 30},
        SlotCase{"CR LF line ends", "NORMAL 30\r\nNORMAL 31\r\n", kNormal, 31},
        SlotCase{"clamped high", "NORMAL 99999999999\n", kNormal, 2147483647U},
        SlotCase{"clamped at 2^32-1", "NORMAL 4294967295\n", kNormal, 2147483647U},
        SlotCase{"clamped low", "NORMAL -99999999999\n", kNormal, 0x80000000U},
        SlotCase{"number ends at first non-digit", "NORMAL 12abc\n", kNormal, 12},
        SlotCase{"Ctrl-Z as the last byte ends the data", "NORMAL 30\n\x1A", kNormal, 30},
        SlotCase{"Ctrl-Z last, after a line without newline", "NORMAL 30\x1A", kNormal, 30}));

TEST(Limits, LinesThatChangeNothing) {
  // string_view literals: each case reaches the parser whole, NULs included.
  const std::string_view ignored[] = {
      "NORMAL\n"sv,
      "NORMAL30\n"sv,
      "; NORMAL 30\n"sv,
      "\n"sv,
      "PRIV 10\n"sv,
      "NORMALX 10\n"sv,
      "NORMAL\n30\n"sv,
      "NORMAL -\n"sv,
      "NORMAL x5\n"sv,
      ("NORMAL \x1A"
       "5\n"sv),         // a Ctrl-Z inside the data is an ordinary character
      "NOR\0MAL 5\n"sv,  // a NUL ends the line for the scanner
      "\x1A"sv,
  };
  for (const std::string_view text : ignored) {
    EXPECT_EQ(parsed(std::string(text)), PrivilegeLimits{}) << testing::PrintToString(text);
  }
}

TEST(Limits, PrivilegeValue9SharesTheLimitOfTwit) {
  // No keyword names value 9: its records take the limit that TWIT sets, as
  // the twits' own records (value -2) do, and no other keyword reaches it.
  constexpr std::int16_t kValue9 = 9;
  constexpr std::int16_t kTwitValue = -2;
  ASSERT_TRUE(privilegeSlot(kValue9).has_value());
  ASSERT_EQ(privilegeSlot(kValue9), privilegeSlot(kTwitValue));
  EXPECT_EQ(privilegeKeyword(kValue9), "");
  EXPECT_EQ(parsed("TWIT 7\n")[*privilegeSlot(kValue9)], 7U);
  for (std::size_t slot = 0; slot < kPrivilegeSlots; ++slot) {
    const std::string keyword(slotKeyword(slot));
    ASSERT_FALSE(keyword.empty()) << slot;
    const std::uint32_t reached = parsed(keyword + " 5\n")[*privilegeSlot(kValue9)];
    EXPECT_EQ(reached, keyword == "TWIT" ? 5U : 0U) << keyword;
  }
}

TEST(Limits, NulEndsTheLineForTheScanner) {
  const std::string text("NORMAL 5\0 junk\nNOR\0MAL 7\n", 25);
  PrivilegeLimits expected{};
  expected[kNormal] = 5;
  EXPECT_EQ(parsed(text), expected);
}

TEST(Limits, CtrlZFollowedByMoreIsOrdinary) {
  // \x1A followed by a byte is part of the keyword, which then matches nothing.
  EXPECT_EQ(parsed("\x1ANORMAL 5\n"), PrivilegeLimits{});
  // A lone CR is white space, not a line end.
  PrivilegeLimits expected{};
  expected[kNormal] = 4;
  EXPECT_EQ(parsed("NORMAL\r4\n"), expected);
}

TEST(Limits, LongLinesAreReadInPiecesOf255) {
  // 255 characters fill one piece; the rest of the line is a line of its own.
  const std::string filler(255, 'x');
  PrivilegeLimits expected{};
  expected[kNormal] = 44;
  EXPECT_EQ(parsed(filler + "NORMAL 44\n"), expected);

  // A keyword cut at the piece boundary matches nothing on either side.
  EXPECT_EQ(parsed(std::string(250, ' ') + "NORMAL 5\n"), PrivilegeLimits{});

  // A number cut at the piece boundary counts as written up to there.
  const std::string lead(255 - 9, ' ');
  expected[kNormal] = 12;
  EXPECT_EQ(parsed(lead + "NORMAL 12" + "34\n"), expected);
}

TEST(Limits, ByteAtATimeFeedMatchesWholeText) {
  const std::string text = "NORMAL 30\r\nTWIT 7\r\nsysop\t365 x\r\n\x1A";
  PrivilegeLimits whole{};
  parseLimits(text, whole);
  PrivilegeLimits pieces{};
  LimitsReader reader;
  for (const char c : text) {
    feedLimits(reader, &c, 1, pieces);
  }
  finishLimits(reader, pieces);
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(whole[kNormal], 30U);
  EXPECT_EQ(whole[9], 7U);
  EXPECT_EQ(whole[10], 365U);
}

TEST(Limits, MissingFileLeavesEverySlot) {
  PrivilegeLimits limits{};
  limits[3] = 77;
  EXPECT_EQ(loadLimitsFile(platform::host(), "/nonexistent/Tolvane.cfg", limits, nullptr, nullptr),
            LimitsFile::kAbsent);
  PrivilegeLimits expected{};
  expected[3] = 77;
  EXPECT_EQ(limits, expected);
}

}  // namespace
}  // namespace tolvane
