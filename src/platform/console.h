// The console that standard output may be. tolvane-report writes UTF-8,
// which a Windows console shows right only under its UTF-8 output code page;
// tolvane itself does not use this and writes its code page 437 bytes as
// they are. One implementation per platform (console_posix.cpp,
// console_win32.cpp), chosen by the build.
#pragma once

#include <string>
#include <vector>

namespace tolvane::platform {

// When standard output is a console, switches its output code page to UTF-8
// until the process ends, then gives back the one it had (also after Ctrl-C).
// Output that is redirected to a file or pipe is left alone, so its UTF-8
// bytes pass unchanged. Call it once, early in main. Nothing on POSIX, where
// the terminal's own locale decides.
void useUtf8Console();

// The program's arguments as UTF-8 text: on Windows read again from the wide
// command line, so that a name typed with "ö" survives whatever the ANSI code
// page is; elsewhere argv as it stands (the terminal's locale is UTF-8).
std::vector<std::string> utf8Arguments(int argc, char** argv);

// The arguments as an argv for a reader that takes one: pointers into text,
// which must outlive them, and a null pointer after the last.
inline std::vector<char*> argumentPointers(std::vector<std::string>& text) {
  std::vector<char*> pointers;
  pointers.reserve(text.size() + 1);
  for (std::string& arg : text) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace tolvane::platform
