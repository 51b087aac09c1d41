// LD_PRELOAD library for the end-to-end tests: time() answers FIXED_TIME
// (seconds since 1970, UTC) and does nothing else. libfaketime converts its
// own setting with mktime, which leaves state in the C library that a test of
// date conversion near clock changes must not have.
#include <cstdlib>
#include <ctime>

extern "C" std::time_t time(std::time_t* out) {
  static const std::time_t fixed = [] {
    const char* text = std::getenv("FIXED_TIME");
    return text != nullptr ? static_cast<std::time_t>(std::strtoll(text, nullptr, 10))
                           : std::time_t{0};
  }();
  if (out != nullptr) *out = fixed;
  return fixed;
}
