// Checks of what tolvane-report writes, shared by its tests and its fuzzer:
// well-formed UTF-8, and RFC 4180 CSV.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tolvane::gen {

inline bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// The number of records of an RFC 4180 text (CR LF after each), when every
// record has as many fields as the first, quotes are balanced, and no line
// feed stands alone outside quotes; nothing otherwise.
inline std::optional<std::size_t> csvRecords(const std::string& s) {
  std::size_t records = 0, fields = 0, field = 1;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      ++field;
    } else if (c == '\r') {
      if (i + 1 >= s.size() || s[i + 1] != '\n') return std::nullopt;
      if (fields == 0) fields = field;
      if (field != fields) return std::nullopt;
      ++records;
      field = 1;
      ++i;
    } else if (c == '\n') {
      return std::nullopt;
    }
  }
  if (quoted) return std::nullopt;
  return records;
}

}  // namespace tolvane::gen
