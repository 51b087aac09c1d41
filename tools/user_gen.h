// Builds user.bbs files from readable descriptions of users, for the tests,
// the demo board and the benchmarks. Bytes the program does not interpret are
// filled with a pattern that differs from record to record, so that a test
// sees any byte a run should not have touched.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tolvane::gen {

struct User {
  std::string name;
  std::int16_t privilege = 2;
  std::uint16_t flags = 0;
  std::uint16_t ageDate = 0;
};

// Packs a date as user.bbs holds it; the year counts from 1980.
std::uint16_t packDate(int year, int month, int day);

// The packed local date that lies the given number of days before now.
std::uint16_t packDaysBefore(std::time_t now, int days);

// One record of recordLength bytes; fields that lie beyond it are left out.
// lengthCode is stored in every record, as a board program writes it.
std::vector<std::uint8_t> makeRecord(const User& user, std::uint8_t lengthCode, std::size_t index);

std::vector<std::uint8_t> makeUserFile(const std::vector<User>& users,
                                       std::uint8_t lengthCode = 12);

// count users of mixed levels and ages against a limits file from
// kBulkLimits: of the users whose level has a limit, expiredPermille in a
// thousand are past it at now (by default five in twelve, about a third of
// all users); some carry the keep mark.
std::vector<User> makeBulkUsers(std::size_t count, std::time_t now, std::uint32_t seed = 1,
                                std::uint32_t expiredPermille = 417);
inline constexpr const char* kBulkLimits =
    "NORMAL 90\nLIMITED 30\nTWIT 7\nWORTHY 180\nDISGRACE 14\n";

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool writeFile(const std::string& path, const std::string& text);

}  // namespace tolvane::gen
