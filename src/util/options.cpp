#include "util/options.h"

namespace tolvane::options {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Reader {
  int argc;
  char** argv;
  std::span<const Spec> specs;
  Reading reading;
  std::vector<unsigned> counts;

  void problem(Problem p, std::string_view about, std::size_t spec = 0) {
    if (reading.problem != Problem::kNone) return;
    reading.problem = p;
    reading.about = about;
    reading.spec = spec;
  }

  void take(std::string_view as, std::size_t spec, std::string value, int at) {
    if (++counts[spec] > 1 && !specs[spec].repeatable && specs[spec].takesValue) {
      problem(Problem::kRepeated, as, spec);
    }
    reading.given.push_back({spec, std::move(value), at});
  }

  std::size_t byName(std::string_view name) const {
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (name == specs[i].name || (!specs[i].alias.empty() && name == specs[i].alias)) return i;
    }
    return kNone;
  }

  std::size_t byLetter(char letter) const {
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (specs[i].letter != 0 && specs[i].letter == letter) return i;
    }
    return kNone;
  }

  // The value of spec, given as as, from the next argument; i moves on to it.
  void valueAfter(std::string_view as, std::size_t spec, int& i) {
    if (i + 1 >= argc) return problem(Problem::kNeedsValue, as, spec);
    ++i;
    take(as, spec, argv[i], i);
  }

  // "--name", "--name=value".
  void readLong(std::string_view arg, int& i) {
    const std::size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    const std::size_t spec = byName(name);
    if (spec == kNone) return problem(Problem::kUnknown, name);
    if (eq == std::string_view::npos) {
      if (specs[spec].takesValue) return valueAfter(name, spec, i);
      return take(name, spec, {}, -1);
    }
    if (!specs[spec].takesValue) return problem(Problem::kTakesNoValue, name, spec);
    take(name, spec, std::string(arg.substr(eq + 1)), i);
  }

  // "-a", "-as", "-C DIR", "-CDIR".
  void readLetters(std::string_view arg, int& i) {
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const std::size_t spec = byLetter(arg[k]);
      if (spec == kNone) return problem(Problem::kUnknown, arg.substr(0, arg.find('=')));
      const std::string as = {'-', arg[k]};
      if (!specs[spec].takesValue) {
        take(as, spec, {}, -1);
        continue;
      }
      if (k + 1 < arg.size()) return take(as, spec, std::string(arg.substr(k + 1)), i);
      return valueAfter(as, spec, i);
    }
  }
};

}  // namespace

Reading readOptions(int argc, char** argv, std::span<const Spec> specs) {
  Reader r{argc, argv, specs, {}, std::vector<unsigned>(specs.size(), 0)};
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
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

bool given(const Reading& reading, std::size_t spec) {
  for (const Given& g : reading.given) {
    if (g.spec == spec) return true;
  }
  return false;
}

std::string lastValue(const Reading& reading, std::size_t spec) {
  std::string value;
  for (const Given& g : reading.given) {
    if (g.spec == spec) value = g.value;
  }
  return value;
}

}  // namespace tolvane::options
