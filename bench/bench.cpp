// Figures for the read, the expiry pass, the marking and a whole run, on
// generated boards of growing size (about a third of the users expire).
//   build/.../bench/tolvane_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/expiry/expiry.h"
#include "core/run/run.h"
#include "core/userfile/user_file.h"
#include "user_gen.h"

namespace tolvane {
namespace {

// Both the generated boards and the clock of the passes use this one moment, so the share of users
// who expire doesn't depend on the day the benchmark runs.
constexpr std::time_t kNow = 1797422400;  // 2026-12-16 12:00:00 UTC

// The pristine file marks a board as already made: later calls, and later processes, reuse the
// directory as it stands. After a change to the generator or its limits, the directory has to be
// deleted for the change to show.
std::string boardDir(std::int64_t count) {
  const std::string dir = "/tmp/tolvane-bench-" + std::to_string(count);
  const std::string pristine = dir + "/user.pristine";
  if (!std::filesystem::exists(pristine)) {
    std::filesystem::create_directories(dir);
    const auto users = gen::makeBulkUsers(static_cast<std::size_t>(count), kNow);
    gen::writeFile(pristine, gen::makeUserFile(users));
    gen::writeFile(dir + "/Tolvane.cfg", std::string(gen::kBulkLimits));
  }
  return dir;
}

// A run marks users in user.bbs itself, so a second run on the same file would find them already
// marked and have less to write.
void freshCopy(const std::string& dir) {
  std::filesystem::copy_file(dir + "/user.pristine", dir + "/user.bbs",
                             std::filesystem::copy_options::overwrite_existing);
}

// Parses the same text that boardDir writes to Tolvane.cfg, so the pass alone and the whole run
// decide against equal limits.
PrivilegeLimits bulkLimits() {
  PrivilegeLimits limits{};
  parseLimits(gen::kBulkLimits, limits);
  return limits;
}

void reportMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB: 51200 becomes 50.0 MiB.
  state.counters["maxRSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Read(benchmark::State& state) {
  const std::string dir = boardDir(state.range(0));
  freshCopy(dir);
  const std::string path = dir + "/user.bbs";
  for (auto _ : state) {
    UserFileHandle handle;
    RecordLayout layout;
    RecordStream stream;
    // The order matters, as each step needs what the one before filled in: handle, then layout,
    // then stream. The first problem stops the chain.
    if (openUserFile(platform::host(), path.c_str(), Access::kReadOnly, handle) !=
            UserFileProblem::kNone ||
        sizeUserFile(fileSource(handle), layout) != UserFileProblem::kNone ||
        openRecordStream(layout, stream) != UserFileProblem::kNone) {
      state.SkipWithError("open failed");
      break;
    }
    const ByteSource source = fileSource(handle);
    std::uint64_t sum = 0;
    for (RecordChunk chunk;
         readChunk(source, stream, chunk) == UserFileProblem::kNone && chunk.count > 0;) {
      sum += chunk.count;
    }
    // Keeps the sum in use, so that the compiler can't drop the counting as dead work.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // 240 bytes a record: one iteration over 10,000 users counts as 2,400,000 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0) * 240);
}

void BM_ExpiryPass(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto bytes = gen::makeUserFile(gen::makeBulkUsers(count, kNow));
  const PrivilegeLimits limits = bulkLimits();
  std::uint64_t reported = 0;
  for (auto _ : state) {
    // The whole file as one chunk: the pass alone, no reading.
    const RecordChunk chunk{0, count, 240, bytes.data()};
    AgeClock clock = makeAgeClock(kNow);
    ExpiryResult result;
    bool kept = true;
    for (std::size_t i = 0; kept && i < chunk.count; ++i) {
      const DecidedRecord r = decideAt(chunk, i, limits, clock);
      // keepExpired is called for expiring users only; when it returns false, kept turns false and
      // the loop ends before the next record.
      kept = r.decision.verdict != Verdict::kExpire || keepExpired(r, result);
    }
    if (!kept) {
      state.SkipWithError("pass failed");
      break;
    }
    // Overwritten, not added up, so the counter shows the users of one pass however many
    // iterations ran.
    reported = result.reported;
  }
  state.counters["reported"] = static_cast<double>(reported);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WholeRun(benchmark::State& state) {
  const std::string dir = boardDir(state.range(0));
  // runExpiry is given no directory and works on the current one, so the benchmark moves into the
  // board and goes back at the end.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // A fixed zone keeps local time conversions the same on every machine.
  setenv("TZ", "UTC0", 1);
  tzset();
  // The report is dropped: standard output goes to /dev/null during the runs.
  std::fflush(stdout);
  // Keeps the real standard output, which the benchmark library needs again for its own figures.
  const int out = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    // The copy, the sync and the switching of standard output stay outside the measured time.
    state.PauseTiming();
    freshCopy(dir);
    ::sync();  // as on a board, the file is on disk before the run
    ::dup2(null, STDOUT_FILENO);
    state.ResumeTiming();
    const ExitStatus status = runExpiry(platform::host(), kNow);
    state.PauseTiming();
    ::dup2(out, STDOUT_FILENO);
    state.ResumeTiming();
    // Checked only after standard output is back, so leaving the loop here can't leave it on
    // /dev/null.
    if (status != ExitStatus::kOk) {
      state.SkipWithError("run failed");
      break;
    }
  }
  ::close(null);
  ::close(out);
  std::filesystem::current_path(cwd);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  reportMemory(state);
}

// Whole runs first, largest first, so that maxRSS is the one of the largest run.
BENCHMARK(BM_WholeRun)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WholeRun)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpiryPass)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane

BENCHMARK_MAIN();
