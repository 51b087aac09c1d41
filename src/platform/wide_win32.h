// Text between the programs and Windows. The programs hold every path and
// every argument as UTF-8; the platform hands Windows UTF-16 (the W
// functions), whatever the ANSI code page, and gives back UTF-8. Windows
// only, for the platform's own files.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace tolvane::platform {

// UTF-16 of UTF-8 text. Bytes that are no UTF-8 (a name taken from
// somewhere in the ANSI code page) are read in that code page instead.
inline std::wstring wideText(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  UINT page = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  int n = MultiByteToWideChar(page, flags, text.data(), length, nullptr, 0);
  if (n <= 0) {
    page = CP_ACP;
    flags = 0;
    n = MultiByteToWideChar(page, flags, text.data(), length, nullptr, 0);
  }
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  (void)MultiByteToWideChar(page, flags, text.data(), length, wide.data(), n);
  return wide;
}

// UTF-8 of UTF-16 text.
inline std::string utf8Text(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  (void)WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), n, nullptr, nullptr);
  return text;
}

}  // namespace tolvane::platform
