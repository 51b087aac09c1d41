// LD_PRELOAD library for the end-to-end tests: time() answers FIXED_TIME
// (seconds since 1970, UTC) and does nothing else. libfaketime converts its
// own setting with mktime, which leaves state in the C library that a test of
// date conversion near clock changes must not have.
//
// Without FIXED_TIME it answers FAKETIME as libfaketime reads a frozen clock,
// "YYYY-MM-DD hh:mm:ss" in local time, converted with mktime: the clock of
// the programs cross-built for ARM, which run under qemu-user, where no
// libfaketime of the build machine can be loaded and 32-bit ARM's time() is
// __time64 (with _TIME_BITS=64), which libfaketime does not replace.
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

std::time_t fakeTime(const char* text) {
  std::tm tm{};
  if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 6) {
    return 0;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

extern "C" std::time_t time(std::time_t* out) {
  static const std::time_t fixed = [] {
    if (const char* seconds = std::getenv("FIXED_TIME")) {
      return static_cast<std::time_t>(std::strtoll(seconds, nullptr, 10));
    }
    const char* fake = std::getenv("FAKETIME");
    return fake != nullptr ? fakeTime(fake) : std::time_t{0};
  }();
  if (out != nullptr) *out = fixed;
  return fixed;
}
