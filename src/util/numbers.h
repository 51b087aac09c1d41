// Whole numbers as the programs take them from a command line: decimal
// digits and nothing else, all of the text. No sign, blank, fraction,
// exponent or 0x before, within or after; leading zeros are allowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane {

enum class Digits { kNumber, kTooLarge, kNot };

// The number that text is (kTooLarge: all digits, but beyond 64 bits).
Digits readDigits(std::string_view text, std::uint64_t& value);

// The number that text is, when it lies from low to high.
std::optional<std::uint64_t> wholeNumber(std::string_view text, std::uint64_t low,
                                         std::uint64_t high);

}  // namespace tolvane
