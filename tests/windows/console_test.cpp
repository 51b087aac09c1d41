// tolvane-report.exe and the Windows console, under wine: while it runs the
// console's output code page is UTF-8, afterwards the one from before is back,
// and output redirected to a file is neither switched nor changed: its UTF-8
// bytes arrive as they are. A pseudo-terminal (script(1)) gives the programs
// under wine a console. TOLVANE_WINE_BUILD names the Windows build folder;
// without it these tests are skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "user_gen.h"

namespace tolvane::e2e {
namespace {

namespace fs = std::filesystem;

std::string windowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// What a shell command prints on standard output, with the terminal's
// escape sequences taken out (a cursor step to the right is a blank).
std::string shown(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
      out.append(buffer, got);
    }
    EXPECT_EQ(pclose(p), 0) << command;
  }
  out = std::regex_replace(out, std::regex("\x1b\\[\\d*C"), " ");
  return std::regex_replace(out, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
}

class WineConsole : public testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("TOLVANE_WINE_BUILD");
    if (dir == nullptr) GTEST_SKIP() << "TOLVANE_WINE_BUILD is not set";
    build_ = fs::absolute(dir);
    work_ = fs::temp_directory_path() / ("tolvane-console-" + std::to_string(getpid()));
    fs::create_directories(work_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
  }
  // cmd runs the line in a console of its own, from the code page 850.
  std::string inConsole(const std::string& line) const {
    return shown("cd " + work_.string() +
                 " && WINEDEBUG=-all WINEPREFIX=" + (build_ / "wineprefix").string() +
                 " LANG=C.UTF-8 script -qec 'wine cmd /c \"chcp 850 & " + line +
                 " & chcp\"' /dev/null");
  }
  fs::path build_;
  fs::path work_;
};

TEST_F(WineConsole, CodePageIsUtf8WhileTheReportRunsAndRestoredAfter) {
  const std::string checker = windowsPath(build_ / "tests" / "console_check.exe");
  const std::string out = inConsole(checker);
  EXPECT_NE(out.find("Active code page: 850"), std::string::npos) << out;
  EXPECT_NE(out.find("code page 65001"), std::string::npos) << out;
  EXPECT_GT(out.rfind("Active code page: 850"), out.find("code page 65001"))
      << out << "the code page from before is not back after the run";

  // Redirected, the console is left as it is.
  const std::string redirected = inConsole(checker + " > " + windowsPath(work_ / "out.txt"));
  std::FILE* f = std::fopen((work_ / "out.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char said[64] = {};
  EXPECT_GT(std::fread(said, 1, sizeof said - 1, f), 0U);
  std::fclose(f);
  EXPECT_EQ(std::string(said), "code page 850\r\n");
}

TEST_F(WineConsole, RedirectedReportKeepsItsUtf8Bytes) {
  const fs::path board = work_ / "board";
  fs::create_directories(board);
  ASSERT_TRUE(
      gen::writeFile((board / "user.bbs").string(),
                     gen::makeUserFile({{"Sysop", 10, 0, gen::packDate(2026, 1, 1)},
                                        {"J\x94rg M\x81ller", 2, 0, gen::packDate(2001, 2, 3)}})));
  ASSERT_TRUE(gen::writeFile((board / "Tolvane.cfg").string(), std::string("NORMAL 90\n")));
  const std::string report = windowsPath(build_ / "tolvane-report.exe");
  inConsole("cd /d " + windowsPath(board) + " & " + report + " --all > " +
            windowsPath(work_ / "report.txt"));
  std::FILE* f = std::fopen((work_ / "report.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string text(1 << 16, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  EXPECT_NE(text.find("J\xc3\xb6rg M\xc3\xbcller"), std::string::npos) << text;
}

}  // namespace
}  // namespace tolvane::e2e
