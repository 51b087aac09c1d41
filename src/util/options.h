// The command line of tolvane-report, tolvane-nightly and tolvane-unmark,
// read by one set of rules: "--name value", "--name=value", "-C DIR",
// "-CDIR", flags of one letter together ("-as"), and "--" before arguments
// that begin with '-'. The reader only takes the command line apart; what an
// option means, and every word the user reads about it, is the program's.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::options {

struct Rule {
  std::string_view name;     // "--directory"
  char letter = 0;           // 'C' for -C; 0: none
  bool takesValue = false;   // else a flag
  bool repeatable = false;   // else given twice is a problem (a flag may be)
  std::string_view alias{};  // another long name that is in no help text
};

// One option given: which rule, its value, and the argument that holds the
// value (for the UTF-8 text of it on Windows); -1 for a flag.
struct Given {
  std::size_t rule = 0;
  std::string value;
  int at = -1;
};

enum class Problem {
  kNone,
  kUnknown,       // no such option
  kNeedsValue,    // given last, without its value
  kTakesNoValue,  // a flag given "=value"
  kRepeated,      // a value given twice
};

struct Reading {
  std::vector<Given> given;          // in the order of the command line
  std::vector<int> operands;         // the indices of the arguments that are no option
  Problem problem = Problem::kNone;  // the first one; the reading goes on after it
  std::string about;                 // the option as given, up to any "="
  std::size_t rule = 0;              // the option's rule, but for kUnknown
};

Reading readOptions(int argc, char** argv, std::span<const Rule> rules);

// What is wrong with a reading, in the words of tolvane-nightly and
// tolvane-unmark; empty when nothing is. unknown: the unknown option as the
// program shows it, with any hint after it. In the user's language: it
// comes with the catalogues (option_words.cpp, in tolvane_i18n).
std::string problemWords(const Reading& reading, std::span<const Rule> rules,
                         std::string_view unknown);

// Whether rule was given, and the value it was given last.
bool given(const Reading& reading, std::size_t rule);
std::string lastValue(const Reading& reading, std::size_t rule);

}  // namespace tolvane::options
