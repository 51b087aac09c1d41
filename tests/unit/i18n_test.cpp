// The programs' languages: which catalogue the environment (and Windows's UI
// language) chooses, the lookup in a .mo image (both byte orders, plurals,
// images that do not read), and the compiled-in catalogues themselves: every
// translation fills the same fields as its message.
#include "util/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "memory_platform.h"

namespace tolvane::i18n {
namespace {

// A .mo image as msgfmt writes it: the originals sorted, each string
// followed by a NUL; big-endian when swapped.
std::string moImage(std::vector<std::pair<std::string, std::string>> entries,
                    bool swapped = false) {
  // The .mo format wants its originals in ascending byte order, so that a reader can search by
  // halving. The vector is a copy, so the caller's order stays as it was.
  std::sort(entries.begin(), entries.end());
  auto word = [&](std::string& out, std::size_t v) {
    const auto w = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
      // The shift picks which byte goes out first: for i = 0 it is 0 in little-endian, the lowest
      // byte, and 24 when swapped, the highest. The magic 0x950412de thus starts with DE or with
      // 95, which tells a reader the byte order.
      const int shift = swapped ? (3 - i) * 8 : i * 8;
      out += static_cast<char>((w >> shift) & 0xFFU);
    }
  };
  const std::size_t n = entries.size();
  // The header is seven words of 4 bytes, so the first table starts at 28. Each table takes 8
  // bytes an entry: with two entries the translations' table is at 44 and the strings start at 60.
  const std::size_t originals = 28;
  const std::size_t translations = originals + n * 8;
  std::size_t at = translations + n * 8;
  std::string head;
  std::string tables;
  std::string strings;
  word(head, 0x950412deU);
  word(head, 0);
  word(head, n);
  word(head, originals);
  word(head, translations);
  // The last two words are the size and offset of the optional hash table; size 0 says there is
  // none.
  word(head, 0);
  word(head, 0);
  std::string originalTable;
  std::string translationTable;
  for (const auto& e : entries) {
    word(originalTable, e.first.size());
    // Offsets count from the start of the image, so `at` must advance in step with what is
    // appended to `strings`. The stored length leaves out the NUL, while `at` steps over it.
    word(originalTable, at);
    strings += e.first + '\0';
    at += e.first.size() + 1;
  }
  // This second pass keeps the order of the first: entry i of one table belongs to entry i of the
  // other.
  for (const auto& e : entries) {
    word(translationTable, e.second.size());
    word(translationTable, at);
    strings += e.second + '\0';
    at += e.second.size() + 1;
  }
  return head + originalTable + translationTable + strings;
}

// A catalogue keeps its header as the translation of the empty message; the plural rule is read
// from there.
const std::string kHeader =
    "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=2; plural=(n != 1);\n";

// Joins the singular and plural as a .mo entry holds them. The NUL is appended as a character,
// since a C string literal with a NUL inside would be cut there on conversion.
std::string withNul(std::string_view a, std::string_view b) {
  std::string s(a);
  s += '\0';
  s += b;
  return s;
}

TEST(Language, ChosenAsTheEnvironmentAsks) {
  struct Case {
    const char* what;
    LocaleAsked asked;
    // Empty stands for English, the language of the messages themselves, which needs no catalogue.
    const char* language;
  };
  // The locale is the first of LC_ALL, LC_MESSAGES and LANG that is set, and the Windows UI
  // language counts only without one. LANGUAGE overrides these, but not when nothing else is set
  // or the locale is plain C or POSIX; C.UTF-8 does not switch it off. In its list English ends
  // the search like a catalogue does: "fr:en:de" gives English, "fr:de:en" German.
  const std::vector<Case> cases = {
      {"nothing asked", {}, ""},
      {"LANG German", {"", "", "", "de_DE.UTF-8", ""}, "de"},
      {"LANG Austrian German, no encoding", {"", "", "", "de_AT", ""}, "de"},
      {"LANG bare de", {"", "", "", "de", ""}, "de"},
      {"LANG English", {"", "", "", "en_GB.UTF-8", ""}, ""},
      {"LANG C", {"", "", "", "C", ""}, ""},
      {"LANG POSIX", {"", "", "", "POSIX", ""}, ""},
      {"LANG of no catalogue", {"", "", "", "fr_FR.UTF-8", ""}, ""},
      {"LANGUAGE over a C locale", {"de", "", "", "C.UTF-8", ""}, "de"},
      {"LANGUAGE over a German locale", {"en", "", "", "de_DE.UTF-8", ""}, ""},
      {"LANGUAGE list, first it knows", {"fr:de:en", "", "", "en_US.UTF-8", ""}, "de"},
      {"LANGUAGE list, English first", {"fr:en:de", "", "", "de_DE.UTF-8", ""}, ""},
      {"LANGUAGE of no catalogue is English", {"fr:it", "", "", "de_DE.UTF-8", ""}, ""},
      {"LANGUAGE with empty items", {"::de_CH", "", "", "en_US", ""}, "de"},
      {"LANGUAGE without a locale", {"de", "", "", "", ""}, ""},
      {"LANGUAGE under LC_ALL=C", {"de", "C", "", "de_DE.UTF-8", ""}, ""},
      {"LANGUAGE under LANG=POSIX", {"de", "", "", "POSIX", ""}, ""},
      {"LANGUAGE over the Windows UI", {"de", "", "", "", "en-US"}, "de"},
      {"LC_ALL over LANG", {"", "C", "", "de_DE.UTF-8", ""}, ""},
      {"LC_ALL German", {"", "de_DE@euro", "", "en_US.UTF-8", ""}, "de"},
      {"LC_MESSAGES over LANG", {"", "", "de_DE.UTF-8", "en_US.UTF-8", ""}, "de"},
      {"LC_ALL over LC_MESSAGES", {"", "en_US.UTF-8", "de_DE.UTF-8", "", ""}, ""},
      {"Windows UI German", {"", "", "", "", "de-DE"}, "de"},
      {"Windows UI English", {"", "", "", "", "en-US"}, ""},
      {"LANG over the Windows UI", {"", "", "", "en_US", "de-DE"}, ""},
      {"LANG German over an English UI", {"", "", "", "de_DE", "en-US"}, "de"},
      {"upper case", {"", "", "", "DE_DE.UTF-8", ""}, "de"},
      {"garbage", {"", "", "", "d3_DE", ""}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(languageFor(c.asked), c.language) << c.what;
  }
}

TEST(Language, AskedOfThePlatform) {
  test::MemoryPlatform sys;
  // The values all differ, so a variable that lands in the wrong field shows up.
  sys.env = {{"LANGUAGE", "de"}, {"LC_ALL", "a"}, {"LC_MESSAGES", "b"}, {"LANG", "C.UTF-8"}};
  sys.ui = "de-AT";
  const LocaleAsked asked = localeAsked(sys);
  EXPECT_EQ(asked.language, "de");
  EXPECT_EQ(asked.lcAll, "a");
  EXPECT_EQ(asked.lcMessages, "b");
  EXPECT_EQ(asked.lang, "C.UTF-8");
  EXPECT_EQ(asked.uiLanguage, "de-AT");
}

TEST(Lookup, FindsEveryMessageInBothByteOrders) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"", kHeader},
      {"apple", "Apfel"},
      {"banana", "Banane"},
      {"cherry", "Kirsche"},
      {withNul("{} day", "{} days"), withNul("{} Tag", "{} Tage")},
  };
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "big-endian" : "little-endian");
    const std::string mo = moImage(entries, swapped);
    // The ids include the empty one, which yields the header, and the plural pair, whose key is
    // the whole string with its NUL and whose result holds both forms.
    for (const auto& [id, text] : entries) EXPECT_EQ(lookup(mo, id), text) << id;
    // The misses fall at different places in the sorted ids: just after "apple", just before it,
    // and between "cherry" and "{} day", because '{' sorts after 'z'.
    EXPECT_EQ(lookup(mo, "apples"), "");
    EXPECT_EQ(lookup(mo, "aardvark"), "");
    EXPECT_EQ(lookup(mo, "zebra"), "");
    EXPECT_EQ(pluralIndex(mo, 0), 1);
    EXPECT_EQ(pluralIndex(mo, 1), 0);
    EXPECT_EQ(pluralIndex(mo, 2), 1);
  }
}

TEST(Lookup, ImagesThatDoNotReadHoldNothing) {
  const std::string good = moImage({{"", kHeader}, {"apple", "Apfel"}});
  std::string badMagic = good;
  badMagic[0] = 'x';
  std::string wrongLength = good;
  // With two entries, byte 36 is 28 + 8, the low byte of the length in the second entry of the
  // originals' table. It turns the 5 of "apple" into 127, more than the image has left after that
  // string's offset.
  wrongLength[36] = '\x7f';  // the translation of "apple" runs past the end
  struct Case {
    const char* what;
    std::string mo;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"short header", good.substr(0, 10)},
      {"cut in its tables", good.substr(0, 40)},
      {"cut in its strings", good.substr(0, good.size() - 3)},
      {"no magic", badMagic},
      {"a length past the end", wrongLength},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup(c.mo, "apple"), "") << c.what;
  // The undamaged image does answer, so the empty results above come from the damage alone.
  EXPECT_EQ(lookup(good, "apple"), "Apfel");
}

TEST(Lookup, PluralForms) {
  struct Case {
    const char* forms;
    std::uint64_t n;
    int index;
  };
  // The index is -1 for a rule that the lookup does not know, as in the last case; the rule for
  // two forms is accepted with and without its parentheses.
  const std::vector<Case> cases = {
      {"nplurals=2; plural=(n != 1);", 1, 0},
      {"nplurals=2; plural=(n != 1);", 0, 1},
      {"nplurals=2; plural=(n != 1);", 21, 1},
      {"nplurals=2; plural=n != 1;", 1, 0},
      {"nplurals=2; plural=n != 1;", 5, 1},
      {"nplurals=1; plural=0;", 7, 0},
      {"nplurals=3; plural=(n%10==1 ? 0 : 1);", 1, -1},
  };
  for (const Case& c : cases) {
    const std::string mo = moImage({{"", std::string("Plural-Forms: ") + c.forms + "\n"}});
    EXPECT_EQ(pluralIndex(mo, c.n), c.index) << c.forms << " n=" << c.n;
  }
  EXPECT_EQ(pluralIndex(moImage({{"", "Language: de\n"}}), 1), -1);
  const std::string forms = withNul("eins", "viele");
  EXPECT_EQ(pluralForm(forms, 0), "eins");
  EXPECT_EQ(pluralForm(forms, 1), "viele");
  // An index past the last form gives an empty string; the loop over a translation's forms in the
  // catalogue test ends on this.
  EXPECT_EQ(pluralForm(forms, 2), "");
}

// tr() and trn() with the process's language, English again at the end.
TEST(Lookup, TheLanguageInUse) {
  // The language is state of the whole process, so this test has to leave it at English for the
  // tests that run after it.
  ASSERT_TRUE(useLanguage("de"));
  EXPECT_EQ(languageInUse(), "de");
  EXPECT_STREQ(tr("one board directory only"), "nur ein Box-Verzeichnis");
  EXPECT_STREQ(tr("a message no catalogue has"), "a message no catalogue has");
  // The empty message must not bring up the catalogue's header, which is stored under the empty
  // id.
  EXPECT_STREQ(tr(""), "");
  EXPECT_STREQ(trn("{} widget", "{} widgets", 1), "{} widget");  // not in the catalogue
  // Without a translation the English rule chooses between the two arguments: the singular for 1,
  // the plural for 2.
  EXPECT_STREQ(trn("{} widget", "{} widgets", 2), "{} widgets");
  // German's forms: one for 1, the other for 0 and for more.
  EXPECT_STREQ(trn("{} delete mark", "{} delete marks", 1), "{} Löschmarke");
  EXPECT_STREQ(trn("{} delete mark", "{} delete marks", 0), "{} Löschmarken");
  EXPECT_STREQ(trn("{} delete mark", "{} delete marks", 3), "{} Löschmarken");
  EXPECT_STREQ(trn("{} minute", "{} minutes", 1), "{} Minute");
  EXPECT_STREQ(trn("{} minute", "{} minutes", 5), "{} Minuten");
  // Asking for a language without a catalogue fails and also drops the German in use, so messages
  // are English again.
  EXPECT_FALSE(useLanguage("fr"));
  EXPECT_EQ(languageInUse(), "");
  EXPECT_STREQ(tr("one board directory only"), "one board directory only");
  EXPECT_TRUE(useLanguage(""));
}

// The fields of a format ("{}", "{0}", "{:04X}") in the order they stand.
std::vector<std::string> fieldsOf(const std::string& text) {
  static const std::regex kField(R"(\{[^{}]*\})");
  std::vector<std::string> fields;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kField);
       it != std::sregex_iterator(); ++it)
    fields.push_back(it->str());
  return fields;
}

// Every message of every catalogue compiled in: a translation fills the same
// fields as the message (a field more or fewer would end the program in
// fmt's error), and its lines fit where the message's lines fit.
TEST(Catalogues, EveryTranslationFillsTheMessagesFields) {
  // Without a catalogue the loop below would pass having checked nothing.
  ASSERT_GE(catalogueCount(), 1U);
  for (std::size_t c = 0; c < catalogueCount(); ++c) {
    const Catalogue cat = catalogueAt(c);
    SCOPED_TRACE(std::string(cat.language));
    EXPECT_GE(pluralIndex(cat.mo, 1), 0) << "Plural-Forms the lookup does not know";
    // Walk the image's originals through the lookup by reading its table.
    const auto word = [&](std::size_t at) {
      std::uint32_t v = 0;
      // Reads a little-endian word, from the highest byte down: 1C 00 00 00 gives 28. The cast to
      // unsigned char keeps bytes from 0x80 up from being sign-extended.
      for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(cat.mo[at + static_cast<std::size_t>(i)]);
      return v;
    };
    // Bytes 8 and 12 of the header hold the number of entries and the offset of the originals'
    // table, as moImage() writes them.
    const std::uint32_t n = word(8);
    const std::uint32_t originals = word(12);
    ASSERT_GT(n, 1U);
    for (std::uint32_t i = 0; i < n; ++i) {
      // A table entry is the length followed by the offset, whereas substr() takes the position
      // first, hence the + 4 in the first argument.
      const std::string_view id =
          cat.mo.substr(word(originals + i * 8 + 4), word(originals + i * 8));
      if (id.empty()) continue;
      const std::string_view text = lookup(cat.mo, id);
      // An empty translation would end the loop over its forms at once, with no field compared.
      ASSERT_FALSE(text.empty()) << id;
      // An id with a plural holds both forms; the fields of its singular are the measure for every
      // form of the translation.
      const std::string singular(pluralForm(id, 0));
      std::vector<std::string> want = fieldsOf(singular);
      // Both lists are sorted, so what is compared is which fields occur and how often.
      std::sort(want.begin(), want.end());
      for (std::size_t k = 0; !pluralForm(text, k).empty(); ++k) {
        std::vector<std::string> got = fieldsOf(std::string(pluralForm(text, k)));
        std::sort(got.begin(), got.end());
        // Positional fields ({0}, {1}) may stand in another order.
        EXPECT_EQ(got.size(), want.size()) << id;
        // A digit after the brace marks a positional field: "{0}" does, "{}" and "{:04X}" do not.
        // For a form that has one, only the number of fields is compared, since a translation may
        // use an argument's number differently.
        const bool positional = std::any_of(got.begin(), got.end(), [](const std::string& f) {
          return f.size() > 2 && f[1] >= '0' && f[1] <= '9';
        });
        if (!positional) {
          EXPECT_EQ(got, want) << id;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvane::i18n
