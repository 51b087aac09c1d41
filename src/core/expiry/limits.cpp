/*
 * Turns the text of a limits file into entries of the limits array. Both parseLimits and
 * loadLimitsFile push bytes through feedLimits, which settles line ends and collects characters in
 * the reader's piece; applyPiece scans each finished piece and stores its limit at once, so a
 * later line for the same level wins. The reader carries an unfinished line and a held CR or
 * Ctrl-Z from one call to the next, so the bytes must come in file order, with finishLimits after
 * the last.
 */
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/expiry/expiry.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

constexpr char kCtrlZ = 0x1A;

// The name must be in upper case, since sameKeyword raises only the written side. The privilege is
// the value from the record, not the slot number.
struct Keyword {
  std::string_view name;
  std::int16_t privilege;
};

// In the order the keywords are compared.
constexpr std::array<Keyword, 11> kKeywords{{
    {"TWIT", -2},
    {"DISGRACE", 0},
    {"LIMITED", 1},
    {"NORMAL", 2},
    {"WORTHY", 3},
    {"PRIVIL", 4},
    {"FAVORED", 5},
    {"EXTRA", 6},
    {"CLERK", 7},
    {"ASSTSYSOP", 8},
    {"SYSOP", 10},
}};

// Line feed and CR lie in the range from tab to CR, so the line end kept in a piece counts as
// blank and never becomes part of a keyword.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void skipBlanks(std::string_view& s) {
  while (!s.empty() && isBlank(s.front())) {
    s.remove_prefix(1);
  }
}

// An optional sign and at least one digit; out-of-range values clamp to the
// nearest 32-bit signed bound.
bool takeNumber(std::string_view& s, std::int32_t& value) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A lone sign has already been taken off s here, but value is untouched, so the scanned days
  // stay 0.
  if (s.empty() || !isDigit(s.front())) {
    return false;
  }
  constexpr std::int64_t kCap = std::int64_t{1} << 32;  // beyond either bound
  std::int64_t magnitude = 0;
  while (!s.empty() && isDigit(s.front())) {
    // Capping at every digit keeps the product far inside 64 bits however long the number is:
    // 99999999999 stops at 4294967296 and is then clamped to 2147483647.
    magnitude = std::min(kCap, magnitude * 10 + (s.front() - '0'));
    s.remove_prefix(1);
  }
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  value = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(signedValue, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
  return true;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameKeyword(std::string_view written, std::string_view keyword) {
  if (written.size() != keyword.size()) {
    return false;
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (upper(written[i]) != keyword[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

LimitLine scanLimitLine(std::string_view line) {
  // The line is a C string to its scanner: a NUL ends it.
  line = line.substr(0, line.find('\0'));
  LimitLine scanned;
  skipBlanks(line);
  std::size_t keywordLength = 0;
  while (keywordLength < line.size() && !isBlank(line[keywordLength])) {
    ++keywordLength;
  }
  scanned.keyword = line.substr(0, keywordLength);
  if (keywordLength == 0) {
    return scanned;
  }
  line.remove_prefix(keywordLength);
  skipBlanks(line);
  // The number is tested before the keyword is looked up, so an unknown word alone gives
  // kNoNumber. "NORMAL30" does too, because the keyword runs to the next blank and takes the
  // digits with it.
  if (!takeNumber(line, scanned.days)) {
    scanned.shape = LimitLine::Shape::kNoNumber;
    return scanned;
  }
  scanned.rest = line;
  for (const Keyword& k : kKeywords) {
    if (sameKeyword(scanned.keyword, k.name)) {
      scanned.shape = LimitLine::Shape::kSet;
      // applyPiece dereferences this slot unchecked, so every privilege in kKeywords must be one
      // that privilegeSlot maps.
      scanned.slot = privilegeSlot(k.privilege);
      return scanned;
    }
  }
  scanned.shape = LimitLine::Shape::kUnknownKeyword;
  return scanned;
}

std::string_view slotKeyword(std::size_t slot) {
  for (const Keyword& k : kKeywords) {
    if (privilegeSlot(k.privilege) == slot) {
      return k.name;
    }
  }
  return {};
}

std::string_view privilegeKeyword(std::int16_t privilege) {
  for (const Keyword& k : kKeywords) {
    if (k.privilege == privilege) {
      return k.name;
    }
  }
  return {};
}

namespace {

void applyPiece(LimitsReader& reader, PrivilegeLimits& limits) {
  const std::string_view line(reader.piece.data(), reader.length);
  const LimitLine scanned = scanLimitLine(line);
  if (scanned.shape == LimitLine::Shape::kSet) {
    // The cast wraps a negative number: -1 becomes 0xFFFFFFFF, which limitNeverReached recognises.
    // A 0 removes the limit.
    limits[*scanned.slot] = static_cast<std::uint32_t>(scanned.days);
  }
  if (reader.observer != nullptr) {
    // The line and the views in scanned point into the reader's piece, which the next characters
    // overwrite, so an observer must copy what it wants to keep.
    reader.observer(reader.observerContext, line, scanned);
  }
  reader.length = 0;
}

void emit(LimitsReader& reader, char c, PrivilegeLimits& limits) {
  // The length is below the piece size on entry, because a full piece is applied and emptied at
  // once. A line of 300 characters is thus scanned as 255 and then 45 plus its line end, the
  // second piece as a line of its own.
  reader.piece[reader.length++] = c;
  if (c == '\n' || reader.length == reader.piece.size()) {
    applyPiece(reader, limits);
  }
}

}  // namespace

void feedLimits(LimitsReader& reader, const char* data, std::size_t n, PrivilegeLimits& limits) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    // A Ctrl-Z ends the data only as the very last byte; one that is
    // followed by anything is an ordinary character.
    if (reader.pendingCtrlZ) {
      reader.pendingCtrlZ = false;
      emit(reader, kCtrlZ, limits);
    }
    // A CR waits for the next byte, even across calls, because only CR LF folds into one line end.
    // In CR CR LF the first CR is passed on as a character and the second folds.
    if (reader.pendingCr) {
      reader.pendingCr = false;
      if (c == '\n') {
        emit(reader, '\n', limits);
        continue;
      }
      emit(reader, '\r', limits);
    }
    if (c == '\r') {
      reader.pendingCr = true;
    } else if (c == kCtrlZ) {
      reader.pendingCtrlZ = true;
    } else {
      emit(reader, c, limits);
    }
  }
}

// A CR still held is data and is passed on, while a held Ctrl-Z is the end mark and is dropped.
// The length is tested after that, since the CR may have filled the piece and had it applied
// already.
void finishLimits(LimitsReader& reader, PrivilegeLimits& limits) {
  if (reader.pendingCr) {
    emit(reader, '\r', limits);
  }
  if (reader.length > 0) {
    applyPiece(reader, limits);
  }
  reader.pendingCr = false;
  reader.pendingCtrlZ = false;
}

void parseLimits(std::string_view bytes, PrivilegeLimits& limits) {
  LimitsReader reader;
  feedLimits(reader, bytes.data(), bytes.size(), limits);
  finishLimits(reader, limits);
}

LimitsFile loadLimitsFile(platform::Platform& platform, const char* path, PrivilegeLimits& limits,
                          LimitLineObserver observer, void* observerContext) {
  // Without waiting: a FIFO or a device must not hold the run up. Anything
  // but a regular file counts as no limits file at all.
  platform::FileHandle file = platform::kNoFile;
  switch (platform.openTextFile(path, file)) {
    case platform::TextFile::kOpen:
      break;
    case platform::TextFile::kAbsent:
      return LimitsFile::kAbsent;
    case platform::TextFile::kUnreadable:
      return LimitsFile::kUnreadable;
    case platform::TextFile::kNotRegular:
      return LimitsFile::kNotRegular;
  }
  LimitsReader reader;
  reader.observer = observer;
  reader.observerContext = observerContext;
  // Being static, the buffer is shared by all calls, so two loads must not run at the same time.
  static char buffer[1 << 14];  // not on the stack, which may be small
  LimitsFile result = LimitsFile::kRead;
  for (;;) {
    const std::int64_t got = platform.readSome(file, buffer, sizeof buffer);
    if (got < 0) {
      // Leaving without finishLimits keeps a cut number from counting: "NORMAL 30" broken off
      // after the 3 must not set a limit of 3 days.
      result = LimitsFile::kReadError;  // the line in progress is lost
      break;
    }
    if (got == 0) {
      finishLimits(reader, limits);
      break;
    }
    feedLimits(reader, buffer, static_cast<std::size_t>(got), limits);
  }
  (void)platform.closeFile(file);
  return result;
}

}  // namespace tolvane
