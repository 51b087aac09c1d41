#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string_view>

#include "expiry/expiry.h"

namespace tolvane {
namespace {

constexpr char kCtrlZ = 0x1A;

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
  if (s.empty() || !isDigit(s.front())) {
    return false;
  }
  constexpr std::int64_t kCap = std::int64_t{1} << 32;  // beyond either bound
  std::int64_t magnitude = 0;
  while (!s.empty() && isDigit(s.front())) {
    magnitude = std::min(kCap, magnitude * 10 + (s.front() - '0'));
    s.remove_prefix(1);
  }
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  value = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(signedValue, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
  return true;
}

void emit(LimitsReader& reader, char c, PrivilegeLimits& limits) {
  reader.piece[reader.length++] = c;
  if (c == '\n' || reader.length == reader.piece.size()) {
    applyLimitLine({reader.piece.data(), reader.length}, limits);
    reader.length = 0;
  }
}

}  // namespace

bool applyLimitLine(std::string_view line, PrivilegeLimits& limits) {
  // The line is a C string to its scanner: a NUL ends it.
  line = line.substr(0, line.find('\0'));

  skipBlanks(line);
  std::array<char, kLimitLinePiece> keyword{};
  std::size_t keywordLength = 0;
  while (!line.empty() && !isBlank(line.front()) && keywordLength < keyword.size()) {
    const char c = line.front();
    keyword[keywordLength++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    line.remove_prefix(1);
  }
  if (keywordLength == 0) {
    return false;
  }
  skipBlanks(line);
  std::int32_t days = 0;
  if (!takeNumber(line, days)) {
    return false;
  }
  const std::string_view name{keyword.data(), keywordLength};
  for (const Keyword& k : kKeywords) {
    if (k.name == name) {
      limits[*privilegeSlot(k.privilege)] = static_cast<std::uint32_t>(days);
      return true;
    }
  }
  return false;
}

void feedLimits(LimitsReader& reader, const char* data, std::size_t n, PrivilegeLimits& limits) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    // A Ctrl-Z ends the data only as the very last byte; one that is
    // followed by anything is an ordinary character.
    if (reader.pendingCtrlZ) {
      reader.pendingCtrlZ = false;
      emit(reader, kCtrlZ, limits);
    }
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

void finishLimits(LimitsReader& reader, PrivilegeLimits& limits) {
  if (reader.pendingCr) {
    emit(reader, '\r', limits);
  }
  if (reader.length > 0) {
    applyLimitLine({reader.piece.data(), reader.length}, limits);
  }
  reader = LimitsReader{};
}

void parseLimits(std::string_view bytes, PrivilegeLimits& limits) {
  LimitsReader reader;
  feedLimits(reader, bytes.data(), bytes.size(), limits);
  finishLimits(reader, limits);
}

void loadLimits(const char* path, PrivilegeLimits& limits) {
  // Without waiting: a FIFO or a device must not hold the run up. Anything
  // but a regular file counts as no limits file at all.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  LimitsReader reader;
  static char buffer[1 << 14];  // not on the stack, which may be small
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      break;  // a read error ends the reading; the line in progress is lost
    }
    if (got == 0) {
      finishLimits(reader, limits);
      break;
    }
    feedLimits(reader, buffer, static_cast<std::size_t>(got), limits);
  }
  ::close(fd);
}

}  // namespace tolvane
