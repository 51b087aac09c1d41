/*
 * Walks argv once, from index 1, and sorts what it finds into options and operands. Long names and
 * clusters of letters are read by separate methods, but both record options through take(), and
 * both can push the loop's index on when a value sits in the next argument. A problem does not
 * stop the walk, so a caller must look at the problem before it relies on the options listed.
 */
#include "util/options.h"

namespace tolvane::options {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Reader {
  int argc;
  char** argv;
  std::span<const Rule> rules;
  Reading reading;
  std::vector<unsigned> counts;

  void problem(Problem p, std::string_view about, std::size_t rule = 0) {
    if (reading.problem != Problem::kNone) return;
    reading.problem = p;
    // Copied into a string, since the view may point at a name that readLetters built locally.
    reading.about = about;
    reading.rule = rule;
  }

  void take(std::string_view as, std::size_t rule, std::string value, int at) {
    // Only an option with a value can count as repeated: "-a -a" passes for a flag, "-C x -C y"
    // does not unless the rule is repeatable. The second one is recorded either way, so lastValue
    // gives y.
    if (++counts[rule] > 1 && !rules[rule].repeatable && rules[rule].takesValue) {
      problem(Problem::kRepeated, as, rule);
    }
    reading.given.push_back({rule, std::move(value), at});
  }

  std::size_t byName(std::string_view name) const {
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (name == rules[i].name || (!rules[i].alias.empty() && name == rules[i].alias)) return i;
    }
    return kNone;
  }

  std::size_t byLetter(char letter) const {
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (rules[i].letter != 0 && rules[i].letter == letter) return i;
    }
    return kNone;
  }

  // The value of rule, given as as, from the next argument; i moves on to it.
  void valueAfter(std::string_view as, std::size_t rule, int& i) {
    if (i + 1 >= argc) return problem(Problem::kNeedsValue, as, rule);
    // Moving the caller's index keeps the value from being read again as an argument: in "-C -- x"
    // the value is "--", and options have not ended at x.
    ++i;
    take(as, rule, argv[i], i);
  }

  // "--name", "--name=value".
  void readLong(std::string_view arg, int& i) {
    const std::size_t eq = arg.find('=');
    // Without '=' eq is npos, and substr then gives the whole argument.
    const std::string_view name = arg.substr(0, eq);
    const std::size_t rule = byName(name);
    if (rule == kNone) return problem(Problem::kUnknown, name);
    if (eq == std::string_view::npos) {
      if (rules[rule].takesValue) return valueAfter(name, rule, i);
      return take(name, rule, {}, -1);
    }
    if (!rules[rule].takesValue) return problem(Problem::kTakesNoValue, name, rule);
    take(name, rule, std::string(arg.substr(eq + 1)), i);
  }

  // "-a", "-as", "-C DIR", "-CDIR".
  void readLetters(std::string_view arg, int& i) {
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const std::size_t rule = byLetter(arg[k]);
      if (rule == kNone) return problem(Problem::kUnknown, arg.substr(0, arg.find('=')));
      const std::string as = {'-', arg[k]};
      if (!rules[rule].takesValue) {
        take(as, rule, {}, -1);
        continue;
      }
      // A letter with a value ends the cluster: if a is a flag, "-aCDIR" gives a, then C with DIR.
      if (k + 1 < arg.size()) return take(as, rule, std::string(arg.substr(k + 1)), i);
      return valueAfter(as, rule, i);
    }
  }
};

}  // namespace

Reading readOptions(int argc, char** argv, std::span<const Rule> rules) {
  Reader r{argc, argv, rules, {}, std::vector<unsigned>(rules.size(), 0)};
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" is too short for an option and counts as an operand.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      r.reading.operands.push_back(i);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg[1] == '-') {
      r.readLong(arg, i);
    } else {
      r.readLetters(arg, i);
    }
  }
  return r.reading;
}

bool given(const Reading& reading, std::size_t rule) {
  for (const Given& g : reading.given) {
    if (g.rule == rule) return true;
  }
  return false;
}

std::string lastValue(const Reading& reading, std::size_t rule) {
  std::string value;
  for (const Given& g : reading.given) {
    if (g.rule == rule) value = g.value;
  }
  return value;
}

}  // namespace tolvane::options
