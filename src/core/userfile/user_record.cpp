/*
 * Reads the name and sets the delete mark directly in a caller's record image, and decodes length
 * codes and packed dates; the view from recordName points into that image and is valid no longer
 * than it.
 */
#include "core/userfile/user_record.h"

#include <cstring>

namespace tolvane {

std::string_view recordName(const std::uint8_t* image) {
  const auto* begin = reinterpret_cast<const char*>(image + kNameOffset);
  const std::size_t room = kImageSize - kNameOffset;
  const void* nul = std::memchr(begin, '\0', room);
  const std::size_t len =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : room;
  return {begin, len};
}

bool setDeleteMark(std::uint8_t* image) {
  const std::uint16_t before = recordFlags(image);
  const std::uint16_t after = markedFlags(before);
  encodeU16(image + kFlagsOffset, after);
  return newlyMarked(before, after);
}

std::uint32_t recordLengthFromCode(std::uint8_t lengthCode) {
  return lengthCode == 0 ? kLengthZeroBytes : lengthCode * kLengthUnit;
}

PackedDate decodePackedDate(std::uint16_t word) {
  constexpr int kBaseYear = 1980;
  // 0x5A21 gives day 1, month 1, year 1980 + 45 = 2025; six year bits reach 2043.
  return PackedDate{word & 0x1F, (word >> 5) & 0x0F, kBaseYear + ((word >> 9) & 0x3F)};
}

}  // namespace tolvane
