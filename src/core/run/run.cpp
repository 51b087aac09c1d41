#include "core/run/run.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "core/run/plan.h"
#include "core/run/stream_guard.h"

namespace tolvane {
bool RunKeeper::refusesFile(const platform::OpenedFile& file) {
  return platform.outputIsFile(file);
}

bool RunKeeper::sized(const RecordLayout& layout) {
  constexpr std::string_view kCountTail = " User\n";
  std::array<char, 24> digits{};  // room for any 64-bit count
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), layout.count).ptr;
  const bool kept =
      append(result.report, digits.data(), static_cast<std::size_t>(end - digits.data())) &&
      append(result.report, kCountTail.data(), kCountTail.size());
  countLineLength = result.report.size;
  return kept;
}

bool RunKeeper::user(const DecidedRecord& record) { return keepExpired(record, result); }

RunOutput runOutput(const RunPlan& plan, const RunKeeper& keeper) {
  switch (plan.phase) {
    case PlanPhase::kRead:
      return {keeper.countLineLength, false};
    case PlanPhase::kOpen:
    case PlanPhase::kSize:
    case PlanPhase::kDecide:
      return {0, false};
    case PlanPhase::kWrite:
    case PlanPhase::kDone:
      break;
  }
  return {keeper.result.report.size, true};
}

ExitStatus runExpiry(platform::Platform& platform, std::int64_t now) {
  PlanInput input(platform);
  input.mode = PlanMode::kRun;
  input.userPath = kUserFileName;
  input.limitsPath = kLimitsFileName;
  input.now = now;
  RunKeeper keeper(platform);
  // user.bbs stays open and locked from the plan to the last mark, so no
  // other process's change can land between the read and the marks.
  RunPlan plan;
  planRun(input, keeper, plan);
  const RunOutput out = runOutput(plan, keeper);
  if (!out.marks) {
    if (out.length > 0) (void)platform.writeOutput(keeper.result.report.items, out.length);
    return plan.status();
  }
  // The report is out, whole, before the first mark reaches the file: a user
  // is never marked without the line that says so. Into a file, it is on disk
  // before the marks, which are flushed to disk too.
  if (!platform.writeOutput(keeper.result.report.items, keeper.result.report.size) ||
      !platform.syncOutput()) {
    return ExitStatus::kCannotWrite;
  }
  return exitStatusFor(writeMarks(plan.handle, plan.layout, keeper.result.marks));
}

namespace {

constexpr char kUsage[] =
    "Usage: tolvane\n"
    "Expires inactive users of a bulletin-board system. Run it in the board's\n"
    "directory: it reads the limits file Tolvane.cfg and the user file user.bbs,\n"
    "sets the delete mark on every user who has been away longer than the limit\n"
    "of their level, and prints one line per marked user.\n"
    "It takes no arguments: any other argument is ignored, and the run starts at\n"
    "once. tolvane -V prints the version.\n"
    "To see first what a run would do, without writing anything, run\n"
    "tolvane-report in the same directory (tolvane-report --help for more).\n"
    "\n"
    "Exit status (man tolvane has each case):\n"
    "  0  the run completed; the marks are written\n"
    "  1  user.bbs cannot be opened, or another program holds a lock on it\n"
    "  2  a record cannot be read whole; only the count line is printed\n"
    "  3  user.bbs cannot be written whole; the report lines are printed, and\n"
    "     each record is as before or carries its new mark\n"
    "  4  user.bbs holds no whole record, or there is not enough memory\n";

}  // namespace

std::optional<std::string> answerTo(int argc, char** argv, const char* version) {
  if (argc != 2 || argv[1] == nullptr) return std::nullopt;
  const char* arg = argv[1];
  for (const char* help : {"-h", "--help", "-?", "/?"}) {
    if (std::strcmp(arg, help) == 0) return std::string(kUsage);
  }
  for (const char* v : {"-V", "--version"}) {
    if (std::strcmp(arg, v) == 0) return std::string("tolvane ") + version + "\n";
  }
  return std::nullopt;
}

ExitStatus printAnswer(platform::Platform& platform, const std::string& text) {
  // Not into the user file (tolvane --help >> user.bbs): refused as a run
  // into it is.
  if (!streamsAreFree(platform, {}, Streams{.output = true, .error = false})) {
    return ExitStatus::kCannotOpen;
  }
  platform::ignoreBrokenPipe();
  return platform.writeOutput(text.data(), text.size()) ? ExitStatus::kOk
                                                        : ExitStatus::kCannotWrite;
}

}  // namespace tolvane
