// Words and names of the take-back.
#include <fmt/format.h>

#include <algorithm>

#include "programs/tolvane-unmark/take_back.h"
#include "util/cp437.h"

namespace tolvane::unmark {
namespace {

// A code page 437 letter in lower case: ASCII and the accented capitals
// the code page has.
unsigned char lower(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x80:
      return 0x87;  // Ç
    case 0x8E:
      return 0x84;  // Ä
    case 0x8F:
      return 0x86;  // Å
    case 0x90:
      return 0x82;  // É
    case 0x92:
      return 0x91;  // Æ
    case 0x99:
      return 0x94;  // Ö
    case 0x9A:
      return 0x81;  // Ü
    case 0xA5:
      return 0xA4;  // Ñ
    default:
      return c;
  }
}

}  // namespace

std::string usersText(std::uint64_t n) { return say(trn("{} user", "{} users", n), n); }

std::string userText(std::uint64_t index, std::string_view name) {
  // TRANSLATORS: {0} the user's number, {1} the name.
  return say(tr("user no. {} ({})"), index + 1, report::cp437ToVisible(name));
}

// The directory part of a path, "." when it has none.
std::string directoryOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

std::string fileNameOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A name as a person reads it: without the blanks around it, in lower case.
std::string folded(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string out;
  out.reserve(name.size());
  for (const char c : name) out += static_cast<char>(lower(static_cast<unsigned char>(c)));
  return out;
}

std::string commandPath(const std::string& path) {
  const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/\\._-:").find(c) != std::string_view::npos;
  });
  const std::string text = shown(path);
  return plain ? text : fmt::format("\"{}\"", text);
}

std::string byNumberCommand(const std::string& boardPath, std::uint64_t index) {
  return fmt::format("tolvane-unmark -C {} --record {}", commandPath(boardPath), index + 1);
}

// A name given: its text as it may be shown back (escaped; "(not UTF-8
// text)" when it is none).
std::string givenText(const std::string& text) {
  std::string bytes;
  std::string bad;
  if (!report::visibleToCp437(text, bytes, bad) && bad == "a byte that is not UTF-8") {
    return tr("(a name that is not UTF-8 text)");
  }
  return fmt::format("\"{}\"", shown(text));
}

}  // namespace tolvane::unmark
