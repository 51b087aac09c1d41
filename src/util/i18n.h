// The programs' words in the user's language: messages marked in the code
// with tr() and trn() (the keywords of xgettext, see scripts/make-pot), looked
// up in the catalogues the build compiles in from po/*.po (msgfmt's .mo form,
// po/embed.cmake), the same lookup on every system. English is the code's own
// text, used when nothing asks for another language or no catalogue fits.
//
// Only the words for people are translated: what programs read (tolvane's own
// output, CSV, JSON, the machine-read lines of the nightly log, option names,
// exit statuses, dates and numbers) stays the same in every language.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace tolvane::i18n {

// What the system says of the user's language: the environment's LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG, and the user's UI language on Windows
// ("de-DE"; empty elsewhere).
struct LocaleAsked {
  std::string language;
  std::string lcAll;
  std::string lcMessages;
  std::string lang;
  std::string uiLanguage;
};

// What the system it runs on says.
LocaleAsked localeAsked(platform::Platform& system);

// The language of the catalogue that serves what is asked ("de"), or "" for
// English, as GNU gettext chooses: the locale is the first of LC_ALL,
// LC_MESSAGES and LANG that is set, else the UI language (Windows); none, "C"
// or "POSIX" is English, whatever else is asked. Otherwise LANGUAGE, a colon
// list, comes first when it is set: its first item that is English or has a
// catalogue decides (LANG=C.UTF-8 LANGUAGE=de is German). Else the locale.
std::string languageFor(const LocaleAsked& asked);

// The language code of a locale or language name: "de" of "de_DE.UTF-8",
// "de-AT" or "DE"; "" for "C", "POSIX" and names that hold none.
std::string languageCode(std::string_view name);

// A catalogue compiled in: its language and its .mo image.
struct Catalogue {
  std::string_view language;
  std::string_view mo;
};

// The catalogue of a language, if one is compiled in (an empty mo if not).
Catalogue catalogueOf(std::string_view language);
// Every catalogue compiled in, for the tests: count of them, and one.
std::size_t catalogueCount();
Catalogue catalogueAt(std::size_t i);

// The process's language from now on ("" English); false, and English, when
// no catalogue of it is compiled in or its image does not read.
bool useLanguage(std::string_view language);
// The language in use ("" English).
std::string_view languageInUse();

// A marked message in the language in use (msgid itself when the catalogue
// has no translation of it).
const char* tr(const char* msgid);
// The form of a message for n: singular or plural in English, the
// catalogue's form by its Plural-Forms elsewhere.
const char* trn(const char* singular, const char* plural, std::uint64_t n);

// A marked message (tr, trn) with its fields filled in; the translation may
// put them in another order ("{1} ... {0}").
template <typename... Fields>
std::string say(const char* message, Fields&&... fields) {
  return fmt::format(fmt::runtime(message), std::forward<Fields>(fields)...);
}

// The lookup itself, on a .mo image: the translation of key (msgid, or
// "singular\0plural" for a message with plurals), empty when the image holds
// none or does not read.
std::string_view lookup(std::string_view mo, std::string_view key);
// The forms of a message with plurals: the index'th of the NUL-separated
// msgstr[] of a translation (empty when there are fewer).
std::string_view pluralForm(std::string_view translation, std::size_t index);
// The index of the form for n by the Plural-Forms of the image's header; -1
// when its expression is not one this lookup knows.
int pluralIndex(std::string_view mo, std::uint64_t n);

}  // namespace tolvane::i18n
