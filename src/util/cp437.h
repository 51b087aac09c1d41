// Names in user.bbs are bytes of the PC code page 437. These turn them into
// UTF-8 for display, so that no byte of a name reaches a terminal raw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::report {

// Every byte as its code page 437 character; control characters (0x01 to
// 0x1F, 0x7F) become the C0 controls U+0001 to U+001F and U+007F, for a JSON
// writer to escape.
std::string cp437ToUtf8(std::string_view bytes);

// For terminals and text cells: as cp437ToUtf8, but control characters are
// shown as \xNN, and a backslash as \\, so that no terminal takes a name as a
// command. (A spreadsheet's formulas are another matter, left to the CSV
// writer.)
std::string cp437ToVisible(std::string_view bytes);

// The bytes of a name given as cp437ToVisible shows it (typed by a sysop,
// UTF-8): every character as its code page 437 byte, \xNN as the byte NN,
// \\ as a backslash; the C0 controls U+0001 to U+001F and U+007F as
// cp437ToUtf8 gives them stand for those bytes too. false for text that no
// name's bytes can show as: a character outside the code page, a NUL, or
// text that is not UTF-8; bad then names the first such character.
bool visibleToCp437(std::string_view utf8, std::string& bytes, std::string& bad);

// Decodes one UTF-8 character at the start of text (not empty); its length
// in used, 0 for a malformed, overlong or surrogate sequence.
char32_t decodeUtf8(std::string_view text, std::size_t& used);

// Columns that a string from cp437ToVisible takes on a terminal: one per
// character (every character of the code page is one column wide).
std::size_t displayWidth(std::string_view utf8);

}  // namespace tolvane::report
