// Whole-process figures of tolvane against the plain cost of the same file:
// reading it with cat, and copying and flushing it (cp, sync -d, in the same
// directory) beside a run that marks about 17 % of the users, with the ratio
// of the two. Boards of 10,000 to 4,000,000 users; the runs alternate and
// the median is taken. Given tolvane-report too, the nightly gate against the
// run it guards: tolvane-report --check and tolvane on one board of 1,000,000
// users where nobody expires, and the ratio of the two. Given
// tolvane-nightly and tolvane-unmark as well, a night taken back: the night
// and tolvane-unmark --from-log on the same board, which must come out byte
// for byte as before the night.
//   tolvane_compare TOLVANE TOLVANE_GEN [WORKDIR [TOLVANE_REPORT [NIGHTLY UNMARK]]]
// (scripts/bench)
// TOLVANE_COMPARE_SIZES=10000,100000 measures other board sizes (empty:
// none, only the gate); TOLVANE_GATE_USERS the gate's board.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Outcome {
  double seconds = 0;
  double maxRssMiB = 0;
  int status = -1;
};

// Runs argv in dir with stdout to outPath, timing it from fork to exit.
Outcome runProcess(const std::vector<std::string>& args, const std::string& dir,
                   const std::string& outPath = "/dev/null") {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || chdir(dir.c_str()) != 0) _exit(120);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("TZ", "UTC0", 1);
    execvp(argv[0], argv.data());
    _exit(121);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  o.maxRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::size_t lines(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::size_t n = 0;
  for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;) n += c == '\n' ? 1 : 0;
  if (f != nullptr) std::fclose(f);
  return n;
}

// The gate against the run: both read the whole board and decide every
// user; nobody expires, so the run writes nothing. Alternating rounds, the
// medians and their ratio (printed, never judged).
int compareGate(const std::string& tolvane, const std::string& report, const std::string& gen,
                const std::string& work, long users) {
  constexpr int kRounds = 15;
  const std::string dir = work + "/gate";
  std::filesystem::create_directories(dir);
  if (runProcess({gen, "bulk", dir, std::to_string(users), "0"}, "/").status != 0) return 1;
  std::vector<double> run, gate;
  double runRss = 0, gateRss = 0;
  runProcess({"cat", dir + "/user.bbs"}, dir);  // warm the page cache
  for (int i = 0; i < kRounds; ++i) {
    const Outcome r = runProcess({tolvane}, dir);
    const Outcome g = runProcess({report, "--check"}, dir);
    if (r.status != 0 || g.status != 0) {
      std::fprintf(stderr, "tolvane_compare: the gate's board: tolvane %d, --check %d\n", r.status,
                   g.status);
      return 1;
    }
    run.push_back(r.seconds);
    gate.push_back(g.seconds);
    runRss = std::max(runRss, r.maxRssMiB);
    gateRss = std::max(gateRss, g.maxRssMiB);
  }
  std::printf(
      "\n| users | tolvane, nobody expires | peak RSS | tolvane-report --check | peak RSS | "
      "ratio |\n|---:|---:|---:|---:|---:|---:|\n"
      "| %ld | %.1f ms | %.1f MiB | %.1f ms | %.1f MiB | %.2fx |\n",
      users, median(run) * 1e3, runRss, median(gate) * 1e3, gateRss, median(gate) / median(run));
  std::fflush(stdout);
  std::filesystem::remove_all(dir);
  return 0;
}

bool sameBytes(const std::string& a, const std::string& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  while (same) {
    const int ca = std::fgetc(fa);
    const int cb = std::fgetc(fb);
    same = ca == cb;
    if (ca == EOF) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

// A night and its take-back on one board (a third of those with a limit
// expire): medians of alternating rounds, and the ratio of the two.
int compareTakeBack(const std::string& nightly, const std::string& unmark, const std::string& gen,
                    const std::string& work, long users) {
  constexpr int kRounds = 5;
  const std::string dir = work + "/takeback";
  const std::string board = dir + "/board";
  const std::string logDir = dir + "/log";
  std::filesystem::create_directories(logDir);
  if (runProcess({gen, "bulk", board, std::to_string(users), "417"}, "/").status != 0) return 1;
  std::filesystem::copy_file(board + "/user.bbs", dir + "/user.pristine",
                             std::filesystem::copy_options::overwrite_existing);
  std::vector<double> night, back;
  double nightRss = 0, backRss = 0;
  for (int i = 0; i < kRounds; ++i) {
    std::filesystem::remove(logDir + "/tolvane.log");
    const Outcome n = runProcess({nightly, "--log-dir", logDir, "--max-share", "100", board}, dir);
    const Outcome u = runProcess({unmark, "-C", board, "--from-log", logDir + "/tolvane.log"}, dir);
    if (n.status != 0 || u.status != 0 || !sameBytes(board + "/user.bbs", dir + "/user.pristine")) {
      std::fprintf(stderr,
                   "tolvane_compare: the take-back: night %d, unmark %d, or not as before\n",
                   n.status, u.status);
      return 1;
    }
    night.push_back(n.seconds);
    back.push_back(u.seconds);
    nightRss = std::max(nightRss, n.maxRssMiB);
    backRss = std::max(backRss, u.maxRssMiB);
  }
  std::printf(
      "\n| users | tolvane-nightly, a third expire | peak RSS | tolvane-unmark --from-log | "
      "peak RSS | ratio |\n|---:|---:|---:|---:|---:|---:|\n"
      "| %ld | %.1f ms | %.1f MiB | %.1f ms | %.1f MiB | %.2fx |\n",
      users, median(night) * 1e3, nightRss, median(back) * 1e3, backRss,
      median(back) / median(night));
  std::fflush(stdout);
  std::filesystem::remove_all(dir);
  return 0;
}

void copyPristine(const std::string& dir) {
  std::filesystem::copy_file(dir + "/user.pristine", dir + "/user.bbs",
                             std::filesystem::copy_options::overwrite_existing);
  ::sync();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tolvane_compare TOLVANE TOLVANE_GEN [WORKDIR [TOLVANE_REPORT]]\n");
    return 2;
  }
  const std::string tolvane = std::filesystem::absolute(argv[1]);
  const std::string gen = std::filesystem::absolute(argv[2]);
  const std::string work = argc > 3 ? argv[3] : "/tmp/tolvane-compare";
  std::vector<long> sizes = {10000, 100000, 1000000, 4000000};
  if (const char* only = std::getenv("TOLVANE_COMPARE_SIZES")) {
    sizes.clear();
    // A comma-separated list, e.g. 10000,100000.
    for (const char* p = only; *p != '\0';) {
      char* end = nullptr;
      sizes.push_back(std::strtol(p, &end, 10));
      p = *end == ',' ? end + 1 : end;
      if (end == p && *p != '\0') break;
    }
  }
  constexpr int kRounds = 7;

  if (!sizes.empty()) {
    std::printf(
        "| users | file MB | cat | tolvane, nobody expires | ratio | peak RSS | "
        "newly marked | tolvane, marks flushed | cp + sync -d | ratio | per mark | peak RSS |\n"
        "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  }
  for (const long users : sizes) {
    const std::string dir = work + "/" + std::to_string(users);
    std::filesystem::create_directories(dir);
    // Nobody expires: every user is decided against a limit far beyond his age.
    if (runProcess({gen, "bulk", dir, std::to_string(users), "0"}, "/").status != 0) return 1;
    const std::string file = dir + "/user.bbs";
    const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    std::vector<double> cat, quiet;
    double quietRss = 0;
    runProcess({"cat", file}, dir);  // warm the page cache
    for (int i = 0; i < kRounds; ++i) {
      cat.push_back(runProcess({"cat", file}, dir).seconds);
      const Outcome o = runProcess({tolvane}, dir);
      if (o.status != 0) return 1;
      quiet.push_back(o.seconds);
      quietRss = std::max(quietRss, o.maxRssMiB);
    }

    // About 17 % newly marked: 220 in a thousand of the users with a limit.
    if (runProcess({gen, "bulk", dir, std::to_string(users), "220"}, "/").status != 0) return 1;
    std::filesystem::rename(file, dir + "/user.pristine");
    std::vector<double> marking, copy;
    double markRss = 0;
    std::size_t marked = 0;
    for (int i = 0; i < kRounds; ++i) {
      copyPristine(dir);
      const Outcome o = runProcess({tolvane}, dir, dir + "/report.txt");
      if (o.status != 0) return 1;
      marking.push_back(o.seconds);
      markRss = std::max(markRss, o.maxRssMiB);
      marked = lines(dir + "/report.txt") - 1;
      std::filesystem::remove(dir + "/copy.bbs");
      ::sync();
      const auto t0 = std::chrono::steady_clock::now();
      if (runProcess({"cp", "user.pristine", "copy.bbs"}, dir).status != 0 ||
          runProcess({"sync", "-d", "copy.bbs"}, dir).status != 0) {
        return 1;
      }
      copy.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const double perMarkUs = marked > 0 ? median(marking) / static_cast<double>(marked) * 1e6 : 0;
    std::printf(
        "| %ld | %.0f | %.1f ms | %.1f ms | %.2fx | %.1f MiB | %zu (%.0f %%) | %.1f ms | %.1f ms | "
        "%.2fx | %.2f µs | %.1f MiB |\n",
        users, mb, median(cat) * 1e3, median(quiet) * 1e3, median(quiet) / median(cat), quietRss,
        marked, 100.0 * static_cast<double>(marked) / static_cast<double>(users),
        median(marking) * 1e3, median(copy) * 1e3, median(marking) / median(copy), perMarkUs,
        markRss);
    std::fflush(stdout);
    std::filesystem::remove_all(dir);
  }
  if (argc > 4) {
    const char* gateUsers = std::getenv("TOLVANE_GATE_USERS");
    if (compareGate(tolvane, std::filesystem::absolute(argv[4]), gen, work,
                    gateUsers != nullptr ? std::strtol(gateUsers, nullptr, 10) : 1000000) != 0) {
      return 1;
    }
  }
  if (argc > 6) {
    return compareTakeBack(std::filesystem::absolute(argv[5]), std::filesystem::absolute(argv[6]),
                           gen, work, 1000000);
  }
  return 0;
}
