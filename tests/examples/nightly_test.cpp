// End-to-end: the nightly job as it ships, taken from the installed files and
// run the way its scheduler runs it, on generated boards:
//  - cron: the job line of tolvane.cron through the file's SHELL with -c, in
//    cron's bare environment (HOME, LOGNAME, SHELL, PATH=/usr/bin:/bin and
//    the file's own variables), in the user's home;
//  - systemd: the service's ExecStartPre and ExecStart lines in order, in its
//    WorkingDirectory, with its Environment;
//  - Windows: tolvane-nightly.bat under wine's cmd, beside the zip's programs.
// A stand-in for mail on the PATH records its arguments and input. Where the
// sysop would edit the files (the board's directory /srv/bbs, the log
// directory), the test puts its own temporary ones.
//
// TOLVANE_NIGHTLY_ROOT names an installed tree (a DESTDIR or an unpacked
// package); TOLVANE_NIGHTLY_WINDOWS the unpacked zip and TOLVANE_WINE_BUILD the Windows
// build (for its wine prefix and hold_file.exe). Cases without theirs skip.
// The real clock serves: the boards are dated from today.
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
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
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

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text, fs::perms perms) {
  ASSERT_TRUE(gen::writeFile(path, text)) << path;
  fs::permissions(path, perms);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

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

std::string windowsPath(const std::string& path) { return "Z:" + replaceAll(path, "/", "\\"); }

// A temporary directory, removed with everything in it at the end.
struct TempDir {
  std::string path;
  TempDir() {
    std::string pattern = "/tmp/tolvane-nightly-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    chmod(path.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

struct Ran {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv (argv[0] found on this process's PATH) in cwd with exactly the
// environment given, standard input on /dev/null, no other descriptor, and
// a soft file-size limit when fileSizeLimit is not 0; a run that outlives the
// timeout is killed and fails the test.
Ran runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& cwd, rlim_t fileSizeLimit = 0, int timeoutSeconds = 180) {
  TempDir io;
  const std::string outPath = io / "out";
  const std::string errPath = io / "err";
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = environment;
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
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      _exit(121);
    }
    close_range(3, ~0U, 0);
    if (fileSizeLimit != 0) {
      const rlimit limit{fileSizeLimit, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
    }
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  Ran r;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return r;
  }
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << argv[0] << " did not end within " << timeoutSeconds << " s";
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

// One mail as the stand-in received it.
struct Mail {
  std::string args;  // the arguments, joined by blanks
  std::string text;
};

// The recorded calls: each starts with a line "== args: ...", then its input.
std::vector<Mail> mails(const std::string& record) {
  std::vector<Mail> out;
  for (const std::string& line : lines(readFile(record))) {
    if (startsWith(line, "== args:")) {
      out.push_back({line.substr(8), ""});
    } else if (!out.empty()) {
      out.back().text += line + "\n";
    }
  }
  return out;
}

// Boards. Quiet: a run marks a few users and nothing looks wrong. Crowded: a
// run would mark most of them, which the check refuses.
enum class Kind { kQuiet, kCrowded };

// Its files lie in a temporary directory, or in a directory of the name given
// in one.
struct Board {
  TempDir dir;
  std::string path;
  Bytes users;
  explicit Board(Kind kind, const std::string& name = "") {
    path = name.empty() ? dir.path : dir / name;
    if (!name.empty()) fs::create_directory(path);
    const std::uint32_t permille = kind == Kind::kQuiet ? 30 : 1000;
    users = gen::makeUserFile(gen::makeBulkUsers(300, std::time(nullptr), 7, permille));
    EXPECT_TRUE(gen::writeFile(path + "/user.bbs", users));
    EXPECT_TRUE(gen::writeFile(path + "/Tolvane.cfg", std::string(gen::kBulkLimits)));
  }
  Bytes now() const {
    const std::string bytes = readFile(path + "/user.bbs");
    return Bytes(bytes.begin(), bytes.end());
  }
};

// What the scheduler is told and what the job left.
struct Job {
  Ran ran;
  std::string log;  // tolvane.log
  std::vector<Mail> mail;
  std::vector<std::string> logDirFiles;
};

// Where the job runs: the board, its log directory (made or not), and the
// stand-in for mail.
struct Site {
  TempDir logParent;
  std::string logDir = logParent / "log";
  TempDir standIn;
  std::string record = standIn / "mail-record";
  rlim_t fileSizeLimit = 0;  // for the job: a disk nearly full
  std::string mailTo = "sysop";
  explicit Site(bool withLogDir) {
    if (withLogDir) fs::create_directory(logDir);
  }
  Job collect(Ran ran) const {
    // Not a FIFO, whose opening would wait for a writer.
    const std::string log = logDir + "/tolvane.log";
    Job job{std::move(ran), fs::is_regular_file(log) ? readFile(log) : "", mails(record), {}};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logDir, ec)) {
      job.logDirFiles.push_back(e.path().filename().string());
    }
    std::sort(job.logDirFiles.begin(), job.logDirFiles.end());
    return job;
  }
};

// A scheduler: runs the shipped job on a board, and the same tolvane alone
// on another board, for the report the job must have logged.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual std::string unavailable() const = 0;  // why its cases skip, or ""
  virtual Job runJob(const Board& board, const Site& site) const = 0;
  virtual Ran runTolvane(const std::string& boardDir) const = 0;
  virtual std::string eol() const { return "\n"; }
  virtual std::regex dateLine(int status) const = 0;
  // What stands before each line of a report in the log.
  virtual std::string indent() const { return ""; }
  // The files a run leaves in the log directory.
  virtual std::vector<std::string> leftInLogDir() const { return {"tolvane.log"}; }
  // Trouble that a check cannot foresee and that makes the run fail, on the
  // board and the site given: what stays in force until it is released, and
  // tolvane's status under it.
  struct Trouble {
    std::shared_ptr<void> held;
    int status = 0;
  };
  virtual Trouble failingRun(const std::string& userFile, Site& site) const = 0;
};

// The installed tree: a root (a DESTDIR or an unpacked package) and the
// prefix that it was built for, found by where the examples lie in it.
struct Installed {
  std::string root = env("TOLVANE_NIGHTLY_ROOT");
  std::string prefix = findPrefix(root);
  bool present() const { return !prefix.empty(); }
  std::string path(const std::string& under) const { return root + prefix + "/" + under; }
  std::string examples(const std::string& name) const {
    return path("share/doc/tolvane/examples/" + name);
  }
  // A path that the installed files name, as it lies in this tree.
  std::string located(const std::string& text) const {
    return replaceAll(text, prefix + "/", root + prefix + "/");
  }
  static std::string findPrefix(const std::string& root) {
    const std::string tail = "/share/doc/tolvane/examples/tolvane.cron";
    std::error_code ec;
    if (root.empty()) return "";
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string p = it->path().string();
      if (p.size() > root.size() + tail.size() && p.ends_with(tail)) {
        return p.substr(root.size(), p.size() - root.size() - tail.size());
      }
    }
    return "";
  }
};

// A variable of the installed files as the sysop sets it for this site.
std::string asSet(const std::string& variable, const Site& site) {
  if (startsWith(variable, "TOLVANE_LOG_DIR=")) return "TOLVANE_LOG_DIR=" + site.logDir;
  if (startsWith(variable, "TOLVANE_MAILTO=")) return "TOLVANE_MAILTO=" + site.mailTo;
  return variable;
}

// A stand-in for mail(1), for POSIX schedulers.
void putMailStandIn(const Site& site) {
  writeText(site.standIn / "mail",
            "#!/bin/sh\n"
            "ulimit -S -f unlimited\n"  // the record is no part of a full disk
            "{ printf '== args:'; printf ' %s' \"$@\"; printf '\\n'; cat; } >> '" +
                site.record + "'\n",
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
}

class Posix : public Scheduler {
 public:
  std::string unavailable() const override {
    return installed_.present() ? "" : "TOLVANE_NIGHTLY_ROOT names no installed tree";
  }
  Ran runTolvane(const std::string& boardDir) const override {
    return runProcess({installed_.path("bin/tolvane")}, {"PATH=/usr/bin:/bin"}, boardDir);
  }
  std::regex dateLine(int status) const override {
    return std::regex(R"(== \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} tolvane in .*: status )" +
                      std::to_string(status));
  }
  std::string indent() const override { return "  "; }
  std::vector<std::string> leftInLogDir() const override { return {"tolvane.lock", "tolvane.log"}; }
  // The disk fills up: a file-size limit of a few bytes, fewer than the
  // report holds. tolvane cannot write its report whole (status 3) and so
  // marks nobody.
  // A read lease on user.bbs, as a file server holds one: reading goes on,
  // but an open for writing is refused while the lease is being broken, so
  // the run ends with 1. Nothing short of opening the file for writing shows
  // it, which the check never does.
  Trouble failingRun(const std::string& userFile, Site&) const override {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      (void)signal(SIGIO, SIG_IGN);  // the lease's break is announced with SIGIO
      const int fd = open(userFile.c_str(), O_RDONLY);
      const char ok = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? '1' : '0';
      (void)!write(ready[1], &ok, 1);
      sleep(300);
      _exit(0);
    }
    close(ready[1]);
    char ok = '0';
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, '1') << "no read lease on " << userFile;
    std::shared_ptr<void> held(nullptr, [pid](void*) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    });
    return {held, 1};
  }

 protected:
  Installed installed_;
};

// The cron file: NAME=value lines and one job line.
struct CronFile {
  std::vector<std::string> variables;
  std::vector<std::string> jobs;  // "minute hour day month weekday user command"
};

CronFile readCron(const std::string& path) {
  CronFile cron;
  for (const std::string& line : lines(readFile(path))) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::size_t eq = line.find('=');
    const std::size_t blank = line.find_first_of(" \t", start);
    if (eq != std::string::npos && (blank == std::string::npos || eq < blank)) {
      cron.variables.push_back(line.substr(start));
    } else {
      cron.jobs.push_back(line.substr(start));
    }
  }
  return cron;
}

class Cron : public Posix {
 public:
  Job runJob(const Board& board, const Site& site) const override {
    putMailStandIn(site);
    const CronFile cron = readCron(installed_.examples("tolvane.cron"));
    EXPECT_EQ(cron.jobs.size(), 1U);
    if (cron.jobs.size() != 1) return site.collect({});
    std::istringstream fields(cron.jobs[0]);
    std::string time[5], user;
    for (std::string& t : time) fields >> t;
    fields >> user;
    std::string command;
    std::getline(fields >> std::ws, command);
    // cron's own environment for a job; the file's variables override it.
    TempDir home;
    std::vector<std::string> environment = {"SHELL=/bin/sh", "HOME=" + home.path,
                                            "LOGNAME=" + user};
    std::string shell = "/bin/sh";
    for (const std::string& v : cron.variables) {
      if (startsWith(v, "SHELL=")) shell = v.substr(6);
      environment.push_back(asSet(v, site));
    }
    environment.push_back("PATH=" + site.standIn.path + ":/usr/bin:/bin");
    command = installed_.located(replaceAll(command, "/srv/bbs", board.path));
    return site.collect(
        runProcess({shell, "-c", command}, environment, home.path, site.fileSizeLimit));
  }
};

// The service's settings that a run uses.
struct Service {
  std::string workingDirectory;
  std::vector<std::string> environment;         // NAME=value
  std::vector<std::vector<std::string>> execs;  // ExecStartPre..., then ExecStart
  std::string user;
};

// Splits an Exec or Environment value at blanks; double quotes keep blanks.
std::vector<std::string> words(const std::string& value) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false, any = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

Service readService(const std::string& path) {
  Service s;
  std::vector<std::vector<std::string>> pre, start;
  for (const std::string& line : lines(readFile(path))) {
    const std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "WorkingDirectory") s.workingDirectory = value;
    if (key == "User") s.user = value;
    if (key == "Environment") {
      for (const std::string& w : words(value)) s.environment.push_back(w);
    }
    if (key == "ExecStartPre" || key == "ExecStart") {
      std::vector<std::string> argv = words(value);
      // Prefixes that change how a failure counts or who runs the line.
      while (!argv.empty() && !argv[0].empty() &&
             std::string("-@+!:").find(argv[0][0]) != std::string::npos) {
        argv[0].erase(0, 1);
      }
      (key == "ExecStart" ? start : pre).push_back(argv);
    }
  }
  s.execs = pre;
  s.execs.insert(s.execs.end(), start.begin(), start.end());
  return s;
}

class Systemd : public Posix {
 public:
  Job runJob(const Board& board, const Site& site) const override {
    putMailStandIn(site);
    const Service service = readService(installed_.examples("tolvane.service"));
    EXPECT_FALSE(service.execs.empty());
    // A system service's environment: systemd's PATH, the user's names, and
    // the unit's Environment.
    std::vector<std::string> environment = {
        "PATH=" + site.standIn.path + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin",
        "USER=" + service.user, "LOGNAME=" + service.user};
    for (const std::string& v : service.environment) environment.push_back(asSet(v, site));
    const std::string dir = replaceAll(service.workingDirectory, "/srv/bbs", board.path);
    Ran ran;
    for (std::vector<std::string> argv : service.execs) {
      for (std::string& a : argv) a = installed_.located(a);
      ran = runProcess(argv, environment, dir, site.fileSizeLimit);
      if (ran.status != 0) break;  // the unit fails; later lines do not run
    }
    return site.collect(ran);
  }
};

class WindowsBatch : public Scheduler {
 public:
  std::string unavailable() const override {
    return zip_.empty() || build_.empty()
               ? "TOLVANE_NIGHTLY_WINDOWS or TOLVANE_WINE_BUILD is not set"
               : "";
  }
  Job runJob(const Board& board, const Site& site) const override {
    writeText(site.standIn / "mail.bat",
              "@echo off\r\n>>\"" + windowsPath(site.record) + "\" echo == args: %*\r\nmore >>\"" +
                  windowsPath(site.record) + "\"\r\n",
              fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> environment = wineEnvironment();
    environment.push_back("WINEPATH=" + windowsPath(site.standIn.path));
    environment.push_back("TOLVANE_LOG_DIR=" + windowsPath(site.logDir));
    environment.push_back("TOLVANE_MAILTO=" + site.mailTo);
    // The board's event: a line of a batch file, with the board's folder in
    // double quotes (and its percent signs doubled, as a batch file needs).
    writeText(site.standIn / "event.bat",
              "@\"" + windowsPath(zip_ + "/tolvane-nightly.bat") + "\" \"" +
                  replaceAll(windowsPath(board.path), "%", "%%") + "\"\r\n",
              fs::perms::owner_read | fs::perms::owner_write);
    TempDir cwd;
    return site.collect(runProcess({"wine", "cmd", "/c", windowsPath(site.standIn / "event.bat")},
                                   environment, cwd.path));
  }
  Ran runTolvane(const std::string& boardDir) const override {
    return runProcess({"wine", zip_ + "/tolvane.exe"}, wineEnvironment(), boardDir);
  }
  std::string eol() const override { return "\r\n"; }
  std::regex dateLine(int status) const override {
    return std::regex(R"(== .*\d\d.* tolvane in Z:\\.*: errorlevel )" + std::to_string(status));
  }
  // A board program reads user.bbs under a shared lock, which the check
  // cannot see on Windows: tolvane's exclusive lock is refused (status 1).
  Trouble failingRun(const std::string& userFile, Site&) const override {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::vector<std::string> environment = wineEnvironment();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
      const std::string holder = build_ + "/tests/hold_file.exe";
      execlp("wine", "wine", holder.c_str(), userFile.c_str(), "120", "shared",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char said[16] = {};
    EXPECT_GT(read(fds[0], said, sizeof said - 1), 0) << "hold_file did not start";
    close(fds[0]);
    const std::shared_ptr<void> held(nullptr, [pid](void*) {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    });
    return {held, 1};
  }

 private:
  std::vector<std::string> wineEnvironment() const {
    return {"PATH=" + env("PATH"), "HOME=" + env("HOME"), "WINEDEBUG=-all",
            "WINEPREFIX=" + build_ + "/wineprefix"};
  }
  std::string zip_ = env("TOLVANE_NIGHTLY_WINDOWS");
  std::string build_ =
      env("TOLVANE_WINE_BUILD").empty() ? "" : fs::absolute(env("TOLVANE_WINE_BUILD")).string();
};

std::shared_ptr<Scheduler> scheduler(const std::string& name) {
  if (name == "cron") return std::make_shared<Cron>();
  if (name == "systemd") return std::make_shared<Systemd>();
  return std::make_shared<WindowsBatch>();
}

class NightlyJob : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    s_ = scheduler(GetParam());
    if (!s_->unavailable().empty()) GTEST_SKIP() << s_->unavailable();
  }
  std::shared_ptr<Scheduler> s_;
};

// Checks that log holds, for each run, a date line and then exactly the
// report that run printed, in UTF-8, and nothing else.
void expectLogged(const Scheduler& s, const std::string& log, const std::string& report, int runs,
                  int status) {
  std::string utf8;
  for (const std::string& line : lines(report::cp437ToUtf8(report))) {
    utf8 += s.indent() + line + s.eol();
  }
  std::size_t at = 0;
  for (int run = 0; run < runs; ++run) {
    const std::size_t end = log.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "run " << run << ": no date line\n" << log;
    std::string dateLine = log.substr(at, end - at);
    if (!dateLine.empty() && dateLine.back() == '\r') dateLine.pop_back();
    EXPECT_TRUE(std::regex_match(dateLine, s.dateLine(status))) << dateLine;
    at = end + 1;
    EXPECT_EQ(log.substr(at, utf8.size()), utf8) << "run " << run;
    at += utf8.size();
  }
  EXPECT_EQ(at, log.size()) << "more in the log than the runs' reports:\n" << log.substr(at);
}

TEST_P(NightlyJob, KeepsEveryReportLineUnderADateLineInUtf8) {
  const Board board(Kind::kQuiet);
  const Board alone(Kind::kQuiet);
  const Site site(true);
  const Ran reference = s_->runTolvane(alone.dir.path);
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_NE(reference.out.find(std::string("gel\x94scht") + s_->eol()), std::string::npos)
      << "the quiet board has nobody to mark";

  // Two nights: the second reports the users marked by the first again.
  for (int night = 1; night <= 2; ++night) {
    const Job job = s_->runJob(board, site);
    EXPECT_EQ(job.ran.status, 0) << job.ran.out << job.ran.err;
    EXPECT_EQ(job.ran.err, "");
    EXPECT_TRUE(job.mail.empty()) << job.mail[0].args << "\n" << job.mail[0].text;
    expectLogged(*s_, job.log, reference.out, night, 0);
    EXPECT_EQ(job.logDirFiles, s_->leftInLogDir());
    EXPECT_EQ(job.log.find('\x94'), std::string::npos) << "a code page 437 byte in the log";
    EXPECT_NE(job.log.find("gel\xc3\xb6scht"), std::string::npos);
  }
  EXPECT_EQ(board.now(), alone.now()) << "the job's marks differ from a run's";
}

TEST_P(NightlyJob, MissingLogDirectoryStopsTheJobBeforeTheRun) {
  const Board board(Kind::kQuiet);
  const Site site(false);
  const Job job = s_->runJob(board, site);
  EXPECT_EQ(job.ran.status, 11);
  const std::string said = job.ran.out + job.ran.err;
  EXPECT_NE(said.find("log"), std::string::npos) << said;
  EXPECT_NE(said.find("missing"), std::string::npos) << said;
  EXPECT_NE(said.find("nobody was marked"), std::string::npos) << said;
  EXPECT_EQ(board.now(), board.users) << "marks without a kept report";
  ASSERT_EQ(job.mail.size(), 1U);
  EXPECT_NE(job.mail[0].text.find("missing"), std::string::npos) << job.mail[0].text;
  EXPECT_FALSE(fs::exists(site.logDir)) << "the job made the log directory";
}

TEST_P(NightlyJob, FailingRunMailsTolvanesOwnStatus) {
  const Board board(Kind::kQuiet);
  Site site(true);
  Job job;
  int status = 0;
  {
    const Scheduler::Trouble trouble = s_->failingRun(board.path + "/user.bbs", site);
    status = trouble.status;
    job = s_->runJob(board, site);
  }
  EXPECT_EQ(job.ran.status, status) << job.ran.out << job.ran.err;
  EXPECT_EQ(board.now(), board.users) << "marks after a failed run";
  // One mail says tolvane's status and what it means; more may follow (the
  // full disk keeps the report out of the log as well).
  ASSERT_GE(job.mail.size(), 1U);
  const Mail& m = job.mail[0];
  const std::string said = " " + std::to_string(status) + " in ";
  EXPECT_NE(m.args.find("-s"), std::string::npos) << m.args;
  EXPECT_NE(m.args.find(said), std::string::npos) << m.args;
  EXPECT_NE(m.args.find("sysop"), std::string::npos) << m.args;
  EXPECT_NE(m.text.find(said), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("user.bbs"), std::string::npos) << m.text;
  // The log begins with the run's date line, which names the status too.
  const std::vector<std::string> logged = lines(job.log);
  ASSERT_FALSE(logged.empty());
  EXPECT_TRUE(std::regex_match(logged[0], s_->dateLine(status))) << logged[0];
}

TEST_P(NightlyJob, CheckThatRefusesMarksNobodyAndMailsTheReasons) {
  const Board board(Kind::kCrowded);
  const Site site(true);
  const Job job = s_->runJob(board, site);
  EXPECT_EQ(job.ran.status, 10) << job.ran.out << job.ran.err;
  EXPECT_EQ(board.now(), board.users) << "the run went ahead";
  ASSERT_EQ(job.mail.size(), 1U);
  const Mail& m = job.mail[0];
  EXPECT_NE(m.args.find("refused"), std::string::npos) << m.args;
  int reasons = 0;
  for (const std::string& line : lines(m.text)) reasons += startsWith(line, "tolvane-report: ");
  EXPECT_GE(reasons, 1) << m.text;
  EXPECT_NE(m.text.find("Nobody was marked"), std::string::npos) << m.text;
  // The log says so too, under a date line.
  const std::vector<std::string> logged = lines(job.log);
  ASSERT_FALSE(logged.empty());
  EXPECT_TRUE(startsWith(logged[0], "== ")) << logged[0];
  EXPECT_NE(logged[0].find("not run"), std::string::npos) << logged[0];
  for (std::size_t i = 1; i < logged.size(); ++i) {
    EXPECT_TRUE(startsWith(logged[i], s_->indent())) << logged[i];
  }
  EXPECT_EQ(job.logDirFiles, s_->leftInLogDir());
}

// The log as something else than a regular file of the job's user. The POSIX
// job refuses to run; the batch file finds out only when it appends, and then
// keeps the report and says where.
struct BadLog {
  const char* name;
  void (*make)(const Site& site, const std::string& aside);
  const char* said;  // what the POSIX job's message names
  bool onWindows;
};

const BadLog kBadLogs[] = {
    {"symbolic link",
     [](const Site& site, const std::string& aside) {
       fs::create_symlink(aside, site.logDir + "/tolvane.log");
     },
     "symbolic link", false},
    {"FIFO",
     [](const Site& site, const std::string&) {
       mkfifo((site.logDir + "/tolvane.log").c_str(), 0600);
     },
     "no regular file", false},
    {"directory",
     [](const Site& site, const std::string&) {
       fs::create_directory(site.logDir + "/tolvane.log");
     },
     "no regular file", true},
    {"log of another user",
     [](const Site& site, const std::string&) {
       const std::string log = site.logDir + "/tolvane.log";
       EXPECT_TRUE(gen::writeFile(log, std::string("== old\n")));
       EXPECT_EQ(lchown(log.c_str(), 54321, 54321), 0);
     },
     "belongs to uid 54321", false},
    {"log directory of another user",
     [](const Site& site, const std::string&) {
       EXPECT_EQ(lchown(site.logDir.c_str(), 54321, 54321), 0);
     },
     "belongs to uid 54321", false},
};

TEST_P(NightlyJob, LogThatIsNoRegularFileOfTheUserMarksNobodyOrKeepsTheReport) {
  const bool windows = GetParam() == "windows";
  if (getuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  for (const BadLog& bad : kBadLogs) {
    SCOPED_TRACE(bad.name);
    if (windows && !bad.onWindows) continue;
    const Board board(Kind::kQuiet);
    const Site site(true);
    const std::string aside = site.logParent / "aside";
    ASSERT_TRUE(gen::writeFile(aside, std::string()));
    bad.make(site, aside);
    const Job job = s_->runJob(board, site);
    const std::string said = job.ran.out + job.ran.err;
    EXPECT_EQ(readFile(aside), "") << "the job wrote through a link";
    if (!windows) {
      EXPECT_EQ(job.ran.status, 11) << said;
      EXPECT_NE(said.find(bad.said), std::string::npos) << said;
      EXPECT_NE(said.find("nobody was marked"), std::string::npos) << said;
      EXPECT_EQ(board.now(), board.users) << "marks without a kept report";
      ASSERT_EQ(job.mail.size(), 1U);
      EXPECT_NE(job.mail[0].text.find(bad.said), std::string::npos) << job.mail[0].text;
      continue;
    }
    // The report stays, whole, in the run's own folder, and the sysop is told.
    EXPECT_EQ(job.ran.status, 12) << said;
    std::string kept;
    for (const std::string& f : job.logDirFiles) {
      if (startsWith(f, "tolvane-run-")) kept = readFile(site.logDir + "/" + f + "/report.out");
    }
    EXPECT_NE(kept.find(std::string("gel\x94scht")), std::string::npos) << "no report kept";
    ASSERT_EQ(job.mail.size(), 1U);
    EXPECT_NE(job.mail[0].text.find("could not be added"), std::string::npos) << job.mail[0].text;
    EXPECT_NE(job.mail[0].text.find("report.out"), std::string::npos) << job.mail[0].text;
  }
}

// Values that a shell or cmd could take for commands or options, and names
// with line breaks, run nothing and forge no mail header.
struct Hostile {
  const char* name;
  const char* board;   // a directory name for the board, or ""; a folder made by
                       // a command in it would be PWNED in the board's folder
  const char* mailTo;  // MARK stands for a marker path that must not appear
  bool windows;        // the scheduler it is for (else the POSIX ones)
  int status;
  std::size_t mails;
};

const Hostile kHostile[] = {
    {"an address that mail takes for an option", "", "--exec=!touch MARK", false, 11, 0},
    {"an address that mail takes for an option", "", "-Eshell touch MARK", false, 11, 0},
    {"an address with a line break", "", "sysop\nBcc: eve@example.org", false, 11, 0},
    {"an ampersand in the board's name", "b&mkdir PWNED&x", "sysop", true, 10, 1},
    {"an ampersand in the address", "", "sysop&mkdir MARK", true, 10, 1},
    {"a caret in the board's name", "b^x", "sysop", true, 10, 1},
};

TEST_P(NightlyJob, HostileNamesAndAddressesRunNothing) {
  const bool windows = GetParam() == "windows";
  for (const Hostile& h : kHostile) {
    if (h.windows != windows) continue;
    SCOPED_TRACE(h.name);
    TempDir markers;
    const std::string marker = markers / "PWNED";
    const std::string shown = windows ? windowsPath(marker) : marker;
    const Board board(Kind::kCrowded, replaceAll(h.board, "MARK", shown));
    Site site(true);
    site.mailTo = replaceAll(h.mailTo, "MARK", shown);
    const Job job = s_->runJob(board, site);
    EXPECT_EQ(job.ran.status, h.status) << job.ran.out << job.ran.err;
    EXPECT_FALSE(fs::exists(marker)) << "a value ran a command";
    EXPECT_FALSE(fs::exists(board.path + "/PWNED")) << "a name ran a command";
    EXPECT_EQ(board.now(), board.users);
    ASSERT_EQ(job.mail.size(), h.mails);
    for (const Mail& m : job.mail) {
      EXPECT_NE(m.args.find(site.mailTo), std::string::npos) << m.args;
      EXPECT_EQ(m.text.find("Bcc:"), std::string::npos) << m.text;
    }
    if (h.mails == 0) {
      EXPECT_NE(job.ran.err.find("TOLVANE_MAILTO"), std::string::npos) << job.ran.err;
    }
  }
}

// POSIX only: the log's last line torn by a failed append of an earlier
// night, and a second job while one holds the lock.
TEST_P(NightlyJob, TornLogLineGetsALineFeedBeforeTheDateLine) {
  if (GetParam() == "windows") GTEST_SKIP() << "the batch file appends as it stands";
  const Board board(Kind::kQuiet);
  const Site site(true);
  ASSERT_TRUE(gen::writeFile(site.logDir + "/tolvane.log", std::string("  torn")));
  const Job job = s_->runJob(board, site);
  EXPECT_EQ(job.ran.status, 0) << job.ran.err;
  const std::vector<std::string> logged = lines(job.log);
  ASSERT_GE(logged.size(), 2U);
  EXPECT_EQ(logged[0], "  torn");
  EXPECT_TRUE(std::regex_match(logged[1], s_->dateLine(0))) << logged[1];
}

TEST_P(NightlyJob, SecondJobWhileOneRunsDoesNotRun) {
  if (GetParam() == "windows") GTEST_SKIP() << "the batch file takes no lock";
  const Board board(Kind::kQuiet);
  const Site site(true);
  const int fd = open((site.logDir + "/tolvane.lock").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const Job job = s_->runJob(board, site);
  close(fd);
  EXPECT_EQ(job.ran.status, 11) << job.ran.err;
  EXPECT_NE(job.ran.err.find("another nightly job"), std::string::npos) << job.ran.err;
  EXPECT_EQ(board.now(), board.users);
  EXPECT_EQ(job.log, "");
}

INSTANTIATE_TEST_SUITE_P(Schedulers, NightlyJob, testing::Values("cron", "systemd", "windows"),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

// The installed files themselves.
class InstalledFiles : public testing::Test {
 protected:
  void SetUp() override {
    if (!installed_.present()) GTEST_SKIP() << "TOLVANE_NIGHTLY_ROOT names no installed tree";
  }
  Installed installed_;
};

TEST_F(InstalledFiles, CronJobIsOneLineThatCronTakesAsItStands) {
  const CronFile cron = readCron(installed_.examples("tolvane.cron"));
  ASSERT_EQ(cron.jobs.size(), 1U);
  const std::string& job = cron.jobs[0];
  // cron ends a command at a %, and does not continue a line after a backslash.
  EXPECT_EQ(job.find('%'), std::string::npos) << job;
  EXPECT_NE(job.back(), '\\') << job;
  // The programs it names are those of this installation.
  EXPECT_NE(job.find(" " + installed_.prefix + "/libexec/tolvane/tolvane-nightly "),
            std::string::npos)
      << job;
}

// Called by a relative name from another directory, with a relative board
// name and a CDPATH that holds a board of that name too: the programs are
// those beside the script, and the board is the one in the current directory.
TEST_F(InstalledFiles, RelativeCallFindsItsProgramsAndTheBoardOfTheCurrentDirectory) {
  const Board here(Kind::kQuiet, "bbs");
  const Board elsewhere(Kind::kQuiet, "bbs");
  TempDir logDir;
  const std::string script = installed_.path("libexec/tolvane/tolvane-nightly");
  const std::string relative = fs::relative(script, here.dir.path).string();
  ASSERT_NE(relative.front(), '/');
  const Ran ran = runProcess({"/bin/bash", "-c", relative + " bbs"},
                             {"PATH=/usr/bin:/bin", "CDPATH=" + elsewhere.dir.path,
                              "TOLVANE_LOG_DIR=" + logDir.path, "TOLVANE_MAILTO=sysop"},
                             here.dir.path);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(here.now(), here.users) << "the board of the current directory was not run";
  EXPECT_EQ(elsewhere.now(), elsewhere.users) << "the board in CDPATH was run";
  EXPECT_NE(readFile(logDir / "tolvane.log").find(" tolvane in " + here.path + ": status 0"),
            std::string::npos);
}

// Stopped (systemctl stop) once tolvane has marked: a copy of the installed
// tree whose tolvane, after the real one, sends the job SIGTERM. What there is
// of the report goes to the log under a date line that says so.
TEST_F(InstalledFiles, StoppedJobLogsTheReportItHasAndSaysSo) {
  TempDir tree;
  fs::copy(installed_.path(""), tree.path, fs::copy_options::recursive);
  const std::string tolvane = tree / "bin/tolvane";
  fs::rename(tolvane, tolvane + ".real");
  writeText(tolvane, "#!/bin/bash\n\"$0.real\"; s=$?; kill -TERM $PPID; exit $s\n",
            fs::perms::owner_all);
  const Board board(Kind::kQuiet);
  TempDir logDir;
  const Ran ran = runProcess(
      {tree / "libexec/tolvane/tolvane-nightly", board.path},
      {"PATH=/usr/bin:/bin", "TOLVANE_LOG_DIR=" + logDir.path, "TOLVANE_MAILTO=sysop"}, board.path);
  EXPECT_EQ(ran.status, 128 + SIGTERM) << ran.err;
  EXPECT_NE(board.now(), board.users) << "tolvane did not run";
  EXPECT_NE(ran.err.find("stopped by SIGTERM"), std::string::npos) << ran.err;
  const std::vector<std::string> logged = lines(readFile(logDir / "tolvane.log"));
  ASSERT_GE(logged.size(), 2U);
  EXPECT_TRUE(logged[0].ends_with(": stopped by SIGTERM")) << logged[0];
  EXPECT_TRUE(startsWith(logged[1], "  ")) << logged[1];
  EXPECT_NE(readFile(logDir / "tolvane.log").find("gel\xc3\xb6scht"), std::string::npos);
  for (const auto& e : fs::directory_iterator(logDir.path)) {
    EXPECT_FALSE(startsWith(e.path().filename().string(), "tolvane-run.")) << "report left aside";
  }
}

TEST_F(InstalledFiles, ManualShowsTheShippedCronLine) {
  const CronFile cron = readCron(installed_.examples("tolvane.cron"));
  ASSERT_EQ(cron.jobs.size(), 1U);
  const std::string page = installed_.path("share/man/man1/tolvane.1.gz");
  const Ran text = runProcess({"gzip", "-dc", page}, {"PATH=/usr/bin:/bin"}, "/");
  ASSERT_EQ(text.status, 0) << text.err;
  bool shown = false;
  for (const std::string& line : lines(text.out)) shown = shown || line == cron.jobs[0];
  EXPECT_TRUE(shown) << "tolvane(1) does not show: " << cron.jobs[0];
}

TEST_F(InstalledFiles, SystemdUnitsVerify) {
  const Ran probe =
      runProcess({"sh", "-c", "command -v systemd-analyze"}, {"PATH=/usr/bin:/bin"}, "/");
  if (probe.status != 0) GTEST_SKIP() << "no systemd-analyze on this machine";
  // The units as the sysop installs them, naming the script where it lies here.
  TempDir units;
  for (const char* name : {"tolvane.service", "tolvane.timer"}) {
    std::string text = installed_.located(readFile(installed_.examples(name)));
    text = replaceAll(text, "/srv/bbs", units.path);
    text = replaceAll(text, "User=bbs", "User=root");
    ASSERT_TRUE(gen::writeFile(units / name, text));
  }
  const Ran verify = runProcess(
      {"systemd-analyze", "verify", "--man=no", units / "tolvane.service", units / "tolvane.timer"},
      {"PATH=/usr/bin:/bin", "SYSTEMD_LOG_COLOR=0"}, units.path);
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.err.find("tolvane"), std::string::npos) << verify.err;
}

// The manual pages that the zip holds as text.
constexpr std::array<const char*, 4> kManualPages = {"tolvane.1.txt", "tolvane-report.1.txt",
                                                     "Tolvane.cfg.5.txt", "user.bbs.5.txt"};

// The zip as a sysop unpacks it on Windows.
class WindowsZip : public testing::Test {
 protected:
  void SetUp() override {
    if (dir_.empty()) GTEST_SKIP() << "TOLVANE_NIGHTLY_WINDOWS is not set";
  }
  std::string file(const std::string& name) const { return readFile(dir_ + "/" + name); }
  std::string dir_ = env("TOLVANE_NIGHTLY_WINDOWS");
};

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
    EXPECT_EQ(text.find('\b'), std::string::npos) << name << ": overstruck letters";
  }
  EXPECT_NE(file("tolvane.1.txt").find("gel\xc3\xb6scht"), std::string::npos);
}

TEST_F(WindowsZip, ManualPointsToTheNightlyJobThatTheZipHolds) {
  const std::string page = file("tolvane.1.txt");
  for (const char* held : {"tolvane-nightly.bat", "tolvane-utf8.exe"}) {
    EXPECT_NE(page.find(held), std::string::npos) << held;
    EXPECT_TRUE(fs::exists(dir_ + "/" + held)) << held;
  }
  for (const char* name : kManualPages) {
    for (const char* absent :
         {"tolvane.cron", "tolvane.service", "/usr/share/doc", "/usr/libexec"}) {
      EXPECT_EQ(file(name).find(absent), std::string::npos) << name << " names " << absent;
    }
  }
  EXPECT_TRUE(everyLineEndsInCrLf(file("tolvane-nightly.bat")));
}

}  // namespace
}  // namespace tolvane::nightly
