// The Windows zip as a sysop unpacks it into C:\: one folder, tolvane, whose
// text files end their lines in CR LF, and a Task Scheduler task for the
// nightly job. Under wine, as the README sets it up: the zip's folder is
// C:\tolvane and a generated board is C:\BBS in the wine prefix (links made
// for the test and removed after it); the task's XML is registered with
// schtasks, and its command, as the XML's Exec gives it, is run directly: a
// night that logs in UTF-8 with a byte order mark and CR LF, taken back from
// that log byte for byte. TOLVANE_WINDOWS_ZIP names the zip's unpacked folder
// tolvane, TOLVANE_WINE_BUILD the Windows build (its wine prefix); without
// them these tests are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "user_gen.h"

namespace tolvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The task's text: UTF-16 LE with a byte order mark, every character ASCII;
// empty when it is not.
std::string taskText(const std::string& bytes) {
  if (bytes.size() % 2 != 0 || !bytes.starts_with("\xFF\xFE")) return "";
  std::string text;
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    if (bytes[i + 1] != 0 || static_cast<unsigned char>(bytes[i]) > 0x7F) return "";
    text += bytes[i];
  }
  return text;
}

bool everyLineEndsInCrLf(const std::string& text) {
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return false;
  }
  return text.ends_with("\r\n");
}

// The text of the XML element name, unescaped as the task's text needs.
std::string element(const std::string& xml, const std::string& name) {
  std::smatch found;
  if (!std::regex_search(xml, found, std::regex("<" + name + ">([^<]*)</" + name + ">"))) return "";
  return found[1].str();
}

// A folder of drive C: in the prefix, linked to target; an earlier link of
// the test's is replaced, anything else is never touched.
class DriveLink {
 public:
  DriveLink(const fs::path& link, const fs::path& target) : link_(link) {
    if (fs::is_symlink(link_)) fs::remove(link_);
    made_ = !fs::exists(link_);
    if (made_) fs::create_directory_symlink(target, link_);
  }
  ~DriveLink() {
    if (made_) fs::remove(link_);
  }
  DriveLink(const DriveLink&) = delete;
  DriveLink& operator=(const DriveLink&) = delete;
  bool made() const { return made_; }

 private:
  fs::path link_;
  bool made_ = false;
};

class Zip : public testing::Test {
 protected:
  void SetUp() override {
    const char* zip = std::getenv("TOLVANE_WINDOWS_ZIP");
    if (zip == nullptr) GTEST_SKIP() << "TOLVANE_WINDOWS_ZIP is not set";
    zip_ = fs::absolute(zip);
  }
  std::string task() const { return taskText(readText(zip_ / "tolvane-nightly.xml")); }
  fs::path zip_;
};

TEST_F(Zip, UnpacksToTheFolderTolvaneWithEveryTextFileInCrLf) {
  EXPECT_EQ(zip_.filename(), "tolvane");
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(zip_.parent_path())) {
    top.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(top, std::vector<std::string>{"tolvane"}) << "the zip holds more than its folder";
  std::size_t texts = 0;
  for (const auto& entry : fs::directory_iterator(zip_)) {
    const fs::path& path = entry.path();
    SCOPED_TRACE(path.filename().string());
    EXPECT_TRUE(entry.is_regular_file());
    if (path.extension() == ".exe") continue;
    const std::string bytes = readText(path);
    const std::string text = path.extension() == ".xml" ? taskText(bytes) : bytes;
    EXPECT_TRUE(everyLineEndsInCrLf(text));
    ++texts;
  }
  for (const char* name : {"README.md", "CHANGELOG.md", "LICENSE", "tolvane-nightly.bat",
                           "tolvane-nightly.xml", "tolvane-nightly.8.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(zip_ / name)) << name;
  }
  EXPECT_EQ(texts, 11U) << "README, CHANGELOG, LICENSE, the batch file, the task, 6 pages";
}

// Every night at 04:15, the nightly job on C:\BBS, as the account that
// registers it (schtasks /ru), not elevated; its exit status is the task's
// Last Run Result. Task Scheduler 1.2 XML in UTF-16 as schtasks reads it.
TEST_F(Zip, TaskRunsTheNightlyJobEveryNightAsTheBoardsUser) {
  const std::string xml = task();
  ASSERT_FALSE(xml.empty()) << "not UTF-16 LE with a byte order mark, or not ASCII";
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n")) << xml;
  EXPECT_NE(xml.find("<Task version=\"1.2\" "
                     "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"),
            std::string::npos);
  EXPECT_TRUE(element(xml, "StartBoundary").ends_with("T04:15:00")) << xml;
  EXPECT_EQ(element(xml, "DaysInterval"), "1");
  EXPECT_EQ(element(xml, "LogonType"), "Password");  // whether the board's user is logged on or not
  EXPECT_EQ(element(xml, "RunLevel"), "LeastPrivilege");
  EXPECT_EQ(xml.find("<UserId>"), std::string::npos) << "the account is the sysop's /ru";
  EXPECT_EQ(element(xml, "MultipleInstancesPolicy"), "IgnoreNew");
  EXPECT_EQ(element(xml, "Command"), "C:\\tolvane\\tolvane-nightly.exe");
  EXPECT_EQ(element(xml, "Arguments"), "C:\\BBS");
  EXPECT_NE(xml.find("schtasks /create /xml C:\\tolvane\\tolvane-nightly.xml /tn tolvane /ru "
                     "BOARDUSER /rp"),
            std::string::npos);
}

class WineTask : public Zip {
 protected:
  void SetUp() override {
    Zip::SetUp();
    if (IsSkipped()) return;
    const char* build = std::getenv("TOLVANE_WINE_BUILD");
    if (build == nullptr) GTEST_SKIP() << "TOLVANE_WINE_BUILD is not set";
    prefix_ = fs::absolute(build) / "wineprefix";
  }
  RunOptions options() const {
    RunOptions o;
    o.realClock = true;
    o.tz = "UTC0";
    o.extraEnv = {"WINEPREFIX=" + prefix_.string(), "HOME=" + prefix_.string(), "WINEDEBUG=-all"};
    return o;
  }
  // A program as wine finds it ("schtasks", or a path on drive C:).
  RunResult run(const Board& board, const std::string& program,
                const std::vector<std::string>& args) const {
    const char* wrapper = std::getenv("TOLVANE_E2E_WRAPPER");
    const char* binary = std::getenv("TOLVANE_E2E_BINARY");
    const std::string was[] = {wrapper != nullptr ? wrapper : "", binary != nullptr ? binary : ""};
    setenv("TOLVANE_E2E_WRAPPER", "wine", 1);
    setenv("TOLVANE_E2E_BINARY", program.c_str(), 1);
    RunOptions o = options();
    o.args = args;
    const RunResult r = runTolvane(board, o);
    // As the other cases of this program left them.
    (void)(wrapper != nullptr ? setenv("TOLVANE_E2E_WRAPPER", was[0].c_str(), 1)
                              : unsetenv("TOLVANE_E2E_WRAPPER"));
    (void)(binary != nullptr ? setenv("TOLVANE_E2E_BINARY", was[1].c_str(), 1)
                             : unsetenv("TOLVANE_E2E_BINARY"));
    return r;
  }
  // Waits for the prefix's wine server to end: the task service of a server
  // that booted the prefix refuses schtasks (0x80041315), a new one takes it.
  void newWineServer() const {
    const std::string wait = "WINEPREFIX='" + prefix_.string() + "' wineserver -w";
    ASSERT_EQ(std::system(wait.c_str()), 0) << wait;
  }
  fs::path prefix_;
};

TEST_F(WineTask, RegistersAndItsCommandRunsANightTakenBackByteForByte) {
  const std::string xml = task();
  ASSERT_FALSE(xml.empty());
  const std::string command = element(xml, "Command");
  const std::string arguments = element(xml, "Arguments");
  ASSERT_EQ(command, "C:\\tolvane\\tolvane-nightly.exe");
  ASSERT_EQ(arguments, "C:\\BBS");

  Board board;
  const auto now = static_cast<std::time_t>(std::time(nullptr));
  const Bytes before = gen::makeUserFile(gen::makeBulkUsers(200, now, 3, 30));
  board.putUsers(before);
  board.putLimits(gen::kBulkLimits);
  ASSERT_TRUE(fs::create_directory(board.path("log")));
  const DriveLink programs(prefix_ / "drive_c/tolvane", zip_);
  const DriveLink bbs(prefix_ / "drive_c/BBS", fs::canonical(board.path("")));
  ASSERT_TRUE(programs.made() && bbs.made()) << "C:\\tolvane or C:\\BBS is a folder of its own";

  newWineServer();
  const RunResult made =
      run(board, "schtasks",
          {"/create", "/xml", "C:\\tolvane\\tolvane-nightly.xml", "/tn", "tolvane", "/f"});
  EXPECT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_TRUE(fs::exists(prefix_ / "drive_c/windows/system32/tasks/tolvane"));
  std::cout << "[ note ] registered without /ru BOARDUSER /rp, which wine's schtasks does not "
               "take; wine's task service keeps the XML's settings but not its trigger, "
               "principal or action, so the command is run here directly\n";
  (void)run(board, "schtasks", {"/delete", "/tn", "tolvane", "/f"});

  const RunResult night = run(board, command, {arguments});
  ASSERT_EQ(night.status, 0) << night.err;
  EXPECT_EQ(night.out, "");
  ASSERT_NE(board.users(), before) << "the night marked nobody";
  const std::string logged = readText(board.path("log/tolvane.log"));
  EXPECT_TRUE(logged.starts_with(kBom)) << logged;
  EXPECT_NE(logged.find(" tolvane in C:\\BBS: status 0, newly marked "), std::string::npos)
      << logged;
  EXPECT_TRUE(everyLineEndsInCrLf(logged)) << logged;

  const RunResult back =
      run(board, "C:\\tolvane\\tolvane-unmark.exe",
          {"-C", "C:\\BBS", "--from-log", "C:\\BBS\\log\\tolvane.log"});  // as the README has it
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(sameBytes(before, board.users()));
  const std::string log = readText(board.path("log/tolvane.log"));
  ASSERT_EQ(log.compare(0, logged.size(), logged), 0) << "the log was not appended to";
  const std::string added = log.substr(logged.size());
  EXPECT_TRUE(added.starts_with("== ")) << added;
  EXPECT_NE(added.find(" tolvane-unmark in C:\\BBS: took back the night of "), std::string::npos)
      << added;
  EXPECT_EQ(added.find(kBom), std::string::npos);
  EXPECT_TRUE(everyLineEndsInCrLf(added)) << added;
}

}  // namespace
}  // namespace tolvane::e2e
