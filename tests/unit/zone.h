// Setting the time zone of the test process, here and on Windows.
#pragma once

#include <cstdlib>
#include <ctime>

namespace tolvane::test {

inline void setZone(const char* tz) {
#ifdef _WIN32
  _putenv_s("TZ", tz == nullptr ? "" : tz);
  _tzset();
#else
  if (tz == nullptr) {
    unsetenv("TZ");
  } else {
    setenv("TZ", tz, 1);
  }
  tzset();
#endif
}

// Calendar time of a broken-down UTC time.
inline std::time_t utcTime(std::tm tm) {
#ifdef _WIN32
  return _mkgmtime(&tm);
#else
  return timegm(&tm);
#endif
}

}  // namespace tolvane::test
