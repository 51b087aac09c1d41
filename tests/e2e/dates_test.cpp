// End-to-end: a user whose last call falls on a day whose first second a
// clock change skips or repeats gets one verdict, whoever stands before her in
// the file, and tolvane-report predicts exactly that verdict. The clock is
// fixed by a time() of the tests' own, not by libfaketime, which calls mktime.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/userfile/user_record.h"
#include "harness.h"
#include "user_gen.h"

#ifndef FIXED_TIME_LIBRARY
#error "FIXED_TIME_LIBRARY must name the library that fixes time()"
#endif

namespace tolvane::e2e {
namespace {

using gen::User;

std::int64_t utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&tm));
}

struct ChangeDay {
  const char* zone;
  int year, month, day;
  std::int64_t counted;  // the moment her age counts from (UTC)
};

// The days, and the moment each counts from: a repeated first second is its
// first occurrence; a skipped one is read with the offset before the change.
const ChangeDay kDays[] = {
    {"America/Havana", 2025, 11, 2, utc(2025, 11, 2, 4, 0, 1)},
    {"America/Havana", 2026, 3, 8, utc(2026, 3, 8, 5, 0, 1)},
    {"Atlantic/Azores", 2026, 10, 25, utc(2026, 10, 25, 0, 0, 1)},
    {"Atlantic/Azores", 2026, 3, 29, utc(2026, 3, 29, 1, 0, 1)},
    {"America/Santiago", 2026, 9, 6, utc(2026, 9, 6, 4, 0, 1)},
    {"Pacific/Apia", 2011, 12, 30, utc(2011, 12, 30, 10, 0, 1)},
    {"Pacific/Kiritimati", 1994, 12, 31, utc(1994, 12, 31, 10, 0, 1)},
};

constexpr int kLimit = 90;

RunOptions at(const ChangeDay& day, std::int64_t now, bool report) {
  RunOptions options;
  options.realClock = true;  // no libfaketime
  options.preload = {fixedTimeLibrary()};
  options.extraEnv = {"FIXED_TIME=" + std::to_string(now)};
  options.tz = day.zone;
  options.report = report;
  if (report) options.args = {"--format", "json"};
  return options;
}

std::set<std::size_t> reportedRecords(const std::string& json) {
  std::set<std::size_t> records;
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.contains("users")) {
    ADD_FAILURE() << "no JSON report: " << json;
    return records;
  }
  for (const auto& user : doc["users"]) {
    // The index in the file; the report counts users from 1.
    if (user["verdict"] == "marked") records.insert(user["record"].get<std::size_t>() - 1);
  }
  return records;
}

TEST(Dates, AVerdictDoesNotDependOnTheUsersBeforeIt) {
  for (const ChangeDay& day : kDays) {
    const std::string what = std::string(day.zone) + " " + std::to_string(day.year) + "-" +
                             std::to_string(day.month) + "-" + std::to_string(day.day);
    // Half an hour past her 91st day: an hour later start would leave her 90.
    const std::int64_t now = day.counted + (kLimit + 1) * 86400 + 1800;
    const std::uint16_t hers = gen::packDate(day.year, day.month, day.day);
    // A user before her whose date lies on the other side of the change.
    const std::uint16_t other = gen::packDate(day.year, day.month == 1 ? 7 : 1, 15);
    const std::vector<std::vector<User>> boards = {
        {{"Sysop", 10, 0, 0}, {"Alba", 2, 0, hers}},
        {{"Sysop", 10, 0, 0}, {"Berta", 2, kKeepMark, other}, {"Alba", 2, 0, hers}},
        {{"Sysop", 10, 0, 0}, {"Carla", 2, 0, gen::packDate(day.year, 7, 1)}, {"Alba", 2, 0, hers}},
    };
    for (const std::vector<User>& users : boards) {
      const std::size_t alba = users.size() - 1;
      Board board;
      const Bytes before = gen::makeUserFile(users);
      board.putUsers(before);
      board.putLimits("NORMAL " + std::to_string(kLimit) + "\n");

      // The report first: it predicts the run on the same board.
      const RunResult look = runTolvane(board, at(day, now, true));
      EXPECT_EQ(look.status, 0) << what << "\n" << look.err;
      const std::set<std::size_t> predicted = reportedRecords(look.out);
      EXPECT_EQ(predicted.count(alba), 1U) << what << " board of " << users.size();

      const RunResult r = runTolvane(board, at(day, now, false));
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_NE(r.out.find(reportLine("Alba", kLimit + 1)), std::string::npos)
          << what << " board of " << users.size() << ":\n"
          << r.out;
      const Bytes after = board.users();
      std::set<std::size_t> marked;
      for (std::size_t k = 0; k < users.size(); ++k) {
        if (after[k * 240 + kFlagsOffset] != before[k * 240 + kFlagsOffset]) marked.insert(k);
      }
      EXPECT_EQ(marked, predicted) << what << " board of " << users.size();
    }
  }
}

}  // namespace
}  // namespace tolvane::e2e
