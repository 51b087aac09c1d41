// End-to-end: tolvane-nightly as it ships, taken from an installed tree
// (TOLVANE_NIGHTLY_ROOT: a DESTDIR or an unpacked package), run on generated
// boards in temporary directories: a table of nights (normal, second, refused,
// busy board, no log directory, another job's lock, a report left by a killed
// job), a stop while it waits, the installed cron line's command in cron's
// bare environment, the systemd units, and the Windows zip's files
// (TOLVANE_NIGHTLY_WINDOWS; its programs run under wine in the prefix of the
// build that TOLVANE_WINE_BUILD names). Cases without their tree skip. The
// real clock serves: the boards are dated from today.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "user_gen.h"
#include "util/cp437.h"

namespace tolvane::nightly {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// An unset variable and an empty one both give "", which the fixtures take as a tree not given and
// skip on.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A file that cannot be opened gives "", the same as an empty file. The nights rely on this: a log
// that does not exist yet reads as "" and so counts as an empty start.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search resumes behind the text just put in, so a replacement that contains what it replaces
// is not replaced again: located() turns "/usr/" into a longer path that still holds "/usr/".
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty string is found at every position, so the loop would never end.
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A final line end adds no empty line: "a\r\nb\r\n" gives "a" and "b", so size() is the number of
// lines. Empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A temporary directory, removed with everything in it at the end.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the name it chose over the X's, so it needs a string of its own that may be
    // changed.
    std::string pattern = "/tmp/tolvane-nightly-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    // mkdtemp creates the directory with mode 0700; this lets other users enter and read it.
    chmod(path.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    // With the error code given, a failed removal does not throw out of the destructor.
    fs::remove_all(path, ec);
  }
  // A copy would remove the directory while the other object still names it. Board holds a TempDir
  // and so cannot be copied either.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

struct Ran {
  // It stays -1 only when fork failed. 121, 122 and 127 can also come from runProcess itself, when
  // the child could not set up its files or directory, set the limit, or start the program.
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv (argv[0] found on this process's PATH) in cwd with exactly the
// environment given, standard input on /dev/null, no other descriptor, and
// a soft file-size limit when fileSizeLimit is not 0; a run that outlives the
// timeout is killed and fails the test.
Ran runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& cwd, rlim_t fileSizeLimit = 0, int timeoutSeconds = 180,
               const std::function<void(pid_t)>& whileRunning = nullptr) {
  // The output goes to files in a directory apart from cwd, so the captured text never appears
  // among the files a test looks at. They are read into the result before this directory goes.
  TempDir io;
  const std::string outPath = io / "out";
  const std::string errPath = io / "err";
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = environment;
  // exec wants arrays of pointers to changeable characters that end in a null pointer. The
  // pointers lead into args and envs, so neither vector may change from here on.
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A relative cwd or a missing directory matters only here, after the output files were opened
    // by their full paths.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      // _exit leaves at once: the child is a copy of the test program and must not run its exit
      // handlers or write out its buffered output a second time.
      _exit(121);
    }
    // This also closes the child's copies of lock files that a test holds open. The test's locks
    // remain: an fcntl lock belongs to the parent process, and a flock lock lasts while the
    // parent's descriptor is open.
    close_range(3, ~0U, 0);
    if (fileSizeLimit != 0) {
      // Only the soft limit is lowered, so the program may raise it again. It applies to each file
      // written, the captured output included.
      const rlimit limit{fileSizeLimit, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
    }
    execvpe(argp[0], argp.data(), envp.data());
    // Reached only when the program could not be started; 127 is also what a shell returns for a
    // command it does not find.
    _exit(127);
  }
  Ran r;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return r;
  }
  std::thread beside;
  // The callback runs beside the wait below and may start before the child has become the program.
  // It has to return by itself, since the result waits for it.
  if (whileRunning) beside = std::thread(whileRunning, pid);
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // With WNOHANG, waitpid returns 0 while the child still runs, so the loop can watch the deadline
  // between its short sleeps.
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << argv[0] << " did not end within " << timeoutSeconds << " s";
      kill(pid, SIGKILL);
      // This wait blocks until the killed child is collected, and fills wstatus, so the status
      // becomes 128 + 9 = 137.
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A thread that is still joinable when it is destroyed ends the whole test program.
  if (beside.joinable()) beside.join();
  // As in a shell, a program ended by SIGTERM (15) gives 143, and so does one that exits with 143
  // by itself.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

// The tree is addressed in two parts: root is where it lies on this machine, prefix is what the
// installed files call their own place. With root "/tmp/pkg" and prefix "/usr", path("bin/x") is
// "/tmp/pkg/usr/bin/x".
struct Installed {
  std::string root = env("TOLVANE_NIGHTLY_ROOT");
  // Initialized from root, so it must stay declared after it.
  std::string prefix = findPrefix(root);
  bool present() const { return !prefix.empty(); }
  std::string path(const std::string& under) const { return root + prefix + "/" + under; }
  std::string examples(const std::string& name) const {
    return path("share/doc/tolvane/examples/" + name);
  }
  // A path that the installed files name, as it lies in this tree.
  std::string located(const std::string& text) const {
    // The slash after the prefix keeps "/usr" from matching inside a name such as "/usrlocal".
    return replaceAll(text, prefix + "/", root + prefix + "/");
  }
  // Finds the example cron file anywhere below root and takes what lies between root and the known
  // tail: for root "/tmp/pkg", the file "/tmp/pkg/usr/share/doc/tolvane/examples/tolvane.cron"
  // gives "/usr". Without such a file the result is "" and the tests skip.
  static std::string findPrefix(const std::string& root) {
    const std::string tail = "/share/doc/tolvane/examples/tolvane.cron";
    std::error_code ec;
    if (root.empty()) return "";
    // The error code makes a missing or unreadable directory end the walk instead of throwing.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string p = it->path().string();
      // The path must be longer than root and tail together, because an empty prefix already means
      // that nothing was found.
      if (p.size() > root.size() + tail.size() && p.ends_with(tail)) {
        return p.substr(root.size(), p.size() - root.size() - tail.size());
      }
    }
    return "";
  }
};

struct CronFile {
  std::vector<std::string> variables;
  std::vector<std::string> jobs;  // "minute hour day month weekday user command"
};

// Sorts the lines that are neither blank nor comments into assignments and jobs. An assignment has
// its "=" before the first blank, so "MAILTO=a b" is a variable, while a job whose command holds
// "X=1" stays a job because a blank comes first.
CronFile readCron(const std::string& path) {
  CronFile cron;
  for (const std::string& line : lines(readFile(path))) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::size_t eq = line.find('=');
    // The search begins at the first character that is not a blank, so an indented assignment is
    // still recognized.
    const std::size_t blank = line.find_first_of(" \t", start);
    if (eq != std::string::npos && (blank == std::string::npos || eq < blank)) {
      cron.variables.push_back(line.substr(start));
    } else {
      cron.jobs.push_back(line.substr(start));
    }
  }
  return cron;
}

// Boards. Quiet: a run marks a few users and nothing looks wrong. Crowded: a
// run would mark most of them, which the gate refuses.
enum class Kind { kQuiet, kCrowded };

struct Board {
  TempDir dir;
  // Copied from dir, so it must stay declared after it.
  std::string path = dir.path;
  std::vector<gen::User> list;
  // The bytes as first written. They are not updated by a run, so comparing them with now() tells
  // whether the file was changed.
  Bytes users;
  explicit Board(Kind kind) {
    // The two kinds differ only in the last number.
    list = gen::makeBulkUsers(300, std::time(nullptr), 7, kind == Kind::kQuiet ? 30 : 1000);
    users = gen::makeUserFile(list);
    EXPECT_TRUE(gen::writeFile(path + "/user.bbs", users));
    EXPECT_TRUE(gen::writeFile(path + "/Tolvane.cfg", std::string(gen::kBulkLimits)));
  }
  // Reads the file anew at each call. This opens and closes user.bbs, which drops an fcntl lock
  // that this process holds on it, so call it only when such a lock is no longer needed.
  Bytes now() const {
    const std::string bytes = readFile(path + "/user.bbs");
    return Bytes(bytes.begin(), bytes.end());
  }
};

// What tolvane itself prints and leaves on a board of these bytes.
struct Reference {
  int status = -1;
  std::string report;  // code page 437
  Bytes users;
};

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  // A directory is listed in no particular order. A missing one gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

// The groups are the board's directory, the status and the three counts: newly marked, reported,
// records. The tests match it against the whole line, so words added at its end would fail.
const std::regex kDateLine(
    R"(== \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} tolvane in (.*): status (\d+), newly marked (\d+), reported (\d+), records (\d+))");
// The groups are the record's number, its flags in hexadecimal and the escaped name. The name runs
// to the last quote of the line, so escaped quotes inside it are kept. The raw string needs the
// delimiter "re" because the pattern itself holds a parenthesis followed by a quote.
const std::regex kMarkedLine(
    R"re(  marked: record (\d+) flags 0x([0-9A-F]{4}) fingerprint 0x[0-9A-F]{16} name "(.*)")re");

// A name as the marked lines write it.
std::string escaped(const std::string& name) {
  std::string out;
  for (const char ch : name) {
    // As a plain char, a byte from 0x80 up may be negative: it would print as more than two
    // hexadecimal digits. As unsigned, 0x84 becomes the four characters \x84.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// What stands around the board during a night.
enum class Around {
  kNothing,
  kSecondNight,  // a night has run before
  kNoLogDir,
  kBoardBusy,  // another program holds an fcntl lock on user.bbs (--wait 0)
  kJobLock,    // another job holds tolvane.lock
  kLeftover,   // a killed job left its report, in code page 437
};

// One row of the table: the state before the night and what must be seen after it. In logged and
// errSays an empty string is a demand of its own, not a text to look for.
struct NightCase {
  const char* name;
  Kind kind;
  Around around;
  int status;
  bool marks;           // the board is tolvane's after the night
  const char* logged;   // in the log ("" when there is no log)
  const char* errSays;  // on standard error ("" when nothing is printed)
};

// The order does not matter, since each row gets a new board and log directory. In the last row
// the log must hold in UTF-8 what the left report holds in code page 437: bytes 0x84 and 0x94
// become the two-byte forms of the same letters.
const NightCase kNights[] = {
    {"normal", Kind::kQuiet, Around::kNothing, 0, true, " tolvane in ", ""},
    {"second", Kind::kQuiet, Around::kSecondNight, 0, true, "newly marked 0, reported ", ""},
    {"refused", Kind::kCrowded, Around::kNothing, 10, false, "tolvane was not run in ",
     "the check refused it"},
    {"busy", Kind::kQuiet, Around::kBoardBusy, 1, false,
     "status 1, newly marked 0, reported 0, records 0\n  note: another program held a lock",
     "another program held a lock on user.bbs"},
    {"no log dir", Kind::kQuiet, Around::kNoLogDir, 11, false, "", "install -d -o "},
    {"job lock", Kind::kQuiet, Around::kJobLock, 11, false, "", "another nightly job holds"},
    {"leftover", Kind::kQuiet, Around::kLeftover, 0, true,
     "found the report of an earlier job that did not log it, tolvane-run.99.txt; the users in "
     "it may be marked\n  3 User\n  User \xc3\xa4rger (9 Tage) wurde gel\xc3\xb6scht\n",
     "found the report of an earlier job"},
};

class Nightly : public testing::Test {
 protected:
  void SetUp() override {
    if (!installed_.present()) GTEST_SKIP() << "TOLVANE_NIGHTLY_ROOT names no installed tree";
  }
  // Runs the job from "/", so the board is found by the path given last and not by the current
  // directory. Further options go before that path.
  Ran night(const Board& board, const std::string& logDir,
            std::vector<std::string> args = {}) const {
    std::vector<std::string> argv{installed_.path("bin/tolvane-nightly"), "--log-dir", logDir};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(board.path);
    return runProcess(argv, {"PATH=/usr/bin:/bin"}, "/");
  }
  // Runs tolvane itself on a copy of the bytes, so the expected report and file come from the
  // program and the board under test stays as it was. The caller has to pass the bytes the night
  // will start from.
  Reference tolvaneOn(const Bytes& users) const {
    TempDir copy;
    EXPECT_TRUE(gen::writeFile(copy / "user.bbs", users));
    EXPECT_TRUE(gen::writeFile(copy / "Tolvane.cfg", std::string(gen::kBulkLimits)));
    const Ran ran = runProcess({installed_.path("bin/tolvane")}, {"PATH=/usr/bin:/bin"}, copy.path);
    const std::string after = readFile(copy / "user.bbs");
    return {ran.status, ran.out, Bytes(after.begin(), after.end())};
  }
  Installed installed_;
};

TEST_F(Nightly, NightsEndAsTheyShould) {
  for (const NightCase& c : kNights) {
    SCOPED_TRACE(c.name);
    const Board board(c.kind);
    TempDir logParent;
    const std::string logDir = logParent / "log";
    if (c.around != Around::kNoLogDir) fs::create_directory(logDir);
    // What user.bbs holds when the night under test starts. The second night replaces it with the
    // result of the first, so that its reference run starts from users already marked.
    Bytes before = board.users;
    int lock = -1;
    switch (c.around) {
      case Around::kSecondNight: {
        const Ran first = night(board, logDir);
        ASSERT_EQ(first.status, 0) << first.err;
        before = board.now();
        break;
      }
      case Around::kBoardBusy: {
        // An fcntl lock belongs to the process and is lost when the process closes any descriptor
        // of that file. Nothing between here and the end of the night may therefore read user.bbs
        // in this process, board.now() included.
        lock = open((board.path + "/user.bbs").c_str(), O_RDWR);
        struct flock fl {};
        // Start and length stay 0 from the initialization, which locks the whole file.
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(lock, F_SETLK, &fl), 0);
        break;
      }
      case Around::kJobLock:
        lock = open((logDir + "/tolvane.lock").c_str(), O_RDWR | O_CREAT, 0600);
        // A flock lock belongs to the open file, not to the process, so it conflicts with the
        // job's own opening of tolvane.lock.
        ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
        break;
      case Around::kLeftover:
        ASSERT_TRUE(
            gen::writeFile(logDir + "/tolvane-run.99.txt",
                           std::string("3 User\nUser \x84rger (9 Tage) wurde gel\x94scht\n")));
        break;
      default:
        break;
    }
    const Reference tolvane = tolvaneOn(before);
    // Empty except on the second night. It separates what this night appends from what was there
    // before.
    const std::string logBefore = readFile(logDir + "/tolvane.log");
    // The lock is held until the run has ended, so no waiting could obtain it; both lock cases
    // pass --wait 0.
    const Ran ran = night(board, logDir,
                          c.around == Around::kBoardBusy || c.around == Around::kJobLock
                              ? std::vector<std::string>{"--wait", "0"}
                              : std::vector<std::string>{});
    // Released only after the run, and before board.now() below reads the file.
    if (lock >= 0) close(lock);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    EXPECT_EQ(ran.out, "");
    // Needs its own branch: a search for "" succeeds in any text and would let unexpected messages
    // through.
    if (*c.errSays == '\0') {
      EXPECT_EQ(ran.err, "");
    } else {
      EXPECT_NE(ran.err.find(c.errSays), std::string::npos) << ran.err;
      // rfind with position 0 can only match at the very start, so this asks whether the text
      // begins with the program's name.
      EXPECT_EQ(ran.err.rfind("tolvane-nightly: ", 0), 0U) << ran.err;
    }
    // The whole file is compared, so a change to any byte beyond tolvane's own marks shows too.
    EXPECT_EQ(board.now(), c.marks ? tolvane.users : before) << "user.bbs after the night";
    const std::string log = readFile(logDir + "/tolvane.log");
    // These nights end before anything is logged, so there is no section to examine.
    if (*c.logged == '\0') {
      EXPECT_EQ(log, logBefore);
      continue;
    }
    // The old log must stand unchanged at the front; only then is the rest this night's section.
    ASSERT_EQ(log.compare(0, logBefore.size(), logBefore), 0) << "the log was not appended to";
    const std::string section = log.substr(logBefore.size());
    EXPECT_NE(section.find(c.logged), std::string::npos) << section;
    // The job's own report file must be gone, and so must the one left by the earlier job once its
    // text is in the log.
    for (const std::string& f : filesIn(logDir)) {
      EXPECT_NE(f.rfind("tolvane-run.", 0), 0U) << f << " left in the log directory";
    }
    // The refused and the busy night have no report to compare.
    if (c.status != 0) continue;

    // The run's section: its date line, tolvane's report line for line, the
    // marked lines.
    const std::vector<std::string> all = lines(section);
    // Searched for, not taken as the first line, because the section can hold other notes, such as
    // the one about an earlier job's report.
    const auto date = std::find_if(all.begin(), all.end(), [](const std::string& l) {
      return l.rfind("== ", 0) == 0 && l.find(": status ") != std::string::npos;
    });
    ASSERT_NE(date, all.end()) << section;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*date, m, kDateLine)) << *date;
    // The log names the directory with symbolic links resolved, which matters where the temporary
    // directory is reached through one.
    EXPECT_EQ(m[1].str(), fs::canonical(board.path).string());
    EXPECT_EQ(m[2].str(), "0");
    // Taken out now because the loop below reuses m for the marked lines.
    const std::size_t newly = std::stoul(m[3].str());
    std::vector<std::string> report;
    // The log holds each report line indented by two and converted from code page 437.
    for (const std::string& line : lines(tolvane.report))
      report.push_back("  " + report::cp437ToVisible(line));
    // Keeps the range below inside the vector: a report of 5 lines needs at least 6 from the date
    // line on.
    ASSERT_GE(static_cast<std::size_t>(all.end() - date), 1 + report.size());
    EXPECT_EQ(std::vector<std::string>(date + 1, date + 1 + static_cast<long>(report.size())),
              report);
    // One line of the report is not counted: a report of 4 lines gives "reported 3".
    EXPECT_EQ(m[4].str(), std::to_string(report.size() - 1));
    EXPECT_EQ(m[5].str(), std::to_string(board.list.size()));
    std::size_t marked = 0;
    for (auto line = date + 1; line != all.end(); ++line) {
      if (!std::regex_match(*line, m, kMarkedLine)) continue;
      ++marked;
      const std::size_t record = std::stoul(m[1].str());
      // Records count from 1, so record 1 is list[0]. The two checks keep the index below in
      // range; 0 would wrap around.
      ASSERT_GE(record, 1U);
      ASSERT_LE(record, board.list.size());
      const gen::User& user = board.list[record - 1];
      // The list holds the users as generated, so the line must give the flags from before the
      // marking.
      EXPECT_EQ(std::stoul(m[2].str(), nullptr, 16), user.flags) << *line;
      EXPECT_EQ(m[3].str(), escaped(user.name)) << *line;
    }
    EXPECT_EQ(marked, newly);
    // Without a marked user, the checks of the marked lines would pass without having compared
    // anything.
    if (c.around == Around::kNothing) {
      EXPECT_GT(newly, 0U) << "the board marks nobody";
    }
  }
}

// Stopped while it waits for user.bbs: nobody is marked, the log says so,
// and the status is 128 + SIGTERM.
TEST_F(Nightly, StoppedWhileItWaitsMarksNobodyAndSaysSo) {
  const Board board(Kind::kQuiet);
  TempDir logDir;
  // The lock is held until after the run, so the job cannot get past its wait. As in the busy
  // night, nothing may read user.bbs in this process until then.
  const int fd = open((board.path + "/user.bbs").c_str(), O_RDWR);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
  // The 0 sets no file-size limit and 60 is the timeout in seconds. The callback's pid is the job
  // itself, as no shell stands between.
  const Ran ran = runProcess(
      {installed_.path("bin/tolvane-nightly"), "--log-dir", logDir.path, "--wait", "1", board.path},
      {"PATH=/usr/bin:/bin"}, "/", 0, 60, [](pid_t pid) {
        // Gives the job time to start and reach its wait before the signal comes.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        kill(pid, SIGTERM);
      });
  close(fd);
  EXPECT_EQ(ran.status, 128 + SIGTERM) << ran.err;
  EXPECT_EQ(board.now(), board.users);
  EXPECT_NE(ran.err.find("stopped by SIGTERM before the run"), std::string::npos) << ran.err;
  EXPECT_NE(
      readFile(logDir / "tolvane.log").find("stopped by SIGTERM before the run; nobody was marked"),
      std::string::npos);
}

// The installed cron line's command, as cron runs it: /bin/sh -c, cron's
// PATH and nothing else but the log directory the test gives.
TEST_F(Nightly, CronLineRunsInCronsBareEnvironment) {
  const CronFile cron = readCron(installed_.examples("tolvane.cron"));
  ASSERT_EQ(cron.jobs.size(), 1U);
  std::istringstream fields(cron.jobs[0]);
  // Five time fields and the user are split at blanks; the rest, with its inner blanks, is the
  // command. "5 4 * * * bbs /usr/bin/x -a b" leaves "/usr/bin/x -a b".
  std::string time[5], user, command;
  for (std::string& t : time) fields >> t;
  fields >> user;
  std::getline(fields >> std::ws, command);
  // cron turns an unescaped % into a line end. The shell started below does not, so such a command
  // would behave differently here.
  EXPECT_EQ(command.find('%'), std::string::npos) << command;
  EXPECT_EQ(command.rfind(installed_.prefix + "/bin/tolvane-nightly ", 0), 0U) << command;
  const Board board(Kind::kQuiet);
  TempDir logDir;
  TempDir home;
  // The installed paths are moved first and the board's path is put in afterwards, so the board's
  // own path is not rewritten.
  command = replaceAll(installed_.located(command), "/srv/bbs", board.path);
  const Ran ran = runProcess({"/bin/sh", "-c", command},
                             {"PATH=/usr/bin:/bin", "HOME=" + home.path, "LOGNAME=" + user,
                              "SHELL=/bin/sh", "TOLVANE_LOG_DIR=" + logDir.path},
                             home.path);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_NE(board.now(), board.users) << "nobody was marked";
  EXPECT_NE(readFile(logDir / "tolvane.log").find(" tolvane in " + board.path + ": status 0"),
            std::string::npos);
}

// Every text starts with "", so an empty out or err in a row leaves that stream unchecked.
TEST_F(Nightly, HelpVersionAndWrongArgumentsRunNothing) {
  const Board board(Kind::kQuiet);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{"--help"}, 0, "Usage: tolvane-nightly [--log-dir DIR]", ""},
      {{"--version"}, 0, "tolvane-nightly ", ""},
      {{"--max-share", "x"}, 64, "", "tolvane-nightly: --max-share takes"},
      {{"--frob"}, 64, "", "tolvane-nightly: unknown option --frob"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{installed_.path("bin/tolvane-nightly")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Started inside the board's directory, so a run begun by mistake would have a board at hand;
    // the checks below show that it was not touched and got no log directory.
    const Ran ran = runProcess(argv, {"PATH=/usr/bin:/bin"}, board.path);
    EXPECT_EQ(ran.status, c.status) << c.args[0];
    EXPECT_EQ(ran.out.rfind(c.out, 0), 0U) << ran.out;
    EXPECT_EQ(ran.err.rfind(c.err, 0), 0U) << ran.err;
    EXPECT_EQ(board.now(), board.users);
    EXPECT_FALSE(fs::exists(board.path + "/log"));
  }
}

// Compares the source of the page, not its rendered form, and wants the job as one whole line,
// character for character.
TEST_F(Nightly, ManualShowsTheShippedCronLine) {
  const CronFile cron = readCron(installed_.examples("tolvane.cron"));
  ASSERT_EQ(cron.jobs.size(), 1U);
  const std::string page = installed_.path("share/man/man8/tolvane-nightly.8.gz");
  const Ran text = runProcess({"gzip", "-dc", page}, {"PATH=/usr/bin:/bin"}, "/");
  ASSERT_EQ(text.status, 0) << text.err;
  bool shown = false;
  for (const std::string& line : lines(text.out)) shown = shown || line == cron.jobs[0];
  EXPECT_TRUE(shown) << "tolvane-nightly(8) does not show: " << cron.jobs[0];
}

// --help fits 80 columns and gives every exit status in its page's words:
// each clause of an entry (between semicolons) stands in the page's entry
// for that status.
TEST_F(Nightly, HelpGivesTheExitStatusesOfThePage) {
  const Ran help =
      runProcess({installed_.path("bin/tolvane-nightly"), "--help"}, {"PATH=/usr/bin:/bin"}, "/");
  ASSERT_EQ(help.status, 0) << help.err;
  const std::string page = installed_.path("share/man/man8/tolvane-nightly.8.gz");
  // The argument after the script becomes $0, so the path needs no quoting inside it. col removes
  // overstruck letters and turns tabs into blanks. The status is that of col, the last command;
  // trouble before it shows as missing entries further down.
  const Ran text = runProcess({"sh", "-c", "gzip -dc \"$0\" | mandoc -T ascii | col -bx", page},
                              {"PATH=/usr/bin:/bin"}, "/");
  ASSERT_EQ(text.status, 0) << text.err;
  // The entries as status -> words, lines joined and blanks squeezed.
  const auto entries = [](const std::string& all, const std::string& from, std::size_t indent) {
    std::map<std::string, std::string> found;
    std::string status;
    bool in = false;
    for (const std::string& line : lines(all)) {
      // Each run of blanks becomes one, the indent too. "  64   wrong use" becomes " 64 wrong
      // use", and a continuation keeps one leading blank that separates it from the words before.
      const std::string words = std::regex_replace(line, std::regex(R"(\s+)"), " ");
      if (!in) {
        in = line == from;
        continue;
      }
      if (!line.empty() && line[0] != ' ') break;  // the next section
      const std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos) continue;
      if (start == indent) {
        const std::smatch m = [&] {
          std::smatch got;
          // "0 to 4" has to be tried first: a plain number would match the "0" and leave "to 4"
          // among the words.
          std::regex_search(words, got, std::regex(R"(^ (0 to 4|\d+\+n|\d+) (.*)$)"));
          return got;
        }();
        // A line at the entries' indent without a status ends the list.
        if (m.empty()) break;
        status = m[1];
        found[status] = m[2];
      } else if (!status.empty()) {
        found[status] += words;
      }
    }
    return found;
  };
  // The help indents its entries by 2 columns, the rendered page by 5.
  const std::map<std::string, std::string> helpSays = entries(help.out, "Exit status:", 2);
  const std::map<std::string, std::string> pageSays = entries(text.out, "EXIT STATUS", 5);
  for (const std::string& line : lines(help.out)) EXPECT_LE(line.size(), 80U) << line;
  const std::vector<std::string> statuses{"0 to 4", "10", "11", "12", "64", "128+n"};
  // The help may give no status beyond these; the page must have each of them but may hold more.
  ASSERT_EQ(helpSays.size(), statuses.size()) << help.out;
  for (const std::string& status : statuses) {
    ASSERT_EQ(helpSays.count(status), 1U) << status;
    ASSERT_EQ(pageSays.count(status), 1U) << status << ":\n" << text.out;
    std::string pageWords = pageSays.at(status);
    // Both sides are put in lower case, since a clause inside the help may begin a sentence in the
    // page. The cast is needed because tolower is undefined for negative values.
    for (char& ch : pageWords) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string words = helpSays.at(status);
    for (std::size_t at = 0, end = 0; at < words.size(); at = end + 2) {
      // min turns "not found" into the end of the text. For "a; b" the clauses are "a" from 0 to 1
      // and "b" from 3 to 4; then at is 6 and the loop ends.
      end = std::min(words.find("; ", at), words.size());
      std::string clause = words.substr(at, end - at);
      for (char& ch : clause) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(pageWords.find(clause), std::string::npos)
          << status << ": \"" << clause << "\" is not in the page's \"" << pageWords << "\"";
    }
  }
}

// The target is relative, so the link leads to the program of the same tree wherever that is
// unpacked. is_symlink looks at the link itself, exists at what it leads to.
TEST_F(Nightly, OldNameLinksToTheProgram) {
  const std::string old = installed_.path("libexec/tolvane/tolvane-nightly");
  ASSERT_TRUE(fs::is_symlink(old));
  EXPECT_EQ(fs::read_symlink(old), "../../bin/tolvane-nightly");
  EXPECT_TRUE(fs::exists(old)) << "the link leads nowhere";
}

TEST_F(Nightly, SystemdUnitsVerify) {
  const Ran probe =
      runProcess({"sh", "-c", "command -v systemd-analyze"}, {"PATH=/usr/bin:/bin"}, "/");
  if (probe.status != 0) GTEST_SKIP() << "no systemd-analyze on this machine";
  // The units as the sysop installs them, naming the script where it lies here.
  TempDir units;
  for (const char* name : {"tolvane.service", "tolvane.timer"}) {
    // verify checks that the command a unit starts is there, so its path must lead into this tree.
    std::string text = installed_.located(readFile(installed_.examples(name)));
    // The board's directory and the user bbs need not exist on this machine; the temporary
    // directory and root do.
    text = replaceAll(text, "/srv/bbs", units.path);
    text = replaceAll(text, "User=bbs", "User=root");
    ASSERT_TRUE(gen::writeFile(units / name, text));
  }
  const Ran verify = runProcess(
      {"systemd-analyze", "verify", "--man=no", units / "tolvane.service", units / "tolvane.timer"},
      {"PATH=/usr/bin:/bin", "SYSTEMD_LOG_COLOR=0"}, units.path);
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  // verify can print a warning and still return 0. Warnings about other units are let pass; the
  // temporary directory's name holds "tolvane" too, so a message naming these files by path is
  // caught.
  EXPECT_EQ(verify.err.find("tolvane"), std::string::npos) << verify.err;
}

// The manual pages that the zip holds as text.
constexpr std::array<const char*, 6> kManualPages = {
    "tolvane.1.txt",         "tolvane-report.1.txt", "tolvane-unmark.1.txt",
    "tolvane-nightly.8.txt", "Tolvane.cfg.5.txt",    "user.bbs.5.txt"};

// The zip as a sysop unpacks it on Windows.
class WindowsZip : public testing::Test {
 protected:
  void SetUp() override {
    if (dir_.empty()) GTEST_SKIP() << "TOLVANE_NIGHTLY_WINDOWS is not set";
  }
  // A missing file reads as "", which fails the checks for the byte order mark and the line ends.
  std::string file(const std::string& name) const { return readFile(dir_ + "/" + name); }
  std::string dir_ = env("TOLVANE_NIGHTLY_WINDOWS");
};

// Also false for empty text and for a last line without its line end: "a\r\nb" fails although its
// only line feed follows a carriage return.
bool everyLineEndsInCrLf(const std::string& text) {
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return false;
  }
  return !text.empty() && text.back() == '\n';
}

TEST_F(WindowsZip, ManualPagesAreUtf8WithAByteOrderMarkAndCrLf) {
  for (const char* name : kManualPages) {
    const std::string text = file(name);
    EXPECT_TRUE(startsWith(text, "\xef\xbb\xbf")) << name << ": no byte order mark";
    EXPECT_TRUE(everyLineEndsInCrLf(text)) << name;
    // Manual pages formatted for a terminal can show bold as a letter, a backspace and the letter
    // again, which a text file must not hold.
    EXPECT_EQ(text.find('\b'), std::string::npos) << name << ": overstruck letters";
  }
  EXPECT_NE(file("tolvane.1.txt").find("gel\xc3\xb6scht"), std::string::npos);
}

TEST_F(WindowsZip, ManualPointsToTheNightlyJobThatTheZipHolds) {
  const std::string page = file("tolvane.1.txt");
  for (const char* held : {"tolvane-nightly.exe"}) {
    EXPECT_NE(page.find(held), std::string::npos) << held;
    EXPECT_TRUE(fs::exists(dir_ + "/" + held)) << held;
  }
  for (const char* name : kManualPages) {
    for (const char* absent :
         {"tolvane.cron", "tolvane.service", "/usr/share/doc", "/usr/libexec"}) {
      EXPECT_EQ(file(name).find(absent), std::string::npos) << name << " names " << absent;
    }
  }
  // The old job's name forwards to the program.
  const std::string bat = file("tolvane-nightly.bat");
  EXPECT_TRUE(everyLineEndsInCrLf(bat));
  EXPECT_EQ(lines(bat).size(), 2U) << bat;
  // The quote closes the program's path, and %* hands on all arguments.
  EXPECT_NE(bat.find("tolvane-nightly.exe\" %*"), std::string::npos) << bat;
  EXPECT_FALSE(fs::exists(dir_ + "/tolvane-utf8.exe"));
}

// The zip's programs as it holds them (stripped) start under wine and give
// their name and version, in one line with CR LF.
TEST_F(WindowsZip, EveryProgramStartsAndTellsItsVersion) {
  const std::string build = env("TOLVANE_WINE_BUILD");
  if (build.empty()) GTEST_SKIP() << "TOLVANE_WINE_BUILD is not set";
  // Made absolute because wine is started in the zip's directory, where a relative path would lead
  // elsewhere.
  const std::string prefix = fs::absolute(build).string() + "/wineprefix";
  const struct {
    const char* exe;
    const char* flag;
    const char* says;
  } programs[] = {
      {"tolvane.exe", "-V", "tolvane "},
      {"tolvane-report.exe", "--version", "tolvane-report "},
      {"tolvane-nightly.exe", "--version", "tolvane-nightly "},
      {"tolvane-unmark.exe", "--version", "tolvane-unmark "},
  };
  for (const auto& p : programs) {
    const Ran ran = runProcess(
        {"wine", dir_ + "/" + p.exe, p.flag},
        {"PATH=/usr/bin:/bin", "HOME=" + prefix, "WINEPREFIX=" + prefix, "WINEDEBUG=-all"}, dir_);
    EXPECT_EQ(ran.status, 0) << p.exe << ": " << ran.err;
    EXPECT_TRUE(startsWith(ran.out, p.says)) << p.exe << ": " << ran.out;
    // lines() drops the carriage returns, so the line ends are checked separately on the raw
    // output.
    EXPECT_EQ(lines(ran.out).size(), 1U) << p.exe << ": " << ran.out;
    EXPECT_TRUE(everyLineEndsInCrLf(ran.out)) << p.exe;
  }
}

}  // namespace
}  // namespace tolvane::nightly
