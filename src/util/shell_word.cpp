/*
 * Leaves a word of plain characters as it is and quotes any other, the empty word included, which
 * becomes ''.
 */
#include "util/shell_word.h"

#include <string_view>

namespace tolvane {

std::string shellWord(const std::string& word) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./:=@%+,";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes: it's becomes 'it'\''s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace tolvane
