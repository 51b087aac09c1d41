// The option reader's problems in words, in the user's language (i18n.h);
// apart from options.cpp, which tolvane itself links, speaking as it always has.
#include <fmt/format.h>

#include "util/i18n.h"
#include "util/options.h"

namespace tolvane::options {

std::string problemWords(const Reading& reading, std::span<const Rule> rules,
                         std::string_view unknown) {
  switch (reading.problem) {
    case Problem::kNone:
      break;
    case Problem::kRepeated:
      return fmt::format(fmt::runtime(i18n::tr("{} is given more than once")),
                         rules[reading.rule].name);
    case Problem::kUnknown:
      // TRANSLATORS: {} is the option as given, perhaps with a hint after it.
      return fmt::format(fmt::runtime(i18n::tr("unknown option {}")), unknown);
    case Problem::kNeedsValue:
      return fmt::format(fmt::runtime(i18n::tr("{} needs a value")), reading.about);
    case Problem::kTakesNoValue:
      return fmt::format(fmt::runtime(i18n::tr("{} takes no value")), reading.about);
  }
  return {};
}

}  // namespace tolvane::options
