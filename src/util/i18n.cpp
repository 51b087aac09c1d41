/*
 * Picks the user's language and finds translations by binary search in compiled-in .mo images,
 * which are read in place. languageFor turns the system's settings into a language code, and
 * useLanguage checks that language's image and stores it in one process-wide state. tr and trn
 * read that state on each call, so they return the English text until useLanguage has succeeded.
 * Damaged entries and absent translations also end in English, never in an error.
 */
#include "util/i18n.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tolvane::i18n {

// The catalogues of the build (po/embed.cmake writes them into catalogues.cpp).
extern const std::size_t kCompiledInCount;
extern const Catalogue kCompiledIn[];

namespace {

// The language in use and its image, set once by the program's main.
struct InUse {
  // An owned copy, since the view given to useLanguage may not last; mo is a view of the
  // compiled-in image.
  std::string language;
  std::string_view mo;
};
InUse& inUse() {
  static InUse use;
  return use;
}

// The first word is read as little-endian. kMagic then means that the other words are
// little-endian too, kMagicSwapped that they are big-endian.
constexpr std::uint32_t kMagic = 0x950412deU;
constexpr std::uint32_t kMagicSwapped = 0xde120495U;

// A .mo image read in place: its byte order and its two tables.
struct MoImage {
  std::string_view bytes;
  bool swapped = false;
  std::uint32_t count = 0;
  std::uint32_t originals = 0;
  std::uint32_t translations = 0;
};

bool word(std::string_view bytes, std::size_t at, bool swapped, std::uint32_t& value) {
  // Compares by subtraction, because at + 4 could wrap around for a huge at.
  if (at > bytes.size() || bytes.size() - at < 4) return false;
  std::array<std::uint32_t, 4> b{};
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
  // bits.
  for (std::size_t i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(bytes[at + i]);
  value = swapped ? (b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3])
                  : (b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0]);
  return true;
}

bool readImage(std::string_view bytes, MoImage& mo) {
  std::uint32_t magic = 0;
  if (!word(bytes, 0, false, magic)) return false;
  if (magic != kMagic && magic != kMagicSwapped) return false;
  mo.bytes = bytes;
  mo.swapped = magic == kMagicSwapped;
  // Checks that the three header words are there, not that the tables they point to fit; entry
  // checks that at each access.
  return word(bytes, 8, mo.swapped, mo.count) && word(bytes, 12, mo.swapped, mo.originals) &&
         word(bytes, 16, mo.swapped, mo.translations);
}

// The i'th string of a table (originals or translations); false when the
// image does not hold it whole.
bool entry(const MoImage& mo, std::uint32_t table, std::uint32_t i, std::string_view& text) {
  std::uint32_t length = 0;
  std::uint32_t offset = 0;
  // A table row is 8 bytes, the string's length and then its offset, so row 3 starts 24 bytes into
  // the table.
  const std::size_t at = std::size_t{table} + std::size_t{i} * 8;
  if (!word(mo.bytes, at, mo.swapped, length) || !word(mo.bytes, at + 4, mo.swapped, offset))
    return false;
  // The offset is tested first, so that the subtraction cannot wrap. Both values come from the
  // image and are not trusted to fit.
  if (offset > mo.bytes.size() || mo.bytes.size() - offset < length) return false;
  text = mo.bytes.substr(offset, length);
  return true;
}

// The Plural-Forms expressions this lookup knows, without their blanks.
struct PluralRule {
  std::string_view forms;
  int (*index)(std::uint64_t n);
};
// Expressions are compared as text, not evaluated: another spelling of the same rule needs its own
// row. With the first two, n = 1 gives form 0, while 0 and 2 give form 1.
constexpr std::array<PluralRule, 3> kPluralRules = {{
    {"nplurals=2;plural=(n!=1);", [](std::uint64_t n) { return n != 1 ? 1 : 0; }},
    {"nplurals=2;plural=n!=1;", [](std::uint64_t n) { return n != 1 ? 1 : 0; }},
    {"nplurals=1;plural=0;", [](std::uint64_t) { return 0; }},
}};

std::string withoutBlanks(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c != ' ' && c != '\t') out += c;
  }
  return out;
}

// The value of a header field ("Plural-Forms"), up to its line end.
std::string_view headerField(std::string_view header, std::string_view name) {
  for (std::size_t from = 0; from < header.size();) {
    std::size_t end = header.find('\n', from);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(from, end - from);
    // The colon must follow the name directly, so a longer field name that starts the same way
    // does not match.
    if (line.starts_with(name) && line.substr(name.size()).starts_with(':')) {
      line.remove_prefix(name.size() + 1);
      while (line.starts_with(' ')) line.remove_prefix(1);
      return line;
    }
    from = end + 1;
  }
  return {};
}

}  // namespace

std::string languageCode(std::string_view name) {
  // find_first_of gives npos when there is no separator, and min turns that into the whole name.
  const std::size_t end = std::min(name.find_first_of("_.@-"), name.size());
  std::string code;
  for (const char c : name.substr(0, end)) {
    if (c >= 'A' && c <= 'Z') {
      code += static_cast<char>(c - 'A' + 'a');
    } else if (c >= 'a' && c <= 'z') {
      code += c;
    } else {
      return "";
    }
  }
  // Compared after the cut and the lowering, so "C.UTF-8" ends here as well.
  if (code == "c" || code == "posix") return "";
  return code;
}

LocaleAsked localeAsked(platform::Platform& system) {
  return {system.envValue("LANGUAGE"), system.envValue("LC_ALL"), system.envValue("LC_MESSAGES"),
          system.envValue("LANG"), system.uiLanguage()};
}

std::string languageFor(const LocaleAsked& asked) {
  // One name: its catalogue's language, or English.
  auto served = [](std::string_view name) {
    std::string code = languageCode(name);
    if (catalogueOf(code).mo.empty()) code.clear();
    return code;
  };
  // The locale of messages, as the C library takes it, else the UI language.
  std::string_view locale = asked.uiLanguage;
  // The first name that is set decides even if no catalogue serves it; a later one is not tried.
  for (const std::string* name : {&asked.lcAll, &asked.lcMessages, &asked.lang}) {
    if (!name->empty()) {
      locale = *name;
      break;
    }
  }
  // As GNU gettext: the C locale is English, whatever LANGUAGE says (LC_ALL=C
  // asks for the program's own words).
  if (locale.empty() || locale == "C" || locale == "POSIX") return "";
  // "C.UTF-8" is not caught by the exact comparison above, so LANGUAGE still counts with it.
  if (!asked.language.empty()) {
    std::string_view list = asked.language;
    while (!list.empty()) {
      // With a catalogue for de but none for fr, "fr:de" finds the colon at 2, drops three
      // characters and returns "de". The last item has no colon; the min calls keep the cut within
      // the list. Empty items are skipped.
      const std::size_t colon = std::min(list.find(':'), list.size());
      std::string code = languageCode(list.substr(0, colon));
      if (code == "en") return "";
      if (!code.empty() && !catalogueOf(code).mo.empty()) return code;
      list.remove_prefix(std::min(colon + 1, list.size()));
    }
    // A LANGUAGE list without a match means English; the locale is not tried after it.
    return "";
  }
  return served(locale);
}

Catalogue catalogueOf(std::string_view language) {
  for (std::size_t i = 0; i < kCompiledInCount; ++i) {
    if (!language.empty() && kCompiledIn[i].language == language) return kCompiledIn[i];
  }
  // The language here is the caller's own view, so it lives no longer than the argument does.
  return {language, {}};
}

std::size_t catalogueCount() { return kCompiledInCount; }
Catalogue catalogueAt(std::size_t i) { return i < kCompiledInCount ? kCompiledIn[i] : Catalogue{}; }

bool useLanguage(std::string_view language) {
  InUse& use = inUse();
  const Catalogue c = catalogueOf(language);
  MoImage mo;
  // pluralIndex is tried once with n = 1 to refuse an image whose plural rule is unknown, rather
  // than have its plural messages fall back to English one by one.
  if (c.mo.empty() || !readImage(c.mo, mo) || pluralIndex(c.mo, 1) < 0) {
    use = {};
    return language.empty();
  }
  use = {std::string(language), c.mo};
  return true;
}

// The view points into the stored string, so a later useLanguage may invalidate it.
std::string_view languageInUse() { return inUse().language; }

std::string_view lookup(std::string_view mo, std::string_view key) {
  MoImage image;
  if (!readImage(mo, image)) return {};
  // msgfmt writes the originals sorted by their bytes.
  std::uint32_t low = 0;
  std::uint32_t high = image.count;
  // If the key is present, its index is in [low, high). With five entries the first probe is 2; a
  // smaller key then leaves 0 and 1. string_view compares bytes as unsigned, which agrees with the
  // order of the file.
  while (low < high) {
    const std::uint32_t mid = low + (high - low) / 2;
    std::string_view original;
    // An entry that does not fit in the image ends the search as not found.
    if (!entry(image, image.originals, mid, original)) return {};
    if (original == key) {
      std::string_view translation;
      return entry(image, image.translations, mid, translation) ? translation : std::string_view();
    }
    if (original < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return {};
}

std::string_view pluralForm(std::string_view translation, std::size_t index) {
  // Each round drops one form and its NUL: in "A\0B", index 1 leaves "B", and index 2 finds no
  // second NUL and returns empty.
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t nul = translation.find('\0');
    if (nul == std::string_view::npos) return {};
    translation.remove_prefix(nul + 1);
  }
  return translation.substr(0, std::min(translation.find('\0'), translation.size()));
}

int pluralIndex(std::string_view mo, std::uint64_t n) {
  const std::string forms = withoutBlanks(headerField(lookup(mo, ""), "Plural-Forms"));
  for (const PluralRule& rule : kPluralRules) {
    if (forms == rule.forms) return rule.index(n);
  }
  return -1;
}

// The result is either msgid itself or a pointer into the image, so the caller must not free it.
const char* tr(const char* msgid) {
  const std::string_view mo = inUse().mo;
  if (mo.empty() || *msgid == '\0') return msgid;
  const std::string_view found = lookup(mo, msgid);
  // A translation is NUL-terminated in the image, as msgfmt writes it.
  return found.empty() ? msgid : found.data();
}

const char* trn(const char* singular, const char* plural, std::uint64_t n) {
  const std::string_view mo = inUse().mo;
  const char* english = n == 1 ? singular : plural;
  if (mo.empty()) return english;
  // The key holds a NUL in its middle, so it is built as a std::string and passed with its length;
  // as a C string it would end after the singular.
  std::string key(singular);
  key += '\0';
  key += plural;
  const std::string_view found = lookup(mo, key);
  const int index = pluralIndex(mo, n);
  if (found.empty() || index < 0) return english;
  // form is a view into the image, and the NUL that separates the forms, or the one that ends the
  // translation, terminates form.data().
  const std::string_view form = pluralForm(found, static_cast<std::size_t>(index));
  return form.empty() ? english : form.data();
}

}  // namespace tolvane::i18n
