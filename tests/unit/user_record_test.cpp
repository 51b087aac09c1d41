/*
 * Checks the decoding and marking of single records on small byte arrays, without a file. Words
 * are read low byte first at fixed offsets in the 240-byte image, and the tests pin the values at
 * the edges: codes, privileges and dates that are out of the ordinary, and names without an end.
 */
#include "core/userfile/user_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace tolvane {
namespace {

TEST(ByteOrder, LittleEndianBothWays) {
  const std::uint8_t bytes[2] = {0x34, 0x12};
  EXPECT_EQ(decodeU16(bytes), 0x1234);
  const std::uint8_t minusTwo[2] = {0xFE, 0xFF};
  EXPECT_EQ(decodeI16(minusTwo), -2);
  std::uint8_t out[2] = {};
  encodeU16(out, 0xABCD);
  EXPECT_EQ(out[0], 0xCD);
  EXPECT_EQ(out[1], 0xAB);
}

// The length is the code times 20, so 12 gives 240; code 0 is the exception and gives 180, as 9
// does.
TEST(RecordLength, FromLengthCode) {
  EXPECT_EQ(recordLengthFromCode(12), 240U);
  EXPECT_EQ(recordLengthFromCode(9), 180U);
  EXPECT_EQ(recordLengthFromCode(0), 180U);
  EXPECT_EQ(recordLengthFromCode(1), 20U);
  EXPECT_EQ(recordLengthFromCode(255), 5100U);
}

// Both -2 and 9 share slot 9. Slot 0 is a real slot, so a missing one is an empty result, not 0.
TEST(PrivilegeSlot, TableAndValuesWithoutSlot) {
  EXPECT_EQ(privilegeSlot(-2), 9U);
  EXPECT_EQ(privilegeSlot(9), 9U);
  EXPECT_EQ(privilegeSlot(0), 0U);
  EXPECT_EQ(privilegeSlot(2), 2U);
  EXPECT_EQ(privilegeSlot(10), 10U);
  for (const int noSlot : {-1, -3, 11, 12, 255, -32768, 32767}) {
    EXPECT_FALSE(privilegeSlot(static_cast<std::int16_t>(noSlot))) << noSlot;
  }
}

TEST(PackedDate, FieldsAndIgnoredTopBit) {
  struct Case {
    std::uint16_t word;
    int day, month, year;
  };
  // 0x1E63 splits into day 3 (low five bits), month 3 (next four) and 15 years after 1980 (next
  // six).
  const Case cases[] = {
      {0x1E63, 3, 3, 1995},   {0x9E63, 3, 3, 1995},  // bit 15 is not part of the year
      {0xFE63, 3, 3, 2043},   {0x0000, 0, 0, 1980},  // handed on unchecked
      {0x01FF, 31, 15, 1980},
  };
  for (const Case& c : cases) {
    const PackedDate d = decodePackedDate(c.word);
    EXPECT_EQ(d.day, c.day) << std::hex << c.word;
    EXPECT_EQ(d.month, c.month) << std::hex << c.word;
    EXPECT_EQ(d.year, c.year) << std::hex << c.word;
  }
}

TEST(RecordFields, ReadAtTheirOffsets) {
  std::array<std::uint8_t, kImageSize> image{};
  std::memcpy(image.data(), "Anna", 5);
  image[140] = 0xFE;
  image[141] = 0xFF;
  image[161] = 12;
  image[164] = 0x02;
  image[165] = 0x80;
  image[192] = 0x63;
  image[193] = 0x1E;
  EXPECT_EQ(recordName(image.data()), "Anna");
  EXPECT_EQ(recordPrivilege(image.data()), -2);
  EXPECT_EQ(recordLengthCode(image.data()), 12);
  EXPECT_EQ(recordFlags(image.data()), 0x8002);
  EXPECT_EQ(recordAgeDate(image.data()), 0x1E63);
}

TEST(RecordFields, NameWithoutNulStopsAtImageEnd) {
  std::array<std::uint8_t, kImageSize> image;
  image.fill('x');
  EXPECT_EQ(recordName(image.data()).size(), kImageSize);
}

TEST(DeleteMark, SetsOnlyItsBit) {
  struct Case {
    std::uint16_t before, after;
    bool changed;
  };
  const Case cases[] = {
      {0x0002, 0x0003, true},
      {0x0001, 0x0001, false},
      {0x0000, 0x0001, true},
      {0xFFFE, 0xFFFF, true},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, kImageSize> image{};
    // The filler makes a stray write outside the flags word show up in the comparison of whole
    // images.
    image.fill(0x5A);
    encodeU16(image.data() + kFlagsOffset, c.before);
    auto expected = image;
    encodeU16(expected.data() + kFlagsOffset, c.after);
    EXPECT_EQ(setDeleteMark(image.data()), c.changed) << std::hex << c.before;
    EXPECT_EQ(image, expected) << std::hex << c.before;
  }
}

}  // namespace
}  // namespace tolvane
