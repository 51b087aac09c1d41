/*
 * Converts names between code page 437 bytes and UTF-8, with one table serving both directions:
 * codePoint indexes it by byte, and byteOf searches it by code point. Bytes below 0x80 bypass the
 * table, since they equal their code points. cp437ToVisible writes escapes that visibleToCp437
 * reads back, so a change to the escape form in one must be matched in the other. No state is kept
 * between calls.
 */
#include "util/cp437.h"

#include <array>
#include <cstdint>

namespace tolvane::report {
namespace {

// Code points of the bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Three bytes are the longest form needed, because every code point in the table lies below
// 0x10000. For example, 0x00C7 becomes C3 87.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t codePoint(unsigned char c) { return c < 0x80 ? c : kHigh[c - 0x80U]; }

// The byte for a code point, or -1 when the code page has none.
int byteOf(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  // The position found gives the byte: 0x00E9 is at index 2, so it returns 0x82.
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
  }
  return -1;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The result means something only when used is not 0; an overlong or surrogate sequence still
// returns the value it decoded to.
char32_t decodeUtf8(std::string_view text, std::size_t& used) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t n = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    used = 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    cp = b0 & 0x1FU;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    cp = b0 & 0x0FU;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    cp = b0 & 0x07U;
  } else {
    used = 0;
    return 0;
  }
  // Checked before the loop, which would otherwise index past the end of a truncated sequence.
  if (text.size() < n) {
    used = 0;
    return 0;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) {
      used = 0;
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 A7 goes from 0x2 to 0x82 to 0x20A7.
    cp = cp << 6 | (b & 0x3FU);
  }
  // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80 decodes
  // to 0, below 0x80, and is refused as overlong.
  constexpr std::array<char32_t, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  used = cp < kLeast[n] || cp > 0x10FFFF || surrogate ? 0 : n;
  return cp;
}

// On failure, bytes holds what was converted before the bad character; on success, bad is left
// untouched.
bool visibleToCp437(std::string_view utf8, std::string& bytes, std::string& bad) {
  bytes.clear();
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Both backslashes are consumed together, so the second cannot begin an escape: \\x41 yields a
    // backslash followed by the text x41.
    if (utf8[i] == '\\' && i + 1 < utf8.size() && utf8[i + 1] == '\\') {
      bytes += '\\';
      i += 2;
      continue;
    }
    if (utf8[i] == '\\' && i + 3 < utf8.size() && (utf8[i + 1] == 'x' || utf8[i + 1] == 'X')) {
      const int hi = hexDigit(utf8[i + 2]);
      const int lo = hexDigit(utf8[i + 3]);
      if (hi >= 0 && lo >= 0 && (hi != 0 || lo != 0)) {
        bytes += static_cast<char>(hi << 4 | lo);
        i += 4;
        continue;
      }
    }
    // A backslash that begins no escape also arrives here and stands for itself.
    std::size_t used = 0;
    const char32_t cp = decodeUtf8(utf8.substr(i), used);
    const int byte = used == 0 || cp == 0 ? -1 : byteOf(cp);
    if (byte < 0) {
      bad = used == 0 ? std::string("a byte that is not UTF-8") : std::string(utf8.substr(i, used));
      return false;
    }
    bytes += static_cast<char>(byte);
    i += used;
  }
  return true;
}

std::string cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char b : bytes) {
    appendUtf8(out, codePoint(static_cast<unsigned char>(b)));
  }
  return out;
}

std::string cp437ToVisible(std::string_view bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (const char b : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and would pass for control
    // characters.
    const auto c = static_cast<unsigned char>(b);
    if (isControl(c)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else if (c == '\\') {
      // Doubled so that a name containing the literal text \x41 is not read back as the single
      // byte 0x41.
      out += "\\\\";
    } else {
      appendUtf8(out, codePoint(c));
    }
  }
  return out;
}

std::size_t displayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (const char b : utf8) {
    // Continuation bytes add nothing, so C3 A9 counts as one column, while an escape such as \x1b
    // counts as four.
    width += (static_cast<unsigned char>(b) & 0xC0) != 0x80 ? 1 : 0;
  }
  return width;
}

}  // namespace tolvane::report
