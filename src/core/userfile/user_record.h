// Layout of one record of user.bbs, and the 240-byte in-memory image of it.
//
//   0 name (NUL-terminated)   140 privilege (i16)   161 lengthCode (u8)
//   164 flags (u16: 0x0001 delete, 0x0002 keep)    192 ageDate (u16, packed date)
//
// Every multi-byte field is little-endian. Accessors take a pointer to a whole
// image (kImageSize bytes); every other byte of the image is opaque and is never
// touched by the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane {

inline constexpr std::size_t kImageSize = 240;

inline constexpr std::size_t kNameOffset = 0;
inline constexpr std::size_t kPrivilegeOffset = 140;
inline constexpr std::size_t kLengthCodeOffset = 161;
inline constexpr std::size_t kFlagsOffset = 164;
inline constexpr std::size_t kFlagsWidth = 2;
inline constexpr std::size_t kAgeDateOffset = 192;

inline constexpr std::uint16_t kDeleteMark = 0x0001;
inline constexpr std::uint16_t kKeepMark = 0x0002;

// A lengthCode counts units of this many bytes; 0 stands for kLengthZeroBytes.
inline constexpr std::uint32_t kLengthUnit = 20;
inline constexpr std::uint32_t kLengthZeroBytes = 180;

inline constexpr std::size_t kPrivilegeSlots = 11;
// Twits (privilege value -2) share their slot with the value 9, which has no
// keyword of its own.
inline constexpr std::int16_t kTwitPrivilege = -2;
inline constexpr std::size_t kTwitSlot = 9;

inline std::uint16_t decodeU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(p[0]) |
                                    static_cast<std::uint16_t>(p[1]) << 8);
}

inline void encodeU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline std::int16_t decodeI16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(decodeU16(p));
}

// The name stops at its NUL, or at the end of the image when it has none.
std::string_view recordName(const std::uint8_t* image);

inline std::int16_t recordPrivilege(const std::uint8_t* image) {
  return decodeI16(image + kPrivilegeOffset);
}
inline std::uint8_t recordLengthCode(const std::uint8_t* image) { return image[kLengthCodeOffset]; }
inline std::uint16_t recordFlags(const std::uint8_t* image) {
  return decodeU16(image + kFlagsOffset);
}
inline std::uint16_t recordAgeDate(const std::uint8_t* image) {
  return decodeU16(image + kAgeDateOffset);
}

// The marks of a flags word, in one place: whether it carries each, and the
// word with the delete mark set or cleared (the keep mark set or cleared),
// every other bit as it was.
inline bool carriesDeleteMark(std::uint16_t flags) { return (flags & kDeleteMark) != 0; }
inline bool carriesKeepMark(std::uint16_t flags) { return (flags & kKeepMark) != 0; }

inline std::uint16_t markedFlags(std::uint16_t flags) {
  return static_cast<std::uint16_t>(flags | kDeleteMark);
}
inline std::uint16_t unmarkedFlags(std::uint16_t flags) {
  return static_cast<std::uint16_t>(flags & ~kDeleteMark);
}
inline std::uint16_t keptFlags(std::uint16_t flags) {
  return static_cast<std::uint16_t>(flags | kKeepMark);
}
inline std::uint16_t unkeptFlags(std::uint16_t flags) {
  return static_cast<std::uint16_t>(flags & ~kKeepMark);
}

// Whether a change of the flags word from before to after sets the delete
// mark on a user who did not carry it.
inline bool newlyMarked(std::uint16_t before, std::uint16_t after) {
  return !carriesDeleteMark(before) && carriesDeleteMark(after);
}

// Sets the delete mark and leaves every other flag bit as it was.
// Returns true when the flags word changed.
bool setDeleteMark(std::uint8_t* image);

// Record length in bytes named by a lengthCode: 180 for 0, else code x 20.
std::uint32_t recordLengthFromCode(std::uint8_t lengthCode);

// Slot in the limits table for a privilege value: the value itself for 0 to
// 10, 9 for -2 (twits share the slot of value 9). Other values have no slot.
inline std::optional<std::size_t> privilegeSlot(std::int16_t privilege) {
  if (privilege == kTwitPrivilege) {
    return kTwitSlot;
  }
  if (privilege >= 0 && static_cast<std::size_t>(privilege) < kPrivilegeSlots) {
    return static_cast<std::size_t>(privilege);
  }
  return std::nullopt;
}

// An ageDate as its fields stand, not range-checked: day 0 or month 13 are
// handed on and left to the calendar conversion to normalise.
struct PackedDate {
  int day;
  int month;
  int year;
};

// Bits 0-4 day, 5-8 month, 9-14 years since 1980; bit 15 is not part of it.
PackedDate decodePackedDate(std::uint16_t word);

}  // namespace tolvane
