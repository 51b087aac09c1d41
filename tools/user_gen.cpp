/*
 * Turns User descriptions into the bytes of a user file and writes them to disk. makeBulkUsers
 * produces users from a seed, makeUserFile joins one makeRecord result per user with nothing
 * between them, and writeFile stores the result. Dates are packed before they reach a User, so
 * makeRecord copies them as they are.
 */
#include "user_gen.h"

#include <cstdio>
#include <cstring>

#include "core/userfile/user_record.h"

namespace tolvane::gen {

// Year takes bits 9 to 14, month bits 5 to 8, day bits 0 to 4: 15 March 2024 gives 44, 3, 15, or
// 0x586F. Years after 2043 wrap.
std::uint16_t packDate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) & 0x3F) << 9 | (month & 0x0F) << 5 |
                                    (day & 0x1F));
}

std::uint16_t packDaysBefore(std::time_t now, int days) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  tm.tm_mday -= days;
  tm.tm_hour = 12;  // away from any daylight saving change
  tm.tm_isdst = -1;
  // Normalises a day of zero or less into an earlier month: 3 March less 5 days is day -2, hence
  // 26 February in a non-leap year.
  std::mktime(&tm);
  return packDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Name and privilege are written without a length check, so lengthCode must yield a record that
// holds both.
std::vector<std::uint8_t> makeRecord(const User& user, std::uint8_t lengthCode, std::size_t index) {
  const std::size_t length = recordLengthFromCode(lengthCode);
  std::vector<std::uint8_t> r(length);
  for (std::size_t i = 0; i < length; ++i) {
    r[i] = static_cast<std::uint8_t>(index * 31 + i * 7 + 0x40);
  }
  auto fits = [&](std::size_t offset, std::size_t width) { return offset + width <= length; };
  const std::size_t nameBytes = std::min(user.name.size(), kPrivilegeOffset - 1);
  std::memcpy(r.data() + kNameOffset, user.name.data(), nameBytes);
  r[kNameOffset + nameBytes] = 0;
  encodeU16(r.data() + kPrivilegeOffset, static_cast<std::uint16_t>(user.privilege));
  if (fits(kLengthCodeOffset, 1)) {
    r[kLengthCodeOffset] = lengthCode;
  }
  if (fits(kFlagsOffset, kFlagsWidth)) {
    encodeU16(r.data() + kFlagsOffset, user.flags);
  }
  if (fits(kAgeDateOffset, sizeof user.ageDate)) {
    encodeU16(r.data() + kAgeDateOffset, user.ageDate);
  }
  return r;
}

std::vector<std::uint8_t> makeUserFile(const std::vector<User>& users, std::uint8_t lengthCode) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t k = 0; k < users.size(); ++k) {
    const auto r = makeRecord(users[k], lengthCode, k);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  return bytes;
}

std::vector<User> makeBulkUsers(std::size_t count, std::time_t now, std::uint32_t seed,
                                std::uint32_t expiredPermille) {
  // Levels with their limits from kBulkLimits; SYSOP and CLERK have none.
  struct Level {
    std::int16_t privilege;
    int limit;
  };
  constexpr Level kLevels[] = {{2, 90},  {2, 90}, {2, 90}, {1, 30}, {-2, 7},
                               {3, 180}, {0, 14}, {10, 0}, {7, 0}};
  // Computed once per day, not per user. The highest index used is 180 + 2 + 299 = 481.
  std::vector<std::uint16_t> dateBefore(800);
  for (std::size_t d = 0; d < dateBefore.size(); ++d) {
    dateBefore[d] = packDaysBefore(now, static_cast<int>(d));
  }
  std::uint32_t state = seed;
  auto next = [&state] {
    state = state * 1664525U + 1013904223U;
    // Drops the low bits, which repeat soonest in such a generator.
    return state >> 8;
  };
  std::vector<User> users(count);
  for (std::size_t k = 0; k < count; ++k) {
    User& u = users[k];
    const Level level = kLevels[next() % std::size(kLevels)];
    u.name = "User " + std::to_string(k);
    u.privilege = level.privilege;
    u.flags = (next() % 50 == 0) ? kKeepMark : 0;
    // Levels without a limit skip this draw; reordering draws changes the users a seed gives.
    const bool expired = level.limit > 0 && next() % 1000 < expiredPermille;
    const int base = level.limit > 0 ? level.limit : 400;
    // With limit 30, expired ages are 32 to 331 days and others 0 to 28, keeping clear of the
    // boundary.
    const std::uint32_t days = expired ? static_cast<std::uint32_t>(base) + 2 + next() % 300
                                       : next() % static_cast<std::uint32_t>(base - 1);
    u.ageDate = dateBefore[days];
  }
  return users;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closes even after a short write; buffered data may fail only here.
  return std::fclose(f) == 0 && ok;
}

bool writeFile(const std::string& path, const std::string& text) {
  return writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace tolvane::gen
