// Setting the time zone of the test process, here and on Windows.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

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

// Sets the time zone for a scope and puts back, at its end, the TZ that was
// there before (or none): under wine every unit test runs in one process, so
// a zone left behind would reach the tests after it.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) {
    if (const char* before = std::getenv("TZ")) {
      saved_ = before;
      hadZone_ = true;
    }
    setZone(tz);
  }
  ~ScopedZone() { setZone(hadZone_ ? saved_.c_str() : nullptr); }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::string saved_;
  bool hadZone_ = false;
};

// A broken-down time of the given fields, the rest zero.
inline std::tm brokenDown(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return tm;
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
