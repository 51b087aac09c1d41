// The command-line reader, the number parser and the date parser that the
// programs share.
#include "util/options.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "util/date_text.h"
#include "util/numbers.h"

namespace tolvane {
namespace {

using options::Problem;

// A rule's position here is the number that Given::rule reports, so the expected strings below
// depend on this order: 1 is --directory, whether typed as -C, --directory or --board. The first
// flag says whether the option takes a value, the second whether it may be given more than once; a
// letter of 0 leaves --limit without a short form.
constexpr std::array<options::Rule, 4> kRules = {{
    {"--all", 'a', false, true},
    {"--directory", 'C', true, false, "--board"},
    {"--limit", 0, true, true},
    {"--summary", 's', false, true},
}};

TEST(Options, ReadsEveryFormOfTheCommandLine) {
  struct Case {
    std::vector<const char*> args;
    Problem problem;
    // The option as typed, without any "=value": an alias stays the alias, and a bad letter in a
    // cluster names the whole argument, as in "-ax".
    std::string about;
    std::string given;  // rule:value, in order
    // Positions in argv, where the program name is 0. For x - -- -a they are 1, 2 and 4: a lone
    // dash is an operand, while the "--" at 3 is dropped and makes the -a after it an operand.
    std::vector<int> operands;
  };
  // An option that needs a value takes the next argument even if it starts with a dash, and
  // "--directory=" gives an empty value rather than kNeedsValue. A problem does not discard what
  // else was read: -C d after --bogus=3 is still reported, and a repeated --directory keeps both
  // values.
  const Case cases[] = {
      {{}, Problem::kNone, "", "", {}},
      {{"-C", "d"}, Problem::kNone, "", "1:d ", {}},
      {{"-Cd"}, Problem::kNone, "", "1:d ", {}},
      {{"--directory=d"}, Problem::kNone, "", "1:d ", {}},
      {{"--directory="}, Problem::kNone, "", "1: ", {}},
      {{"--board", "d"}, Problem::kNone, "", "1:d ", {}},
      {{"--directory", "-a"}, Problem::kNone, "", "1:-a ", {}},
      {{"-as"}, Problem::kNone, "", "0: 3: ", {}},
      {{"-aCd"}, Problem::kNone, "", "0: 1:d ", {}},
      {{"--limit", "x", "--limit=y"}, Problem::kNone, "", "2:x 2:y ", {}},
      {{"-a", "-a"}, Problem::kNone, "", "0: 0: ", {}},
      {{"x", "-", "--", "-a"}, Problem::kNone, "", "", {1, 2, 4}},
      {{"--bogus=3", "-C", "d"}, Problem::kUnknown, "--bogus", "1:d ", {}},
      {{"-x"}, Problem::kUnknown, "-x", "", {}},
      {{"-ax"}, Problem::kUnknown, "-ax", "0: ", {}},
      {{"-C"}, Problem::kNeedsValue, "-C", "", {}},
      {{"--board"}, Problem::kNeedsValue, "--board", "", {}},
      {{"--all=no"}, Problem::kTakesNoValue, "--all", "", {}},
      {{"--all="}, Problem::kTakesNoValue, "--all", "", {}},
      {{"-C", "d", "--directory", "e"}, Problem::kRepeated, "--directory", "1:d 1:e ", {}},
  };
  for (const Case& c : cases) {
    // Stands in for the program name, so that the arguments under test start at index 1.
    std::vector<char*> argv = {const_cast<char*>("p")};
    std::string what;
    for (const char* a : c.args) {
      argv.push_back(const_cast<char*>(a));
      what += std::string("[") + a + "]";
    }
    const options::Reading r =
        options::readOptions(static_cast<int>(argv.size()), argv.data(), kRules);
    EXPECT_EQ(r.problem, c.problem) << what;
    EXPECT_EQ(r.about, c.about) << what;
    std::string given;
    // Joins the options into one string to compare order and values at once; -aCd gives "0: 1:d ",
    // with a blank after each entry.
    for (const options::Given& g : r.given) given += std::to_string(g.rule) + ":" + g.value + " ";
    EXPECT_EQ(given, c.given) << what;
    EXPECT_EQ(r.operands, c.operands) << what;
  }
}

TEST(Options, NumbersAreDigitsAndNothingElse) {
  struct Case {
    const char* text;
    Digits read;
    std::uint64_t value;
  };
  // The largest value that fits is 2^64 - 1. The next number has just as many digits, so a check
  // of length alone could not tell the two apart.
  const Case cases[] = {
      {"0", Digits::kNumber, 0},
      {"007", Digits::kNumber, 7},
      {"18446744073709551615", Digits::kNumber, 18446744073709551615U},
      {"18446744073709551616", Digits::kTooLarge, 0},
      {"99999999999999999999", Digits::kTooLarge, 0},
      {"", Digits::kNot, 0},
      {"-1", Digits::kNot, 0},
      {"+1", Digits::kNot, 0},
      {" 1", Digits::kNot, 0},
      {"1 ", Digits::kNot, 0},
      {"1e3", Digits::kNot, 0},
      {"0x10", Digits::kNot, 0},
      {"1.5", Digits::kNot, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t value = 0;
    EXPECT_EQ(readDigits(c.text, value), c.read) << c.text;
    // After a failed read the value is not compared, so the zeros in those cases are only fillers.
    if (c.read == Digits::kNumber) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // Both bounds are inclusive: 100 passes for 0 to 100, while 101, and 0 with a minimum of 1, give
  // a result that tests false.
  EXPECT_EQ(wholeNumber("100", 0, 100), 100U);
  EXPECT_FALSE(wholeNumber("101", 0, 100));
  EXPECT_FALSE(wholeNumber("0", 1, 100));
}

TEST(Options, DatesAreOfTheFormAndExist) {
  struct Case {
    const char* text;
    DateRules rules;
    DateRead read;
  };
  const DateRules plain{};
  const DateRules t{.offsetAllowed = false, .tForBlank = true};
  const DateRules offset{.offsetAllowed = true, .tForBlank = false};
  // kNotTheForm is about shape, such as a missing leading zero or a part the rules do not allow;
  // kNoSuchDate is for text of the right shape with impossible values. 2000 is a leap year because
  // 400 divides it, 2100 is not. Second 60 is accepted for a leap second, 61 is not.
  const Case cases[] = {
      {"2026-12-16", plain, DateRead::kRead},
      {"2026-12-16 04:15", plain, DateRead::kRead},
      {"2026-12-16 04:15:59", plain, DateRead::kRead},
      {"2026-12-31 23:59:60", plain, DateRead::kRead},
      {"2028-02-29", plain, DateRead::kRead},
      {"2000-02-29", plain, DateRead::kRead},
      {"2026-12-16T04:15", t, DateRead::kRead},
      {"2026-12-16T04:15", plain, DateRead::kNotTheForm},
      {"2026-12-16 04:15:00 +0100", offset, DateRead::kRead},
      {"2026-12-16 04:15:00 -1459", offset, DateRead::kRead},
      {"2026-12-16 04:15:00 +0100", plain, DateRead::kNotTheForm},
      {"2026-12-16 04:15:00 0100", offset, DateRead::kNotTheForm},
      {"2026-12-16 04:15:00 +1500", offset, DateRead::kNoSuchDate},
      {"2026-1-16", plain, DateRead::kNotTheForm},
      {"2026- 1-16", plain, DateRead::kNotTheForm},
      {"+026-01-16", plain, DateRead::kNotTheForm},
      {"2026-12-16 4:15", plain, DateRead::kNotTheForm},
      {"2026-12-16 04", plain, DateRead::kNotTheForm},
      {"", plain, DateRead::kNotTheForm},
      {"2026-02-29", plain, DateRead::kNoSuchDate},
      {"2100-02-29", plain, DateRead::kNoSuchDate},
      {"2026-04-31", plain, DateRead::kNoSuchDate},
      {"2026-13-01", plain, DateRead::kNoSuchDate},
      {"2026-00-01", plain, DateRead::kNoSuchDate},
      {"2026-12-00", plain, DateRead::kNoSuchDate},
      {"2026-12-16 24:00", plain, DateRead::kNoSuchDate},
      {"2026-12-16 04:60", plain, DateRead::kNoSuchDate},
      {"2026-12-16 04:15:61", plain, DateRead::kNoSuchDate},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that no case sees fields left by the one before.
    DateText d;
    EXPECT_EQ(readDateText(c.text, c.rules, d), c.read) << c.text;
  }
  DateText d;
  // An ASSERT, because the checks below read d and mean nothing if the read failed.
  ASSERT_EQ(readDateText("2026-12-16T04:15:09", t, d), DateRead::kRead);
  // Packs three fields into one comparison: 2026 * 10000 + 12 * 100 + 16 is 20261216.
  EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20261216);
  EXPECT_EQ(d.hour * 10000 + d.minute * 100 + d.second, 41509);
  // Counts the parts read, here year to second.
  EXPECT_EQ(d.fields, 6U);
}

// Views and messages show an offset as +hh:mm; the log's date lines keep
// +hhmm, and what a message shows can be given back in the log's form.
TEST(DateText, OffsetsAsShownAndAsLogged) {
  // Seconds east of UTC. 1172 is 19 * 60 + 32, so the seconds are shown only when they are not
  // zero; -37800 is ten and a half hours west, with one sign for the whole offset.
  const struct {
    std::int64_t seconds;
    const char* shown;
  } offsets[] = {{0, "+00:00"},       {3600, "+01:00"},   {-18000, "-05:00"}, {19800, "+05:30"},
                 {1172, "+00:19:32"}, {-37800, "-10:30"}, {50400, "+14:00"}};
  for (const auto& o : offsets) EXPECT_EQ(offsetText(o.seconds), o.shown) << o.seconds;
  const struct {
    const char* logged;
    const char* shown;
  } moments[] = {
      {"2026-12-16 04:15:01 +0100", "2026-12-16 04:15:01 +01:00"},
      {"2025-11-02 00:00:01 -0500", "2025-11-02 00:00:01 -05:00"},
  };
  // Each pair is checked both ways, so a shown moment converts back to the exact logged text.
  for (const auto& m : moments) {
    EXPECT_EQ(shownMoment(m.logged), m.shown);
    EXPECT_EQ(loggedMoment(m.shown), m.logged);
  }
  // Anything else passes as it is: a date alone, the log's "@SECONDS", a
  // moment without an offset, text that is no moment.
  for (const char* other : {"2026-12-16", "@1797422400", "2026-12-16 04:15:01", "2026-12-16 04:15",
                            "2026-13-16 04:15:01 +0100", "2026-12-16 04:15:01 +01:00x", ""}) {
    // Month 13 keeps its +0100, so the form alone is not enough for a conversion, and the trailing
    // x shows that the whole text has to match.
    EXPECT_EQ(shownMoment(other), other);
    EXPECT_EQ(loggedMoment(other), other);
  }
  // Text already in the wanted form comes back unchanged, so converting twice does no harm.
  EXPECT_EQ(loggedMoment("2026-12-16 04:15:01 +0100"), "2026-12-16 04:15:01 +0100");
  EXPECT_EQ(shownMoment("2026-12-16 04:15:01 +01:00"), "2026-12-16 04:15:01 +01:00");
}

}  // namespace
}  // namespace tolvane
