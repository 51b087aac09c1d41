/*
 * Turns decimal text into 64-bit numbers without wrapping, and leaves value unwritten unless the
 * whole text is a number that fits.
 */
#include "util/numbers.h"

#include <limits>

namespace tolvane {

Digits readDigits(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return Digits::kNot;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t v = 0;
  bool tooLarge = false;
  for (const char c : text) {
    if (c < '0' || c > '9') return Digits::kNot;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as v * 10 + digit could wrap: at v = 1844674407370955161 a 5
    // still fits and a 6 does not. The scan goes on, so a later non-digit still gives kNot.
    if (v > (kMax - digit) / 10) tooLarge = true;
    if (!tooLarge) v = v * 10 + digit;
  }
  if (tooLarge) return Digits::kTooLarge;
  value = v;
  return Digits::kNumber;
}

std::optional<std::uint64_t> wholeNumber(std::string_view text, std::uint64_t low,
                                         std::uint64_t high) {
  std::uint64_t value = 0;
  if (readDigits(text, value) != Digits::kNumber || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace tolvane
